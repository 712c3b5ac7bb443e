// Reading the register's numbered registers with 0x91 into the properties.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/driver/scripted_driver_fixture.h"

using namespace SornTest;
using Reply = ScriptedProtocol::Reply;
using Bytes = ScriptedProtocol::Bytes;
using Lum::Sorn::Verk::VerkDrv;

namespace {

// Reads a property as text through the conversion of Value to a wide string, so that numbers,
// dates and strings can be compared alike. Money comes out with six decimals, as in 5.000000.
std::wstring text(Properties& p, unsigned long id)
{
    const Value& value = p(id);
    return value;
}

// One property that the answer must have set. The value is given in its text form, so five
// hundredths is written as 0.050000.
struct Expected {
    unsigned long id;
    const wchar_t* value;
};

struct DecodeCase {
    const char* name;
    int number;
    Bytes answer;
    // Holds just the properties worth checking for the case; others that the register may set are
    // not looked at.
    std::vector<Expected> expected;
};

// GoogleTest uses this operator when it prints a parameter, so a failure shows the name of the
// case instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c)
{
    return os << c.name;
}

// Runs a driver of model 0 over a scripted link: the test scripts one answer, calls getRegister,
// then compares both the request sent and the properties written. The order of the members
// matters, since drv is built from link and must be gone before clock is.
class VerkDrvRegisterDecode : public ::testing::TestWithParam<DecodeCase> {
protected:
    VerkDrvRegisterDecode() : link(new ScriptedProtocol()), drv(0, 0, nullptr, link) { link->open(); }

