/*
 * Checks the modal dialog helpers from the user's side: what the window shows while it is open and
 * what the call returns once it closes. A helper does not return until its dialog has ended, so
 * each test registers an answer with answers.modal() first and calls the helper afterwards. The
 * answer receives the open window, inspects it and closes it by a button click, reject() or
 * accept(). Control then comes back to the test, which compares the returned value and the output
 * arguments.
 */
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <functional>

#include <gtest/gtest.h>

#include "sorntest/common/barcode_in_memory_dialog.h"
#include "sorntest/common/dialog_helpers.h"
#include "sorntest/common/no_help_button_dialog.h"
#include "sorntest/common/picture_in_memory_dialog.h"
#include "sorntest/common/text_edit_dialog.h"
#include "tests/support/qt/widget_test.h"
#include "tests/support/temp_dir.h"

using namespace SornTest;

namespace {

using DialogHelpers = WidgetTest;

// Reads the hint from the window flags, so it works on a dialog that was never shown as well as on
// an open one.
bool hasHelpButton(const QWidget* window)
{
    return window->windowFlags().testFlag(Qt::WindowContextHelpButtonHint);
}

TEST_F(DialogHelpers, NoHelperWindowOffersContextHelp)
{
    // The return values are dropped here, since only the window's flags matter. The name goes into
    // the failure message, because the loop runs the same check for every entry.
    const struct {
        const char* name;
        std::function<void()> open;
    } helpers[] = {
        {"showCritical", [] { showCritical(nullptr, "t", "x"); }},
        {"askQuestion", [] { askQuestion(nullptr, "t", "x", QMessageBox::Yes | QMessageBox::No, QMessageBox::No); }},
        {"showWarning", [] { showWarning(nullptr, "t", "x", QMessageBox::Ok, QMessageBox::Ok); }},
        {"getText", [] { getText(nullptr, "t", "x", QLineEdit::Normal, "a"); }},
        {"getOpenFileName", [] { getOpenFileName(nullptr, "t", QString(), "*"); }},
        {"getSaveFileName", [] { getSaveFileName(nullptr, "t", QString(), "*"); }},
        {"TextEditDialog", [] { TextEditDialog::getText(nullptr, "t", "x", 7); }},
    };
    for (const auto& helper : helpers) {
        // An answer serves one window, so each round registers its own before the helper opens.
        // Message boxes, input dialogs and file dialogs all derive from QDialog, so one reject()
        // ends whichever is open and lets open() return.
        answers.modal([&](QWidget* window) {
            EXPECT_FALSE(hasHelpButton(window)) << helper.name;
            qobject_cast<QDialog*>(window)->reject();
        });
        helper.open();
    }
    NoHelpButtonDialog dialog;
    EXPECT_FALSE(hasHelpButton(&dialog));
    // Qt's own default, which the two reference dialogs keep.
    const QDialog plain;
    const PictureInMemoryDialog picture;
    const BarcodeInMemoryDialog barcode;
    // These positive checks also prove that hasHelpButton() can return true; without them the
    // EXPECT_FALSE checks above could pass for a test that sees nothing.
    EXPECT_TRUE(hasHelpButton(&plain));
    EXPECT_TRUE(hasHelpButton(&picture));
    EXPECT_TRUE(hasHelpButton(&barcode));
}

TEST_F(DialogHelpers, ShowCriticalOffersOnlyOkAsDefault)
{
    answers.modal([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        // A failed ASSERT inside the lambda leaves only the lambda. The test body carries on after
        // the helper returns.
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Ошибка"));
        EXPECT_EQ(box->text(), QStringLiteral("Нет связи"));
        EXPECT_EQ(box->buttons().size(), 1);
        ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
        clickButton(box, QMessageBox::Ok);
    });
    EXPECT_EQ(showCritical(nullptr, QStringLiteral("Ошибка"), QStringLiteral("Нет связи")), QMessageBox::Ok);
}

// In both halves the clicked button differs from the default one, so a helper that returned its
// default argument instead of the user's choice would fail.
TEST_F(DialogHelpers, QuestionAndWarningGiveTheClickedButtonWithTheGivenDefault)
{
    answers.modal([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        clickButton(box, QMessageBox::Yes);
    });
    EXPECT_EQ(askQuestion(nullptr, "t", "x", QMessageBox::Yes | QMessageBox::No, QMessageBox::No), QMessageBox::Yes);

    answers.modal([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
        clickButton(box, QMessageBox::Retry);
    });
    EXPECT_EQ(showWarning(nullptr, "t", "x", QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel),
              QMessageBox::Retry);
}

// The first dialog starts with "30" and is changed to "3030", so the result must come from the
// field as it stands at OK and not from the initial argument.
TEST_F(DialogHelpers, GetTextGivesTheEnteredTextOrNothingWhenCancelled)
{
    answers.modal([](QWidget* window) {
        auto* dialog = qobject_cast<QInputDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Пароль"));
        EXPECT_EQ(dialog->labelText(), QStringLiteral("Введите пароль:"));
        EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
        EXPECT_EQ(dialog->textValue(), QStringLiteral("30"));
        dialog->setTextValue(QStringLiteral("3030"));
        clickButton(dialog, QDialogButtonBox::Ok);
    });
    bool ok = false;
    EXPECT_EQ(getText(nullptr, QStringLiteral("Пароль"), QStringLiteral("Введите пароль:"), QLineEdit::Password,
                      QStringLiteral("30"), &ok),
              QStringLiteral("3030"));
    EXPECT_TRUE(ok);

    answers.modal([](QWidget* window) { clickButton(window, QDialogButtonBox::Cancel); });
    // Set to true beforehand so that the false below can only have been written by the cancelled
    // call; the first case starts from false for the same reason.
    ok = true;
    // A null and an empty QString compare equal, so this accepts either. Only ok tells a cancelled
    // dialog from an empty text that was confirmed.
    EXPECT_EQ(getText(nullptr, "t", "x", QLineEdit::Normal, QStringLiteral("30"), &ok), QString());
    EXPECT_FALSE(ok);

    answers.modal([](QWidget* window) { clickButton(window, QDialogButtonBox::Ok); });
    // The ok pointer is optional: null must be accepted, and the text still comes back.
    EXPECT_EQ(getText(nullptr, "t", "x", QLineEdit::Normal, QStringLiteral("a"), nullptr), QStringLiteral("a"));
}

// Each dialog is accepted untouched, so the returned path shows what was proposed. "untitled" has
// no suffix and must come back neither as "untitled." nor with the filter's ".xml" added, while
// "archive.tar.gz" must keep both of its dots.
TEST_F(DialogHelpers, SaveDialogProposesTheStartingFileNameWithoutADanglingDot)
{
    TempDir folder;
    const struct {
        const char* start;
        const char* proposed;
    } cases[] = {
        {"ecr_params.xml", "ecr_params.xml"},
        {"untitled", "untitled"},
        {"archive.tar.gz", "archive.tar.gz"},
    };
    for (const auto& c : cases) {
        const QString start = QString::fromStdString(folder.path()) + QLatin1Char('/') + QString::fromUtf8(c.start);
        answers.modal([&](QWidget* window) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Сохранить параметры"));
            // QFileDialog declares accept() protected, so it is called by name through the
            // meta-object system.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        const QString chosen =
            getSaveFileName(nullptr, QStringLiteral("Сохранить параметры"), start, QStringLiteral("XML (*.xml)"));
        // Only the file name is compared; the folder part is a temporary path.
        EXPECT_EQ(QFileInfo(chosen).fileName(), QString::fromUtf8(c.proposed)) << c.start;
    }
}

TEST_F(DialogHelpers, OpenDialogGivesTheChosenFileAndFilterOrNothingWhenCancelled)
{
    TempDir folder;
    // The file has to exist, because a dialog in ExistingFile mode does not accept a name that is
    // not on disk.
    writeFile(folder.file("picture.bmp"), "BM");
    const QString path = QString::fromStdString(folder.file("picture.bmp"));
    const QString filters = QStringLiteral("Картинки (*.bmp);;Все файлы (*)");

    answers.modal([&](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        // The starting filter is the second in the list, so this shows that the caller's value is
        // selected and not simply the first entry.
        EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("Все файлы (*)"));
        dialog->selectNameFilter(QStringLiteral("Картинки (*.bmp)"));
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QString filter = QStringLiteral("Все файлы (*)");
    EXPECT_EQ(getOpenFileName(nullptr, "t", QString::fromStdString(folder.path()), filters, &filter), path);
    EXPECT_EQ(filter, QStringLiteral("Картинки (*.bmp)"));

    answers.modal([](QWidget* window) { qobject_cast<QDialog*>(window)->reject(); });
    EXPECT_EQ(getOpenFileName(nullptr, "t", QString::fromStdString(folder.path()), filters, &filter), QString());
    // The filter argument is both input and output: acceptance stored the picture filter in it,
    // and cancelling must leave that value alone.
    EXPECT_EQ(filter, QStringLiteral("Картинки (*.bmp)"));
}

} // namespace
