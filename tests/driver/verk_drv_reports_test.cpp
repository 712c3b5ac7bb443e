// Printed reports, the fiscal archive and fiscal memory queries, and the report readers, on a scripted link.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/reports/report_items.h"
#include "driver/reports/verk20_reports.h"
#include "tests/driver/scripted_driver_fixture.h"

using namespace SornTest;
using Reply = ScriptedProtocol::Reply;
using Bytes = ScriptedProtocol::Bytes;
using Strings = std::vector<std::string>;
using Lum::Sorn::Reports::AbstractReport;
using Lum::Sorn::Reports::AbstractReportItem;
using Lum::Sorn::Verk::VerkDrv;

namespace {

const unsigned long Caption = 32;
const unsigned long FontDblWidth = 96;
const unsigned long ReceiptFont = 97;
const unsigned long ReceiptFontHeight = 98;
const unsigned long ReceiptBrightness = 99;
const unsigned long ReceiptLinespacing = 100;
const unsigned long UnitType = 83;

const std::uint8_t ErrNoMoreData = 0x18;  // -17
const std::uint8_t ErrNoPaper = 0x67;     // -3807
const std::uint8_t ErrBadRegister = 0x6C; // -3901

std::wstring text(Properties& p, unsigned long id)
{
    const Value& value = p(id);
    return value;
}

// Sets the range from 5 March to 6 April 2017. Day and month differ at both ends, so a swapped
// field shows up in the bytes sent.
void setDates(Properties& p)
{
    p(50) = 5;
    p(51) = 3;
    p(52) = 2017;
    p(81) = 6;
    p(80) = 4;
    p(79) = 2017;
}

// Shifts 7 to 12, which commands carry as decimal digits in two bytes each: 00 07 and 00 12.
void setSessions(Properties& p)
{
    p(31) = 7;
    p(82) = 12;
}

// Uses model 57 unless a derived fixture names another, because which reports exist and which
// bytes they send depend on the model.
class VerkDrvReports : public ScriptedDriver {
protected:
    explicit VerkDrvReports(Lum::Sorn::Model model = 57) : ScriptedDriver(model) {}

