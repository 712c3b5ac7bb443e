/*
 * Drives the SD card, pin pad, modem, Wi-Fi and scanner controls of the main window against a
 * device that records its calls. A test sets the answers of the getters, works a widget, then
 * compares the recorded calls and what the widgets show; clearing the calls between steps keeps
 * earlier ones out of the comparison. The last two tests look at the window class and the form
 * instead: one looks up slots by signature, the other collects the warnings given while the form
 * is built.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaMethod>
#include <QSpinBox>
#include <QTextEdit>

#include <mutex>

#include "sorntest/common/option_lists.h"
#include "tests/sorntest/register_pages/pages_journal_fixture.h"

using namespace SornTest;

namespace {

using Strings = std::vector<std::string>;

// ---- SD card ----

TEST_F(PagesJournal, ReadingAFileShowsTheDataAndThePositionTheDriverReports)
{
    // The values typed here, 0 and 16, must go to the device before the read; afterwards the same
    // two boxes hold what it reports, 16 and 12.
    widget<QSpinBox>("spinSDFileOffset")->setValue(0);
    widget<QSpinBox>("spinSDFileReadSize")->setValue(16);
    sorn->answer("get_FileOffset", SornAnswer::ofValue(16));
    sorn->answer("get_FileReadSize", SornAnswer::ofValue(12));
    sorn->answer("get_Caption", SornAnswer::ofText(L"00112233445566778899aabb"));
    click("pbtnReadFile");
    EXPECT_EQ(puts(), (Strings{"put_FileOffset(0)", "put_FileReadSize(16)", "ReadFile()"}));
    EXPECT_EQ(widget<QLineEdit>("leSDFileData")->text(), QStringLiteral("00112233445566778899aabb"));
    EXPECT_EQ(widget<QSpinBox>("spinSDFileOffset")->value(), 16);
    EXPECT_EQ(widget<QSpinBox>("spinSDFileReadSize")->value(), 12);
    EXPECT_EQ(errorText(), QString());
}

TEST_F(PagesJournal, OpeningAFileWithoutATypeSendsMinusOne)
{
    // Index -1 leaves the combo box with no current item, so there is no code to take from it.
    widget<QComboBox>("cmbSDFileOpenType")->setCurrentIndex(-1);
    selectComboByCode(widget<QComboBox>("cmbSDFileOpenMode"), 2);
    widget<QLineEdit>("leSDFileName")->setText(QStringLiteral("a.txt"));
    sorn->answer("get_FileSize", SornAnswer::ofValue(321));
    click("pbtnOpenFile");
    EXPECT_EQ(puts(), (Strings{"put_FileOpenType(-1)", "put_FileOpenMode(2)", "put_FileName(a.txt)", "OpenFile()"}));
    EXPECT_EQ(widget<QSpinBox>("spinSDFileSize")->value(), 321);
}

// The data field would cut what it shows to 32767 characters, and the block written back with it.
TEST_F(PagesJournal, ALargeBlockSurvivesReadingAndWritingItBack)
{
    // Each turn adds the low byte of i as two hex digits, 31 giving "1f", so 40000 turns make
    // 80000 characters, well past the field's default limit.
    std::wstring block;
    for (int i = 0; i < 40000; ++i) {
        static const wchar_t digits[] = L"0123456789abcdef";
        block += digits[(i >> 4) & 15];
        block += digits[i & 15];
    }
    sorn->answer("get_Caption", SornAnswer::ofText(block));
    click("pbtnReadFile");
    EXPECT_EQ(widget<QLineEdit>("leSDFileData")->text().size(), 80000);
    sorn->clearCalls();
    click("pbtnWriteFile");
    const std::vector<SornCall> written = sorn->callsOf("put_Caption");
    ASSERT_EQ(written.size(), 1u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 80000-character strings.
    EXPECT_TRUE(written[0].args.at(0) == block);
    // After writing, the handler's last call reads the offset back.
    EXPECT_EQ(sorn->members().back(), "get_FileOffset");
}

TEST_F(PagesJournal, ReadingTheDirectoryShowsTheEntry)
{
    sorn->answer("get_FileSize", SornAnswer::ofValue(99));
    sorn->answer("get_FileName", SornAnswer::ofText(L"LOG.TXT"));
    click("pbtnReadDirectory");
    EXPECT_EQ(widget<QSpinBox>("spinSDFileSize")->value(), 99);
    EXPECT_EQ(widget<QLineEdit>("leSDFileName")->text(), QStringLiteral("LOG.TXT"));
    // The name to delete is the one the directory read has just put in the field. The calls are
    // not cleared in between, so both steps appear in one list.
    click("pbtnRemoveFile");
    EXPECT_EQ(puts(), (Strings{"ReadDirectory()", "put_FileName(LOG.TXT)", "DeleteFileFromSD()"}));
}

// ---- Modem and Wi-Fi ----

TEST_F(PagesJournal, ModemStatusTexts)
{
    struct Case {
        int state;
        int signal;
        std::wstring operatorName;
        std::wstring error;
        QString text;
    };
    // A signal of 0 and empty texts are shown as "?", while state 9 has no wording and leaves the
    // first line blank after "Модем".
    const Case cases[] = {
        {4, 0, L"", L"",
         QStringLiteral("Модем подключен\nМощность сигнала ? dBm\nОператор - ?\nПоследняя ошибка - \n?\n")},
        {7, -73, L"MTS", L"нет сети",
         QStringLiteral("Модем инициализирован (GPRS-соединение)\nМощность сигнала -73 dBm\nОператор - MTS\n"
                        "Последняя ошибка - \nнет сети\n")},
        {9, 5, L"x", L"y", QStringLiteral("Модем \nМощность сигнала 5 dBm\nОператор - x\nПоследняя ошибка - \ny\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        sorn->answer("get_ModemStatus", SornAnswer::ofValue(c.state));
        sorn->answer("get_ModemSignal", SornAnswer::ofValue(c.signal));
        sorn->answer("get_ModemOperator", SornAnswer::ofText(c.operatorName));
        sorn->answer("get_ModemError", SornAnswer::ofText(c.error));
        sorn->clearCalls();
        click("pbtnGetModemStatus");
        EXPECT_EQ(widget<QTextEdit>("teModemStatus")->toPlainText(), c.text);
        // The status has to be requested before the getters read it. Clearing the calls on each
        // turn makes the front entry belong to this click.
        EXPECT_EQ(sorn->members().front(), "GetModemStatus");
    }
}

TEST_F(PagesJournal, WifiStatusAndAFailedStatusKeepsTheText)
{
    sorn->answer("get_WiFiStatus", SornAnswer::ofValue(2));
    click("pbtnGetWiFiStatus");
    EXPECT_EQ(widget<QTextEdit>("teWiFiStatus")->toPlainText(), QStringLiteral("Wi-Fi подключен к точке доступа\n"));
    EXPECT_EQ(sorn->members().front(), "GetWiFiStatus");

    // The call itself returns -1, while the error line shows the result code set beside it, -3,
    // with its description.
    failNext("GetWiFiStatus", -3, L"Нет связи");
    click("pbtnGetWiFiStatus");
    EXPECT_EQ(widget<QTextEdit>("teWiFiStatus")->toPlainText(), QStringLiteral("Wi-Fi подключен к точке доступа\n"));
    EXPECT_EQ(errorText(), QStringLiteral("[-3] Нет связи"));
}

// The Wi-Fi data buttons work as their modem twins.
TEST_F(PagesJournal, SendingAndReceivingGoThroughTheirPorts)
{
    struct Case {
        const char* data;
        const char* send;
        const char* size;
        const char* receive;
        const char* answer;
        Strings journal;
    };
    const Case cases[] = {
        {"lePinPadData",
         "pbtnWritePinPad",
         "spinReadPinPadSize",
         "pbtnReadPinPad",
         "lePinPadAnswer",
         {"put_CommandBuffer(0102)", "WritePinPad()", "put_ReadSize(7)", "ReadPinPad()"}},
        {"leModemData",
         "pbtnWriteModem",
         "spinReadModemSize",
         "pbtnReadModem",
         "leModemAnswer",
         {"put_CommandBuffer(0102)", "WriteModem()", "put_ReadSize(7)", "ReadModem()"}},
        {"leWiFiData",
         "pbtnWriteWiFi",
         "spinReadWiFiSize",
         "pbtnReadWiFi",
         "leWiFiAnswer",
         {"put_CommandBuffer(0102)", "WriteWiFi()", "put_ReadSize(7)", "ReadWiFi()"}},
    };
    // Set once, this answer serves the reads of all three ports.
    sorn->answer("get_AnswerBuffer", SornAnswer::ofText(L"a1b2"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.send);
        sorn->clearCalls();
        widget<QLineEdit>(c.data)->setText(QStringLiteral("0102"));
        widget<QSpinBox>(c.size)->setValue(7);
        click(c.send);
        click(c.receive);
        EXPECT_EQ(puts(), c.journal);
        EXPECT_EQ(widget<QLineEdit>(c.answer)->text(), QStringLiteral("a1b2"));
    }
}

TEST_F(PagesJournal, OpeningTheModemSendsItsSettingsFirst)
{
    widget<QLineEdit>("leModemIpAddress")->setText(QStringLiteral("10.0.0.1"));
    // 70000 does not fit in 16 bits, where it would become 4464, so the expected call shows that
    // the port reaches the device uncut.
    widget<QSpinBox>("spinModemIpPort")->setValue(70000);
    selectComboByCode(widget<QComboBox>("cmbModemMode"), 2);
    selectComboByCode(widget<QComboBox>("cmbModemConnectionType"), 1);
    click("pbtnOpenModem");
    click("pbtnCloseModem");
    EXPECT_EQ(puts(), (Strings{"put_ModemAddress(10.0.0.1)", "put_ModemPort(70000)", "put_ModemMode(2)",
                               "put_ModemConnectionType(1)", "OpenModem()", "CloseModem()"}));
}

// ---- Scanner ----

TEST_F(PagesJournal, TickingTheScannerGivesTheHandlerThenTheMode)
{
    // Changing the check state is enough to run the window's handler; no click is needed. In both
    // directions the event handler is set before the mode, and unticking leaves the device with a
    // null one.
    widget<QCheckBox>("cbScannerEnabled")->setChecked(true);
    EXPECT_EQ(puts(), (Strings{"put_ScannerEventHandler(pointer)", "put_ScannerMode(1)"}));
    EXPECT_NE(sorn->scannerHandler(), nullptr);
    sorn->clearCalls();
    widget<QCheckBox>("cbScannerEnabled")->setChecked(false);
    EXPECT_EQ(puts(), (Strings{"put_ScannerEventHandler(null)", "put_ScannerMode(0)"}));
    EXPECT_EQ(sorn->scannerHandler(), nullptr);
}

TEST_F(PagesJournal, AScannerErrorUnticksTheBox)
{
    // Old text in the error line shows that the failure replaces it.
    widget<QLabel>("errorLabel")->setText(QStringLiteral("старый текст"));
    failNext("put_ScannerMode", -3, L"Нет сканера");
    widget<QCheckBox>("cbScannerEnabled")->setChecked(true);
    EXPECT_FALSE(widget<QCheckBox>("cbScannerEnabled")->isChecked());
    // The failed mode call unticks the box, and that runs the ordinary switching off: null
    // handler, then mode 0. The failure was set for one call only, so the second mode call
    // succeeds, yet the error line must still show the first one's error.
    EXPECT_EQ(puts(), (Strings{"put_ScannerEventHandler(pointer)", "put_ScannerMode(1)",
                               "put_ScannerEventHandler(null)", "put_ScannerMode(0)"}));
    EXPECT_EQ(sorn->scannerHandler(), nullptr);
    EXPECT_EQ(errorText(), QStringLiteral("[-3] Нет сканера"));
}

TEST_F(PagesJournal, WithoutADeviceTheScannerBoxStaysTicked)
{
    click("pbtnRemoveDevice");
    // The pointer refers to the device just removed, so it is dropped before anything can use it.
    sorn = nullptr;
    widget<QCheckBox>("cbScannerEnabled")->setChecked(true);
    EXPECT_TRUE(widget<QCheckBox>("cbScannerEnabled")->isChecked());
    EXPECT_EQ(errorText(), QStringLiteral("Несуществующее устройство"));
}

TEST_F(PagesJournal, ClearingTheScannerListEmptiesIt)
{
    // The scan is handed straight to the window, so neither it nor the clearing should leave a
    // call on the device.
    window->onScannerDataEvent(QStringLiteral("1"));
    click("pbtnClearScanData");
    EXPECT_EQ(widget<QListWidget>("lwScannerData")->count(), 0);
    EXPECT_TRUE(sorn->calls().empty());
}

// ---- The whole program ----

struct HandlerRow {
    const char* slot;
    const char* object;
    const char* signal;
};

// The macro turns each entry of the included list into one row, its names kept as strings.
const HandlerRow handlerRows[] = {
#define SORN_FORM_HANDLER(slot, object, signal) {slot, object, signal},
#include "tests/sorntest/data/main_form_handlers.def"
#undef SORN_FORM_HANDLER
};

// Qt takes a plain function as message handler, which can carry no state, so the list lives here.
// Messages may come from other threads, hence the lock.
std::mutex warningsMutex;
QStringList warnings;

void catchWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg) {
        std::lock_guard<std::mutex> lock(warningsMutex);
        warnings << message;
    }
}

TEST(WholeProgram, EveryHandlerOfTheFormHasItsSlot)
{
    int missing = 0;
    for (const HandlerRow& row : handlerRows) {
        const QByteArray signal = QMetaObject::normalizedSignature(row.signal);
        // The slot's signature is its name plus the signal's normalized arguments: slot f for
        // toggled(bool) is looked up as f(bool). The lookup wants an exact match, so a slot taking
        // fewer arguments than its signal counts as missing.
        const QByteArray slot = QByteArray(row.slot) + signal.mid(signal.indexOf('('));
        if (SornMainWindow::staticMetaObject.indexOfSlot(slot.constData()) < 0) {
            ADD_FAILURE() << "no slot " << slot.constData();
            ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
    // Fixing the row count makes the test fail when an entry drops out of the list, which the loop
    // alone would not notice.
    EXPECT_EQ(sizeof handlerRows / sizeof handlerRows[0], 160u);
}

// The test opens the window itself, so that it can install its message handler first.
class FormBinding : public WindowTest {};

TEST_F(FormBinding, BuildingTheFormFindsASignalForEverySlot)
{
    const QtMessageHandler previous = qInstallMessageHandler(catchWarnings);
    open();
    // The previous handler is put back before the checks, so later messages go their usual way.
    // Only warnings about a slot without a matching signal fail the test; others are ignored.
    qInstallMessageHandler(previous);
    std::lock_guard<std::mutex> lock(warningsMutex);
    for (const QString& warning : warnings)
        EXPECT_FALSE(warning.contains(QStringLiteral("No matching signal"))) << qPrintable(warning);
}

} // namespace
