// The command call of the register driver and its recovery from the register's errors, on a scripted link.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/driver/scripted_driver_fixture.h"

using namespace SornTest;
using Reply = ScriptedProtocol::Reply;
using Bytes = ScriptedProtocol::Bytes;

namespace {

const std::uint8_t ErrBusy = 0x76;              // -3926
const std::uint8_t ErrReportInterrupted = 0x1A; // -3894
const std::uint8_t ErrFiscalStorage = 0xEE;     // no driver code of its own: -199
const std::uint8_t ErrNotSupported = 0x7A;      // -12

// A receipt closing: any command does; this one is easy to spot among the recovery's commands.
const Bytes Close = {0x4A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
// The same bytes as Close in the text form of link->commands(). The two must be changed together.
const std::string CloseHex = "4A 00 01 00 00 00 00 00";

// Register 0x37 with the fiscal storage word and the two bytes after it.
Reply fiscalStorageState(int word, std::uint8_t b6 = 0, std::uint8_t b7 = 0)
{
    // The word stands high byte first in bytes 4 and 5, so 0x0301 is sent as 03 01. Bytes 6 and 7
    // hold the kind of the interrupted document or the two halves of a tag, depending on the word.
    return Reply::with(
        {0x55, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF), b6, b7});
}

// Picks out the sends of one command in order. The tests use it to follow the repeat marks on
// Close: none at first, 0x80 on the repeat after the first recovery and 0x100 added after the
// second.
std::vector<int> flagsOf(const std::vector<ScriptedProtocol::Sent>& sent, const Bytes& command)
{
    std::vector<int> flags;
    for (const auto& s : sent) {
        if (s.command == command)
            flags.push_back(s.flags);
    }
    return flags;
}

class VerkDrvQuery : public ScriptedDriver {};

TEST_F(VerkDrvQuery, BusyRegisterGetsTheSameCommandAgainEverySecondUntilItAccepts)
{
    // Three busy answers, then the accepting one, which makes four sends in all.
    link->on({0x4A}, Reply::error(ErrBusy), 3);
    link->on({0x4A}, Reply::with({0x55, 0x00, 0x07}));

    const CmdBuf answer = drv->query(bytes(Close), 5, 45000);

    EXPECT_EQ(bytesIn(answer), (Bytes{0x55, 0x00, 0x07}));
    const auto sent = link->sent();
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].command, Close);
        // Repeating for a busy register leaves the flags as they were. The 0x80 mark belongs to
        // repeats after a recovery.
        EXPECT_EQ(sent[i].flags, 5);
        EXPECT_EQ(sent[i].timeout, 45000);
        if (i > 0) {
            EXPECT_GE(sent[i].at - sent[i - 1].at, 1000u);
        }
    }
}

TEST_F(VerkDrvQuery, RegisterBusyForHalfAnHourIsGivenUp)
{
    // Without a count this answer is given to every send of the command, so the driver's own limit
    // has to end the loop.
    link->on({0x4A}, Reply::error(ErrBusy));

    EXPECT_EQ(raisedBy([&] { drv->query(bytes(Close), 5, -1); }).code, -3926);
    const auto sent = link->sent();
    // Between 1800000 and 1860000 ms pass from the first send to the last. The upper bound catches
    // a driver that goes on too long.
    EXPECT_GE(sent.back().at - sent.front().at, 30u * 60u * 1000u);
    EXPECT_LE(sent.back().at - sent.front().at, 31u * 60u * 1000u);
}

TEST_F(VerkDrvQuery, InterruptedReportOnceIsContinuedThenTheCommandRepeatedWithItsMark)
{
    link->once({0x4A}, Reply::error(ErrReportInterrupted));
    // The register is in mode 1; the continued print runs (0x22) and ends back in mode 1.
    link->states({0x01, 0x22, 0x01});

    drv->query(bytes(Close), 5, -1);

    // 45 asks for the state and EE continues the print. The state is asked for until it is no
    // longer 0x22, and Close is repeated only after that.
    EXPECT_EQ(link->commands(), (std::vector<std::string>{CloseHex, "45", "EE", "45", "45", CloseHex}));
    EXPECT_EQ(flagsOf(link->sent(), Close), (std::vector<int>{5, 5 | 0x80}));
    // The continue command itself goes without the repeat mark.
    EXPECT_EQ(link->sent()[2].flags, 5);
}

