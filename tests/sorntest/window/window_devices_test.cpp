/*
 * Checks the window's device list: adding, removing and renaming devices, and what happens after
 * the settings dialog closes. Both fixtures load a scripted dialog library from beside the test
 * program and control it through the interface it exports. A test sets the dialog's outcome with
 * api->reset, presses a button and looks at the list and the labels. The second fixture also has a
 * register emulator, so that the register can change while the window knows nothing of it.
 */
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QCheckBox>

#include "tests/sorntest/window/window_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/emulator/register_state.h"
#include "tests/support/fake_panelo_api.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

// The window with its default device and the scripted settings dialog beside the program.
class WindowWithDialog : public WindowTest {
protected:
    WindowWithDialog() : panelo(QCoreApplication::applicationDirPath() + QStringLiteral("/libpanelo.so"))
    {
        // If the library does not load, api stays null. The tests that need it check this first
        // and print the loader's message.
        if (panelo.load())
            api = reinterpret_cast<const FakePaneloApi* (*)()>(panelo.resolve("fake_panelo_api"))();
        open();
    }

    QLibrary panelo;
    const FakePaneloApi* api = nullptr;
};

TEST_F(WindowWithDialog, OnlyADeviceWhoseSettingsDialogWasAcceptedIsAdded)
{
    ASSERT_NE(api, nullptr) << qPrintable(panelo.errorString());
    QComboBox* devices = widget<QComboBox>("cmbDeviceList");
    ASSERT_EQ(devices->count(), 1);

    // 0 makes the dialog end without acceptance, and 1 further down makes it accepted.
    api->reset(0);
    // Taken as a base, because later checks compare against it; reset does not return the count to
    // zero, as the calls + 2 below shows.
    const int calls = api->calls();
    widget<QPushButton>("pbtnAddECR")->click();
    EXPECT_EQ(api->calls(), calls + 1);
    // The dialog was shown, as the count proves, but the refused device left no entry behind and
    // the selection did not move.
    EXPECT_EQ(devices->count(), 1);
    EXPECT_EQ(devices->currentIndex(), 0);

    api->reset(1);
    widget<QPushButton>("pbtnAddECR")->click();
    EXPECT_EQ(api->calls(), calls + 2);
    ASSERT_EQ(devices->count(), 2);
    EXPECT_EQ(devices->currentIndex(), 1);
    // The entry carries the device's number as text: "2" for the second row, whose index is 1.
    EXPECT_EQ(devices->itemData(1).toString(), QStringLiteral("2"));
    EXPECT_EQ(widget<QLabel>("lbCurrentDeviceName")->text(), devices->itemText(1));
}

TEST_F(WindowWithDialog, RemovingTheLastDeviceDisablesTheDeviceControls)
{
    QComboBox* devices = widget<QComboBox>("cmbDeviceList");
    ASSERT_EQ(devices->count(), 1);
    widget<QPushButton>("pbtnRemoveDevice")->click();
    EXPECT_EQ(devices->count(), 0);
    EXPECT_EQ(widget<QLabel>("lbCurrentDeviceName")->text(), QString());
    for (const char* name : {"pbtnRemoveDevice", "pbtnRenameDevice", "pbtnProperties", "cbEnable", "cbScannerEnabled"})
        EXPECT_FALSE(widget(name)->isEnabled()) << name;
    // This button is not among the disabled ones. A click on a disabled button does nothing in Qt,
    // so the error text also proves that it still reacts.
    widget<QPushButton>("pbtnResetMode")->click();
    EXPECT_EQ(widget<QLabel>("errorLabel")->text(), QStringLiteral("Несуществующее устройство"));
}

