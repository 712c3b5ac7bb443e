/*
 * Builds, runs and reads the programs' modal dialogs. Two internal functions do the work for
 * message boxes and file dialogs, and the public ones choose the icon or the file mode. The
 * dialogs are local objects instead of calls to Qt's static functions, so that their window flags
 * can be changed before exec() shows them. The last function is apart from these: it copies
 * enabled states between two menus.
 */
#include "sorntest/common/dialog_helpers.h"

#include <QFileInfo>
#include <QInputDialog>

#include "sorntest/common/no_help_button_dialog.h"

namespace {

int runMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                  QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    removeHelpButton(&box);
    box.setDefaultButton(defaultButton);
    // Closing the box with Escape returns its escape button, if Qt can determine one from the set.
    return box.exec();
}

QString runFileDialog(QWidget* parent, QFileDialog::AcceptMode acceptMode, QFileDialog::FileMode fileMode,
                      const QString& title, const QString& dir, const QString& filter, QString* selectedFilter,
                      QFileDialog::Options options)
{
    QFileDialog dialog(parent, QString(), QString(), QString());
    dialog.setWindowTitle(title);
    dialog.setDirectory(dir);
    dialog.setNameFilter(filter);
    dialog.setAcceptMode(acceptMode);
    dialog.setFileMode(fileMode);
    dialog.setOptions(options);
    // The starting path's file name as it is: gluing its base and suffix back together would propose "untitled."
    // for "untitled" and "a.tar.tar.gz" for "a.tar.gz".
    if (acceptMode == QFileDialog::AcceptSave)
        dialog.selectFile(QFileInfo(dir).fileName());
    removeHelpButton(&dialog);
    // This must follow setNameFilter: a filter can be selected only from those already set.
    if (selectedFilter && !selectedFilter->isEmpty())
        dialog.selectNameFilter(*selectedFilter);
    // On cancel the function leaves here, so the caller's selectedFilter keeps its old value.
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    const QStringList files = dialog.selectedFiles();
    // Both file modes in use select a single file, so the first is the whole choice.
    return files.isEmpty() ? QString() : files.first();
}

} // namespace

int showCritical(QWidget* parent, const QString& title, const QString& text)
{
    return runMessageBox(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

int askQuestion(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                QMessageBox::StandardButton defaultButton)
{
    return runMessageBox(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

int showWarning(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                QMessageBox::StandardButton defaultButton)
{
    return runMessageBox(parent, QMessageBox::Warning, title, text, buttons, defaultButton);
}

bool confirmWipe(QWidget* parent, const QString& title, WipeOperation operation)
{
    const char* text = "";
    switch (operation) {
    case WipeOperation::ResetSummary:
        text = "Общее гашение обнулит накопленные итоги регистров ККТ. Отменить его нельзя. Продолжить?";
        break;
    case WipeOperation::InitTables:
        text = "Инициализация вернет таблицы ККТ к начальным значениям, сделанные настройки будут потеряны. "
               "Отменить ее нельзя. Продолжить?";
        break;
    case WipeOperation::TechZero:
        text = "Технологическое обнуление очистит регистры и таблицы ККТ. Отменить его нельзя. Продолжить?";
        break;
    }
    // The literals are narrow strings, decoded here as UTF-8. Escape or closing the window counts
    // as "No", so just an explicit "Yes" lets the operation go on.
    return askQuestion(parent, title, QString::fromUtf8(text), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

QString getText(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode mode,
                const QString& text, bool* ok)
{
    QInputDialog dialog(parent, Qt::WindowFlags());
    removeHelpButton(&dialog);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(mode);
    dialog.setTextValue(text);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    // An empty entry that was accepted looks the same as a cancel in the returned text; a caller
    // that must tell them apart needs ok.
    return accepted ? dialog.textValue() : QString();
}

QString getOpenFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                        QString* selectedFilter, QFileDialog::Options options)
{
    // ExistingFile makes the dialog refuse a name that does not exist.
    return runFileDialog(parent, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, title, dir, filter, selectedFilter,
                         options);
}

QString getSaveFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                        QString* selectedFilter, QFileDialog::Options options)
{
    // With AcceptSave, Qt asks before an existing file is chosen, unless options contain
    // DontConfirmOverwrite.
    return runFileDialog(parent, QFileDialog::AcceptSave, QFileDialog::AnyFile, title, dir, filter, selectedFilter,
                         options);
}

void refreshStandardActions(QMenu* menu, const QMenu* current)
{
    for (QAction* now : current->actions()) {
        // Separators carry no name or text to pair them by.
        if (now->isSeparator())
            continue;
        // Actions of menu without a counterpart, such as ones added by the program, match nothing
        // and keep their state.
        for (QAction* kept : menu->actions()) {
            const bool same =
                now->objectName().isEmpty() ? kept->text() == now->text() : kept->objectName() == now->objectName();
            if (same)
                kept->setEnabled(now->isEnabled());
        }
    }
}