TEST_F(VerkDrvQuery, InterruptedReportTwiceRunsTheZReportInModeThreeAndGoesBack)
{
    usePassword(L"12345678");
    link->on({0x4A}, Reply::error(ErrReportInterrupted), 2);
    // Mode 1 during the continued print and before the Z report, printing the Z report (0x23), then mode 3.
    link->states({0x01, 0x01, 0x01, 0x23, 0x03});

    drv->query(bytes(Close), 5, -1);

    // The first failure gets the continued print. The second leaves the mode with 48, enters mode
    // 3 with 56 and the password packed two digits to a byte, and runs the report with 5A. Mode 1,
    // found before the report, is entered again before Close goes out for the third time.
    EXPECT_EQ(link->commands(),
              (std::vector<std::string>{CloseHex, "45", "EE", "45", CloseHex, "45", "48", "56 03 12 34 56 78", "5A",
                                        "45", "45", "45", "91 37 00 00", "45", "48", "56 01 12 34 56 78", CloseHex}));
    EXPECT_EQ(flagsOf(link->sent(), Close), (std::vector<int>{5, 5 | 0x80, 5 | 0x80 | 0x100}));
    const auto sent = link->sent();
    // Position 8 is the 5A command.
    EXPECT_EQ(sent[8].timeout, 45000);
}

TEST_F(VerkDrvQuery, InterruptedReportThreeTimesGivesUp)
{
    link->on({0x4A}, Reply::error(ErrReportInterrupted));
    link->states({0x03});

    const Raised r = raisedBy([&] { drv->query(bytes(Close), 5, -1); });

    EXPECT_EQ(r.code, -3894);
    EXPECT_TRUE(r.text.empty());
    // Three sends are the limit: the third failure is raised with the register's own code and no
    // further recovery.
    EXPECT_EQ(flagsOf(link->sent(), Close), (std::vector<int>{5, 5 | 0x80, 5 | 0x80 | 0x100}));
}

TEST_F(VerkDrvQuery, ZReportRefusedForItsPasswordStillRestoresTheModeAndRepeats)
{
    link->on({0x4A}, Reply::error(ErrReportInterrupted), 2);
    // Refuses entry to mode 3, so the report can't be started.
    link->once({0x56, 0x03}, Reply::error(0x8C)); // -3825
    link->states({0x01});

    drv->query(bytes(Close), 5, -1);

    const auto commands = link->commands();
    // The refusal stays inside the recovery: no 5A is sent, yet the caller sees no error and Close
    // still gets its third send with both marks.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "5A"), 0);
    EXPECT_EQ(flagsOf(link->sent(), Close), (std::vector<int>{5, 5 | 0x80, 5 | 0x80 | 0x100}));
}

TEST_F(VerkDrvQuery, RecoveryOfTheRecoveryItselfIsBounded)
{
    // A register that answers everything, the continue-print command included, with 0x1A.
    link->on({}, Reply::error(ErrReportInterrupted));

    EXPECT_EQ(raisedBy([&] { drv->query(bytes(Close), 5, -1); }).code, -3894);
    EXPECT_LT(link->sent().size(), 50u);
}

TEST_F(VerkDrvQuery, LinkFailureAfterAnEarlierRegisterErrorIsNotRecovered)
{
    // The error byte of an answer that was not raised stays the link's last one.
    link->once({0x4A}, Reply::error(ErrReportInterrupted));
    // With flags 4 instead of 5 the error answer is returned and not raised, so it starts no
    // recovery but leaves 0x1A behind as the last error byte.
    drv->query(bytes(Close), 4, -1);
    link->once({0x4A}, Reply::failure(-20));

    // A recovery chosen by that stale byte would send 45 and EE here. The failure of the link has
    // to reach the caller as it is.
    EXPECT_EQ(raisedBy([&] { drv->query(bytes(Close), 5, -1); }).code, -20);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{CloseHex, CloseHex}));
}

