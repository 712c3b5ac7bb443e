/*
 * Clears one window flag and keeps the rest; changing flags hides a visible window, so this
 * belongs before showing it.
 */
#include "sorntest/common/no_help_button_dialog.h"

void removeHelpButton(QWidget* window)
{
    window->setWindowFlags(window->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

NoHelpButtonDialog::NoHelpButtonDialog(QWidget* parent) : QDialog(parent, Qt::WindowFlags())
{
    removeHelpButton(this);
}
