// A host of the C API runs the register's reports, reads the reports the register keeps item by item, and does the
// service work on its fiscal memory and archive, on the register emulator over the 2.x link and over the 3.0
// transport: libsorn.so loaded at run time, only its exported C functions called, the commands the register received
// and the properties the host reads back looked at.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"

using namespace SornTest;
using Strings = std::vector<std::string>;

namespace {

using Operation = int (*)(void*);

// The base register driver on both links: model 51 over the 2.x link and over the 3.0 transport.
const RegisterTransport baseDriverTransports[] = {
    {"Verk20", 51, Emu::Protocol::Verk20},
    {"Verk30", 51, Emu::Protocol::Verk30},
};

// The parameter fixes the link. SetUp leaves each test with an enabled object and an empty log,
// and the command lists in the tests rely on that: whatever the enabling sent is already gone.
class CApiReports : public CApiRegisterFixture<::testing::TestWithParam<RegisterTransport>> {
protected:
    // GetParam is static and googletest sets the parameter before it constructs the fixture, so it
    // can be read here, ahead of the base that owns the emulator.
    CApiReports() : CApiRegisterFixture(GetParam().emulatorOptions()) {}

    void SetUp() override
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        // One busy poll per printed report keeps the half-second pauses between polls few.
        emulator.model().update([&](Emu::RegisterState& s) {
            s.identity.model = static_cast<std::uint8_t>(GetParam().model);
            s.behaviour.printingPolls = 1;
        });
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
        // useModel applies the connection settings along with the model, so it has to come after
        // them and before the enabling.
        useModel(GetParam().model);
        ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
        emulator.clearLog();
    }

    // A register driver for this model on the fixture's link.
    void useModel(int model)
    {
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", model), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", GetParam().verk30() ? 2 : 1), 0);
        ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);
        // The emulator's identity follows the setting so that both sides agree on the model; tests
        // also call this on an enabled object to change models midway.
        emulator.model().update([&](Emu::RegisterState& s) { s.identity.model = static_cast<std::uint8_t>(model); });
        emulator.clearLog();
    }

    void inMode(int mode)
    {
        emulator.model().update([&](Emu::RegisterState& s) { s.mode = mode; });
    }

    // The type is checked with EXPECT because ASSERT returns without a value and cannot stand in a
    // function that returns int.
    int runReport(int type)
    {
        EXPECT_EQ(SORN_C(put_ReportType)(object, type), 0);
        return SORN_C(Report)(object);
    }

    int beginReport(int type)
    {
        EXPECT_EQ(SORN_C(put_ReportType)(object, type), 0);
        return SORN_C(BeginReport)(object);
    }

    std::wstring caption() const
    {
        wchar_t buffer[512] = {};
        SORN_C(get_Caption)(object, buffer, 512);
        return buffer;
    }

    std::wstring serialNumber() const
    {
        wchar_t buffer[64] = {};
        SORN_C(get_SerialNumber)(object, buffer, 64);
        return buffer;
    }

    double summ() const
    {
        double value = -1;
        SORN_C(get_Summ)(object, &value);
        return value;
    }

    // The next item of the kept report gives this caption.
    void expectRecord(const std::wstring& text) const
    {
        ASSERT_EQ(SORN_C(GetRecord)(object), 0);
        EXPECT_EQ(caption(), text);
    }

    // The end of a report and the absence of one look the same to the host: code -17 and no bad
    // parameter.
    void expectNoMoreRecords() const
    {
        expectRefused(SORN_C(GetRecord)(object), -17, 0);
        EXPECT_EQ(resultDescription(), L"Нет больше элементов отчёта");
    }

    // Journal data records in Windows-1251: "Итог", "1", "2".
    void keepJournalData()
    {
        emulator.model().update([](Emu::RegisterState& s) {
            s.data.journalData = {Emu::hex("C8 F2 EE E3"), Emu::hex("31"), Emu::hex("32")};
        });
    }
};

INSTANTIATE_TEST_SUITE_P(Transport, CApiReports, ::testing::ValuesIn(baseDriverTransports), transportName);

