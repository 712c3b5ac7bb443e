#pragma once

#include <QDialog>

// Takes Qt::WindowContextHelpButtonHint off a window's flags: no dialog of these programs offers context help.
void removeHelpButton(QWidget* window);

// A dialog without the title bar's context-help button.
class NoHelpButtonDialog : public QDialog {
    Q_OBJECT
public:
    explicit NoHelpButtonDialog(QWidget* parent = nullptr);
};