    // Reduces the journal to the commands of the report, leaving out the state polls and the
    // restoring of the time-outs that surround them.
    Strings journalWithoutPolls() const
    {
        Strings out;
        for (const std::string& line : link->journal()) {
            // rfind from position 0 tests for a prefix, and the space after 45 keeps it from
            // matching a longer first byte string.
            if (line.rfind("query 45 ", 0) != 0 && line != "restoreTimeouts")
                out.push_back(line);
        }
        return out;
    }
};

// A printed report with the properties it needs, the exact bytes it must send and the state that
// ends its wait.
struct ReportCase {
    const char* name;
    int type;
    std::function<void(Properties&)> setup;
    std::string command;
    // Compared with the time-out that the journal shows after t= for the report command, not for
    // the polls.
    int queryTimeout;
    // 0: no wait follows.
    int waitMs;
    // The state the register ends in.
    int finalState;
};

std::ostream& operator<<(std::ostream& os, const ReportCase& c)
{
    return os << c.name;
}

// Setup for reports that take no parameters.
void none(Properties&)
{
}

// The base is already a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ReportCommands : public VerkDrvReports, public ::testing::WithParamInterface<ReportCase> {};

// Checks the report command with its time-out, then whether a wait follows. For waitMs it matters
// here only whether it is above zero.
TEST_P(ReportCommands, SendTheirBytesAndWaitForTheEndMode)
{
    const ReportCase& c = GetParam();
    c.setup(props);
    // The very first poll already finds the end state, so a report with a wait sends exactly one
    // 45.
    link->states({c.finalState});

    EXPECT_EQ(drv->report(c.type, props), 0);

    EXPECT_EQ(journalWithoutPolls(), Strings{"query " + c.command + " t=" + std::to_string(c.queryTimeout) + " f=5"});
    // The polls of the wait run at the link's own time-outs; none follows a report without a wait.
    EXPECT_EQ(link->commands().size(), c.waitMs > 0 ? 2u : 1u);
}

// Numbers travel as decimal digits, two to a byte: 1234 in four bytes is 00 00 12 34. Types 3 and
// 5 differ in the byte after 65, 00 for short and 01 for full. Type 23 sends just the first shift,
// though both are set. A clear flag that is not a number counts as 0, so abc gives B7 01 00.
INSTANTIATE_TEST_SUITE_P(
    VerkDrvReports, ReportCommands,
    ::testing::Values(
        ReportCase{"ShortByDates", 3, setDates, "65 00 05 03 17 06 04 17", -1, 5000, 0x05},
        ReportCase{"FullByDatesTwoDigitYears", 5,
                   [](Properties& p) {
                       // Takes the usual range and replaces both years by 17, which must give the
                       // same bytes as 2017.
                       setDates(p);
                       p(52) = 17;
                       p(79) = 17;
                   },
                   "65 01 05 03 17 06 04 17", -1, 5000, 0x05},
        ReportCase{"ShortBySessions", 4, setSessions, "66 00 00 07 00 12", -1, 5000, 0x05},
        ReportCase{"XReport", 2, none, "67 01", -1, 30000, 0x02},
        ReportCase{"ByHours", 10, none, "67 05", -1, 5000, 0x02},
        ReportCase{"ArchiveActivationTotals", 22, none, "A8", -1, 5000, 0x06},
        ReportCase{"ArchiveShiftTotals", 23, setSessions, "A9 00 07", -1, 120000, 0x06},
        ReportCase{"ArchiveDocumentByKpk", 25, [](Properties& p) { p(78) = 1234; }, "AB 00 00 12 34", -1, 120000, 0x06},
        ReportCase{"ArchiveByDatesShortSessionTotals", 28, setDates, "AC 02 05 03 17 06 04 17", -1, 120000, 0x06},
        ReportCase{"ArchiveBySessionsFullDepartments", 31, setSessions, "AD 01 00 07 00 12", -1, 120000, 0x06},
        ReportCase{"ArchiveBySessionsFullSessionTotals", 33, setSessions, "AD 03 00 07 00 12", -1, 120000, 0x06},
        ReportCase{"DocumentByNumber", 34, [](Properties& p) { p(12) = 4321; }, "B6 00 43 21", -1, 30000, 0x03},
        ReportCase{"TapeFullClearFlagZero", 35, [](Properties& p) { p(63) = 0; }, "B7 01 00", -1, 120000, 0x03},
        ReportCase{"TapeFullClearFlagNoNumber", 35, [](Properties& p) { p(63) = L"abc"; }, "B7 01 00", -1, 120000,
                   0x03},
        ReportCase{"TapeShortClearFlagOne", 36, [](Properties& p) { p(63) = 1; }, "B7 02 01", -1, 120000, 0x03},
        ReportCase{"ClearTapeOnAListedModel", 0, none, "B7 01 01", -1, 120000, 0x03},
        ReportCase{"RegisterInformation", 43, none, "82 01 01 00", -1, 15000, 0x00},
        ReportCase{"TestRunWithoutWait", 44, none, "82 01 03 00", 30000, 0, 0x08},
        ReportCase{"OfdDiagnostics", 45, none, "82 01 06 00", 120000, 120000, 0x00},
        ReportCase{"UnsentDocumentCounters", 49, none, "67 12", -1, 20000, 0x02}));

class VerkDrvReportsModel30 : public VerkDrvReports {
protected:
    VerkDrvReportsModel30() : VerkDrvReports(30) {}
};

// On model 30 clearing the tape is the single byte 54, where model 57 sends B7 01 01. Both wait
// for state 0x03.
TEST_F(VerkDrvReportsModel30, ClearTapeOutsideTheListIsTheOldCommand)
{
    link->states({0x03});
    drv->report(0, props);
    EXPECT_EQ(journalWithoutPolls(), (Strings{"query 54 t=-1 f=5"}));
    EXPECT_EQ(link->commands(), (Strings{"54", "45"}));
}

// After 67 08 the driver reads register 24 again instead of polling, so the line widths it works
// with match the register after the report.
TEST_F(VerkDrvReports, ServiceReportReadsTheLineWidthsAfterwards)
{
    link->on({0x91, 0x18}, Reply::with({0x55, 0x00, 0x42, 0x05, 0x76, 0x48, 0x03, 0x84, 0x32, 0x02, 0x56}));
    drv->report(38, props);
    EXPECT_EQ(link->commands(), (Strings{"67 08", "91 18 00 00"}));
}

class VerkDrvReportsModel52 : public VerkDrvReports {
protected:
    VerkDrvReportsModel52() : VerkDrvReports(52) {}
};

// Type 39 exists on model 52 and is refused on model 57. The shift number takes four bytes here,
// not two.
TEST_F(VerkDrvReportsModel52, ElectronicReportFromSdCardOnItsModels)
{
    props(31) = 7;
    drv->report(39, props);
    EXPECT_EQ(link->commands(), (Strings{"C0 00 00 00 07"}));
}

// A model and a report type that must not go together.
struct RefusedCase {
    int model;
    int type;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c)
{
    return os << "model " << c.model << " type " << c.type;
}

// The model is part of the parameter and is needed when the driver is built, so each test makes
// its own driver instead of using the common fixture.
class RefusedReports : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedReports, AreNotSupportedAndSendNothing)
{
    FakeClock clock;
    ScriptedProtocol* link = new ScriptedProtocol();
    VerkDrv drv(GetParam().model, 0, nullptr, link);
    link->open();
    Properties props;

