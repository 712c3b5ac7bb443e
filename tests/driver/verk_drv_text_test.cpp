// Text printing, the register's own prints and the shift opening, on a scripted link.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/driver/scripted_driver_fixture.h"

using namespace SornTest;
using Reply = ScriptedProtocol::Reply;
using Bytes = ScriptedProtocol::Bytes;
using Strings = std::vector<std::string>;

namespace {

// This byte, in an error reply or in the last-command record, comes out of the driver as the code
// noted beside it.
const std::uint8_t ErrNoPaper = 0x67;      // -3807
const std::uint8_t ErrBadRegister = 0x6C;  // -3901
const std::uint8_t ErrNotSupported = 0x7A; // -12
const std::uint8_t ErrFiscalStorage = 0xEE;

// Register 24 with the receipt line width (BCD); the journal and slip widths follow.
Reply lineWidths(std::uint8_t receiptChars)
{
    // The width sits at offset 2 and is decimal digits, so 0x10 means ten characters, not sixteen.
    return Reply::with({0x55, 0x00, receiptChars, 0x05, 0x76, 0x48, 0x05, 0x76, 0x00, 0x00, 0x00});
}

// Register 0x37 after a command: its code, 0x55 and its error byte.
Reply lastCommand(std::uint8_t code, std::uint8_t error)
{
    // The command code is at offset 3 and its error at offset 5. The code matters because a record
    // left by another command has to be told apart from the one just sent.
    return Reply::with({0x55, 0x00, 0x00, code, 0x55, error, 0x00, 0x00, 0x00, 0x00});
}

// Scripts the link, calls the driver, then compares the bytes that went out. A scripted reply
// answers a command that begins with the given bytes: {0x91, 0x18} answers "91 18 00 00".
class VerkDrvText : public ScriptedDriver {
protected:
    void width(std::uint8_t receiptChars) { link->on({0x91, 0x18}, lineWidths(receiptChars)); }

    // The line width read once, so the commands that follow are the ones under test.
    void knownWidth(std::uint8_t receiptChars)
    {
        // The reply has to be scripted before the driver asks for it, and the log is cleared last
        // so that the query does not shift the indexes used by the test.
        width(receiptChars);
        drv->updateChequeLineWidth(props);
        link->clear();
    }

    // Uses at(), so a command that was not sent ends the test with an exception instead of a read
    // past the end.
    int flagsOf(std::size_t i) const { return link->sent().at(i).flags; }
};

TEST_F(VerkDrvText, PlainLineReadsTheWidthOnceAndIsCutToIt)
{
    // Five characters leave "hello" of "hello world". The Russian text goes out in code page 866,
    // and an empty line becomes a single space (0x20).
    width(0x05);

    drv->printText(L"hello world", props);
    drv->printText(L"Итог", props);
    drv->printText(L"", props);

    EXPECT_EQ(link->commands(), (Strings{"91 18 00 00", "4C 68 65 6C 6C 6F", "4C 88 E2 AE A3", "4C 20"}));
    // Index 0 is the width query, so the prints are 1 to 3.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(flagsOf(i), 1);
        EXPECT_LT(link->sent()[i].timeout, 1);
    }
}

TEST_F(VerkDrvText, HeaderAndFooterAreSingleBytesWithAnAnswer)
{
    // No width query comes first, since there is no text to cut.
    drv->printHeader(props);
    drv->printFooter(props);
    EXPECT_EQ(link->commands(), (Strings{"6C", "73"}));
    EXPECT_EQ(flagsOf(0), 5);
    EXPECT_EQ(flagsOf(1), 5);
}

TEST_F(VerkDrvText, RegisterErrorOfAPrintIsRaised)
{
    // With the width known, the print is the only command sent, so the code can come only from the
    // reply to 0x4C.
    knownWidth(0x10);
    link->on({0x4C}, Reply::error(ErrNoPaper));
    EXPECT_EQ(raisedBy([&] { drv->printText(L"x", props); }).code, -3807);
}

// One formatted line: the properties set by number, the text, and the whole command expected, in
// hex.
struct FormatCase {
    const char* name;
    std::vector<std::pair<unsigned long, const wchar_t*>> properties;
    const wchar_t* text;
    std::string command;
};

// Found by GoogleTest through the type's namespace, so a failure shows the case name instead of
// raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkDrvFormattedText : public VerkDrvText, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(VerkDrvFormattedText, PacksTheAttributesIntoTheTwelveHeaderBytes)
{
    const FormatCase& c = GetParam();
    // Properties a case does not list stay unset, which is how the defaults are tested.
    for (const auto& property : c.properties)
        props(property.first) = property.second;

    EXPECT_EQ(drv->printFormattedText(c.text, props), 0);

    // An exact match of the list also proves that no width query is sent for a formatted line.
    EXPECT_EQ(link->commands(), (Strings{c.command}));
    EXPECT_EQ(flagsOf(0), 1);
}

