#pragma once

#include <QLabel>
#include <QStatusBar>

#include <memory>
#include <string>
#include <vector>

#include "tests/sorntest/handlers/journal_fixture.h"

namespace SornTest {

// The journal of the window's one recording device, with the helpers of the fiscal, service, register, query,
// data report, SD card and external-device pages.
class PagesJournal : public JournalTest {
protected:
    // A failure of the member's next call with this result code and description.
    void failNext(const std::string& member, int code, const std::wstring& description = L"Ошибка")
    {
        sorn->answerOnce(member, SornAnswer::returning(-1));
        sorn->setResult(code, description);
    }

    // The journal without the getters.
    std::vector<std::string> puts() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : journal())
            if (line.rfind("get_", 0) != 0)
                lines.push_back(line);
        return lines;
    }

    // How the window looked while the member ran on the worker thread during the button's handler.
    struct LockSeen {
        bool locked = false;
        QString busyText;
    };
    LockSeen lockDuring(const std::string& member, const char* button)
    {
        auto seen = std::make_shared<LockSeen>();
        sorn->during(member, [this, seen] {
            onWindowThread([this, seen] {
                seen->locked = !window->isEnabled();
                for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
                    if (label->objectName().isEmpty() && label->isVisibleTo(window.get()))
                        seen->busyText += label->text();
            });
        });
        click(button);
        sorn->during(member, {});
        return *seen;
    }
};

} // namespace SornTest