    FakeClock clock;
    ScriptedProtocol* link;
    VerkDrv drv;
    Properties props;
};

TEST_P(VerkDrvRegisterDecode, AnswerFieldsBecomeProperties)
{
    const DecodeCase& c = GetParam();
    // The script matches on the start of a command, so this one entry answers 0x91 whatever
    // register number follows it.
    link->on({0x91}, Reply::with(c.answer));
    // Property 26 sets how many of the digits are decimals. With 2, the digits 00 01 23 45 67
    // become 12345.67.
    props(26) = 2;

    ASSERT_EQ(drv.getRegister(props, c.number, 0, 0), 0);

    // This has to stop the test when it fails, because the next check indexes the first request.
    ASSERT_EQ(link->sent().size(), 1u);
    // The register number goes out in binary, so 17 is sent as 0x11. The two arguments take a byte
    // each even when they are zero.
    EXPECT_EQ(link->sent()[0].command, (Bytes{0x91, static_cast<std::uint8_t>(c.number), 0x00, 0x00}));
    for (const Expected& e : c.expected)
        EXPECT_EQ(text(props, e.id), e.value) << "property " << e.id;
}

// Data starts at the third byte of an answer. Number formats differ by register: 6 reads 12 34 as
// the decimal digits 1234, while 33 reads 01 02 03 84 as a binary number with the low byte first,
// 0x84030201 or 2214789633. In register 11 a leading 01 makes the sum negative. Two-digit years
// get a century: 99 gives 1999 and 25 gives 2025. A missing tail can be legal: register 1 without
// data is zero, register 38 without its last byte gives 0 for property 211, and register 58 gives
// 0 for a document number that is not there in full.
INSTANTIATE_TEST_SUITE_P(
    Registers, VerkDrvRegisterDecode,
    ::testing::Values(
        DecodeCase{"MoneyToTheEnd", 1, {0x55, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67}, {{1, L"12345.670000"}}},
        DecodeCase{"MoneyWithoutDataIsZero", 1, {0x55, 0x00}, {{1, L"0.000000"}}},
        DecodeCase{"CountOfTwoBytes", 6, {0x55, 0x00, 0x12, 0x34}, {{53, L"1234"}}},
        DecodeCase{"NegativeSum", 11, {0x55, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45}, {{1, L"-123.450000"}}},
        DecodeCase{"PositiveSum", 11, {0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45}, {{1, L"123.450000"}}},
        DecodeCase{"DateAndTime",
                   17,
                   {0x55, 0x00, 0x31, 0x12, 0x99, 0x23, 0x59, 0x58},
                   {{50, L"31"}, {51, L"12"}, {52, L"1999"}, {49, L"23"}, {48, L"59"}, {47, L"58"}}},
        DecodeCase{"ShiftOpenedAt",
                   18,
                   {0x55, 0x00, 0x05, 0x01, 0x02, 0x25, 0x08, 0x00, 0x00},
                   {{54, L"1"}, {52, L"2025"}, {49, L"8"}}},
        DecodeCase{"ReceiptState",
                   19,
                   {0x55, 0x00, 0x21, 0x02, 0x00, 0x15, 0x00, 0x01, 0x23, 0x45},
                   {{27, L"1"}, {55, L"2"}, {18, L"2"}, {17, L"15"}, {12, L"12345"}}},
        DecodeCase{
            "CashTotals",
            20,
            {0x55, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05},
            {{1, L"10.000000"}, {6, L"20.000000"}, {7, L"0.050000"}}},
        DecodeCase{"SerialNumberAsHex", 22, {0x55, 0x00, 0x00, 0xAB, 0x0C}, {{45, L"00AB0C"}}},
        DecodeCase{"ModelAndVersionCharacters", 23, {0x55, 0x00, 57, 0x33, 0x35}, {{0, L"57"}, {56, L"3"}, {57, L"5"}}},
        DecodeCase{"TaxpayerAndMachine",
                   27,
                   {0x55, 0x00, 0x77, 0x01, 0x23, 0x45, 0x67, 0x89, 0x00, 0x00, 0x12, 0x34, 0x56, 0x00, 0x42, 0x01,
                    0x02, 0x03},
                   {{42, L"770123456789"}, {46, L"0000123456"}, {31, L"42"}, {50, L"1"}, {52, L"2003"}}},
        DecodeCase{"LittleEndianCount", 33, {0x55, 0x00, 0x01, 0x02, 0x03, 0x84}, {{53, L"2214789633"}}},
        DecodeCase{"VersionNibbles", 36, {0x55, 0x00, 0x52}, {{56, L"5"}, {57, L"2"}}},
        DecodeCase{"PowerWithBattery",
                   38,
                   {0x55, 0x00, 0x01, 0x12, 0x34, 0x00, 0x85},
                   {{123, L"1"}, {124, L"12.340000"}, {211, L"85"}}},
        DecodeCase{"PowerWithoutBattery", 38, {0x55, 0x00, 0x01, 0x12, 0x34, 0x00}, {{211, L"0"}}},
        DecodeCase{"ExchangeErrors", 43, {0x55, 0x00, 0x01, 0x12, 0x99}, {{178, L"1"}, {179, L"12"}, {180, L"99"}}},
        DecodeCase{"TimeWithoutSeconds",
                   45,
                   {0x55, 0x00, 0x01, 0x02, 0x03, 0x10, 0x20},
                   {{49, L"10"}, {48, L"20"}, {47, L"0"}}},
        DecodeCase{"SameForFiftySeven", 57, {0x55, 0x00, 0x01, 0x02, 0x03, 0x10, 0x20}, {{47, L"0"}, {52, L"2003"}}},
        DecodeCase{"FiscalStorageNumberInLatin1",
                   47,
                   {0x55, 0x00, '9', '2', '8', '1', '0', '0', '0', '1', '0', '0', '0', '0', '1', '2', '3', 0xE9, 0x03},
                   {{45, L"928100010000123é"}, {171, L"3"}}},
        DecodeCase{"LastCommandRecord",
                   55,
                   {0x55, 0x00, 0x01, 0x02, 0x00, 0x8C, 0xDE, 0xAD, 0x00, 0x01},
                   {{192, L"258"}, {193, L"140"}, {194, L"DEAD0001"}}},
        DecodeCase{"DocumentCountShort",
                   58,
                   {0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x05},
                   {{53, L"7"}, {12, L"5"}}},
        DecodeCase{"DocumentCountWithoutDocument",
                   58,
                   {0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00},
                   {{53, L"7"}, {12, L"0"}}},
        DecodeCase{"TaxFlags", 59, {0x55, 0x00, 0x05}, {{203, L"1"}, {206, L"1"}, {207, L"1"}}},
        DecodeCase{"TaxFlagsCleared", 59, {0x55, 0x00, 0x02}, {{203, L"0"}, {206, L"0"}, {207, L"0"}}},
        DecodeCase{"Range",
                   70,
                   {0x55, 0x00, 0x01, 0x02, 0x20, 0x03, 0x04, 0x05, 0x06, 0x07, 0x21, 0x08, 0x09, 0x10},
                   {{50, L"1"},
                    {51, L"2"},
                    {52, L"2020"},
                    {49, L"3"},
                    {48, L"4"},
                    {47, L"5"},
                    {81, L"6"},
                    {80, L"7"},
                    {79, L"2021"},
                    {216, L"8"},
                    {215, L"9"},
                    {214, L"10"}}}));

// GoogleTest makes a new fixture for each test, so the properties start out unset and no script is
// carried over from another test.
class VerkDrvRegisters : public ScriptedDriver {};

// Builds a successful answer with nothing but zeros as data. The size must be at least 1, because
// the first byte is overwritten with 0x55.
Bytes zeros(int size)
{
    Bytes answer(static_cast<std::size_t>(size), 0x00);
    answer[0] = 0x55;
    return answer;
}

// Kind 10 leaves as 0x10, the decimal digits put into one byte, but just for registers 40 (0x28)
// and 65 (0x41). Register 41 gets the plain binary 0x0A, and kind 11 stays 0x0B even for register
// 40.
TEST_F(VerkDrvRegisters, ReceiptKindTenIsSentAsSixteenToRegistersFortyAndSixtyFive)
{
    // 24 bytes are enough for the registers read here, so none of the reads fails for want of
    // data.
    link->on({0x91}, Reply::with(zeros(24)));
    drv->getRegister(props, 40, 10, 0);
    drv->getRegister(props, 65, 10, 3);
    drv->getRegister(props, 41, 10, 0);
    drv->getRegister(props, 40, 11, 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"91 28 10 00", "91 41 10 03", "91 29 0A 00", "91 28 0B 00"}));
}