// A word of register 0x37 and the code it must raise. The kind matters for an interrupted document
// and is zero otherwise.
struct WordCase {
    const char* name;
    int word;
    int code;
    std::uint8_t kind = 0;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in failures
// instead of the bytes of the struct.
void PrintTo(const WordCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkDrvFiscalStorageWord : public ScriptedDriver, public ::testing::WithParamInterface<WordCase> {};

TEST_P(VerkDrvFiscalStorageWord, RaisesTheCodeOfTheWordWithoutRepeating)
{
    const WordCase& c = GetParam();
    // Fails once only: a driver that wrongly repeated Close would succeed, and the missing
    // exception would show it.
    link->once({0x4A}, Reply::error(ErrFiscalStorage));
    link->on({0x91, 0x37}, fiscalStorageState(c.word, c.kind));

    const Raised r = raisedBy([&] { drv->query(bytes(Close), 5, -1); });

    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(r.text.empty());
    EXPECT_EQ(link->commands(), (std::vector<std::string>{CloseHex, "91 37 00 00"}));
    EXPECT_EQ(link->sent()[1].timeout, 45000);
}

// Several words share a code, and one without a meaning of its own, 0x0401, falls back to -199.
// Kind 3 of word 0x0301 raises -4031 at once, while kinds 1, 2, 5 and 6 are run again in the tests
// below. The names become part of the test names, so they must be unique and hold letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(
    VerkDrv, VerkDrvFiscalStorageWord,
    ::testing::Values(WordCase{"Registrations", 0x0101, -4020}, WordCase{"Registrations2", 0x0102, -4020},
                      WordCase{"TaxSystem", 0x0103, -4021}, WordCase{"TaxSystem2", 0x010A, -4021},
                      WordCase{"TaxRate", 0x0104, -4022}, WordCase{"PaymentKind", 0x0105, -3816},
                      WordCase{"ProductCode", 0x0106, -4023}, WordCase{"Excise", 0x0107, -4024},
                      WordCase{"Discount", 0x0108, -4026}, WordCase{"Discount2", 0x0109, -4026},
                      WordCase{"Unrecoverable", 0x0302, -3913}, WordCase{"DocumentReading", 0x0303, -4032},
                      WordCase{"Unknown", 0x0401, -199}, WordCase{"ClosingInterrupted", 0x0301, -4031, 3}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

TEST_F(VerkDrvQuery, UnreadableFiscalStorageStateIsUnknownError)
{
    link->once({0x4A}, Reply::error(ErrFiscalStorage));
    link->on({0x91, 0x37}, Reply::error(ErrNotSupported));

    const Raised r = raisedBy([&] { drv->query(bytes(Close), 5, -1); });
    // The failed read of 0x37 would give -12 by itself. The caller gets the general code for the
    // original failure instead.
    EXPECT_EQ(r.code, -199);
    EXPECT_TRUE(r.text.empty());
}

// The command matters here because the tag may be taken from its bytes. tagHigh and tagLow are
// bytes 6 and 7 of the answer, high byte first.
struct TagCase {
    const char* name;
    Bytes command;
    int word;
    std::uint8_t tagHigh, tagLow;
    const wchar_t* text;
};

void PrintTo(const TagCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkDrvTagProgramming : public ScriptedDriver, public ::testing::WithParamInterface<TagCase> {};

TEST_P(VerkDrvTagProgramming, NamesTheTagInTheText)
{
    const TagCase& c = GetParam();
    link->once({c.command[0]}, Reply::error(ErrFiscalStorage));
    link->on({0x91, 0x37}, fiscalStorageState(c.word, c.tagHigh, c.tagLow));

    const Raised r = raisedBy([&] { drv->query(bytes(c.command), 5, -1); });

    EXPECT_EQ(r.code, -4025);
    EXPECT_EQ(r.text, c.text);
}

// All these words give -4025, and the cases differ in where the tag comes from. A tag in the
// answer goes before the one in the command: 04 0C gives 1036 although the command carries 1008.
// With a zero tag in the answer, the command is consulted only if it is the first block of an E8
// write. Word 0x020B yields 1205 although the answer holds 1.
INSTANTIATE_TEST_SUITE_P(
    VerkDrv, VerkDrvTagProgramming,
    ::testing::Values(
        // The tag being written, 1008, little-endian in bytes 4 and 5 of the write command.
        TagCase{"WrittenTagOfE8",
                {0xE8, 0x00, 0x00, 0x00, 0xF0, 0x03, 0x05, 0x00},
                0x0201,
                0,
                0,
                L"Ошибка программирования реквизита (1008)"},
        // A later block of a write carries value bytes where the first block has the tag.
        TagCase{"LaterBlockOfE8",
                {0xE8, 0x00, 0x03, 0x01, 0xF0, 0x03, 0x05, 0x00},
                0x0201,
                0,
                0,
                L"Ошибка программирования реквизита (0)"},
        TagCase{"TagOfTheAnswer",
                {0xE8, 0x00, 0x00, 0x00, 0xF0, 0x03},
                0x020A,
                0x04,
                0x0C,
                L"Ошибка программирования реквизита (1036)"},
        TagCase{"ZeroTagOfAnotherCommand",
                {0x52, 0x00, 0x00, 0x00, 0xF0, 0x03},
                0x0205,
                0,
                0,
                L"Ошибка программирования реквизита (0)"},
        TagCase{"Tag1205", {0x52, 0x00}, 0x020B, 0x00, 0x01, L"Ошибка программирования реквизита (1205)"}),
    [](const ::testing::TestParamInfo<TagCase>& info) { return std::string(info.param.name); });

// One kind of interrupted document: the commands that run it again, the mode they need and the
// code raised when that doesn't help.
struct KindCase {
    const char* name;
    std::uint8_t kind;
    std::vector<std::string> rerun; // from entering the mode to the record check
    int mode;
    int giveUp;
};

void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkDrvInterruptedDocument : public ScriptedDriver, public ::testing::WithParamInterface<KindCase> {
protected:
    void SetUp() override
    {
        // Shorter passwords are filled with zeros on the left, so "30" goes as 00 00 00 30.
        usePassword(L"30");
        // Every read of the register reports the same interrupted document, including the check
        // after the document has been run again.
        link->on({0x91, 0x37}, fiscalStorageState(0x0301, GetParam().kind));
    }
};

TEST_P(VerkDrvInterruptedDocument, SecondFailureRunsTheDocumentAgainInItsMode)
{
    const KindCase& c = GetParam();
    // Two failures take the driver through both stages, and the third send is accepted.
    link->on({0x4A}, Reply::error(ErrFiscalStorage), 2);
    // Mode 1 found; the document's mode once it is entered.
    link->states({0x01, 0x01, 0x01, c.mode});

    drv->query(bytes(Close), 5, -1);

    // The first failure only continues the print and repeats Close. The second reads the register
    // again and asks for the mode to return to, and the kind's own commands follow from there.
    std::vector<std::string> expected = {CloseHex, "91 37 00 00", "45", "EE", "45", CloseHex, "91 37 00 00", "45"};
    expected.insert(expected.end(), c.rerun.begin(), c.rerun.end());
    // The document ran in another mode, so mode 1 is entered again before the last Close.
    for (const std::string& s : {std::string("45"), std::string("48"), std::string("56 01 00 00 00 30"), CloseHex})
        expected.push_back(s);
    EXPECT_EQ(link->commands(), expected);
    EXPECT_EQ(flagsOf(link->sent(), Close), (std::vector<int>{5, 5 | 0x80, 5 | 0x80 | 0x100}));
}

TEST_P(VerkDrvInterruptedDocument, ThirdFailureGivesUpWithTheDocumentsCode)
{
    const KindCase& c = GetParam();
    // Close now fails on every send, so the document is run again once and the third failure ends
    // the attempts.
    link->on({0x4A}, Reply::error(ErrFiscalStorage));
    link->states({0x01, 0x01, 0x01, c.mode});

    const Raised r = raisedBy([&] { drv->query(bytes(Close), 5, -1); });

    // The code names the kind of document and not the general storage error.
    EXPECT_EQ(r.code, c.giveUp);
    EXPECT_EQ(flagsOf(link->sent(), Close), (std::vector<int>{5, 5 | 0x80, 5 | 0x80 | 0x100}));
}

INSTANTIATE_TEST_SUITE_P(
    VerkDrv, VerkDrvInterruptedDocument,
    ::testing::Values(KindCase{"Activation", 1, {"48", "56 06 00 00 00 30", "A6", "45", "91 37 00 00"}, 6, -4027},
                      KindCase{"ArchiveClosing", 5, {"48", "56 06 00 00 00 30", "A7", "45", "91 37 00 00"}, 6, -4028},
                      KindCase{
                          "AccountingState", 6, {"48", "56 02 00 00 00 30", "67 09", "45", "91 37 00 00"}, 2, -4030}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(VerkDrvQuery, InterruptedShiftOpeningIsOpenedAgainInModeOneOnTheSecondFailure)
{
    usePassword(L"30");
    // A receipt line of three characters.
    link->on({0x91, 0x18}, Reply::with({0x55, 0x00, 0x03, 0x05, 0x76, 0x48, 0x05, 0x76, 0x00, 0x00, 0x00}));
    drv->updateChequeLineWidth(props);
    // Removes the width request from the record, so that the list compared below starts with
    // Close.
    link->clear();
    // The two single answers serve the reads after the first and second failure. The third read,
    // made once the shift has been opened, gets the lasting answer below.
    link->once({0x91, 0x37}, fiscalStorageState(0x0301, 2));
    link->once({0x91, 0x37}, fiscalStorageState(0x0301, 2));
    // Then the record of the shift opening: 0x9A, accepted.
    link->on({0x91, 0x37}, Reply::with({0x55, 0x00, 0x00, 0x9A, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00}));
    link->on({0x4A}, Reply::error(ErrFiscalStorage), 2);
    // Mode 3 through the continued print and when the shift is due; the opening prints (0x71) and ends in mode 1.
    link->states({0x03, 0x03, 0x03, 0x71, 0x01});

    drv->query(bytes(Close), 5, -1);

    // The shift opens in mode 1 while the register was found in mode 3. The recovery therefore
    // enters mode 1, sends 9A, asks for the state until 0x71 is gone, checks the record and enters
    // mode 3 again for Close.
    EXPECT_EQ(link->commands(),
              (std::vector<std::string>{CloseHex, "91 37 00 00", "45", "EE", "45", CloseHex, "91 37 00 00", "45", "48",
                                        "56 01 00 00 00 30", "9A 00 00 00 00", "45", "45", "91 37 00 00", "45", "48",
                                        "56 03 00 00 00 30", CloseHex}));
    EXPECT_EQ(flagsOf(link->sent(), Close), (std::vector<int>{5, 5 | 0x80, 5 | 0x80 | 0x100}));
}

TEST_F(VerkDrvQuery, InterruptedShiftOpeningThatStaysGivesUp)
{
    // The storage keeps reporting the interrupted opening even after it has been run again.
    link->on({0x91, 0x37}, fiscalStorageState(0x0301, 2));
    link->on({0x4A}, Reply::error(ErrFiscalStorage));
    link->states({0x01});

    EXPECT_EQ(raisedBy([&] { drv->query(bytes(Close), 5, -1); }).code, -4029);
    EXPECT_EQ(flagsOf(link->sent(), Close), (std::vector<int>{5, 5 | 0x80, 5 | 0x80 | 0x100}));
}

TEST_F(VerkDrvQuery, InterruptedDocumentOfUnknownKindNeedsItsPrintContinued)
{
    link->on({0x91, 0x37}, fiscalStorageState(0x0301, 4));
    link->once({0x4A}, Reply::error(ErrFiscalStorage));
    // Continuing the print is the one remedy for this kind. When the register refuses it, Close
    // isn't repeated and -3883 is raised in place of the refusal's -12.
    link->on({0xEE}, Reply::error(ErrNotSupported));
    link->states({0x01});

    EXPECT_EQ(raisedBy([&] { drv->query(bytes(Close), 5, -1); }).code, -3883);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{CloseHex, "91 37 00 00", "45", "EE"}));
}

TEST_F(VerkDrvQuery, InterruptedDocumentOfUnknownKindIsNotRunAgain)
{
    link->on({0x91, 0x37}, fiscalStorageState(0x0301, 4));
    // Here the print continues, which earns Close one repeat. There is no command to run an
    // unknown document again, so the second failure is final and the 0x100 mark never appears.
    link->on({0x4A}, Reply::error(ErrFiscalStorage), 2);
    link->states({0x01});

    EXPECT_EQ(raisedBy([&] { drv->query(bytes(Close), 5, -1); }).code, -3883);
    EXPECT_EQ(flagsOf(link->sent(), Close), (std::vector<int>{5, 5 | 0x80}));
}

TEST_F(VerkDrvQuery, FiscalStorageErrorReadsTheDiagnosticsAndPassesOn)
{
    link->once({0x4A}, Reply::error(0xD3));
    // A refused 0x40 doesn't stop the diagnostics, and the log in 0x32 is read all the same.
    link->on({0x91, 0x40}, Reply::error(ErrNotSupported));
    // Byte 3 of the first part is the number of parts. It goes back as the last byte of the later
    // requests, 91 32 01 03 and 91 32 02 03.
    link->on({0x91, 0x32, 0x00}, Reply::with({0x55, 0x00, 0x00, 0x03, 0xAA, 0xBB}));
    link->on({0x91, 0x32, 0x01}, Reply::with({0x55, 0x00, 0x00, 0x03, 0xCC}));
    link->on({0x91, 0x32, 0x02}, Reply::failure(-20));

    const Raised r = raisedBy([&] { drv->query(bytes(Close), 5, -1); });

    // The code is that of 0xD3, not the -20 of the failed log part: errors while reading
    // diagnostics must not hide the original one.
    EXPECT_EQ(r.code, -3911);
    EXPECT_EQ(link->commands(),
              (std::vector<std::string>{CloseHex, "91 40 00 00", "91 32 00 00", "91 32 01 03", "91 32 02 03"}));
}

TEST_F(VerkDrvQuery, FiscalStorageErrorWithUnreadableLogPassesOnAtOnce)
{
    link->once({0x4A}, Reply::error(0xF1));
    // The very first part fails, so the number of parts stays unknown and no other part is asked
    // for.
    link->on({0x91, 0x32}, Reply::failure(-20));

    const Raised r = raisedBy([&] { drv->query(bytes(Close), 5, -1); });

    EXPECT_EQ(r.code, drv->protocol()->errorVerkToSorn(0xF1));
    EXPECT_EQ(link->commands(), (std::vector<std::string>{CloseHex, "91 40 00 00", "91 32 00 00"}));
}

// The log parts only go to our log: however many the register claims, reading them takes no longer in all than one
// register read may (45000 ms).
TEST_F(VerkDrvQuery, DiagnosticsAfterAFiscalStorageErrorTakeNoLongerThanOneRegisterRead)
{
    link->once({0x4A}, Reply::error(0xD3));
    // Claims 254 parts. At 45 seconds for each of the other 253, reading on would take 11385
    // seconds.
    link->on({0x91, 0x32, 0x00}, Reply::with({0x55, 0x00, 0x00, 0xFE, 0xAA}));
    // Every further part runs into the whole time-out of a register read and fails.
    link->on({0x91, 0x32}, [this](const ScriptedProtocol::Sent&) {
        // Moves the clock as a real time-out would, which uses up the whole allowance on part 1.
        clock.advance(45000);
        return Reply::failure(-20);
    });

    const Raised r = raisedBy([&] { drv->query(bytes(Close), 5, -1); });

    EXPECT_EQ(r.code, -3911);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{CloseHex, "91 40 00 00", "91 32 00 00", "91 32 01 FE"}));
}

TEST_F(VerkDrvQuery, OtherRegisterErrorsPassOnUnchanged)
{
    // This error has no recovery: no state is asked for, no register is read and Close isn't
    // repeated.
    link->once({0x4A}, Reply::error(0x8C));
    EXPECT_EQ(raisedBy([&] { drv->query(bytes(Close), 5, -1); }).code, -3825);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{CloseHex}));
}

