#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QMenu;
class QWidget;

namespace SornTest {

// Answers the modal dialogs and popup menus a call under test opens, in the order they open: each answer waits
// (polled by a timer of the GUI thread) for the next visible modal widget or popup. An answer that leaves its
// window open fails the test and the window is closed, and so does an answer whose window does not open while
// another window waits, so a test never hangs in exec().
class DialogAnswers : public QObject {
    Q_OBJECT
public:
    // Whether the window must be closed when its answer returns. One that stays open (its answer queued something
    // for it to do) may be answered again by a later answer once another window was answered.
    enum Closing { Closes, StaysOpen };

    DialogAnswers();
    ~DialogAnswers() override;

    // The next modal window (QApplication::activeModalWidget()).
    void modal(std::function<void(QWidget*)> answer, Closing closing = Closes);
    // The next popup menu (QApplication::activePopupWidget()).
    void popup(std::function<void(QMenu*)> answer);
    // Answers not used yet.
    int pending() const { return static_cast<int>(m_answers.size()); }

private slots:
    void poll();

private:
    void giveUp(bool popup);

    struct Answer {
        bool popup;
        Closing closing;
        std::function<void(QWidget*)> modal;
        std::function<void(QMenu*)> menu;
    };

    std::deque<Answer> m_answers;
    QPointer<QWidget> m_stayedOpen;
    QTimer m_timer;
    QElapsedTimer m_waiting;
};

// Chooses the menu's action of that text with the keyboard, as a person would; fails the test when there is none.
void chooseAction(QMenu* menu, const QString& text);
// Clicks the standard button of a dialog's button box (found at any depth); fails the test when there is none.
void clickButton(QWidget* dialog, int standardButton);
// The texts of the menu's actions, separators left out.
QStringList actionTexts(const QMenu* menu);

} // namespace SornTest