    // The refusal comes before any traffic, as the empty command list below shows.
    const Raised r = raisedBy([&] { drv.report(GetParam().type, props); });

    EXPECT_EQ(r.code, -12);
    EXPECT_TRUE(link->commands().empty());
}

// Some of these types, such as 19, 41 and 46, are read through beginReport and not printed through
// report. The numbers -1 and 200 lie outside the range of types.
INSTANTIATE_TEST_SUITE_P(VerkDrvReports, RefusedReports,
                         ::testing::Values(RefusedCase{51, 9}, RefusedCase{51, 19}, RefusedCase{51, 41},
                                           RefusedCase{51, 46}, RefusedCase{51, 50}, RefusedCase{57, 39},
                                           RefusedCase{51, 12}, RefusedCase{51, 37}, RefusedCase{51, 40},
                                           RefusedCase{51, -1}, RefusedCase{51, 200}));

// State 0x25 keeps the wait going and 0x05 ends it, so three scripted states cost three polls.
TEST_F(VerkDrvReports, ReportPollsWhilePrinting)
{
    setDates(props);
    link->states({0x25, 0x25, 0x05});
    drv->report(3, props);
    EXPECT_EQ(link->commands(), (Strings{"65 00 05 03 17 06 04 17", "45", "45", "45"}));
}

// The wait ends as soon as the register is neither printing nor in the expected mode. Here 0x02
// after 0x25 gives -3883.
TEST_F(VerkDrvReports, ReportEndingInAnotherModeIsBroken)
{
    link->states({0x25, 0x02});
    EXPECT_EQ(raisedBy([&] { drv->report(4, props); }).code, -3883);
}

// When the report command itself is refused, its own error is raised and not a single poll is
// sent.
TEST_F(VerkDrvReports, RefusedReportRaisesTheRegisterErrorWithoutWaiting)
{
    link->on({0x67}, Reply::error(ErrNoPaper));
    EXPECT_EQ(raisedBy([&] { drv->report(2, props); }).code, -3807);
    const Strings commands = link->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "45"), 0);
}

// Two bytes hold four decimal digits, so 9999 is the largest shift number that fits. 10000 raises
// -6 with parameter -30 before the link is used.
TEST_F(VerkDrvReports, FieldTooLongForItsBytesIsRefusedBeforeSending)
{
    props(31) = 10000;
    const Raised r = raisedBy([&] { drv->report(23, props); });
    EXPECT_EQ(r.code, -6);
    EXPECT_EQ(r.param, -30);
    EXPECT_TRUE(link->commands().empty());
}

