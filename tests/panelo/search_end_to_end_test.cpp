// The search page end to end: a real driver object of the built libsorn.so opens its settings form with the built
// engine, the search finds the register emulator on UDP through a discovery responder, and the result goes back to
// the settings form.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <string>

#include "facade/isorn.h"
#include "tests/panelo/panelo_fixture.h"
#include "tests/panelo/search_fixture.h"
#include "tests/support/discovery_responder.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"
#include "tests/support/scoped_env.h"

using namespace PaneloTest;
using Lum::Sorn::ISorn;

namespace {

// Runs one scenario against the built library, with a UDP register emulator and a discovery
// responder on the loopback address. The fixture loads the library and keeps the driver object;
// the test stores settings that point elsewhere and queues three scripted answers before
// ShowProperties, because that call returns only after the windows are closed. The answers open
// the search from the settings form, start it and apply its single result, then inspect and accept
// the settings form. The saved settings are read back last.
SornTest::Emu::EmulatorOptions udpRegister()
{
    SornTest::Emu::EmulatorOptions options = SornTest::registerTransports[0].emulatorOptions();
    options.wire = SornTest::Emu::Wire::Udp;
    return options;
}

template <typename T> T* find(QWidget* form, const char* name)
{
    // A miss is recorded under the widget's name, yet null is still returned, because a gtest
    // ASSERT cannot leave a function that returns a value.
    T* widget = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

void clickText(QWidget* form, const QString& text)
{
    // The return straight after the click matters: click() runs its handlers before it comes back,
    // and they may destroy the form whose buttons are still in the list.
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << qPrintable(text);
}

// The emulator and the responder are members, so both exist before the constructor body creates
// the driver object and outlive its release in the destructor body.
class SearchEndToEnd : public SornTest::WidgetTest {
protected:
    SearchEndToEnd() : emulator(udpRegister())
    {
        void* library = dlopen(SORN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library, nullptr) << dlerror();
        if (!library)
            return;
        auto create = reinterpret_cast<ISorn* (*)(int)>(dlsym(library, "CreateSornInterface"));
        m_release = reinterpret_cast<void (*)(ISorn**)>(dlsym(library, "ReleaseSornInterface"));
        sorn = create(15);
    }
    ~SearchEndToEnd() override
    {
        if (sorn)
            m_release(&sorn);
    }

    std::wstring settings() const
    {
        // The first call only measures: the length includes the terminating zero. A document of
        // 100 characters gives 101, is read into 101 places and cut back to 100. A zero or
        // negative answer still gets a buffer of one place, so that text[0] exists, and ends as an
        // empty text.
        const int length = sorn->get_DeviceSettings(nullptr, 0);
        std::wstring text(static_cast<std::size_t>(std::max(length, 1)), L'\0');
        sorn->get_DeviceSettings(&text[0], length);
        text.resize(static_cast<std::size_t>(std::max(length - 1, 0)));
        return text;
    }

    SornTest::Emu::RegisterEmulator emulator;
    SornTest::DiscoveryResponder responder;
    ISorn* sorn = nullptr;

private:
    void (*m_release)(ISorn**) = nullptr;
};

TEST_F(SearchEndToEnd, TheSearchListsTheNetworkRegisterAndApplyPutsItIntoTheSettingsForm)
{
    ASSERT_NE(sorn, nullptr);
    ASSERT_TRUE(responder.listening());
    const int port = emulator.port();
    responder.answerWith("127.0.0.1", "127.0.0.1", static_cast<std::uint16_t>(port));
    const std::string target = "127.0.0.1:" + std::to_string(responder.port());
    SornTest::ScopedEnv discoveryTarget("PANELO_DISCOVERY_TARGET", target.c_str());

    const QString engineFolder = QStringLiteral(PANELO_LIBRARY_PATH).section(QLatin1Char('/'), 0, -2);
    sorn->put_DeviceSingleSetting(L"Model", SornTest::registerTransports[0].model);
    sorn->put_DeviceSingleSetting(L"Protocol", 0);
    // TCPIP, this address and this port are not the emulator's, so the values checked after the
    // search can only have come from it.
    sorn->put_DeviceSingleSetting(L"Port", L"TCPIP");
    sorn->put_DeviceSingleSetting(L"IPAddress", L"127.0.0.2");
    sorn->put_DeviceSingleSetting(L"IPPort", 1);
    sorn->put_DeviceSingleSetting(L"AccessPassword", L"30");
    sorn->put_DeviceSingleSetting(L"SearchDir", engineFolder.toStdWString().c_str());
    ASSERT_EQ(sorn->ApplySingleSettings(), 0);

    // The click waits for the form's event loop, since it opens the search form and would
    // otherwise keep this answer running until that one closes.
    answers.modal(
        [](QWidget* form) { QTimer::singleShot(0, form, [form] { clickText(form, QStringLiteral("Поиск")); }); },
        SornTest::DialogAnswers::StaysOpen);
    answers.modal([port](QWidget* form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Поиск"));
        auto* start = find<QPushButton>(form, "pbtnSearchStart");
        auto* label = find<QLabel>(form, "lbCurrentSearchSettings");
        start->click();
        EXPECT_TRUE(runUntil([label] { return !fullText(label).isEmpty(); }));
        EXPECT_EQ(fullText(label), QStringLiteral("[UDP] рассылаются поисковые сообщения"));
        for (const char* name : {"pbtnSearchStart", "pbtnSearchStop", "pbtnCreate", "pbtnCancel", "cbModel",
                                 "listPorts", "listBaudrates", "tableResults", "cbAutoSearchStop"})
            EXPECT_EQ(find<QWidget>(form, name)->isEnabled(), std::string(name) == "pbtnSearchStop") << name;
        saveGrab(form, QStringLiteral("panelo_search_page_discovering"));

        ASSERT_TRUE(runUntil([start] { return start->isEnabled(); }, 60000));
        EXPECT_EQ(fullText(label), QStringLiteral("Поиск завершен"));
        auto* table = find<QTableWidget>(form, "tableResults");
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("127.0.0.1:%1").arg(port));
        EXPECT_FALSE(table->item(0, 0)->text().isEmpty());
        EXPECT_TRUE(table->item(0, 2)->text().isEmpty());
        EXPECT_FALSE(table->item(0, 3)->text().isEmpty());
        saveGrab(form, QStringLiteral("panelo_search_page_found"));

        // The apply button stays disabled until a result cell is clicked, so the signal has to
        // come before the click on pbtnCreate.
        emit table->cellClicked(0, 3);
        find<QPushButton>(form, "pbtnCreate")->click();
    });
    answers.modal([port](QWidget* form) {
        auto* portChoice = find<QComboBox>(form, "Port");
        EXPECT_EQ(portChoice->currentData().toString(), QStringLiteral("UDPIP"));
        EXPECT_EQ(find<QLineEdit>(form, "IPAddress")->text(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(find<QLineEdit>(form, "IPPort")->text(), QString::number(port));
        saveGrab(form, QStringLiteral("panelo_settings_form_after_search"));
        clickText(form, QStringLiteral("OK"));
    });
    EXPECT_EQ(sorn->ShowProperties(), 1);

    EXPECT_EQ(responder.requests().size(), 1u);
    // Commands at the emulator show that the row came from a real exchange and not from the
    // discovery answer alone.
    EXPECT_FALSE(emulator.commands().empty());
    const std::wstring saved = settings();
    for (const std::wstring& value : {std::wstring(L"<value name=\"Port\">UDPIP</value>"),
                                      std::wstring(L"<value name=\"IPAddress\">127.0.0.1</value>"),
                                      L"<value name=\"IPPort\">" + std::to_wstring(port) + L"</value>"})
        EXPECT_NE(saved.find(value), std::wstring::npos) << QString::fromStdWString(value).toStdString();
}

} // namespace