// Types 3 and 28 carry the date range and type 31 the session range. The values travel as decimal
// digits in hex notation: 5.3.2017 goes out as 05 03 17, session 12 as 00 12 and not 00 0C.
TEST_P(CApiReports, ReportSendsTheCommandOfItsTypeAndPollsUntilTheRegisterIsBackInItsMode)
{
    ASSERT_EQ(SORN_C(put_Date)(object, 5, 3, 2017), 0);
    ASSERT_EQ(SORN_C(put_DateEnd)(object, 6, 4, 2017), 0);
    ASSERT_EQ(SORN_C(put_Session)(object, 7), 0);
    ASSERT_EQ(SORN_C(put_SessionEnd)(object, 12), 0);
    const struct {
        int type;
        int mode;
        const char* command;
    } cases[] = {
        {3, 5, "65 00 05 03 17 06 04 17"},
        {31, 6, "AD 01 00 07 00 12"},
        {28, 6, "AC 02 05 03 17 06 04 17"},
    };
    for (const auto& c : cases) {
        inMode(c.mode);
        emulator.clearLog();
        ASSERT_EQ(runReport(c.type), 0) << c.type;
        // The first poll finds the report printing, the second the register back in the report's mode.
        EXPECT_EQ(commands(), (Strings{c.command, "45", "45"})) << c.type;
        EXPECT_EQ(emulator.model().state().mode, c.mode) << c.type;
        EXPECT_EQ(resultCode(), 0) << c.type;
    }
    EXPECT_EQ(emulator.model().state().reports.size(), 3u);
}

// The same report type 0 becomes B7 01 01 on model 57 and 54 on model 30, so the driver chosen by
// useModel decides the command.
TEST_P(CApiReports, ClearingTheControlTapeTakesTheCommandOfTheModel)
{
    const struct {
        int model;
        const char* command;
    } cases[] = {{57, "B7 01 01"}, {30, "54"}};
    for (const auto& c : cases) {
        useModel(c.model);
        inMode(3);
        ASSERT_EQ(runReport(0), 0) << c.model;
        EXPECT_EQ(commandsOf(emulator, Emu::hex(c.command)[0]), (Strings{c.command})) << c.model;
    }
}

TEST_P(CApiReports, PrintingTheWholeControlTapeClearsItAsClearFlagSays)
{
    inMode(3);
    // ClearFlag is 1 on a fresh object.
    ASSERT_EQ(runReport(35), 0);
    ASSERT_EQ(SORN_C(put_ClearFlag)(object, 0), 0);
    ASSERT_EQ(runReport(35), 0);
    EXPECT_EQ(commandsOf(emulator, 0xB7), (Strings{"B7 01 01", "B7 01 00"}));
}

TEST_P(CApiReports, ReportTypesWithoutAPrintedReportAreRefusedBeforeAnythingIsSent)
{
    inMode(3);
    for (int type : {9, 19, 41, 46, 50}) {
        expectRefused(runReport(type), -12, 0);
        EXPECT_TRUE(commands().empty()) << type;
    }
    // The report from the SD card exists only on the models with a card slot.
    useModel(57);
    expectRefused(runReport(39), -12, 0);
    EXPECT_TRUE(commandsOf(emulator, 0xC0).empty());
    EXPECT_TRUE(emulator.model().state().reports.empty());
}

TEST_P(CApiReports, ZReportClosesTheShiftAndIsCheckedInTheRegistersRecord)
{
    emulator.model().update([](Emu::RegisterState& s) { s.shift.open = true; });
    inMode(3);
    ASSERT_EQ(runReport(1), 0);
    // Polled while it prints (0x23) and while the shift closes (0x17), until mode 3; then the record of 0x5A.
    EXPECT_EQ(commands(), (Strings{"5A", "45", "45", "45", "91 37 00 00"}));
    EXPECT_FALSE(emulator.model().state().shift.open);
    EXPECT_EQ(resultCode(), 0);
}