// The Z report: printed while 0x23, then judged by register 0x37.
class ZReport : public VerkDrvReports {};

// Three states are scripted, yet four polls go out: after the first 0x03 the state is asked for
// once more before register 0x37 is read.
TEST_F(ZReport, PollsWhilePrintingThenReadsTheRecordOfTheLastCommand)
{
    link->states({0x23, 0x23, 0x03});
    // The 5A in this record names the command it belongs to, and the zero at its end means that
    // the command had no error.
    link->on({0x91, 0x37}, Reply::with({0x55, 0x00, 0x00, 0x5A, 0x00, 0x00}));

    EXPECT_EQ(drv->report(1, props), 0);

    EXPECT_EQ(link->commands(), (Strings{"5A", "45", "45", "45", "45", "91 37 00 00"}));
    EXPECT_EQ(link->journal().front(), "query 5A t=45000 f=5");
}

// The wait ends well, but the record of 5A holds error 0x67, so the report fails with -3807 as if
// the register had refused it directly.
TEST_F(ZReport, RecordedRegisterErrorFailsTheReport)
{
    link->states({0x03});
    link->on({0x91, 0x37}, Reply::with({0x55, 0x00, 0x00, 0x5A, 0x55, ErrNoPaper}));

    const Raised r = raisedBy([&] { drv->report(1, props); });

    EXPECT_EQ(r.code, -3807);
    EXPECT_TRUE(r.text.empty());
}

// What register 0x37 gives after a failed wait, and the code the report must then end with; 0
// stands for a report that passes.
struct AfterFailedWait {
    const char* name;
    Reply record;
    int code;
};

std::ostream& operator<<(std::ostream& os, const AfterFailedWait& c)
{
    return os << c.name;
}

class ZReportAfterFailedWait : public ZReport, public ::testing::WithParamInterface<AfterFailedWait> {};

// The record has the last word over a failed wait, so a shift that did close is not reported as an
// error merely because the register left mode 3.
TEST_P(ZReportAfterFailedWait, IsJudgedByTheRecord)
{
    // Back in mode 1: the wait for mode 3 fails.
    link->states({0x01});
    link->on({0x91, 0x37}, GetParam().record);

    EXPECT_EQ(raisedBy([&] { drv->report(1, props); }).code, GetParam().code);
}

// The report passes when the record of 5A has no error, when the record belongs to another command
// (4A, whose 0x67 is ignored), and when the register does not know or support 0x37. If the read
// fails in another way, the -3883 of the wait is raised and not the -1 of the read.
INSTANTIATE_TEST_SUITE_P(
    VerkDrvReports, ZReportAfterFailedWait,
    ::testing::Values(AfterFailedWait{"RecordWithoutError", Reply::with({0x55, 0x00, 0x00, 0x5A, 0x00, 0x00}), 0},
                      AfterFailedWait{"RecordOfAnotherCommand", Reply::with({0x55, 0x00, 0x00, 0x4A, 0x55, 0x67}), 0},
                      AfterFailedWait{"RegisterUnknown", Reply::error(ErrBadRegister), 0},
                      AfterFailedWait{"RegisterNotSupported", Reply::error(0x7A), 0},
                      AfterFailedWait{"ReadFailsOtherwise", Reply::failure(-1), -3883}));

// One record serves both calls. It names A7, so its error is no concern of eklzActivate, which
// sent A6, but it fails eklzCloseArchive.
TEST_F(VerkDrvReports, ArchiveActivationAndClosingAreCheckedByTheRecord)
{
    link->states({0x06});
    link->on({0x91, 0x37}, Reply::with({0x55, 0x00, 0x00, 0xA7, 0x55, ErrNoPaper}));

    EXPECT_EQ(drv->eklzActivate(props), 0);
    EXPECT_EQ(raisedBy([&] { drv->eklzCloseArchive(props); }).code, -3807);
    EXPECT_EQ(link->commands(), (Strings{"A6", "45", "91 37 00 00", "A7", "45", "91 37 00 00"}));
}

