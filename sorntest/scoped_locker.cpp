/*
 * Disables the main window and shows a busy indicator for as long as the object lives. The
 * constructor lends its own widgets to the status bar and the destructor takes them back, so the
 * window must outlive the object.
 */
#include "sorntest/scoped_locker.h"

#include <QCoreApplication>
#include <QStatusBar>

#include "sorntest/sorn_main_window.h"

ScopedLocker::ScopedLocker(SornMainWindow* window, bool printing) : m_window(window)
{
    if (QLabel* error = m_window->errorLabel)
        error->setText(QString());
    m_window->setEnabled(false);
    QStatusBar* bar = m_window->statusBar();
    // With minimum and maximum both 0, Qt draws a moving bar without a percentage.
    m_progress.setMaximum(0);
    m_progress.setValue(0);
    m_progress.setMaximumWidth(100);
    m_progress.setMaximumHeight(bar->height() * 3 / 4);
    bar->insertWidget(0, &m_progress, 0);
    m_label.setText(printing ? tr("Идет печать...") : tr("Подождите..."));
    bar->addPermanentWidget(&m_label, 0);
    // Handles pending events now, so the indicator can appear before the caller starts its long
    // work.
    QCoreApplication::processEvents();
}

ScopedLocker::~ScopedLocker()
{
    QStatusBar* bar = m_window->statusBar();
    // removeWidget hides the widget but does not delete it or change its parent.
    bar->removeWidget(&m_progress);
    bar->removeWidget(&m_label);
    m_window->setEnabled(true);
    // The status bar took the widgets as children; they are ours to destroy.
    m_progress.setParent(nullptr);
    m_label.setParent(nullptr);
}