// The record in register 0x37 has the last word, not the wait: a wait that fails for want of paper
// still counts as success when the record shows no error or cannot be read at all, and a wait that
// succeeds counts as failure when the record shows one. The second case prepares no answer, so the
// emulator's own record supplies the error.
TEST_P(CApiReports, ZReportFailsOnlyWhenTheRegistersRecordShowsItsError)
{
    const struct {
        const char* name;
        bool paperRunsOut; // the wait fails for want of paper
        std::function<void(Emu::RegisterEmulator&)> record;
        int result;
        int code;
    } cases[] = {
        {"record of 0x5A refused for want of paper", false,
         [](Emu::RegisterEmulator& e) {
             // Answers the next command beginning with 91 37. The fourth byte names the recorded
             // command, 0x5A, and the last one holds its error: 67 becomes result code -3807, and
             // the same answer ending in 00 means no error.
             e.once({0x91, 0x37}, Emu::Reply::with(Emu::hex("55 00 00 5A 55 67")));
         },
         -1, -3807},
        {"paper out while printing", true, [](Emu::RegisterEmulator&) {}, -1, -3807},
        {"failed wait, record without error", true,
         [](Emu::RegisterEmulator& e) {
             e.once({0x91, 0x37}, Emu::Reply::with(Emu::hex("55 00 00 5A 55 00")));
         },
         0, 0},
        {"failed wait, no register 0x37", true,
         [](Emu::RegisterEmulator& e) {
             // An error answer to the read itself, so there is no record to judge by; the result
             // is 0 although the wait failed.
             e.once({0x91, 0x37}, Emu::Reply::error(0x6C));
         },
         0, 0},
    };
    for (const auto& c : cases) {
        emulator.model().update([&](Emu::RegisterState& s) {
            // Each case needs a full reset, as the one before may have left the register without
            // paper or with its shift closed.
            s.setPaperOut(false);
            s.mode = 3;
            s.shift.open = true;
            s.behaviour.paperRunsOutInNextReport = c.paperRunsOut;
        });
        c.record(emulator);
        emulator.clearLog();
        EXPECT_EQ(runReport(1), c.result) << c.name;
        EXPECT_EQ(resultCode(), c.code) << c.name;
        if (c.code == -3807) {
            EXPECT_EQ(resultDescription(), L"Нет бумаги") << c.name;
        }
        const Strings sent = commands();
        // front and back are undefined on an empty vector, hence the ASSERT. The polls between the
        // two are not compared, since their number depends on how the wait ends.
        ASSERT_FALSE(sent.empty()) << c.name;
        EXPECT_EQ(sent.front(), "5A") << c.name;
        EXPECT_EQ(sent.back(), "91 37 00 00") << c.name;
    }
}