// A full answer of 25 bytes. After the first two come five bytes of sum, the date with the year
// first, hour and minute, a byte the tests do not look at, four bytes for property 78, five for
// property 45, one for property 77 and two for the shift.
Bytes archiveStatus()
{
    return {0x55, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x17, 0x04, 0x06, 0x10, 0x20, 0x00,
            0x00, 0x00, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0x05, 0x00, 0x42};
}

TEST_F(VerkDrvReports, ArchiveStatusGivesTheCountUnscaledAndItsFields)
{
    link->on({0xAE}, Reply::with(archiveStatus()));
    // Would put two decimals into money; the sum must come back as the bare 12345 all the same.
    props(26) = 2;
    long long sum = -1;

    EXPECT_EQ(drv->eklzStatus(sum, props), 0);

    EXPECT_EQ(link->commands(), (Strings{"AE"}));
    EXPECT_EQ(sum, 12345);
    EXPECT_EQ(props(50).toInt(0), 6);
    EXPECT_EQ(props(51).toInt(0), 4);
    EXPECT_EQ(props(52).toInt(0), 2017);
    // The default of -1 tells a zero that was written from a property that was never set, which
    // matters for the seconds below.
    EXPECT_EQ(props(49).toInt(-1), 10);
    EXPECT_EQ(props(48).toInt(-1), 20);
    EXPECT_EQ(props(47).toInt(-1), 0);
    EXPECT_EQ(props(78).toInt(0), 1234);
    EXPECT_EQ(text(props, 45), L"123456789A");
    EXPECT_EQ(props(77).toInt(0), 5);
    EXPECT_EQ(props(31).toInt(0), 42);
}

// One byte less, at the end of the shift number, is enough for -15. The sum stands at the front of
// the answer but is still not handed out.
TEST_F(VerkDrvReports, ShortArchiveStatusLeavesTheSum)
{
    Bytes shortAnswer = archiveStatus();
    shortAnswer.pop_back();
    link->on({0xAE}, Reply::with(shortAnswer));
    long long sum = 77;

    EXPECT_EQ(raisedBy([&] { drv->eklzStatus(sum, props); }).code, -15);
    EXPECT_EQ(sum, 77);
}

// The first date is 01 02 95 and the last 31 12 17, day first, and each year finds its own
// century: 1995 and 2017. The shift numbers follow as 1 and 1234.
TEST_F(VerkDrvReports, FiscalRangeYearsBelongToTheirCentury)
{
    link->on({0x63}, Reply::with({0x55, 0x00, 0x01, 0x02, 0x95, 0x31, 0x12, 0x17, 0x00, 0x01, 0x12, 0x34}));

    drv->fiscalRange(props);

    EXPECT_EQ(link->commands(), (Strings{"63"}));
    EXPECT_EQ(props(50).toInt(0), 1);
    EXPECT_EQ(props(51).toInt(0), 2);
    EXPECT_EQ(props(52).toInt(0), 1995);
    EXPECT_EQ(props(81).toInt(0), 31);
    EXPECT_EQ(props(80).toInt(0), 12);
    EXPECT_EQ(props(79).toInt(0), 2017);
    EXPECT_EQ(props(31).toInt(0), 1);
    EXPECT_EQ(props(82).toInt(0), 1234);
}

// AF 21 opens the reading with the number from property 78, AF 05 fetches one record at a time and
// AF 06 closes. Records that are too short or of another kind are passed over until the fourth
// byte is 0x0B, which is 11. Its last digits 05 67 89 give 56789.
TEST_F(VerkDrvReports, KpkIsReadFromTheFirstRecordOfKindElevenThenTheReadingIsClosed)
{
    props(78) = 1234;
    link->once({0xAF, 0x05}, Reply::with({0x55, 0x00, 0x00}));
    link->once({0xAF, 0x05}, Reply::with({0x55, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x11, 0x11, 0x11}));
    link->once({0xAF, 0x05}, Reply::with({0x55, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x05, 0x67, 0x89}));

    drv->eklzKpk(props);

    EXPECT_EQ(link->commands(), (Strings{"AF 21 00 00 12 34", "AF 05", "AF 05", "AF 05", "AF 06"}));
    EXPECT_EQ(props(168).toInt(0), 56789);
}

