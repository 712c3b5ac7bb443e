#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QStatusBar>
#include <QThread>

#include <string>
#include <vector>

#include "tests/sorntest/window/window_fixture.h"
#include "tests/support/recording_sorn/recording_sorn_library.h"

namespace SornTest {

// The window beside the call-recording libsorn.so: the driver object of its first device records every call, in
// the journal, and answers what the test scripts on it.
class JournalTest : public WindowTest {
protected:
    void SetUp() override
    {
        open();
        const auto latest = reinterpret_cast<RecordingSornLatestFunction>(library.resolve(recordingSornLatestName()));
        ASSERT_NE(latest, nullptr) << "the recording library is not beside the program";
        sorn = latest();
        ASSERT_NE(sorn, nullptr);
        sorn->clearCalls();
    }

    // Every call since the last clear: a getter by its name, anything else as name(arguments).
    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        for (const SornCall& call : sorn->calls()) {
            if (call.member.rfind("get_", 0) == 0) {
                lines.push_back(call.member);
                continue;
            }
            QStringList args;
            for (const std::wstring& arg : call.args)
                args << QString::fromStdWString(arg);
            lines.push_back(call.member + "(" + args.join(QLatin1Char(',')).toStdString() + ")");
        }
        return lines;
    }

    // The member names of the calls since the last clear.
    std::vector<std::string> members() const { return sorn->members(); }

    void click(const char* button) { widget<QAbstractButton>(button)->click(); }
    QString errorText() const { return widget<QLabel>("errorLabel")->text(); }

    // What the status bar's busy indicator says while shown.
    QString busyText() const
    {
        QString text;
        for (QLabel* label : widget<QStatusBar>("statusbar")->findChildren<QLabel*>()) {
            if (label->objectName().isEmpty() && label->isVisible())
                text += label->text();
        }
        return text;
    }

    // Runs the look on the window's thread, also when the driver calls from the worker thread.
    void onWindowThread(const std::function<void()>& look)
    {
        if (QThread::currentThread() == window->thread())
            look();
        else
            QMetaObject::invokeMethod(window.get(), look, Qt::BlockingQueuedConnection);
    }

    // The status refresh: the state getters in the order the status line reads them.
    static std::vector<std::string> statusReads()
    {
        return {"get_SessionOpened", "get_CheckState", "get_CharLineLength", "get_DeviceEnabled", "get_Mode"};
    }

    static std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second)
    {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

    RecordingSorn* sorn = nullptr;
};

} // namespace SornTest