// The sum follows SummPointPosition: the digits 12345 give 123.45 with position 2 and 12345 with
// position 0. The second read replaces the first sum rather than scaling it again.
TEST_P(CApiReports, EKLZGetStatusScalesTheArchiveSumOnceAndReadsTheArchiveState)
{
    // After the leading 55 and zero bytes come the sum 01 23 45, the date 17 04 06 as year, month
    // and day, the time 10 20, the KPK number 12 34 behind zeros, the serial number 12 34 56 78
    // 9A, the flags 05 and the session 00 42, its digits read as decimal 42.
    const std::string status = "55 00 00 00 01 23 45 17 04 06 10 20 00 00 00 12 34 12 34 56 78 9A 05 00 42";

    // A failing status read leaves Summ as it was.
    ASSERT_EQ(SORN_C(put_Summ)(object, 7.5), 0);
    emulator.once({0xAE}, Emu::Reply::error(0x13));
    EXPECT_EQ(SORN_C(EKLZGetStatus)(object), -1);
    EXPECT_NE(resultCode(), 0);
    EXPECT_EQ(summ(), 7.5);

    const struct {
        int pointPosition;
        double summ;
    } cases[] = {{2, 123.45}, {0, 12345.0}};
    for (const auto& c : cases) {
        ASSERT_EQ(SORN_C(put_SummPointPosition)(object, c.pointPosition), 0);
        emulator.once({0xAE}, Emu::Reply::with(Emu::hex(status)));
        ASSERT_EQ(SORN_C(EKLZGetStatus)(object), 0) << c.pointPosition;
        EXPECT_EQ(resultCode(), 0);
        EXPECT_DOUBLE_EQ(summ(), c.summ) << c.pointPosition;
    }

    // The starting values differ from the expected ones, so a getter that writes nothing is
    // caught; the seconds are really 0, which is why the time starts from -1.
    int day = 0, month = 0, year = 0, hour = -1, minute = -1, second = -1;
    SORN_C(get_Date)(object, &day, &month, &year);
    SORN_C(get_Time)(object, &hour, &minute, &second);
    EXPECT_EQ((std::vector<int>{day, month, year}), (std::vector<int>{6, 4, 2017}));
    EXPECT_EQ((std::vector<int>{hour, minute, second}), (std::vector<int>{10, 20, 0}));
    EXPECT_EQ(intOf(&SORN_C(get_EKLZKPKNumber)), 1234);
    EXPECT_EQ(serialNumber(), L"123456789A");
    EXPECT_EQ(intOf(&SORN_C(get_EKLZFlags)), 5);
    EXPECT_EQ(intOf(&SORN_C(get_Session)), 42);
    EXPECT_EQ(commands(), (Strings{"AE", "AE", "AE"}));

    // SetSerialNumber right after it sends the archive's number when it is a number of at most eight digits, and
    // refuses it before anything is sent otherwise (hex digits, or more than eight digits after the leading zeros).
    const struct {
        const char* serial;
        const wchar_t* text;
        Strings sent;
    } serials[] = {
        {"12 34 56 78 9A", L"123456789A", {}},
        {"01 23 45 67 89", L"0123456789", {}},
        {"00 01 23 45 67", L"0001234567", {"61 01 23 45 67"}},
    };
    // Row two keeps nine digits once its leading zero is dropped, 123456789, and is refused. Row
    // three keeps seven, 1234567, and goes out as eight, 01 23 45 67, after the command byte 61.
    for (const auto& c : serials) {
        SCOPED_TRACE(c.serial);
        std::string answer = status;
        // Swaps the five serial bytes, 14 characters with their spaces, for another five, so the
        // fields behind them stay in place. The search does not stop at the KPK number's 12 34,
        // because 12 follows it there and not 56.
        answer.replace(answer.find("12 34 56 78 9A"), 14, c.serial);
        emulator.once({0xAE}, Emu::Reply::with(Emu::hex(answer)));
        ASSERT_EQ(SORN_C(EKLZGetStatus)(object), 0);
        EXPECT_EQ(serialNumber(), c.text);
        emulator.clearLog();
        if (c.sent.empty()) {
            expectRefused(SORN_C(SetSerialNumber)(object), -6, -32);
        } else {
            EXPECT_EQ(SORN_C(SetSerialNumber)(object), 0);
        }
        EXPECT_EQ(commands(), c.sent);
    }
}