// Registers 26 and 44 are read with a time-out of 5000 and registers 40 and 1 with 45000. The
// flags do not depend on the register.
TEST_F(VerkDrvRegisters, ReadsWaitByRegister)
{
    link->on({0x91}, Reply::with(zeros(24)));
    drv->getRegister(props, 26, 0, 0);
    drv->getRegister(props, 44, 0, 0);
    drv->getRegister(props, 40, 0, 0);
    drv->getRegister(props, 1, 0, 0);
    const auto sent = link->sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].timeout, 5000);
    EXPECT_EQ(sent[1].timeout, 5000);
    EXPECT_EQ(sent[2].timeout, 45000);
    EXPECT_EQ(sent[3].timeout, 45000);
    for (const auto& s : sent)
        EXPECT_EQ(s.flags, 5);
}

// For these numbers the driver sends the request first and raises -12 with an empty text
// afterwards, although the scripted answer itself is a success.
TEST_F(VerkDrvRegisters, RegisterWithoutARowIsReadThenRefused)
{
    link->on({0x91}, Reply::with({0x55, 0x00, 0x01, 0x02, 0x03}));
    // A known value in a property that other registers write; it must come through the whole loop
    // unchanged.
    props(1) = 5.0;
    for (int number : {37, 0, 49, 60, 61, 62, 64, 68, 69, 71, 255, -1}) {
        // Empties the log of requests, so that the count of one below holds for this number alone.
        link->clear();
        const Raised r = raisedBy([&] { drv->getRegister(props, number, 0, 0); });
        EXPECT_EQ(r.code, -12) << number;
        EXPECT_EQ(r.text, L"") << number;
        EXPECT_EQ(link->sent().size(), 1u) << number;
    }
    EXPECT_EQ(text(props, 1), L"5.000000");
}

// No answer is scripted here, and still the result is -12 with the request for 0x25, which is 37,
// already on the link.
TEST_F(VerkDrvRegisters, RegisterThirtySevenIsSentBeforeItIsRefused)
{
    EXPECT_EQ(raisedBy([&] { drv->getRegister(props, 37, 0, 0); }).code, -12);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"91 25 00 00"}));
}

// The register's error byte 0x8C reaches the caller as -3825, and the properties keep what they
// had.
TEST_F(VerkDrvRegisters, OtherErrorsOfTheReadPassOnAndWriteNothing)
{
    link->on({0x91}, Reply::error(0x8C));
    props(1) = 5.0;
    EXPECT_EQ(raisedBy([&] { drv->getRegister(props, 1, 0, 0); }).code, -3825);
    EXPECT_EQ(text(props, 1), L"5.000000");
    // Register 54 forgives one particular error, and this is not it: the error passes on and the
    // default date is not written either.
    EXPECT_EQ(raisedBy([&] { drv->getRegister(props, 54, 0, 0); }).code, -3825);
    EXPECT_FALSE(props(52).isSet());
}

// For register 54 the error -3901 counts as an answer. The call returns 0, sets the three version
// properties to zero and the date to 1.1.2000.
TEST_F(VerkDrvRegisters, UnknownRegisterOfRegisterFiftyFourMeansNoFfdVersions)
{
    link->on({0x91, 0x36}, Reply::error(0x6C)); // -3901
    // Values other than zero, so that the zeros checked below must have been written by the call.
    props(189) = 5;
    props(190) = 5;
    props(191) = 5;
    ASSERT_EQ(drv->getRegister(props, 54, 0, 0), 0);
    EXPECT_EQ(text(props, 189), L"0");
    EXPECT_EQ(text(props, 190), L"0");
    EXPECT_EQ(text(props, 191), L"0");
    EXPECT_EQ(text(props, 50), L"1");
    EXPECT_EQ(text(props, 51), L"1");
    EXPECT_EQ(text(props, 52), L"2000");
}