TEST_F(WindowWithDialog, RenamingTakesOnlyANonEmptyAnswer)
{
    QComboBox* devices = widget<QComboBox>("cmbDeviceList");
    const QString before = devices->itemText(0);
    // Queues the answer for the next rename dialog. The text is captured by value, because the
    // handler runs only when the button is clicked.
    const auto answerWith = [this](const QString& text) {
        answers.modal([text](QWidget* dialog) {
            auto* input = qobject_cast<QInputDialog*>(dialog);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->windowTitle(), QStringLiteral("Переименование"));
            EXPECT_EQ(input->labelText(), QStringLiteral("Новое имя устройства:"));
            input->setTextValue(text);
            input->accept();
        });
    };
    // The dialog is accepted, not cancelled, so it is the empty text itself that must leave the
    // name alone.
    answerWith(QString());
    widget<QPushButton>("pbtnRenameDevice")->click();
    EXPECT_EQ(devices->itemText(0), before);

    answerWith(QStringLiteral("Касса 2"));
    widget<QPushButton>("pbtnRenameDevice")->click();
    EXPECT_EQ(devices->itemText(0), QStringLiteral("Касса 2"));
    EXPECT_EQ(widget<QLabel>("lbCurrentDeviceName")->text(), QStringLiteral("Касса 2"));
    EXPECT_EQ(answers.pending(), 0);
}

// A device on the register emulator whose settings dialog (scripted, accepted) changed the register meanwhile, as a
// Z report from its service page does.
class DialogOnRegister : public WindowTest {
protected:
    DialogOnRegister()
        : emulator(registerTransports[0].emulatorOptions()),
          panelo(QCoreApplication::applicationDirPath() + QStringLiteral("/libpanelo.so"))
    {
        if (panelo.load())
            api = reinterpret_cast<const FakePaneloApi* (*)()>(panelo.resolve("fake_panelo_api"))();
        writeConfig(deviceFile({{QStringLiteral("Эмулятор"), registerSettings(emulator.port())}}));
        open();
    }
    // Member objects are destroyed before those of the base class, so without this the window
    // would still be open when the emulator is gone.
    ~DialogOnRegister() override { window.reset(); }

    // Changes the register behind the window's back and then closes the dialog with acceptance.
    // The change has to come first, since the window reads the state when the dialog returns.
    void shiftChangesInTheDialog(bool open)
    {
        emulator.model().update([open](Emu::RegisterState& state) { state.shift.open = open; });
        api->reset(1);
        widget<QPushButton>("pbtnProperties")->click();
    }

    Emu::RegisterEmulator emulator;
    QLibrary panelo;
    const FakePaneloApi* api = nullptr;
};

TEST_F(DialogOnRegister, ClosingTheDialogOnAnEnabledDeviceShowsTheRegistersStateAgain)
{
    ASSERT_NE(api, nullptr) << qPrintable(panelo.errorString());
    QLabel* session = widget<QLabel>("lbSessionState");
    widget<QCheckBox>("cbEnable")->setChecked(true);
    ASSERT_EQ(session->text(), QStringLiteral("Смена закрыта"));

    shiftChangesInTheDialog(true);
    EXPECT_EQ(session->text(), QStringLiteral("Смена открыта"));
    // The change back shows that the state is read after each dialog and not just after the first.
    shiftChangesInTheDialog(false);
    EXPECT_EQ(session->text(), QStringLiteral("Смена закрыта"));
    EXPECT_EQ(widget<QLabel>("errorLabel")->text(), QString());

    // A disabled device is not asked: the dialog leaves it disabled, and the lines stay as they were.
    widget<QCheckBox>("cbEnable")->setChecked(false);
    // Cleared after the device was disabled, so that only commands caused by the dialog would be
    // left in the log.
    emulator.clearLog();
    shiftChangesInTheDialog(true);
    EXPECT_TRUE(emulator.commands().empty());
    // The register's shift is open by now, so the old text proves that the window did not ask.
    EXPECT_EQ(session->text(), QStringLiteral("Смена закрыта"));
    EXPECT_EQ(widget<QLabel>("errorLabel")->text(), QString());
}

} // namespace