// The cases share one object and run in order: the refused SetSerialNumber has to come before the
// one that sets a number, and the state checked at the end is what all of them left together.
TEST_P(CApiReports, ServiceOperationsSendTheirCommandOrAreRefusedBeforeSending)
{
    const auto noInput = [](void*) {};
    const struct {
        const char* name;
        Operation operation;
        std::function<void(void*)> input;
        Strings sent;
        int code;
        int param;
    } cases[] = {
        {"ResetSummary", &SORN_C(ResetSummary), noInput, {"77"}, 0, 0},
        {"TechZero", &SORN_C(TechZero), noInput, {"6B"}, 0, 0},
        {"InitTables", &SORN_C(InitTables), noInput, {"71"}, 0, 0},
        // Never set: the empty text reaches the register driver, which takes a number of up to eight digits only.
        {"SetSerialNumber unset", &SORN_C(SetSerialNumber), noInput, {}, -6, -32},
        {"SetSerialNumber",
         &SORN_C(SetSerialNumber),
         [&](void* o) {
             SORN_C(put_SerialNumber)
             (o, L"12345678");
         },
         {"61 12 34 56 78"},
         0,
         0},
        {"Fiscalization INN not a number",
         &SORN_C(Fiscalization),
         [&](void* o) {
             SORN_C(put_MachineNumber)(o, L"12345");
             SORN_C(put_INN)(o, L"77A");
             SORN_C(put_TaxPassword)(o, L"1234");
         },
         {},
         -6,
         -29},
        {"Fiscalization",
         &SORN_C(Fiscalization),
         [&](void* o) {
             // Each number is filled with leading zeros to its field: 12345 to ten digits, the INN
             // to twelve and the tax password to eight, giving 00 00 01 23 45, 00 77 01 23 45 67
             // and 00 00 12 34.
             SORN_C(put_MachineNumber)(o, L"12345");
             SORN_C(put_INN)(o, L"7701234567");
             SORN_C(put_TaxPassword)(o, L"1234");
         },
         {"62 00 00 01 23 45 00 77 01 23 45 67 00 00 12 34"},
         0,
         0},
    };
    for (const auto& c : cases) {
        c.input(object);
        emulator.clearLog();
        EXPECT_EQ(c.operation(object), c.code == 0 ? 0 : -1) << c.name;
        EXPECT_EQ(resultCode(), c.code) << c.name;
        EXPECT_EQ(badParam(), c.param) << c.name;
        EXPECT_EQ(commands(), c.sent) << c.name;
    }
    const Emu::RegisterState state = emulator.model().state();
    EXPECT_TRUE(state.fiscal);
    EXPECT_EQ(state.book.summaryResets, 1);
    EXPECT_EQ(state.book.techZeros, 1);
    EXPECT_EQ(state.identity.serialNumber, Emu::hex("12 34 56 78"));
}

// Both operations go the way of the Z report: the command, polls until the register is back in
// mode 6, then register 0x37. When the command itself is refused, as in mode 2, nothing follows
// it.
TEST_P(CApiReports, ArchiveActivationAndClosingWaitForTheirPrintAndCheckTheirRecord)
{
    inMode(6);
    ASSERT_EQ(SORN_C(EKLZActivate)(object), 0);
    ASSERT_EQ(SORN_C(EKLZCloseArchive)(object), 0);
    EXPECT_EQ(commands(), (Strings{"A6", "45", "45", "91 37 00 00", "A7", "45", "45", "91 37 00 00"}));
    const Emu::RegisterState state = emulator.model().state();
    EXPECT_TRUE(state.archive.activated);
    EXPECT_TRUE(state.archive.closed);

    // Refused by the register: its error, no wait.
    inMode(2);
    emulator.clearLog();
    expectRefused(SORN_C(EKLZActivate)(object), -16, 0);
    EXPECT_EQ(commands(), (Strings{"A6"}));
}

// The log is compared before any GetRecord, so the block is already fetched when BeginReport
// returns. UnitType goes out as the byte after 9C.
TEST_P(CApiReports, UnitDumpReadsAThreeByteSizeAndGivesEachBlockAsHexPairs)
{
    emulator.model().update([](Emu::RegisterState& s) { s.data.unitPrograms[3] = Emu::hex("0A FF 00"); });
    ASSERT_EQ(SORN_C(put_UnitType)(object, 3), 0);
    ASSERT_EQ(beginReport(20), 0);
    EXPECT_EQ(commands(), (Strings{"9C 03", "84"}));
    expectRecord(L"0A FF 00");
    expectNoMoreRecords();
    EXPECT_EQ(intOf(&SORN_C(get_UnitType)), 3);
}