// An error from AF 05 goes straight to the caller: no AF 06 is sent and property 168 keeps its 3.
// Property 78 was not set, so the opening command carries zeros.
TEST_F(VerkDrvReports, KpkReadingBrokenByTheRegisterStaysOpen)
{
    props(168) = 3;
    link->on({0xAF, 0x05}, Reply::error(ErrNoMoreData));

    EXPECT_EQ(raisedBy([&] { drv->eklzKpk(props); }).code, -17);
    EXPECT_EQ(link->commands(), (Strings{"AF 21 00 00 00 00", "AF 05"}));
    EXPECT_EQ(props(168).toInt(0), 3);
}

// The script repeats the same unsuitable record for ever. The driver stops after 1000 reads,
// closes with AF 06 and raises -15, so a register that never sends the right kind cannot hang it.
TEST_F(VerkDrvReports, KpkReadingWithoutItsRecordGivesUpAndCloses)
{
    link->on({0xAF, 0x05}, Reply::with({0x55, 0x00, 0x00, 0x03}));

    EXPECT_EQ(raisedBy([&] { drv->eklzKpk(props); }).code, -15);
    const Strings commands = link->commands();
    EXPECT_EQ(commands.back(), "AF 06");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AF 05"), 1000);
}

// Readers.

std::vector<std::wstring> captions(AbstractReport& report)
{
    std::vector<std::wstring> out;
    Properties p;
    // Runs the report to its end, which next marks with a null pointer. Afterwards the report has
    // nothing left to give, so call this once per report.
    while (AbstractReportItem* item = report.next()) {
        item->toProperties(p);
        out.push_back(text(p, Caption));
    }
    return out;
}

// A type without a reader raises -6 with parameter -20. Type 41 does have one, but with true as
// the last argument it gives a null pointer, without an error and without traffic.
TEST_F(VerkDrvReports, BeginReportRefusesTypesWithoutReader)
{
    const Raised r = raisedBy([&] { drv->beginReport(2, props, false); });
    EXPECT_EQ(r.code, -6);
    EXPECT_EQ(r.param, -20);
    EXPECT_EQ(drv->beginReport(41, props, true), nullptr);
    EXPECT_TRUE(link->commands().empty());
}

// With -1 in property 83 the size comes from 83, here 00 05. Blocks are then read with 84 until
// their data adds up to it: three bytes and two make five, so there is no third request.
TEST_F(VerkDrvReports, OwnProgramDumpReadsBlocksUpToTheAnnouncedSize)
{
    props(UnitType) = -1;
    link->on({0x83}, Reply::with({0x55, 0x00, 0x00, 0x05}));
    link->once({0x84}, Reply::with({0x55, 0x00, 0x0A, 0xFF, 0x00}));
    link->once({0x84}, Reply::with({0x55, 0x00, 0x01, 0x02}));

    std::unique_ptr<AbstractReport> report(drv->beginReport(19, props, false));

    EXPECT_EQ(link->commands(), (Strings{"83", "84", "84"}));
    EXPECT_EQ(captions(*report), (std::vector<std::wstring>{L"0A FF 00", L"01 02"}));
    EXPECT_EQ(report->next(), nullptr);
}

// For a real unit number the size is asked for with 9C and has three bytes instead of two. 00 00
// 02 is met by a single block.
TEST_F(VerkDrvReports, UnitProgramDumpAsksForThreeSizeBytes)
{
    props(UnitType) = 3;
    link->on({0x9C}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x02}));
    link->on({0x84}, Reply::with({0x55, 0x00, 0xAB, 0xCD}));

    std::unique_ptr<AbstractReport> report(drv->beginReport(20, props, false));

    EXPECT_EQ(link->commands(), (Strings{"9C 03", "84"}));
    EXPECT_EQ(captions(*report), (std::vector<std::wstring>{L"AB CD"}));
}