struct RegisterCase {
    int reg;
    int timeout;
};

class VerkDrvGetReg : public ScriptedDriver, public ::testing::WithParamInterface<RegisterCase> {};

// The two arguments after the register number become the last two bytes of the command, and the
// answer comes back whole, with its 55 00 in front.
TEST_P(VerkDrvGetReg, WaitsLongerForRegistersOutsideTheShortList)
{
    link->on({0x91}, Reply::with({0x55, 0x00, 0x12, 0x34}));
    const CmdBuf answer = drv->getReg(GetParam().reg, 2, 3);
    EXPECT_EQ(bytesIn(answer), (Bytes{0x55, 0x00, 0x12, 0x34}));
    const auto sent = link->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, (Bytes{0x91, static_cast<std::uint8_t>(GetParam().reg), 0x02, 0x03}));
    EXPECT_EQ(sent[0].flags, 5);
    EXPECT_EQ(sent[0].timeout, GetParam().timeout);
}

// 0x36, 0x1A and 0x30 get 5 seconds and the others 45. Register 0x37, which the recovery reads
// after a storage error, is among the slow ones.
INSTANTIATE_TEST_SUITE_P(VerkDrv, VerkDrvGetReg,
                         ::testing::Values(RegisterCase{0x37, 45000}, RegisterCase{0x36, 5000},
                                           RegisterCase{0x1A, 5000}, RegisterCase{0x30, 5000},
                                           RegisterCase{0x12, 45000}, RegisterCase{0x2E, 45000}));

} // namespace