// The whole dump writes -1 over the UnitType of 3 set before it. A unit dump asked for next,
// without setting the property again, is therefore refused for that parameter and sends nothing.
TEST_P(CApiReports, WholeMemoryDumpLeavesUnitTypeMarkedSoAUnitDumpAfterItIsRefused)
{
    emulator.model().update([](Emu::RegisterState& s) {
        // Byte values equal their positions, so the captions show where the blocks split: 32
        // bytes, 00 to 1F, in the first and the remaining 8, 20 to 27, in the second.
        s.data.program.clear();
        for (int i = 0; i < 40; ++i)
            s.data.program.push_back(static_cast<std::uint8_t>(i));
        s.data.blockSize = 32;
    });
    ASSERT_EQ(SORN_C(put_UnitType)(object, 3), 0);
    ASSERT_EQ(beginReport(19), 0);
    // A two-byte size of 40 bytes: two blocks.
    EXPECT_EQ(commands(), (Strings{"83", "84", "84"}));
    EXPECT_EQ(intOf(&SORN_C(get_UnitType)), -1);
    expectRecord(L"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F");

    emulator.clearLog();
    expectRefused(beginReport(20), -6, -94);
    EXPECT_TRUE(commands().empty());
    // The refused one took nothing away: the dump goes on where it stood.
    expectRecord(L"20 21 22 23 24 25 26 27");
    expectNoMoreRecords();
}

TEST_P(CApiReports, LastDocumentLinesCarryTheirPrintAttributes)
{
    // Nothing to read: no items.
    ASSERT_EQ(beginReport(46), 0);
    EXPECT_EQ(commands(), (Strings{"C3 03 00 00"}));
    expectNoMoreRecords();

    // Record bytes: two unused, font, attribute, line spacing, brightness, five unused, the text.
    emulator.model().update([](Emu::RegisterState& s) {
        // The text starts at byte 11, counted from 0, so the last record, 11 bytes long, is an
        // item with an empty caption and not the end of the report.
        s.data.lastDocument = {
            Emu::hex("00 00 02 05 03 07 00 00 00 00 00 F6 24 FC F5"),
            Emu::hex("00 00 01 00 00 00 00 00 00 00 00 31"),
            Emu::hex("00 00 01 03 00 00 00 00 00 00 00 32"),
            Emu::hex("00 00 04 04 05 06 00 00 00 00 00"),
        };
    });
    // Attribute 05 gives double width and height 1, 00 single width and height 2, 03 single width
    // and height 1, 04 double width and height 2. The text bytes F6 24 FC F5 use the register's
    // own character set: 24 is № there and FC is the dollar sign.
    const struct {
        std::wstring caption;
        int doubleWidth;
        int font;
        int height;
        int linespacing;
        int brightness;
    } items[] = {
        {L"≡№$♠", 1, 2, 1, 3, 7},
        {L"1", 0, 1, 2, 0, 0},
        {L"2", 0, 1, 1, 0, 0},
        {L"", 1, 4, 2, 5, 6},
    };
    ASSERT_EQ(SORN_C(put_Caption)(object, L"before"), 0);
    ASSERT_EQ(beginReport(46), 0);
    for (const auto& item : items) {
        expectRecord(item.caption);
        EXPECT_EQ(intOf(&SORN_C(get_FontDblWidth)), item.doubleWidth) << caption();
        EXPECT_EQ(intOf(&SORN_C(get_ReceiptFont)), item.font) << caption();
        EXPECT_EQ(intOf(&SORN_C(get_ReceiptFontHeight)), item.height) << caption();
        EXPECT_EQ(intOf(&SORN_C(get_ReceiptLinespacing)), item.linespacing) << caption();
        EXPECT_EQ(intOf(&SORN_C(get_ReceiptBrightness)), item.brightness) << caption();
    }
    expectNoMoreRecords();
}