// Byte 2 is property 58 plus one: unset gives 01, 1 gives 02, 2 gives 03. Paired settings share a
// byte, receipt in the low half and journal in the high: fonts 2 and 5 give 52, spacing 3 and 4
// give 43, brightness 5 and 6 give 65. In the height byte a journal height of 1 gives 10, while 2
// gives the 3 of 31. Byte 9 collects the attributes as bits, all three making 07. Double width
// puts 09 before each character, so an empty line has nothing to widen and sends the header alone.
INSTANTIATE_TEST_SUITE_P(
    VerkDrv, VerkDrvFormattedText,
    ::testing::Values(
        FormatCase{"Defaults", {}, L"Итог", "87 00 01 00 00 00 00 01 01 00 00 00 88 E2 AE A3"},
        FormatCase{"Fonts", {{97, L"2"}, {101, L"5"}}, L"a", "87 00 01 52 00 00 00 01 01 00 00 00 61"},
        FormatCase{"DoubleWidth", {{96, L"1"}}, L"ab", "87 00 01 00 00 00 00 01 01 00 00 00 09 61 09 62"},
        FormatCase{"EmptyIsASpace", {}, L"", "87 00 01 00 00 00 00 01 01 00 00 00 20"},
        FormatCase{"EmptyDoubleWidthIsNothing", {{96, L"1"}}, L"", "87 00 01 00 00 00 00 01 01 00 00 00"},
        // Test mode, both tapes, receipt height double and journal single, spacing 3 and 4, brightness 5 and 6,
        // bold, underlined and inverse.
        FormatCase{"EveryField",
                   {{64, L"1"},
                    {58, L"2"},
                    {98, L"1"},
                    {102, L"2"},
                    {100, L"3"},
                    {104, L"4"},
                    {99, L"5"},
                    {103, L"6"},
                    {91, L"1"},
                    {94, L"1"},
                    {93, L"1"}},
                   L"x",
                   "87 01 03 00 31 43 65 01 01 07 00 00 78"},
        FormatCase{
            "JournalOnlyWithItsHeight", {{58, L"1"}, {102, L"1"}}, L"x", "87 00 02 00 10 00 00 01 01 00 00 00 78"},
        // No cut to the line width: the caller has cut the line already.
        FormatCase{"LongLine", {}, L"0123456789", "87 00 01 00 00 00 00 01 01 00 00 00 30 31 32 33 34 35 36 37 38 39"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<std::pair<unsigned long, const wchar_t*>> properties;
    // The number raised with the error, which tells the caller which property was wrong.
    int param;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkDrvFormattedTextRefusal : public VerkDrvText, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VerkDrvFormattedTextRefusal, RefusesTheValueWithItsPropertyAndSendsNothing)
{
    const RefusalCase& c = GetParam();
    for (const auto& property : c.properties)
        props(property.first) = property.second;

    // The text is valid, so only the properties can cause the refusal.
    const Raised r = raisedBy([&] { drv->printFormattedText(L"x", props); });

    EXPECT_EQ(r.code, -6);
    EXPECT_EQ(r.param, c.param);
    // The check comes before the link is used, so a bad value leaves no half-done print.
    EXPECT_TRUE(link->sent().empty());
}

// Spacing and brightness have half a byte each, so 16 is the first value that does not fit. The
// case with two bad values sets the brightness first and still expects -65: the order of the
// checks is the driver's, not that of the settings.
INSTANTIATE_TEST_SUITE_P(
    VerkDrv, VerkDrvFormattedTextRefusal,
    ::testing::Values(
        RefusalCase{"PrintPurpose", {{58, L"3"}}, -65}, RefusalCase{"PrintPurposeNegative", {{58, L"-1"}}, -65},
        RefusalCase{"ReceiptFontHeight", {{98, L"3"}}, -77}, RefusalCase{"JournalFontHeight", {{102, L"-1"}}, -89},
        RefusalCase{"JournalLinespacing", {{104, L"16"}}, -90}, RefusalCase{"ReceiptLinespacing", {{100, L"16"}}, -79},
        RefusalCase{"JournalBrightness", {{103, L"16"}}, -86}, RefusalCase{"ReceiptBrightness", {{99, L"-1"}}, -76},
        RefusalCase{"PurposeBeforeBrightness", {{103, L"16"}, {58, L"3"}}, -65},
        // Font 8 would carry into the journal's half of the font byte.
        RefusalCase{"ReceiptFont", {{97, L"8"}}, -75}, RefusalCase{"JournalFont", {{101, L"16"}}, -88}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(VerkDrvText, FieldCarriesOnlyTheAttributesAndPurposeThree)
{
    // Unlike a formatted line, a field is cut to the line width, so the driver asks for the width
    // first.
    width(0x10);
    props(91) = L"1";
    props(58) = L"2";

    drv->addTextField(L"Итог", props);

    EXPECT_EQ(link->commands(), (Strings{"91 18 00 00", "87 00 03 00 00 00 00 00 00 01 00 00 88 E2 AE A3"}));
    EXPECT_EQ(flagsOf(1), 1);
}

TEST_F(VerkDrvText, FieldIsCutToTheLineWidthAndEmptyFieldSendsTheHeaderAlone)
{
    // Three characters leave "abc". Property 58 is not set here, yet byte 2 is still 03.
    // Attributes 94 and 93 together give 06.
    knownWidth(0x03);
    props(64) = L"1";
    props(94) = L"1";
    props(93) = L"1";

    drv->addTextField(L"abcdef", props);
    // An empty field is not turned into a space, as an empty formatted line is.
    drv->addTextField(L"", props);

    EXPECT_EQ(link->commands(),
              (Strings{"87 01 03 00 00 00 00 00 00 06 00 00 61 62 63", "87 01 03 00 00 00 00 00 00 06 00 00"}));
}

TEST_F(VerkDrvText, DemoPrintWaitsWhileItPrints)
{
    props(58) = L"1";
    // Each poll with 0x45 takes the next state. 0x27 keeps the wait going and 0x00 ends it, hence
    // three polls.
    link->states({0x27, 0x27, 0x00});

    EXPECT_EQ(drv->demoPrint(props), 0);

    EXPECT_EQ(link->commands(), (Strings{"82 02 00 00", "45", "45", "45"}));
    EXPECT_EQ(flagsOf(0), 5);
    EXPECT_EQ(link->journal()[1], "query 45 t=-1 f=5");
}

TEST_F(VerkDrvText, DemoPrintFailures)
{
    // A purpose of 3 is refused before 0x82 is sent.
    props(58) = L"3";
    const Raised purpose = raisedBy([&] { drv->demoPrint(props); });
    EXPECT_EQ(purpose.code, -6);
    EXPECT_EQ(purpose.param, -65);
    EXPECT_TRUE(link->sent().empty());

    // Still printing when the wait runs out.
    props(58) = L"0";
    // The last scripted state repeats, so the register stays in 0x27 until the time is up.
    link->states({0x27});
    EXPECT_EQ(raisedBy([&] { drv->demoPrint(props); }).code, -3883);
}

TEST_F(VerkDrvText, SilentRegisterNeverEndsTheDemoPrintWell)
{
    // The failure of the polls, -20, is not passed on; the caller gets the code of a wait that
    // ended badly.
    link->on({0x45}, Reply::failure(-20));
    EXPECT_EQ(raisedBy([&] { drv->demoPrint(props); }).code, -3883);
    EXPECT_EQ(link->commands().front(), "82 01 00 00");
}

TEST_F(VerkDrvText, ReceiptCopyWaitsUntilTheRegisterIsBackInTheStateItHadBefore)
{
    // The first state is read before 0x95 is sent and is the one to come back to. The copy is
    // finished when 0x01 shows up again after the two 0x22.
    link->states({0x01, 0x22, 0x22, 0x01});

    EXPECT_EQ(drv->printLastChequeCopy(props), 0);

    EXPECT_EQ(link->commands(), (Strings{"45", "95", "45", "45", "45"}));
    const auto sent = link->sent();
    EXPECT_EQ(sent[1].flags, 5);
    EXPECT_EQ(sent[1].timeout, 60000);
    // Entries 0 and 1 are the first poll and the copy command, so entry 2 is the first poll of the
    // wait.
    EXPECT_EQ(link->journal()[2], "query 45 t=-1 f=5");
}

TEST_F(VerkDrvText, ReceiptCopyEndingInAnotherStateIsReportBroken)
{
    // 0x00 ends the wait too, but it is not the 0x01 seen before the copy.
    link->states({0x01, 0x22, 0x00});
    EXPECT_EQ(raisedBy([&] { drv->printLastChequeCopy(props); }).code, -3883);
}

TEST_F(VerkDrvText, ShiftOpeningSendsTheCaptionPaddedToTheLineAndChecksTheRecord)
{
    // The seven characters of the caption are filled up with three zero bytes to the width of ten.
    width(0x10);
    // 0x71 means keep waiting. The final 0x01 repeats, so the second opening finds its wait over
    // at once.
    link->states({0x71, 0x71, 0x01});
    link->on({0x91, 0x37}, lastCommand(0x9A, 0x00));

    EXPECT_EQ(drv->openSession(0, L"Касса 1", props), 0);
    drv->openSession(1, L"Касса 1", props);

    const Strings commands = link->commands();
    // The first opening takes six commands: width, opening, three polls and the record. The second
    // one therefore starts at index 6.
    const Strings first(commands.begin(), commands.begin() + 6);
    EXPECT_EQ(first, (Strings{"91 18 00 00", "9A 00 8A A0 E1 E1 A0 20 31 00 00 00", "45", "45", "45", "91 37 00 00"}));
    EXPECT_EQ(commands[6], "9A 01 8A A0 E1 E1 A0 20 31 00 00 00") << "the width is read once";
    const auto sent = link->sent();
    EXPECT_EQ(sent[1].flags, 5);
    EXPECT_EQ(sent[1].timeout, 20000);
    EXPECT_EQ(link->journal()[2], "query 45 t=-1 f=5");
}

TEST_F(VerkDrvText, ShiftCaptionIsCutToTheLineAndNoWidthSendsTheFlagsAlone)
{
    link->states({0x01});
    knownWidth(0x03);
    // Here the caption comes first and the flag second, the reverse of openSession.
    drv->doOpenShift(L"Касса", 0);
    EXPECT_EQ(link->commands().front(), "9A 00 8A A0 E1");

    // The fixture's driver already remembers a width of 3, so a width of zero needs a driver that
    // has not asked yet.
    auto* bare = new ScriptedProtocol();
    Lum::Sorn::Verk::VerkDrv fresh(0, 0, nullptr, bare);
    bare->open();
    bare->on({0x91, 0x18}, lineWidths(0x00));
    bare->states({0x01});
    fresh.openSession(0, L"Касса", props);
    // Index 0 is the width query. With no room on the line, neither caption nor padding follows
    // the flag.
    EXPECT_EQ(bare->commands()[1], "9A 00");
}

struct OutcomeCase {
    const char* name;
    std::vector<int> states; // the state polls after 0x9A
    Reply record;            // register 0x37
    int code;                // 0: success
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkDrvShiftOutcome : public VerkDrvText, public ::testing::WithParamInterface<OutcomeCase> {};

// The record is read even after a failed wait, and a refusal in it wins: state 0x00 alone gives
// -3883, but with error 0x9C in the record the result is -3837. An error recorded for another
// command, here 0x4A, is ignored. Replies 0x7A and 0x6C to the record query mean there is no
// record, and the wait alone decides. An unreadable record raises its own -20 only if the wait
// went well.
TEST_P(VerkDrvShiftOutcome, RefusalInTheRecordThenTheWaitDecide)
{
    const OutcomeCase& c = GetParam();
    link->states(c.states);
    link->on({0x91, 0x37}, c.record);

    // The code is 0 when nothing was raised, so success and failure share one comparison.
    EXPECT_EQ(raisedBy([&] { drv->doOpenShift(L"", 0); }).code, c.code);
}

// A wait that ends in mode 0 fails with -3883; one with no paper outside a submode with -3807.
INSTANTIATE_TEST_SUITE_P(
    VerkDrv, VerkDrvShiftOutcome,
    ::testing::Values(OutcomeCase{"Opened", {0x71, 0x01}, lastCommand(0x9A, 0x00), 0},
                      OutcomeCase{"RefusedInTheRecord", {0x71, 0x01}, lastCommand(0x9A, ErrNoPaper), -3807},
                      OutcomeCase{"RefusalGoesBeforeTheWait", {0x00}, lastCommand(0x9A, 0x9C), -3837},
                      OutcomeCase{"WaitFailedRecordClean", {0x00}, lastCommand(0x9A, 0x00), -3883},
                      OutcomeCase{"RecordOfAnotherCommand", {0x01}, lastCommand(0x4A, ErrNoPaper), 0},
                      OutcomeCase{"NoRecordRegister", {0x01}, Reply::error(ErrNotSupported), 0},
                      OutcomeCase{"BadRegisterNumber", {0x01}, Reply::error(ErrBadRegister), 0},
                      OutcomeCase{"NoRecordButTheWaitFailed", {0x00}, Reply::error(ErrNotSupported), -3883},
                      OutcomeCase{"UnreadableRecord", {0x01}, Reply::failure(-20), -20},
                      OutcomeCase{"UnreadableRecordAfterAFailedWait", {0x0100}, Reply::failure(-20), -3807}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

} // namespace
