// The register model's reports, fiscal archive queries, program dumps and data records, asked directly with the
// commands' bytes: framing-neutral, so each answer is the content the link would frame.

#include "tests/support/emulator/register_model.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace SornTest::Emu;

namespace {

// Asks the register model for reports, archive records, program dumps and data records, and checks
// the answers byte by byte. A report command is only accepted at first; the printing that follows
// is seen by polling with 45, and its final outcome is read back with 91 37. The reading commands
// share a position kept in the model, so each answer depends on the reads before it. Mode and
// shift are set directly in the state by enterMode where a test needs them.
const char* const Ok = "55 00 00";

class RegisterReports : public ::testing::Test {
protected:
    std::string ask(const std::string& command)
    {
        Command c;
        c.bytes = hex(command);
        const std::optional<Reply> reply = model.respond(c);
        if (!reply)
            return "none";
        model.observe(c, *reply);
        return toHex(reply->answer);
    }

    // The state answers of n polls.
    std::vector<std::string> poll(int n)
    {
        std::vector<std::string> answers;
        // The polls are part of the scenario, not just a look at it: a running report moves on as
        // they are asked, so their number matters to what follows.
        for (int i = 0; i < n; ++i)
            answers.push_back(ask("45"));
        return answers;
    }

    void enterMode(int mode)
    {
        // An open shift comes with each mode, so that a report is not turned down for want of one.
        model.update([mode](RegisterState& s) {
            s.mode = mode;
            s.shift.open = true;
            s.shift.number = 4;
        });
    }