// When register 54 does answer, the versions are left alone, so the caller's 5 stays. The year is
// still 2000 and is not taken from the data bytes 02 03 04.
TEST_F(VerkDrvRegisters, RegisterFiftyFourThatAnswersKeepsTheVersionsButSetsTheDate)
{
    link->on({0x91, 0x36}, Reply::with({0x55, 0x00, 0x02, 0x03, 0x04}));
    props(189) = 5;
    ASSERT_EQ(drv->getRegister(props, 54, 0, 0), 0);
    EXPECT_EQ(text(props, 189), L"5");
    EXPECT_EQ(text(props, 52), L"2000");
}

// The counterpart for register 53: the same -3901 that register 54 swallows is raised here.
TEST_F(VerkDrvRegisters, UnknownRegisterErrorPassesOnForOtherRegisters)
{
    link->on({0x91}, Reply::error(0x6C));
    EXPECT_EQ(raisedBy([&] { drv->getRegister(props, 53, 0, 0); }).code, -3901);
}

// Register 24 (0x18) fills property 114 and the width that the driver itself remembers, but not
// the general widths in properties 36 and 39.
TEST_F(VerkDrvRegisters, RegisterTwentyFourLeavesTheGeneralLineWidths)
{
    // The first data byte is read as decimal digits, so 0x42 means a line of 42 characters and not
    // 66.
    link->on({0x91, 0x18}, Reply::with({0x55, 0x00, 0x42, 0x05, 0x76, 0x48, 0x03, 0x84, 0x32, 0x02, 0x56}));
    ASSERT_EQ(drv->getRegister(props, 24, 0, 0), 0);
    EXPECT_EQ(text(props, 114), L"42");
    EXPECT_FALSE(props(36).isSet());
    EXPECT_FALSE(props(39).isSet());
    EXPECT_EQ(drv->chequeLineWidth(), 42);
}

// Error byte 0x13 is -3905. Model 57 turns it into -12 with an empty text, while model 61 hands
// -3905 to the caller unchanged.
TEST_F(VerkDrvRegisters, BadFormatMeansNotSupportedButOnTheModelsThatAnswerItThemselves)
{
    // The model is fixed when a driver is built, so this test makes two drivers of its own, each
    // with its own link, and leaves the one of the fixture idle.
    ScriptedProtocol* link57 = new ScriptedProtocol();
    VerkDrv drv57(57, 0, nullptr, link57);
    link57->open();
    link57->on({0x91}, Reply::error(0x13)); // -3905
    const Raised r = raisedBy([&] { drv57.getRegister(props, 1, 0, 0); });
    EXPECT_EQ(r.code, -12);
    EXPECT_EQ(r.text, L"");

    ScriptedProtocol* link61 = new ScriptedProtocol();
    VerkDrv drv61(61, 0, nullptr, link61);
    link61->open();
    link61->on({0x91}, Reply::error(0x13));
    EXPECT_EQ(raisedBy([&] { drv61.getRegister(props, 1, 0, 0); }).code, -3905);
}

// The first answer carries the value for property 193, then the number of pieces, then the first
// data. The count of 3 includes this first piece, so two more requests follow, with the piece
// index as their first argument.
TEST_F(VerkDrvRegisters, ErrorRecordIsJoinedFromItsPieces)
{
    link->on({0x91, 0x32, 0x00}, Reply::with({0x55, 0x00, 0x07, 0x03, 0x01, 0x02}));
    // In the later pieces the first two data bytes are skipped, so FF FF does not show up in the
    // joined text and 0A 0B does.
    link->on({0x91, 0x32, 0x01}, Reply::with({0x55, 0x00, 0xFF, 0xFF, 0x0A, 0x0B}));
    link->on({0x91, 0x32, 0x02}, Reply::with({0x55, 0x00, 0xFF, 0xFF, 0xC0}));

    ASSERT_EQ(drv->getRegister(props, 50, 0, 0), 0);

    EXPECT_EQ(link->commands(), (std::vector<std::string>{"91 32 00 00", "91 32 01 00", "91 32 02 00"}));
    EXPECT_EQ(text(props, 193), L"7");
    EXPECT_EQ(text(props, 32), L"01 02 0A 0B C0");
}

