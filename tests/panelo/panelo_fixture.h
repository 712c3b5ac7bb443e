#pragma once

#include <dlfcn.h>

#include <QDialog>
#include <QGridLayout>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/abstract_unified_driver.h"
#include "tests/support/qt/widget_test.h"
#include "tests/support/recording_sorn.h"
#include "tests/support/scripted_unified_driver.h"

namespace PaneloTest {

using Lum::UnifiedDriver::AbstractUnifiedDriver;

// The four exports of the built libpanelo.so. The library stays loaded until the process ends, as a driver keeps it.
struct Engine {
    int (*GetDriverName)(wchar_t*, int);
    int (*GetDriverVersion)(wchar_t*, int);
    int (*ShowMessageBox)(const wchar_t*, const wchar_t*);
    int (*ShowUDrvProperties)(const wchar_t*, AbstractUnifiedDriver*);
};

inline const Engine& engine()
{
    static const Engine loaded = [] {
        void* library = dlopen(PANELO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library, nullptr) << dlerror();
        Engine e{};
        if (!library)
            return e;
        e.GetDriverName = reinterpret_cast<int (*)(wchar_t*, int)>(dlsym(library, "GetDriverName"));
        e.GetDriverVersion = reinterpret_cast<int (*)(wchar_t*, int)>(dlsym(library, "GetDriverVersion"));
        e.ShowMessageBox = reinterpret_cast<int (*)(const wchar_t*, const wchar_t*)>(dlsym(library, "ShowMessageBox"));
        e.ShowUDrvProperties =
            reinterpret_cast<int (*)(const wchar_t*, AbstractUnifiedDriver*)>(dlsym(library, "ShowUDrvProperties"));
        return e;
    }();
    return loaded;
}

// A KLV_GUI document: the Form's attributes and content, the side controls and the actions.
inline std::wstring klvForm(const std::wstring& form, const std::wstring& side = L"", const std::wstring& actions = L"",
                            const std::wstring& formAttributes = L"")
{
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KLV_GUI version=\"1.0\">\n<Form Caption=\"Test\"" +
           formAttributes + L">" + form + L"</Form>\n<SideControls>" + side + L"</SideControls>\n<Actions>" + actions +
           L"</Actions>\n</KLV_GUI>\n";
}

// An action that leaves "GetFormData(<name>, 8192)" in the journal and succeeds: it opens a form the driver does not
// serve, which only a ShowDialog would count as a failure.
inline std::wstring markAction(const std::wstring& name)
{
    return L"<Action Name=\"" + name + L"\" Type=\"ShowSearchPage\" Value=\"" + name + L"\"/>";
}

// The same mark, failing.
inline std::wstring failingAction(const std::wstring& name)
{
    return L"<Action Name=\"" + name + L"\" Type=\"ShowDialog\" Value=\"" + name + L"\"/>";
}

inline std::string fetched(const std::string& name)
{
    return "GetFormData(" + name + ", 8192)";
}

// The form rows of a built dialog: the grid in column 0 of the dialog's own grid.
inline QGridLayout* formGrid(QWidget* dialog)
{
    auto* outer = qobject_cast<QGridLayout*>(dialog->layout());
    if (!outer || !outer->itemAtPosition(0, 0))
        return nullptr;
    return qobject_cast<QGridLayout*>(outer->itemAtPosition(0, 0)->layout());
}

// A driver side over a recording driver object, serving the form under the empty name the driver library asks for.
class EngineTest : public SornTest::WidgetTest {
protected:
    EngineTest() { sorn.answer("get_ResultCode", SornTest::SornAnswer::ofValue(0)); }

    int show(const std::wstring& form)
    {
        driver.serveForm(L"", form);
        return engine().ShowUDrvProperties(nullptr, &driver);
    }

    // Answers the next form with the test's checks, then rejects it.
    void inspectAndReject(std::function<void(QDialog*)> inspect)
    {
        answers.modal([inspect](QWidget* window) {
            auto* dialog = qobject_cast<QDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            inspect(dialog);
            dialog->reject();
        });
    }

    std::vector<std::string> fetches() const { return driver.journalOf("GetFormData("); }

    SornTest::RecordingSorn sorn;
    SornTest::ScriptedUnifiedDriver driver{&sorn};
};

} // namespace PaneloTest
