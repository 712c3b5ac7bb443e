/*
 * Runs the window against an emulated register over TCP, and checks its scanner, picture and state
 * text helpers without one. The register fixture writes a device file with the emulator's port and
 * then opens the window, so the tests can compare what the window shows with what the emulator
 * received. Background calls involve two threads: the register's answers are prepared on the
 * emulator's side, while the window is touched only through events queued to its own thread.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "sorntest/common/exception.h"
#include "sorntest/common/option_lists.h"
#include "sorntest/scoped_locker.h"
#include "tests/sorntest/window/window_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

// The window with one register device on the emulator.
class WindowOnRegister : public WindowTest {
protected:
    WindowOnRegister() : emulator(registerTransports[0].emulatorOptions())
    {
        // The emulator is a member and so already has its port here. The file must exist before
        // open(), because the window reads its devices as it starts.
        writeConfig(deviceFile({{QStringLiteral("Эмулятор"), registerSettings(emulator.port())}}));
        open();
    }
    // This body runs before the emulator member is destroyed, so the window goes while its
    // register still exists. The base destructor would be too late; its own reset then finds
    // nothing left.
    ~WindowOnRegister() override { window.reset(); }

    // A failed ASSERT here leaves only this method; the calling test goes on.
    void enable()
    {
        widget<QCheckBox>("cbEnable")->setChecked(true);
        ASSERT_EQ(widget<QLabel>("errorLabel")->text(), QString());
    }

    Emu::RegisterEmulator emulator;
};

TEST_F(WindowOnRegister, EnablingReadsTheStatusIntoTheStateLines)
{
    // Opening the window alone sends nothing to the register; the first commands come with the
    // check box.
    EXPECT_TRUE(emulator.commands().empty());
    enable();
    EXPECT_FALSE(emulator.commands().empty());
    EXPECT_TRUE(widget<QCheckBox>("cbEnable")->isChecked());
    EXPECT_GE(widget<QComboBox>("cmbMode")->currentIndex(), 0);
    const QString session = widget<QLabel>("lbSessionState")->text();
    EXPECT_TRUE(session == QStringLiteral("Смена открыта") || session == QStringLiteral("Смена закрыта"))
        << qPrintable(session);
    EXPECT_TRUE(widget<QLabel>("lbChequeState")->text().startsWith(QStringLiteral("Чек ")));
    EXPECT_TRUE(widget<QLabel>("lbCharLineLength")->text().startsWith(QStringLiteral("Чековая лента: ")));
    // The picture of the README, for a person to look at.
    window->show();
    EXPECT_FALSE(saveGrab(window.get(), QStringLiteral("sorntest_window")).isEmpty());
}

TEST_F(WindowOnRegister, DisablingAsksNoStatus)
{
    enable();
    // A marker that any refresh of the state lines would overwrite.
    widget<QLabel>("lbSessionState")->setText(QStringLiteral("-"));
    // Drops the commands that enabling sent, so whatever is logged next comes from disabling.
    emulator.clearLog();
    widget<QCheckBox>("cbEnable")->setChecked(false);
    EXPECT_EQ(commandsOf(emulator), std::vector<std::string>{});
    EXPECT_EQ(widget<QLabel>("lbSessionState")->text(), QStringLiteral("-"));
    EXPECT_EQ(widget<QLabel>("errorLabel")->text(), QString());
}

TEST_F(WindowOnRegister, EnteringAModeWithAnEmptyPasswordLeavesTheUserPasswordAlone)
{
    enable();
    const QString before = window->getString(&ISorn::get_UserPassword);
    // An empty field must not be passed on as a password, or it would wipe the one the driver
    // holds; the second half shows that a filled field does replace it.
    widget<QLineEdit>("lePassword")->clear();
    selectComboByCode(widget<QComboBox>("cmbMode"), 0);
    widget<QPushButton>("pbtnSetMode")->click();
    EXPECT_EQ(window->getString(&ISorn::get_UserPassword), before);

    widget<QLineEdit>("lePassword")->setText(QStringLiteral("45"));
    widget<QPushButton>("pbtnSetMode")->click();
    EXPECT_EQ(window->getString(&ISorn::get_UserPassword), QStringLiteral("45"));
}

TEST_F(WindowOnRegister, BackgroundCallLocksTheWindowAndACloseWaitsForIt)
{
    using Clock = std::chrono::steady_clock;
    enable();
    window->show();
    bool lockedMeanwhile = false;
    QString busyText;
    bool closeBegan = false;
    Clock::time_point closedAt{};
    // Shared with the register's thread, which may still wait on it when a failed test's body is over.
    struct Closing {
        // The order of members matters: seen is initialised from begun, so begun has to be
        // constructed first.
        std::promise<void> begun;
        std::shared_future<void> seen = begun.get_future().share();
        // Written on the register's side and read by the test, hence atomic. The starting value of
        // max() makes the later time check fail if the delay was never set.
        std::atomic<Clock::time_point> answerNotBefore{Clock::time_point::max()};
    };
    const auto closing = std::make_shared<Closing>();
    // The close comes when the register has the current-status query (command 0x3F), so the call is surely running,
    // and the register holds its answer until the close has begun and then a while longer.
    emulator.adjust(
        Emu::Bytes{0x3F},
        [&, closing](Emu::Reply& reply) {
            // The handler must not touch widgets itself, so it queues this part to the window's
            // thread. The captured locals are written only there, the same thread that runs the
            // test body.
            QMetaObject::invokeMethod(
                window.get(),
                [&, closing] {
                    lockedMeanwhile = !window->isEnabled();
                    // The busy label is recognised as a visible label without an object name;
                    // named ones are passed over.
                    for (QLabel* label : widget<QStatusBar>("statusbar")->findChildren<QLabel*>())
                        if (label->objectName().isEmpty() && label->isVisible())
                            busyText += label->text();
                    closeBegan = true;
                    // Signalled before close(), because close() returns only once the call has
                    // ended. Signalled after it, the register would wait out its five seconds and
                    // answer without the delay.
                    closing->begun.set_value();
                    window->close();
                    closedAt = Clock::now();
                },
                Qt::QueuedConnection);
            // The limit keeps a window that never runs the queued part from hanging the register's
            // thread; the reply then goes out undelayed.
            if (closing->seen.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
                return;
            reply.delay = std::chrono::milliseconds(500);
            // The emulator counts the delay from after this change.
            closing->answerNotBefore = Clock::now() + reply.delay;
        },
        1);
    {
        // The block ends the lock before the checks below, which expect the window to be enabled
        // again.
        ScopedLocker locker(window.get(), false);
        // The window's events have to be processed while this waits, otherwise the queued close
        // could not run during the call.
        EXPECT_EQ(window->runInThread(&ISorn::GetCurrentStatus), 0);
    }
    ASSERT_TRUE(closeBegan) << "no close during the call";
    const Clock::time_point answerNotBefore = closing->answerNotBefore;
    // With the 500 ms delay, a close that returned 20 ms after the delay was set would fail here
    // and report 480 ms.
    EXPECT_GE(closedAt, answerNotBefore)
        << "the close did not wait for the call: it returned "
        << std::chrono::duration_cast<std::chrono::milliseconds>(answerNotBefore - closedAt).count()
        << " ms before the answer could come";
    EXPECT_TRUE(lockedMeanwhile);
    EXPECT_EQ(busyText, QStringLiteral("Подождите..."));
    EXPECT_FALSE(window->isVisible()) << "the close went through after the call";
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(WindowOnRegister, FailedBackgroundCallRaisesTheDriverTextAndUnlocks)
{
    enable();
    // Only the next command is refused, so enabling has to be finished first.
    emulator.model().failNext(Emu::RegisterError::WrongPassword);
    try {
        ScopedLocker locker(window.get(), true);
        window->runInThread(&ISorn::GetCurrentStatus);
        // Reached only if the call returned instead of throwing.
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("[-3825] Неверный пароль"));
    }
    // The locker was destroyed as the exception left the try block, so the window must be unlocked
    // by now.
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(WindowOnRegister, ScannerDataFromAnotherThreadIsListed)
{
    ScannerEventHandler handler;
    // The signal will be emitted on a thread other than the window's, so Qt's automatic connection
    // queues it, and the slot runs when the window's thread processes events.
    QObject::connect(&handler, &ScannerEventHandler::scannerDataEvent, window.get(),
                     &SornMainWindow::onScannerDataEvent);
    std::thread driver([&] {
        const unsigned char data[] = {'1', '2', '3', '4', '5', '\r', '\n'};
        EXPECT_EQ(handler.on_data_event(data, sizeof data), 0);
    });
    // After the join the driver's data array is gone, so the queued event cannot depend on it.
    driver.join();
    QListWidget* list = widget<QListWidget>("lwScannerData");
    // Stops as soon as the row appears, and after 100 rounds of at most 20 ms each, so a lost
    // event fails the test instead of hanging it.
    for (int i = 0; i < 100 && list->count() == 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("12345 #0d #0a"));
    EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsEditable);
}

TEST(ScannerText, ControlAndForeignCharactersBecomeCodes)
{
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // A space or control byte becomes a space, "#" and two hex digits: 0x20 in "a b" gives "a
    // #20b". Bytes D0 96 are UTF-8 for U+0416, which has no Latin-1 code and gives " #00", while
    // C3 A9 is U+00E9, which has one and stays a letter.
    const Case cases[] = {
        {"12345\r\n", QStringLiteral("12345 #0d #0a")},
        {"a b", QStringLiteral("a #20b")},
        {"\xD0\x96", QStringLiteral(" #00")},
        {"\xC3\xA9", QStringLiteral("\u00e9")},
        {"", QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScannerEventHandler::scannerText(reinterpret_cast<const unsigned char*>(c.bytes.constData()),
                                                   c.bytes.size()),
                  c.text)
            << c.bytes.toHex().constData();
}

class PictureTest : public WidgetTest {};

TEST_F(PictureTest, RowsFromTheBottomEachPixelAlphaRedGreenBlue)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 255, 255));
    // Opaque red gives ffff0000 and opaque blue ff0000ff, left to right.
    EXPECT_EQ(SornMainWindow::pictureText(QPixmap::fromImage(image)), QStringLiteral("ffff0000ff0000ff"));

    QImage twoRows(1, 2, QImage::Format_ARGB32);
    twoRows.setPixel(0, 0, qRgba(1, 2, 3, 255));
    twoRows.setPixel(0, 1, qRgba(4, 5, 6, 255));
    // The lower row (4, 5, 6) comes first, as ff040506.
    EXPECT_EQ(SornMainWindow::pictureText(QPixmap::fromImage(twoRows)), QStringLiteral("ff040506ff010203"));
}

TEST_F(PictureTest, ReadsOnlyTheBytesItGotAndRefusesImpossibleSizes)
{
    // Blue, green, red, alpha per pixel, rows from the top.
    const QImage whole = SornMainWindow::pictureFromBuffer(2, 1,
                                                           QStringLiteral("0000ffff"
                                                                          "ff0000ff"))
                             .toImage();
    // "0000ffff" is blue 00, green 00, red ff, alpha ff: opaque red.
    EXPECT_EQ(whole.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(whole.pixel(1, 0), qRgba(0, 0, 255, 255));

    // Four pixels need 16 bytes, or 32 hex digits, but the text holds 4 bytes. Only the first
    // pixel is set and the others stay transparent.
    const QImage shortText = SornMainWindow::pictureFromBuffer(2, 2, QStringLiteral("0000ffff")).toImage();
    ASSERT_EQ(shortText.size(), QSize(2, 2));
    EXPECT_EQ(shortText.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(shortText.pixel(1, 0)), 0);
    EXPECT_EQ(qAlpha(shortText.pixel(1, 1)), 0);

    EXPECT_TRUE(SornMainWindow::pictureFromBuffer(0, 5, QStringLiteral("00")).isNull());
    EXPECT_TRUE(SornMainWindow::pictureFromBuffer(-1, 5, QStringLiteral("00")).isNull());
    // 2^20 by 2^20 pixels at four bytes each is 2^42 bytes, more than a 32-bit size can hold.
    EXPECT_TRUE(SornMainWindow::pictureFromBuffer(1 << 20, 1 << 20, QStringLiteral("00")).isNull());
}

// A code without an entry, such as 11, 22 or 9 here, gives an empty string rather than a
// neighbouring text.
TEST(StateTexts, TablesGiveTheirTextsAndOtherCodesNothing)
{
    EXPECT_EQ(SornMainWindow::chequeStateText(2), QStringLiteral("возврата продажи / прихода"));
    EXPECT_EQ(SornMainWindow::chequeStateText(11), QString());
    EXPECT_EQ(SornMainWindow::advancedModeText(2), QStringLiteral("Х-отчеты / Ожидание команды"));
    EXPECT_EQ(SornMainWindow::advancedModeText(231), QStringLiteral("Блокировка при ошибке ЭКЛЗ/ФН"));
    EXPECT_EQ(SornMainWindow::advancedModeText(22), QString());
    EXPECT_EQ(modemStateText(7), QStringLiteral("инициализирован (GPRS-соединение)"));
    EXPECT_EQ(modemStateText(9), QString());
    EXPECT_EQ(wifiStateText(2), QStringLiteral("подключен к точке доступа"));
    EXPECT_EQ(yesNoText(false), QStringLiteral("нет"));
}

} // namespace

namespace {

// Uses the plain window fixture, because the register fixture would keep its emulator listening.
TEST_F(WindowTest, FailedSwitchOnShowsTheDeviceOffAndTheFailure)
{
    int port = 0;
    {
        // A port where nothing listens any more.
        Emu::RegisterEmulator gone(registerTransports[0].emulatorOptions());
        port = gone.port();
    }
    writeConfig(deviceFile({{QStringLiteral("Нет связи"), registerSettings(port)}}));
    open();
    widget<QCheckBox>("cbEnable")->setChecked(true);
    // The click had set the box; the failed call has to take the mark back so that it shows the
    // device's real state.
    EXPECT_FALSE(widget<QCheckBox>("cbEnable")->isChecked());
    EXPECT_EQ(widget<QLabel>("errorLabel")->text(), QStringLiteral("[-1] Нет связи"));
}

} // namespace
