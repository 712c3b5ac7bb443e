/*
 * Feeds scripted answers to the windows that open while a test is blocked inside exec(). Answers
 * wait in a deque, and a timer, which also ticks in the nested event loop, hands the front one to
 * the active popup or modal widget. An answer leaves the deque before it runs, so it may itself
 * open a window or queue more answers. The free functions at the end are tools to use inside such
 * answers.
 */
#include "tests/support/qt/dialog_answers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace SornTest {

namespace {

// Long enough for a window to open on a loaded machine under the sanitizers; only a test that went wrong waits it.
constexpr qint64 giveUpAfterMs = 20000;

} // namespace

DialogAnswers::DialogAnswers()
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &DialogAnswers::poll);
}

DialogAnswers::~DialogAnswers() = default;

void DialogAnswers::modal(std::function<void(QWidget*)> answer, Closing closing)
{
    // Only the front answer is timed: one queued behind others gets its full wait once the one
    // ahead is popped.
    if (m_answers.empty())
        m_waiting.start();
    m_answers.push_back(Answer{false, closing, std::move(answer), nullptr});
    m_timer.start();
}

void DialogAnswers::popup(std::function<void(QMenu*)> answer)
{
    if (m_answers.empty())
        m_waiting.start();
    m_answers.push_back(Answer{true, Closes, nullptr, std::move(answer)});
    m_timer.start();
}

void DialogAnswers::poll()
{
    if (m_answers.empty()) {
        m_timer.stop();
        return;
    }
    const Answer& next = m_answers.front();
    QWidget* window = next.popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
    // A window answered with StaysOpen may still be the active one on the next tick, 10 ms later,
    // and must not use up the next answer.
    if (!window || window == m_stayedOpen || !window->isVisible()) {
        if (m_waiting.elapsed() > giveUpAfterMs)
            giveUp(next.popup);
        return;
    }
    // Copied because pop_front() destroys the element that next refers to, and the callback has to
    // outlive it.
    const Answer answer = next;
    m_answers.pop_front();
    m_waiting.start();
    if (answer.closing == StaysOpen) {
        m_stayedOpen = window;
        answer.modal(window);
        return;
    }
    // With A left open and B answered now, A counts as new again and can take the answer after
    // B's.
    m_stayedOpen = nullptr;
    // The answer may delete its window; the QPointer then turns null where the raw pointer would
    // dangle.
    QPointer<QWidget> answered = window;
    if (answer.popup) {
        QMenu* menu = qobject_cast<QMenu*>(window);
        if (menu)
            answer.menu(menu);
        else
            ADD_FAILURE() << "the popup is no menu";
    } else {
        answer.modal(window);
    }
    if (answered && answered->isVisible()) {
        ADD_FAILURE() << "the answer left " << qPrintable(answered->objectName()) << " open";
        if (QDialog* dialog = qobject_cast<QDialog*>(answered.data()))
            dialog->reject();
        else
            answered->close();
    }
}

void DialogAnswers::giveUp(bool popup)
{
    ADD_FAILURE() << "no " << (popup ? "popup" : "modal window") << " opened for the next answer";
    m_answers.pop_front();
    m_waiting.start();
    // Whatever else is open would wait for an answer for ever.
    if (QWidget* open = QApplication::activePopupWidget())
        open->close();
    else if (QDialog* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        dialog->reject();
}

void chooseAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        // The match is exact, including the ampersand of a mnemonic, and submenus are not
        // searched.
        if (action->text() == text) {
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
    }
    ADD_FAILURE() << "no action " << qPrintable(text) << " in the menu";
    menu->close();
}

void clickButton(QWidget* dialog, int standardButton)
{
    if (QMessageBox* box = qobject_cast<QMessageBox*>(dialog)) {
        if (QAbstractButton* button = box->button(static_cast<QMessageBox::StandardButton>(standardButton))) {
            button->click();
            return;
        }
    }
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
        if (QAbstractButton* button = box->button(static_cast<QDialogButtonBox::StandardButton>(standardButton))) {
            button->click();
            return;
        }
    }
    // The dialog is left open here; inside a Closes answer, poll() then reports that too and
    // closes it.
    ADD_FAILURE() << "no button " << standardButton << " in " << qPrintable(dialog->objectName());
}

QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    return texts;
}

} // namespace SornTest