// An empty block brings the total no nearer to the announced 5, so the reader raises -15 at once
// instead of asking again.
TEST_F(VerkDrvReports, DumpBlockWithoutDataEndsTheReading)
{
    props(UnitType) = -1;
    link->on({0x83}, Reply::with({0x55, 0x00, 0x00, 0x05}));
    link->on({0x84}, Reply::with({0x55, 0x00}));

    EXPECT_EQ(raisedBy([&] { drv->beginReport(19, props, false); }).code, -15);
    EXPECT_EQ(link->commands(), (Strings{"83", "84"}));
}

// An empty block must overwrite the caption and not leave the text of the item before it.
TEST(DumpReportItem, EmptyBlockGivesAnEmptyCaption)
{
    Properties p;
    p(Caption) = L"old";
    Lum::Sorn::Reports::DumpReportItem(std::vector<unsigned char>{}).toProperties(p);
    EXPECT_EQ(text(p, Caption), L"");
}

// C3 01 fetches the first line and C3 00 the following ones. An answer without data is an empty
// line and does not end the report; the end is error 0x18, which the reader takes as the normal
// finish and does not raise.
TEST_F(VerkDrvReports, JournalDataIsReadUntilTheRegisterHasNoMore)
{
    link->once({0xC3, 0x01}, Reply::with({0x55, 0x00, 0xC8, 0xF2, 0xEE, 0xE3}));
    link->once({0xC3, 0x00}, Reply::with({0x55, 0x00}));
    link->on({0xC3, 0x00}, Reply::error(ErrNoMoreData));

    std::unique_ptr<AbstractReport> report(drv->beginReport(41, props, false));

    EXPECT_EQ(link->commands(), (Strings{"C3 01 00 00", "C3 00 00 00", "C3 00 00 00"}));
    EXPECT_EQ(captions(*report), (std::vector<std::wstring>{L"Итог", L""}));
    report->end();
    EXPECT_EQ(report->next(), nullptr);
}

// Only the error for no more data ends the reading quietly. Want of paper on the second line
// raises -3807, and the line already read is not returned.
TEST_F(VerkDrvReports, OtherErrorsWhileReadingPassOut)
{
    link->once({0xC3, 0x01}, Reply::with({0x55, 0x00, 0x41}));
    link->on({0xC3, 0x00}, Reply::error(ErrNoPaper));
    EXPECT_EQ(raisedBy([&] { drv->beginReport(41, props, false); }).code, -3807);
}

// A raw record of the last document and the look that its item must write to the properties.
struct LineCase {
    const char* name;
    Bytes record;
    std::wstring caption;
    int doubleWidth;
    int font;
    int height;
    int linespacing;
    int brightness;
};

std::ostream& operator<<(std::ostream& os, const LineCase& c)
{
    return os << c.name;
}

// In these records the low half of the third byte is the font. In the fourth byte 4 stands for
// double width, and an odd value gives height 1 where an even one gives 2. The fifth byte is the
// line spacing, the sixth the brightness, and the text starts at the twelfth.
class LastDocumentLines : public VerkDrvReports, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LastDocumentLines, CarryTheirLook)
{
    const LineCase& c = GetParam();
    Bytes answer = {0x55, 0x00};
    answer.insert(answer.end(), c.record.begin(), c.record.end());
    link->once({0xC3, 0x03}, Reply::with(answer));
    link->on({0xC3, 0x02}, Reply::error(ErrNoMoreData));
    // Leftover text, so that the cases with an empty caption prove that it is overwritten.
    props(Caption) = L"old";

    std::unique_ptr<AbstractReport> report(drv->beginReport(46, props, false));
    AbstractReportItem* item = report->next();
    ASSERT_NE(item, nullptr);
    item->toProperties(props);

