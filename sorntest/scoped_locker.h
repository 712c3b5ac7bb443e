#pragma once

#include <QLabel>
#include <QObject>
#include <QProgressBar>

class SornMainWindow;

// Locks the window for one long driver call: clears the error line, disables the window and shows an endless busy
// indicator with a text in the status bar until destroyed.
class ScopedLocker : public QObject {
    Q_OBJECT
public:
    ScopedLocker(SornMainWindow* window, bool printing);
    ~ScopedLocker() override;
    ScopedLocker(const ScopedLocker&) = delete;
    ScopedLocker& operator=(const ScopedLocker&) = delete;

private:
    SornMainWindow* m_window;
    QProgressBar m_progress;
    QLabel m_label;
};
