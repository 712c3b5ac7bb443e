// The four entry points of libpanelo.so; nothing else of the library is visible to its host.
#include <QApplication>
#include <QThread>
#include <QWidget>

#include <string>

#include "facade/isorn.h"
#include "foundation/abstract_unified_driver.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "panelo/engine.h"
#include "panelo/klv_form.h"
#include "sorntest/common/dialog_helpers.h"

#define PANELO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The engine writes a log of its own beside the driver's, named when the library is loaded.
struct EngineLogName {
    EngineLogName() { setProcessLogName(L"gui_log.txt"); }
} s_engineLogName;

// The application object to show windows with, made when there is none; null when windows cannot be shown from
// this thread. Without a usable display the reason goes to the log and to stderr, where Qt writes its own.
QApplication* applicationOfThisThread(bool* noDisplay = nullptr)
{
    QString problem;
    QApplication* application = ensureApplication(&problem);
    if (!problem.isEmpty()) {
        if (noDisplay)
            *noDisplay = true;
        log()->write_log(1, L"Нет дисплея для окон: %ls", problem.toStdWString().c_str());
        qWarning("libpanelo: no window can be shown: %s", qPrintable(problem));
    }
    if (!application || QThread::currentThread() != application->thread())
        return nullptr;
    return application;
}

// The host's window, when it is a widget of this process: anything else it stored cannot be a parent.
QWidget* parentWindow(AbstractUnifiedDriver* driver)
{
    Lum::Sorn::ISorn* sorn = driver->get_BaseDriver();
    if (!sorn)
        return nullptr;
    void* handle = nullptr;
    sorn->get_ApplicationHandle(&handle);
    if (!handle)
        return nullptr;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (static_cast<void*>(widget) == handle)
            return widget;
    }
    return nullptr;
}

} // namespace

PANELO_EXPORT int GetDriverName(wchar_t* buffer, int size)
{
    scoped_logger logger(3, __func__, L"");
    return Lum::Utils::String::wstringToBuff(EngineDriverName, buffer, size);
}

PANELO_EXPORT int GetDriverVersion(wchar_t* buffer, int size)
{
    scoped_logger logger(3, __func__, L"");
    return Lum::Utils::String::wstringToBuff(EngineVersion, buffer, size);
}

PANELO_EXPORT int ShowMessageBox(const wchar_t* title, const wchar_t* text)
{
    scoped_logger logger(3, __func__, L"");
    try {
        if (!applicationOfThisThread())
            return 0;
        // Whatever the box's Qt does to the process's locale is undone when it closes.
        KeptLocale hostLocale;
        const QString shownTitle = title ? QString::fromWCharArray(title) : QString();
        const QString shownText = text ? QString::fromWCharArray(text) : QString();
        return showWarning(nullptr, shownTitle, shownText, QMessageBox::Ok, QMessageBox::Ok) == QMessageBox::Ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

PANELO_EXPORT int ShowUDrvProperties(const wchar_t* formName, AbstractUnifiedDriver* driver)
{
    scoped_logger logger(3, __func__, L"");
    if (!driver)
        return 0;
    try {
        // The driver turns -1 into an error for its host: without a display Qt could not have started.
        bool noDisplay = false;
        if (!applicationOfThisThread(&noDisplay))
            return noDisplay ? -1 : 0;
        // Whatever the dialog's Qt does to the process's locale is undone when it closes.
        KeptLocale hostLocale;
        const QString name = formName ? QString::fromWCharArray(formName) : QString();
        return runDriverForm(name, driver, parentWindow(driver)) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