    EXPECT_EQ(text(props, Caption), c.caption);
    EXPECT_EQ(props(FontDblWidth).toInt(-1), c.doubleWidth);
    EXPECT_EQ(props(ReceiptFont).toInt(-1), c.font);
    EXPECT_EQ(props(ReceiptFontHeight).toInt(-1), c.height);
    EXPECT_EQ(props(ReceiptLinespacing).toInt(-1), c.linespacing);
    EXPECT_EQ(props(ReceiptBrightness).toInt(-1), c.brightness);
    EXPECT_EQ(report->next(), nullptr);
}

// DoubleWidthAttribute has 5 as its fourth byte, which is 4 + 1, so it is wide with height 1. A
// record of five bytes is too short for attributes and looks like one whose attributes are zero,
// hence height 2. The glyph case shows where the register leaves code page 866: 0x24 is the numero
// sign and 0xFC the dollar.
INSTANTIATE_TEST_SUITE_P(
    VerkDrvReports, LastDocumentLines,
    ::testing::Values(LineCase{"DoubleWidthAttribute", {0, 0, 0x13, 5, 2, 7, 0, 0, 0, 0, 0, 0x41}, L"A", 1, 3, 1, 2, 7},
                      LineCase{"PlainAttribute", {0, 0, 0x02, 0, 1, 4, 0, 0, 0, 0, 0, 0x41}, L"A", 0, 2, 2, 1, 4},
                      LineCase{"AttributeThree", {0, 0, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0x41}, L"A", 0, 0, 1, 0, 0},
                      LineCase{"ElevenBytesNoText", {0, 0, 0x01, 4, 3, 9, 0, 0, 0, 0, 0}, L"", 1, 1, 2, 3, 9},
                      LineCase{"TooShortForAttributes", {0, 0, 0x05, 5, 3}, L"", 0, 0, 2, 0, 0},
                      LineCase{"RegisterGlyphs",
                               {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xF6, 0x24, 0xFC, 0xF5},
                               L"\u2261\u2116$\u2660",
                               0,
                               0,
                               1,
                               0,
                               0}));

// When the first request already says that there is no more data, the result is a report without
// items and not an error.
TEST_F(VerkDrvReports, LastDocumentWithNoRecordHasNoItems)
{
    link->on({0xC3, 0x03}, Reply::error(ErrNoMoreData));

    std::unique_ptr<AbstractReport> report(drv->beginReport(46, props, false));

    EXPECT_EQ(link->commands(), (Strings{"C3 03 00 00"}));
    EXPECT_EQ(report->next(), nullptr);
}

TEST(LastDocumentReport, FontHeightOfTheAttributeBits)
{
    // The index is the attribute byte: 0 gives 0, 1 and 5 give 1, and the other values up to 8
    // give 2.
    const int expected[] = {0, 1, 2, 2, 2, 1, 2, 2, 2};
    for (int b = 0; b < 9; ++b)
        EXPECT_EQ(Lum::Sorn::Verk::Reports::LastDocumentReport::byteToFontHeight(static_cast<unsigned char>(b)),
                  expected[b])
            << b;
}

// The kind is in the thirteenth byte. Without the 4 it is the value plus one, and the 8 adds ten:
// 0x01 gives 2 and 0x09 gives 12. 0x04 gives 50 with or without the 8, 0x05 gives 51 and 0x07 is
// unknown, -1.
TEST(SellTransactionType, ClassifiesByteTwelve)
{
    const struct {
        std::uint8_t byte;
        int type;
    } cases[] = {{0x09, 12}, {0x01, 2}, {0x04, 50}, {0x0C, 50}, {0x07, -1}, {0x00, 1}, {0x0B, 14}, {0x05, 51}};
    for (const auto& c : cases) {
        // Thirteen bytes is the shortest record that has the byte at index 12; with twelve the
        // result is -1, as checked after the loop.
        std::vector<unsigned char> record(13, 0);
        record[12] = c.byte;
        EXPECT_EQ(Lum::Sorn::Verk::Reports::sellTransactionType(record), c.type) << int(c.byte);
    }
    EXPECT_EQ(Lum::Sorn::Verk::Reports::sellTransactionType(std::vector<unsigned char>(12, 0x01)), -1);
}

} // namespace