// A piece count of 0 means that there is nothing to join: no second request is sent, the byte 01
// after the count is ignored and the caption is not touched.
TEST_F(VerkDrvRegisters, ErrorRecordWithoutPiecesKeepsTheCaption)
{
    link->on({0x91, 0x32}, Reply::with({0x55, 0x00, 0x07, 0x00, 0x01}));
    props(32) = L"прежний";
    ASSERT_EQ(drv->getRegister(props, 50, 0, 0), 0);
    EXPECT_EQ(link->sent().size(), 1u);
    EXPECT_EQ(text(props, 193), L"7");
    EXPECT_EQ(text(props, 32), L"прежний");
}

// Property 193 is written from the first answer at once, but the caption waits until the last
// piece has arrived. A failure in piece 2 therefore leaves the new 193 beside the old caption.
TEST_F(VerkDrvRegisters, FailingPieceOfTheErrorRecordLeavesTheCaption)
{
    link->on({0x91, 0x32, 0x00}, Reply::with({0x55, 0x00, 0x07, 0x03, 0x01, 0x02}));
    link->on({0x91, 0x32, 0x01}, Reply::with({0x55, 0x00, 0xFF, 0xFF, 0x0A}));
    link->on({0x91, 0x32, 0x02}, Reply::error(0x8C));
    props(32) = L"прежний";
    EXPECT_EQ(raisedBy([&] { drv->getRegister(props, 50, 0, 0); }).code, -3825);
    EXPECT_EQ(text(props, 193), L"7");
    EXPECT_EQ(text(props, 32), L"прежний");
}

// The length is checked before anything is written. Register 11, for example, needs seven data
// bytes and gets six, so it raises -15 and property 1 stays unset.
TEST_F(VerkDrvRegisters, ShortAnswersAreBadDataAndWriteNothing)
{
    const struct {
        int number;
        Bytes answer;
        unsigned long untouched;
    } cases[] = {
        {1, {0x55}, 1},
        {11, {0x55, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x23}, 1},
        {19, {0x55, 0x00, 0x21, 0x02, 0x00, 0x15, 0x00, 0x01, 0x23}, 27},
        {20, {0x55, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}, 1},
        {23, {0x55, 0x00, 57, 0x33}, 0},
        {38, {0x55, 0x00, 0x01, 0x12}, 123},
        {47, {0x55, 0x00, '9', '2'}, 45},
        {50, {0x55, 0x00, 0x07}, 193},
        {58, {0x55, 0x00, 0x00, 0x00, 0x00, 0x00}, 53},
        {70, {0x55, 0x00, 0x01, 0x02, 0x20, 0x03, 0x04, 0x05, 0x06, 0x07, 0x21, 0x08, 0x09}, 50},
    };
    for (const auto& c : cases) {
        // Each answer is good for a single request, so the next pass cannot be served by the
        // answer of this one.
        link->once({0x91}, Reply::with(c.answer));
        // A new set of properties for each case; otherwise a value from an earlier register could
        // hide or fake a write.
        Properties fresh;
        const Raised r = raisedBy([&] { drv->getRegister(fresh, c.number, 0, 0); });
        EXPECT_EQ(r.code, -15) << c.number;
        EXPECT_FALSE(fresh(c.untouched).isSet()) << c.number;
    }
}

// The second piece has one data byte, less than the two that are skipped, which gives -15 and no
// caption.
TEST_F(VerkDrvRegisters, ShortPieceOfTheErrorRecordIsBadData)
{
    link->on({0x91, 0x32, 0x00}, Reply::with({0x55, 0x00, 0x07, 0x02, 0x01}));
    link->on({0x91, 0x32, 0x01}, Reply::with({0x55, 0x00, 0xFF}));
    EXPECT_EQ(raisedBy([&] { drv->getRegister(props, 50, 0, 0); }).code, -15);
    EXPECT_FALSE(props(32).isSet());
}

// The same digits are read twice as 1234500: with three decimals they are 1234.5, with none the
// whole number. Property 26 is looked up at each call, so changing it takes effect without a new
// driver.
TEST_F(VerkDrvRegisters, MoneyFollowsThePointPosition)
{
    link->on({0x91}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x00}));
    props(26) = 3;
    drv->getRegister(props, 40, 0, 0);
    EXPECT_EQ(text(props, 1), L"1234.500000");
    props(26) = 0;
    drv->getRegister(props, 40, 0, 0);
    EXPECT_EQ(text(props, 1), L"1234500.000000");
}

} // namespace