    RegisterModel model;
};

TEST_F(RegisterReports, ZReportPrintsThenClosesTheShiftAndRecordsItsSuccess)
{
    enterMode(3);

    // This says only that the report has begun; the shift is closed by the time the polls below
    // have seen it through.
    EXPECT_EQ(ask("5A"), Ok);

    // The state byte goes from 23 through 17 to plain mode 3, two polls for each of the first two
    // stages.
    EXPECT_EQ(poll(5), (std::vector<std::string>{"55 23 00", "55 23 00", "55 17 00", "55 17 00", "55 03 00"}));
    EXPECT_FALSE(model.state().shift.open);
    // The record names the command, 5A, and then gives the answer it finally earned, 55 00 00.
    EXPECT_EQ(ask("91 37 00 00"), "55 00 00 5A 55 00 00 00 00 00");
}

TEST_F(RegisterReports, ReportStoppedForWantOfPaperShowsTheFlagAndTheRefusalInItsRecord)
{
    enterMode(5);
    model.update([](RegisterState& s) { s.behaviour.paperRunsOutInNextReport = true; });

    EXPECT_EQ(ask("65 00 05 03 17 06 04 17"), Ok);

    EXPECT_EQ(poll(3), (std::vector<std::string>{"55 25 00", "55 25 00", "55 05 01"}));
    // The command itself was accepted, so the error 67 shows up in the record. The same command
    // sent again is refused at once, as the paper is still out.
    EXPECT_EQ(ask("91 37 00 00"), "55 00 00 65 55 67 00 00 00 00");
    EXPECT_EQ(ask("65 00 05 03 17 06 04 17"), "55 67 00");
}

TEST_F(RegisterReports, RecordedRefusalOfTheZReportLeavesTheShiftOpen)
{
    enterMode(3);
    // The refusal goes only into the record: 5A is still answered with Ok, the first poll is
    // already back in mode 3, and the shift must not have been closed.
    model.recordRefusal(0x5A, 0x67);

    EXPECT_EQ(ask("5A"), Ok);

    EXPECT_EQ(ask("45"), "55 03 00");
    EXPECT_TRUE(model.state().shift.open);
    EXPECT_EQ(ask("91 37 00 00"), "55 00 00 5A 55 67 00 00 00 00");
}

struct PrintedCase {
    const char* command;
    int mode;
    const char* printing; // the state answer while it prints
};

// gtest prints a failing parameter with this operator, which it finds only in the namespace of
// PrintedCase. Without it a failure would show the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const PrintedCase& c)
{
    return os << c.command;
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PrintedReports : public RegisterReports, public ::testing::WithParamInterface<PrintedCase> {};

TEST_P(PrintedReports, RunInTheirModeOnly)
{
    const PrintedCase& c = GetParam();
    // Picks a mode that is surely wrong: 3 for reports of mode 2, and 2 for the others.
    enterMode(c.mode == 2 ? 3 : 2);
    EXPECT_EQ(ask(c.command), "55 66 00");

    enterMode(c.mode);
    EXPECT_EQ(ask(c.command), Ok);
    EXPECT_EQ(ask("45"), c.printing);
    // One entry after two attempts: the refusal in the wrong mode must not be listed as a report.
    ASSERT_EQ(model.state().reports.size(), 1u);
    EXPECT_EQ(toHex(model.state().reports[0]), c.command);
}

// While printing, the state byte is 2 followed by the mode's digit, so a report of mode 5 answers
// 25.
INSTANTIATE_TEST_SUITE_P(RegisterReports, PrintedReports,
                         ::testing::Values(PrintedCase{"67 01", 2, "55 22 00"}, PrintedCase{"67 12", 2, "55 22 00"},
                                           PrintedCase{"54", 3, "55 23 00"}, PrintedCase{"B7 01 01", 3, "55 23 00"},
                                           PrintedCase{"B6 00 00 42", 3, "55 23 00"},
                                           PrintedCase{"66 01 00 07 00 12", 5, "55 25 00"},
                                           PrintedCase{"A6", 6, "55 26 00"},
                                           PrintedCase{"AD 01 00 07 00 12", 6, "55 26 00"},
                                           PrintedCase{"AB 00 00 12 34", 6, "55 26 00"}));

TEST_F(RegisterReports, ShortReportCommandsAreRefused)
{
    enterMode(5);
    // The second date is missing, hence 14 for the length. The AC command below has both dates and
    // is refused with 13 for a value instead.
    EXPECT_EQ(ask("65 00 05 03 17"), "55 14 00");
    enterMode(6);
    EXPECT_EQ(ask("AC 04 05 03 17 06 04 17"), "55 13 00");
}

TEST_F(RegisterReports, SdReportOnlyOnModelsWithACard)
{
    EXPECT_EQ(ask("C0 00 00 00 07"), "55 7A 00");
    model.update([](RegisterState& s) { s.identity.model = 52; });
    EXPECT_EQ(ask("C0 00 00 00 07"), Ok);
}

TEST_F(RegisterReports, ArchiveStatusAndFiscalMemoryRange)
{
    model.update([](RegisterState& s) {
        s.archive.sum = 12345;
        s.archive.lastAt = DateTime{2017, 4, 6, 10, 20, 0};
        s.archive.kpkNumber = 1234;
        s.archive.serial = {0x12, 0x34, 0x56, 0x78, 0x9A};
        s.archive.flags = 5;
        s.archive.shift = 42;
        s.archive.firstRecordAt = DateTime{1995, 2, 1, 0, 0, 0};
        s.archive.lastRecordAt = DateTime{2017, 12, 31, 0, 0, 0};
        s.archive.firstShift = 1;
        s.archive.lastShift = 1234;
    });

    // Numbers go out as packed decimal digits, so 12345 becomes 01 23 45 after leading zeros. This
    // answer has its date year first, while the one to 63 gives day, month and year.
    EXPECT_EQ(ask("AE"), "55 00 00 00 01 23 45 17 04 06 10 20 00 00 00 12 34 12 34 56 78 9A 05 00 42");
    EXPECT_EQ(ask("63"), "55 00 01 02 95 31 12 17 00 01 12 34");
}

TEST_F(RegisterReports, ArchiveDocumentRecordsEndWithNoMoreData)
{
    model.update([](RegisterState& s) {
        s.archive.documents[1234] = {hex("00 03"), hex("00 0B 00 00 00 00 05 67 89")};
    });

    EXPECT_EQ(ask("AF 05"), "55 66 00");
    EXPECT_EQ(ask("AF 21 00 00 99 99"), "55 13 00");
    // A document must be chosen before AF 05 has anything to read. Each AF 05 then takes the next
    // record; after the last one it answers 18, and only AF 06 ends the reading, after which 66
    // comes back.
    EXPECT_EQ(ask("AF 21 00 00 12 34"), Ok);
    EXPECT_EQ(ask("AF 05"), "55 00 00 03");
    EXPECT_EQ(ask("AF 05"), "55 00 00 0B 00 00 00 00 05 67 89");
    EXPECT_EQ(ask("AF 05"), "55 18 00");
    EXPECT_EQ(ask("AF 06"), Ok);
    EXPECT_EQ(ask("AF 05"), "55 66 00");
}

TEST_F(RegisterReports, ProgramDumpsAreReadBlockByBlock)
{
    model.update([](RegisterState& s) {
        s.data.program = hex("01 02 03 04 05");
        s.data.blockSize = 2;
        s.data.unitPrograms[3] = hex("AA");
    });

    // Five bytes in blocks of two are read as 2, 2 and 1, and the end is an empty block, not an
    // error code.
    EXPECT_EQ(ask("83"), "55 00 00 05");
    EXPECT_EQ(ask("84"), "55 00 01 02");
    EXPECT_EQ(ask("84"), "55 00 03 04");
    EXPECT_EQ(ask("84"), "55 00 05");
    EXPECT_EQ(ask("84"), "55 00");

    // Choosing a unit's program starts 84 again from its beginning. A unit with no program stored,
    // such as 4, is refused.
    EXPECT_EQ(ask("9C 03"), "55 00 00 00 01");
    EXPECT_EQ(ask("84"), "55 00 AA");
    EXPECT_EQ(ask("9C 04"), "55 13 00");
}

TEST_F(RegisterReports, DataRecordsEndWithNoMoreData)
{
    model.update([](RegisterState& s) {
        // The second record is empty on purpose: it is answered as 55 00 and must not be taken for
        // the end, which is 18.
        s.data.journalData = {hex("C8 F2 EE E3"), hex("")};
        s.data.lastDocument = {hex("00 00 13 05 02 07 00 00 00 00 00 41")};
    });

    EXPECT_EQ(ask("C3 01 00 00"), "55 00 C8 F2 EE E3");
    EXPECT_EQ(ask("C3 00 00 00"), "55 00");
    EXPECT_EQ(ask("C3 00 00 00"), "55 18 00");
    EXPECT_EQ(ask("C3 03 00 00"), "55 00 00 00 13 05 02 07 00 00 00 00 00 41");
    EXPECT_EQ(ask("C3 02 00 00"), "55 18 00");
    EXPECT_EQ(ask("C3 00 00 00"), "55 66 00");
}

} // namespace