// The absence of a report is not an error for EndReport, and reading past the end may be repeated.
// The three journal records take four commands, C3 01 and then C3 00 three times, all sent by
// BeginReport.
TEST_P(CApiReports, ReadingWithoutAReportOrPastItsEndGivesNoItems)
{
    expectNoMoreRecords();
    EXPECT_EQ(SORN_C(EndReport)(object), 0);
    EXPECT_EQ(resultCode(), 0);
    expectRefused(beginReport(2), -6, -20);
    EXPECT_TRUE(commands().empty());

    keepJournalData();
    ASSERT_EQ(beginReport(41), 0);
    EXPECT_EQ(commands(), (Strings{"C3 01 00 00", "C3 00 00 00", "C3 00 00 00", "C3 00 00 00"}));
    expectRecord(L"Итог");
    // A second report replaces the first: its items from the first one on.
    ASSERT_EQ(beginReport(41), 0);
    expectRecord(L"Итог");
    expectRecord(L"1");
    expectRecord(L"2");
    expectNoMoreRecords();
    expectNoMoreRecords();

    ASSERT_EQ(beginReport(41), 0);
    emulator.clearLog();
    EXPECT_EQ(SORN_C(EndReport)(object), 0);
    expectNoMoreRecords();
    EXPECT_TRUE(commands().empty());
}

// A new report has to be fetched completely before it replaces the old one. The prepared error
// meets the first C3 00, after C3 01 has gone through, so whatever was read by then must not reach
// the host: the next item is still "1".
TEST_P(CApiReports, AFailedBeginReportKeepsTheReportAndItsCursor)
{
    keepJournalData();
    ASSERT_EQ(beginReport(41), 0);
    expectRecord(L"Итог");

    // Refused by the register half-way, and refused by the driver before sending.
    emulator.once({0xC3, 0x00}, Emu::Reply::error(0x13));
    EXPECT_EQ(beginReport(41), -1);
    EXPECT_NE(resultCode(), 0);
    expectRefused(beginReport(2), -6, -20);

    expectRecord(L"1");
    expectRecord(L"2");
    expectNoMoreRecords();
}

// Even EndReport fails while the device is disabled and so does not drop the report. After
// enabling again the next item is "1", which shows that neither it nor the failed BeginReport and
// GetRecord moved the cursor.
TEST_P(CApiReports, ADisabledDeviceKeepsTheReportAndItsCursorWhileReportsFailInTheLink)
{
    keepJournalData();
    ASSERT_EQ(beginReport(41), 0);
    expectRecord(L"Итог");
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    emulator.clearLog();

    const struct {
        const char* name;
        Operation operation;
    } operations[] = {
        {"BeginReport", &SORN_C(BeginReport)},
        {"GetRecord", &SORN_C(GetRecord)},
        {"EndReport", &SORN_C(EndReport)},
        {"Fiscalization", &SORN_C(Fiscalization)},
        {"SetSerialNumber", &SORN_C(SetSerialNumber)},
        {"ResetSummary", &SORN_C(ResetSummary)},
        {"TechZero", &SORN_C(TechZero)},
        {"InitTables", &SORN_C(InitTables)},
        {"EKLZActivate", &SORN_C(EKLZActivate)},
        {"EKLZCloseArchive", &SORN_C(EKLZCloseArchive)},
        {"EKLZGetStatus", &SORN_C(EKLZGetStatus)},
    };
    // A marker in the property that GetRecord writes: it must survive the refused calls.
    ASSERT_EQ(SORN_C(put_Caption)(object, L"kept"), 0);
    for (const auto& o : operations) {
        expectRefused(o.operation(object), -11, 0);
        EXPECT_EQ(resultDescription(), L"Устройство не включено") << o.name;
    }
    EXPECT_EQ(caption(), L"kept");
    // Report has no enabled check of its own: the link finds no connection.
    inMode(2);
    expectRefused(runReport(2), -1, 0);
    EXPECT_TRUE(commands().empty());

    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
    expectRecord(L"1");
}

// SetUp has left a working driver, but once the settings with model 89 fail to apply, Report must
// return -1 and send nothing rather than run on the earlier driver or give 0.
TEST_P(CApiReports, ReportWithoutARegisterDriverDoesNotPassForDone)
{
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", 89), 0);
    ASSERT_EQ(SORN_C(ApplySingleSettings)(object), -1);
    emulator.clearLog();
    EXPECT_EQ(runReport(2), -1);
    EXPECT_TRUE(commands().empty());
}

} // namespace
