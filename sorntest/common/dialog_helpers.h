#pragma once

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QString>

// Modal helpers whose windows lack the context-help button; each returns what the person chose.

// Icon Critical, the single button Ok, also the default; the clicked standard button.
int showCritical(QWidget* parent, const QString& title, const QString& text);
int askQuestion(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                QMessageBox::StandardButton defaultButton);
int showWarning(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                QMessageBox::StandardButton defaultButton);

// The register operations that wipe what it has accumulated or been set to, which cannot be undone.
enum class WipeOperation { ResetSummary, InitTables, TechZero };
// Asks, under title, before such an operation, "No" being the default answer; true only for "Yes".
bool confirmWipe(QWidget* parent, const QString& title, WipeOperation operation);

// The entered text; cancelled: the empty text and *ok false.
QString getText(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode mode,
                const QString& text, bool* ok = nullptr);

// The chosen existing file; cancelled: the empty text. selectedFilter, when given and not empty, is pre-selected,
// and receives the filter chosen.
QString getOpenFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                        QString* selectedFilter = nullptr, QFileDialog::Options options = QFileDialog::Options());
// The same for a file to write (it need not exist); the file name of dir is proposed.
QString getSaveFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                        QString* selectedFilter = nullptr, QFileDialog::Options options = QFileDialog::Options());

// A kept standard context menu of an editor shows its actions as Qt set them when the menu was made: each standard
// action of menu takes the enabled state of its counterpart (same object name, else same text) in current, a
// standard menu the editor has just made.
void refreshStandardActions(QMenu* menu, const QMenu* current);
