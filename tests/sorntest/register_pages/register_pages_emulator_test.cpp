/*
 * Checks the register pages against an emulated register reached through a port. The fixture puts
 * known values into the emulator, writes a config for its port, opens the window and enables the
 * device. A test then clicks a button, or lets the emulator push data, and compares the widgets
 * with those values.
 */
#include <QCheckBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QTimeEdit>

#include "tests/sorntest/window/window_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

// The window with one register device on the emulator, its clock stopped at a known moment.
class RegisterPagesOnEmulator : public WindowTest {
protected:
    RegisterPagesOnEmulator() : emulator(registerTransports[0].emulatorOptions())
    {
        emulator.model().update([](Emu::RegisterState& state) {
            state.clock.set({2024, 3, 5, 13, 7, 9});
            // The tests compare the time to the second, so a running clock would make 13:07:09
            // fail now and then.
            state.clock.stop();
            state.receipt.operatorNumber = 7;
            state.shift.open = true;
            state.shift.number = 12;
        });
        writeConfig(deviceFile({{QStringLiteral("Эмулятор"), registerSettings(emulator.port())}}));
        open();
        widget<QCheckBox>("cbEnable")->setChecked(true);
    }
    // The window belongs to a base class and would outlive the emulator member, so it is released
    // here while the emulator still exists.
    ~RegisterPagesOnEmulator() override { window.reset(); }

    QString errorText() const { return widget<QLabel>("errorLabel")->text(); }

    Emu::RegisterEmulator emulator;
};

TEST_F(RegisterPagesOnEmulator, RefreshingTheStatusShowsTheRegistersClockAndTheSideFrame)
{
    ASSERT_EQ(errorText(), QString());
    // The placeholder makes sure the text checked below comes from this click and not from
    // enabling the device.
    widget<QLabel>("lbSessionState")->setText(QStringLiteral("-"));
    widget<QPushButton>("pbtnGetStatus")->click();
    EXPECT_EQ(errorText(), QString());
    EXPECT_EQ(widget<QDateEdit>("dateEdit")->date(), QDate(2024, 3, 5));
    EXPECT_EQ(widget<QTimeEdit>("timeEdit")->time(), QTime(13, 7, 9));
    EXPECT_EQ(widget<QLabel>("lbSessionState")->text(), QStringLiteral("Смена открыта"));
}

TEST_F(RegisterPagesOnEmulator, TheStatusQueryListsWhatTheRegisterAnswered)
{
    widget<QPushButton>("pbtnQueryGetStatus")->click();
    EXPECT_EQ(errorText(), QString());
    const QString text = widget<QTextEdit>("teQueryResult")->toPlainText();
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 23) << qPrintable(text); // 22 lines, each ending in a line break
    EXPECT_EQ(lines[0], QStringLiteral("Кассир: 7"));
    EXPECT_EQ(lines[4], QStringLiteral("Время: 13:07:09"));
    EXPECT_EQ(lines[5], QStringLiteral("Дата: 05.03.2024"));
    EXPECT_EQ(lines[12], QStringLiteral("Смена открыта"));
    EXPECT_EQ(lines[16], QStringLiteral("Модель: 51"));
    EXPECT_EQ(lines[18], QStringLiteral("Номер последней закрытой смены: 12"));
    EXPECT_EQ(lines[20], QStringLiteral("Чек закрыт (0)"));
}

TEST_F(RegisterPagesOnEmulator, ScannerDataTheRegisterSendsIsListed)
{
    widget<QCheckBox>("cbScannerEnabled")->setChecked(true);
    ASSERT_EQ(errorText(), QString());
    emulator.pushScanner({'1', '2', '3', '4', '5', '\r', '\n'});
    QListWidget* list = widget<QListWidget>("lwScannerData");
    EXPECT_TRUE(emulator.waitForPushes(1));
    QElapsedTimer waited;
    waited.start();
    // The list is filled while events are processed, so the loop has to run here. After 5000 ms
    // the count check fails instead of the test hanging.
    while (list->count() == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(list->count(), 1);
    // CR and LF each come out as a space and a hex code, so the seven bytes pushed give "12345 #0d
    // #0a".
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("12345 #0d #0a"));
}

} // namespace
