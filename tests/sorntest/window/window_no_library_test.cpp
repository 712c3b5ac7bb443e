/*
 * Drives the real main window when its driver library cannot be loaded: the start reports one
 * error, the mode buttons find no device, and the add button asks for a library until the user
 * gives up. A modal dialog blocks the call that opens it, so each test queues its answers first,
 * in the order the dialogs will appear. A pending count of zero afterwards shows that the expected
 * dialogs came.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "tests/sorntest/window/window_fixture.h"

using namespace SornTest;

namespace {

// This program's folder holds no driver library.
TEST_F(WindowTest, WithoutLibraryOneErrorBoxAndEveryCallFindsNoDevice)
{
    // The fixture's constructor returned early here and left its create and release pointers null,
    // so registerSettings() must not be called in these tests.
    ASSERT_FALSE(library.isLoaded());
    answers.modal([](QWidget* box) {
        auto* message = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->windowTitle(), QStringLiteral("Ошибка"));
        EXPECT_TRUE(message->text().startsWith(QStringLiteral("Не удалось создать устройство по умолчанию [")))
            << qPrintable(message->text());
        EXPECT_TRUE(message->text().endsWith(QLatin1Char(']')));
        clickButton(message, QMessageBox::Ok);
    });
    open();
    EXPECT_EQ(answers.pending(), 0);
    EXPECT_EQ(widget<QComboBox>("cmbDeviceList")->count(), 0);

    widget<QPushButton>("pbtnSetMode")->click();
    EXPECT_EQ(widget<QLabel>("errorLabel")->text(), QStringLiteral("Несуществующее устройство"));
    // Cleared so that the second check cannot pass on the text left by the first button.
    widget<QLabel>("errorLabel")->clear();
    widget<QPushButton>("pbtnResetMode")->click();
    EXPECT_EQ(widget<QLabel>("errorLabel")->text(), QStringLiteral("Несуществующее устройство"));
}

TEST_F(WindowTest, AddingWithoutLibraryAsksForOneUntilTheSearchIsEnded)
{
    // This answer belongs to the start; it must be used up before the add button's dialogs are
    // queued.
    answers.modal([](QWidget* box) { clickButton(box, QMessageBox::Ok); });
    open();
    // The file dialog is cancelled, then the question is answered: Cancel asks again, OK ends the search.
    answers.modal([](QWidget* dialog) { dialog->close(); });
    answers.modal([](QWidget* box) {
        auto* message = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->windowTitle(), QStringLiteral("Библиотека не указана"));
        EXPECT_EQ(message->text(), QStringLiteral("Без библиотеки дККТ невозможно работать с ККТ.\nЗавершить поиск?"));
        clickButton(message, QMessageBox::Cancel);
    });
    answers.modal([](QWidget* dialog) { dialog->close(); });
    answers.modal([](QWidget* box) { clickButton(box, QMessageBox::Ok); });
    widget<QPushButton>("pbtnAddECR")->click();
    EXPECT_EQ(answers.pending(), 0);
    EXPECT_EQ(widget<QComboBox>("cmbDeviceList")->count(), 0);
}

TEST_F(WindowTest, ChosenFileThatIsNoLibraryShowsWhyAndAsksAgain)
{
    answers.modal([](QWidget* box) { clickButton(box, QMessageBox::Ok); });
    open();
    // The name matches the "*.so" filter, so only the loading can fail.
    const std::string notALibrary = home.file("libsorn.so");
    writeFile(notALibrary, "not a library");
    answers.modal([&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->windowTitle(), QStringLiteral("Укажите расположение библиотеки дККТ"));
        EXPECT_EQ(files->nameFilters(),
                  (QStringList{QStringLiteral("Динамические библиотеки (*.so)"), QStringLiteral("Все файлы (*)")}));
        files->selectFile(QString::fromStdString(notALibrary));
        // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(files)->accept();
    });
    answers.modal([](QWidget* box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Ошибка"));
        clickButton(box, QMessageBox::Ok);
    });
    // The failed load leads back to the file dialog; closing it brings the question, and OK ends
    // the search.
    answers.modal([](QWidget* dialog) { dialog->close(); });
    answers.modal([](QWidget* box) { clickButton(box, QMessageBox::Ok); });
    widget<QPushButton>("pbtnAddECR")->click();
    EXPECT_EQ(answers.pending(), 0);
    EXPECT_EQ(widget<QComboBox>("cmbDeviceList")->count(), 0);
}

} // namespace
