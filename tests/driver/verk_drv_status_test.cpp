// The register's identity, status and mode, the line widths, and the service commands: beeper, tone, drawer, cut,
// clock, serial number, unit versions, power off and raw data.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/driver/scripted_driver_fixture.h"

using namespace SornTest;
using Reply = ScriptedProtocol::Reply;
using Bytes = ScriptedProtocol::Bytes;
using Lum::Sorn::Verk::VerkDrv;

namespace {

// Properties are compared as text: returning the Value as std::wstring converts it, so a whole
// number reads L"57" and the decimal sum L"123.450000".
std::wstring text(Properties& p, unsigned long id)
{
    const Value& value = p(id);
    return value;
}

// The 0x3F answer: operator 7, logical number 3, 31.05.2024 12:34:56, status 0x43, model 57, mode 4 submode 2,
// receipt 1234, shift 56, receipt state 2, sum 12345 at point position 2, port 5.
Bytes statusAnswer()
{
    // Dates, times, counters and the sum are BCD, two digits to a byte, while the model is binary:
    // 0x39 is 57. The mode byte 0x24 holds the mode in its low half and the submode in its high
    // half.
    return {0x44, 0x07, 0x03, 0x24, 0x05, 0x31, 0x12, 0x34, 0x56, 0x43, 0x00, 0x00, 0x00, 0x00, 0x39,
            0x00, 0x00, 0x24, 0x12, 0x34, 0x00, 0x56, 0x02, 0x00, 0x00, 0x01, 0x23, 0x45, 0x02, 0x05};
}

// The 0xA5 answer: model 47, version 3.1, code page 0, build 4321, description "ВЭРК" in code page 866.
Bytes metricsAnswer()
{
    return {0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x03, 0x01, 0x00, 0x43, 0x21, 0x82, 0x9D, 0x90, 0x8A};
}

// After two leading bytes come three pairs in BCD, a one-byte and a two-byte width: 42 and 576, 48
// and 384, 32 and 256.
Bytes lineWidthsAnswer()
{
    return {0x55, 0x00, 0x42, 0x05, 0x76, 0x48, 0x03, 0x84, 0x32, 0x02, 0x56};
}

class VerkDrvStatus : public ScriptedDriver {
protected:
    // The answers overlap. Metrics and status carry different models (47 and 57), and the status
    // and 0x91 0x13 answers different receipt numbers (1234 and 77), so the final properties show
    // which answer was applied last.
    void scriptInfo()
    {
        link->on({0xA5}, Reply::with(metricsAnswer()));
        link->on({0x45}, Reply::with({0x55, 0x31, 0x05}));
        link->on({0x3F}, Reply::with(statusAnswer()));
        link->on({0x91, 0x16}, Reply::with({0x55, 0x00, 0x00, 0x12, 0x34, 0x56}));
        link->on({0x91, 0x13}, Reply::with({0x55, 0x00, 0x00, 0x01, 0x00, 0x77, 0x00, 0x00, 0x08, 0x90}));
        link->on({0x91, 0x18}, Reply::with(lineWidthsAnswer()));
    }
};

// The pivot is 90: 0 to 89 become 20xx and 90 to 99 become 19xx. The end variant follows the same
// rule but writes its own properties, 79 to 81 instead of 50 to 52.
TEST_F(VerkDrvStatus, TwoDigitYearsBelongToTheirCentury)
{
    const struct {
        int twoDigits;
        const wchar_t* year;
    } cases[] = {{0, L"2000"}, {89, L"2089"}, {90, L"1990"}, {99, L"1999"}};
    for (const auto& c : cases) {
        drv->processEcrDateToProps(31, 12, c.twoDigits, props);
        EXPECT_EQ(text(props, 52), c.year) << c.twoDigits;
        drv->processEcrDateEndToProps(31, 12, c.twoDigits, props);
        EXPECT_EQ(text(props, 79), c.year) << c.twoDigits;
    }
    EXPECT_EQ(text(props, 51), L"12");
    EXPECT_EQ(text(props, 50), L"31");
    EXPECT_EQ(text(props, 80), L"12");
    EXPECT_EQ(text(props, 81), L"31");

    drv->processEcrTimeToProps(23, 59, 58, props);
    drv->processEcrTimeEndToProps(1, 2, 3, props);
    EXPECT_EQ((std::vector<std::wstring>{text(props, 49), text(props, 48), text(props, 47)}),
              (std::vector<std::wstring>{L"23", L"59", L"58"}));
    EXPECT_EQ((std::vector<std::wstring>{text(props, 216), text(props, 215), text(props, 214)}),
              (std::vector<std::wstring>{L"1", L"2", L"3"}));
}

TEST_F(VerkDrvStatus, InfoOnAClosedConnectionSendsNothing)
{
    link->close();
    const Raised r = raisedBy([&] { drv->info(props); });
    EXPECT_EQ(r.code, -11);
    EXPECT_TRUE(link->commands().empty());
}

TEST_F(VerkDrvStatus, InfoReadsMetricsModeStatusReceiptAndLineWidthsInOrder)
{
    scriptInfo();
    // Stale values are put in first, so the checks below can tell a refreshed property from an
    // untouched one: 107 must be replaced and 42 emptied.
    props(42) = L"7701234567";
    props(107) = 0;

    ASSERT_EQ(drv->info(props), 0);

    EXPECT_EQ(link->commands(),
              (std::vector<std::string>{"A5", "45", "3F", "91 16 00 00", "91 13 00 00", "91 18 00 00"}));
    EXPECT_EQ(text(props, 107), L"3");
    EXPECT_EQ(text(props, 42), L"");
    // The status answer comes after the metrics, so its model stays.
    EXPECT_EQ(text(props, 0), L"57");
    EXPECT_EQ(text(props, 56), L"3");
    EXPECT_EQ(text(props, 59), L"4321");
    EXPECT_EQ(text(props, 61), L"ВЭРК");
    EXPECT_EQ(text(props, 45), L"00123456");
    // The 0x91 0x13 answer is read after the status and replaces the 2 and 1234 that the status
    // puts into 18 and 17.
    EXPECT_EQ(text(props, 18), L"1");
    EXPECT_EQ(text(props, 17), L"77");
    EXPECT_EQ(text(props, 12), L"890");
    EXPECT_EQ(text(props, 36), L"42");
    EXPECT_EQ(text(props, 39), L"576");
    EXPECT_EQ(drv->chequeLineWidth(), 42);
}

TEST_F(VerkDrvStatus, DeviceMetricsDecodeTheIdentity)
{
    link->on({0xA5}, Reply::with(metricsAnswer()));
    ASSERT_EQ(drv->deviceMetrics(props), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"A5"}));
    EXPECT_EQ(text(props, 56), L"3");
    EXPECT_EQ(text(props, 57), L"1");
    EXPECT_EQ(text(props, 59), L"4321");
    EXPECT_EQ(text(props, 60), L"0");
    EXPECT_EQ(text(props, 0), L"47");
    EXPECT_EQ(text(props, 61), L"ВЭРК");
}

// A non-zero first byte raises no error: the call still returns 0 but stores nothing, so the model
// keeps the 30 set beforehand.
TEST_F(VerkDrvStatus, DeviceMetricsWithANonZeroFirstByteWriteNothing)
{
    Bytes answer = metricsAnswer();
    answer[0] = 0x05;
    link->on({0xA5}, Reply::with(answer));
    props(0) = 30;
    EXPECT_EQ(drv->deviceMetrics(props), 0);
    EXPECT_EQ(text(props, 0), L"30");
    EXPECT_FALSE(props(56).isSet());
}

TEST_F(VerkDrvStatus, CurrentStatusDecodesTheStatusAnswerThenTheSerialNumber)
{
    link->on({0x3F}, Reply::with(statusAnswer()));
    link->on({0x91, 0x16}, Reply::with({0x55, 0x00, 0x00, 0x12, 0x34, 0x56}));
    props(26) = 0;

    ASSERT_EQ(drv->currentStatus(props), 0);

    EXPECT_EQ(link->commands(), (std::vector<std::string>{"3F", "91 16 00 00"}));
    // Status byte 0x43 is stored whole as 67 in property 8. The sum 12345 with the point at
    // position 2 becomes 123.45, and the serial number keeps its leading zeros.
    const struct {
        unsigned long id;
        const wchar_t* value;
    } expected[] = {
        {89, L"7"},  {118, L"3"},   {50, L"31"}, {51, L"5"},  {52, L"2024"}, {49, L"12"},        {48, L"34"},
        {47, L"56"}, {8, L"67"},    {54, L"1"},  {202, L"1"}, {0, L"57"},    {27, L"4"},         {55, L"2"},
        {31, L"56"}, {17, L"1234"}, {18, L"2"},  {26, L"2"},  {117, L"5"},   {1, L"123.450000"}, {45, L"00123456"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(text(props, e.id), e.value) << "property " << e.id;
}

// The length is checked before anything is stored. With 29 of the 30 bytes the call raises -15,
// leaves even the first fields unset and does not go on to the serial number.
TEST_F(VerkDrvStatus, ShortStatusAnswerIsBadDataAndWritesNothing)
{
    Bytes answer = statusAnswer();
    answer.pop_back();
    link->on({0x3F}, Reply::with(answer));

    EXPECT_EQ(raisedBy([&] { drv->currentStatus(props); }).code, -15);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"3F"}));
    EXPECT_FALSE(props(89).isSet());
    EXPECT_FALSE(props(1).isSet());
}

// The status fields are stored before the serial number is requested and are not rolled back, so
// after this error the caller holds a fresh status beside the old serial number.
TEST_F(VerkDrvStatus, FailingSerialNumberReadKeepsTheStatusFields)
{
    link->on({0x3F}, Reply::with(statusAnswer()));
    link->on({0x91, 0x16}, Reply::error(0x6C));
    props(45) = L"старый";
    EXPECT_EQ(raisedBy([&] { drv->currentStatus(props); }).code, -3901);
    EXPECT_EQ(text(props, 89), L"7");
    EXPECT_EQ(text(props, 45), L"старый");
}

TEST_F(VerkDrvStatus, CurrentModeSplitsModeAndPrinterFlags)
{
    // The low half of 0x24 is mode 4 and the high half submode 2. In 0x15, binary 10101, bits 0, 2
    // and 4 are set, so the five flags alternate between 1 and 0.
    link->on({0x45}, Reply::with({0x55, 0x24, 0x15}));
    ASSERT_EQ(drv->currentMode(props), 0);
    EXPECT_EQ(text(props, 27), L"4");
    EXPECT_EQ(text(props, 55), L"2");
    EXPECT_EQ((std::vector<std::wstring>{text(props, 161), text(props, 162), text(props, 163), text(props, 164),
                                         text(props, 165)}),
              (std::vector<std::wstring>{L"1", L"0", L"1", L"0", L"1"}));
}

// The first pair is stored twice, in 114 and 115 and again in 36 and 39. Its 42 is also kept in
// the driver, where chequeLineWidth returns it.
TEST_F(VerkDrvStatus, LineWidthsCopyTheReceiptWidthsIntoTheGeneralOnes)
{
    link->on({0x91, 0x18}, Reply::with(lineWidthsAnswer()));
    ASSERT_EQ(drv->updateChequeLineWidth(props), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"91 18 00 00"}));
    EXPECT_EQ(text(props, 114), L"42");
    EXPECT_EQ(text(props, 115), L"576");
    EXPECT_EQ(text(props, 38), L"48");
    EXPECT_EQ(text(props, 41), L"384");
    EXPECT_EQ(text(props, 37), L"32");
    EXPECT_EQ(text(props, 40), L"256");
    EXPECT_EQ(text(props, 36), L"42");
    EXPECT_EQ(text(props, 39), L"576");
    EXPECT_EQ(drv->chequeLineWidth(), 42);
}

// Frequency is checked before length, so 99 with 70000 reports -72 and not -73. The upper limits
// themselves, 2500 and 65535, are accepted, as the longest tone shows.
TEST_F(VerkDrvStatus, SoundOutOfRangeIsRefusedBeforeAnythingIsSent)
{
    const struct {
        int frequency;
        int duration;
        int param;
    } cases[] = {{99, 100, -72},
                 {2501, 100, -72},
                 {0, 0, -72},
                 {1000, 65536, -73},
                 {99, 70000, -72},
                 // A negative length would go out wrapped, and twice the lowest one is no int.
                 {1000, -1, -73},
                 {1000, -10, -73},
                 {1000, INT_MIN, -73},
                 {1000, -(1 << 30) - 1, -73}};
    // The last row is -1073741825. Doubled for the wait it would be -2147483650, two below
    // INT_MIN, so the range check has to come before the multiplication.
    for (const auto& c : cases) {
        const Raised r = raisedBy([&] { drv->sound(c.frequency, c.duration, props); });
        EXPECT_EQ(r.code, -6) << c.frequency << " " << c.duration;
        EXPECT_EQ(r.param, c.param) << c.frequency << " " << c.duration;
    }
    EXPECT_TRUE(link->commands().empty());
}

// The tone word 0xFC67 is 65536 - 921. At 2500 it is 0xFE90, or 65536 - 368, so the distance below
// 65536 shrinks as the frequency grows. The last byte counts tens of milliseconds: 250 / 10 = 25 =
// 0x19.
TEST_F(VerkDrvStatus, SoundSendsTheDividerAndTheLengthAndWaitsTwiceTheLength)
{
    ASSERT_EQ(drv->sound(1000, 250, props), 0);
    ASSERT_EQ(link->sent().size(), 1u);
    EXPECT_EQ(link->commands()[0], "88 FC 67 19");
    EXPECT_EQ(link->sent()[0].timeout, 500);
    EXPECT_EQ(link->sent()[0].flags, 5);
}

// 65535 / 10 is 6553, or 0x1999, whose low byte 0x99 would give a much shorter tone. The byte is
// held at 0xFF instead, while the wait follows the full length: 2 * 65535 = 131070.
TEST_F(VerkDrvStatus, LongestToneIsAcceptedAndItsLengthByteDoesNotWrap)
{
    ASSERT_EQ(drv->sound(2500, 65535, props), 0);
    EXPECT_EQ(link->commands()[0], "88 FE 90 FF");
    EXPECT_EQ(link->sent()[0].timeout, 131070);
}

// The count is checked first, then the on time, then the off time, and the first bad value is the
// one reported. A count of 99 and a time of 65535 still pass.
TEST_F(VerkDrvStatus, AdvancedOpenDrawerRefusesOutOfRangeInItsOrder)
{
    const struct {
        int on;
        int off;
        int count;
        int param;
    } cases[] = {{70000, 70000, 100, -64},
                 {70000, 70000, 99, -62},
                 {65535, 65536, 1, -63},
                 // Negative times and counts have no BCD form.
                 {-1, -1, -1, -64},
                 {-1, 0, 1, -62},
                 {0, INT_MIN, 1, -63}};
    for (const auto& c : cases) {
        props(135) = c.on;
        props(136) = c.off;
        props(137) = c.count;
        const Raised r = raisedBy([&] { drv->advancedOpenDrawer(props); });
        EXPECT_EQ(r.code, -6);
        EXPECT_EQ(r.param, c.param);
    }
    EXPECT_TRUE(link->commands().empty());
}

// The command goes out with flags 1 instead of 5, and the -20 that silence produces is swallowed.
// A different link failure, here -21, still reaches the caller.
TEST_F(VerkDrvStatus, BeepExpectsNoAnswerAndSurvivesSilence)
{
    link->once({0x47}, Reply::failure(-20));
    EXPECT_EQ(drv->beep(props), 0);
    ASSERT_EQ(link->sent().size(), 1u);
    EXPECT_EQ(link->commands()[0], "47");
    EXPECT_EQ(link->sent()[0].flags, 1);

    link->once({0x47}, Reply::failure(-21));
    EXPECT_EQ(raisedBy([&] { drv->beep(props); }).code, -21);
}

TEST_F(VerkDrvStatus, SimpleServiceCommands)
{
    // Arguments are cut down to what the command carries: cut sends 00 for 7 as it does for 0,
    // connector 0x103 keeps its low byte 03, and the year 2024 goes out as BCD 24.
    drv->openDrawer(props);
    drv->cut(0, props);
    drv->cut(1, props);
    drv->cut(7, props);
    drv->testConnector(0x103, props);
    drv->setPointPosition(2, props);
    drv->setDate(5, 11, 2024, props);
    drv->setTime(9, 8, 7, props);
    drv->poweroff(props);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"80", "75 00", "75 01", "75 00", "01 03", "69 02",
                                                          "64 05 11 24", "4B 09 08 07", "CE 00"}));
    for (const auto& s : link->sent()) {
        EXPECT_EQ(s.flags, 5);
        EXPECT_LT(s.timeout, 1);
    }
}

TEST_F(VerkDrvStatus, SetDateTimeSendsTheCombinedCommand)
{
    ASSERT_EQ(drv->setDateTime(31, 12, 2024, 23, 59, 58, props), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"ED 31 12 24 23 59 58"}));
}

// The register's 0x7A arrives as -12, not supported, and that makes the driver send time and date
// separately. The caller sees plain success.
TEST_F(VerkDrvStatus, SetDateTimeFallsBackToTimeThenDate)
{
    link->on({0xED}, Reply::error(0x7A)); // -12
    ASSERT_EQ(drv->setDateTime(1, 2, 2025, 3, 4, 5, props), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"ED 01 02 25 03 04 05", "4B 03 04 05", "64 01 02 25"}));
}

// The refused time is set aside until the date is in. The date is confirmed by sending the same
// command again, and then the time is retried, which makes five commands.
TEST_F(VerkDrvStatus, SetDateTimeConfirmsTheDateAndRetriesARefusedTime)
{
    link->on({0xED}, Reply::error(0x7A));   // -12
    link->once({0x4B}, Reply::error(0x8C)); // any refusal of the time
    link->once({0x64}, Reply::error(0x16)); // -3893: the date wants confirming
    ASSERT_EQ(drv->setDateTime(1, 2, 2025, 3, 4, 5, props), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"ED 01 02 25 03 04 05", "4B 03 04 05", "64 01 02 25",
                                                          "64 01 02 25", "4B 03 04 05"}));
}

// Other errors end the sequence where they occur. In the second half the time goes through and the
// date fails with -3825, which is neither confirmed nor retried, so three commands were sent.
TEST_F(VerkDrvStatus, SetDateTimePassesOtherErrorsOn)
{
    link->once({0xED}, Reply::error(0x8C));
    EXPECT_EQ(raisedBy([&] { drv->setDateTime(1, 2, 2025, 3, 4, 5, props); }).code, -3825);
    EXPECT_EQ(link->commands().size(), 1u);

    link->clear();
    link->on({0xED}, Reply::error(0x7A));
    link->on({0x64}, Reply::error(0x8C));
    EXPECT_EQ(raisedBy([&] { drv->setDateTime(1, 2, 2025, 3, 4, 5, props); }).code, -3825);
    EXPECT_EQ(link->commands().size(), 3u);
}

// The digits are right-aligned in eight BCD places, so L"5" becomes 00 00 00 05. The limit
// concerns the number's significant digits, not the length of the text.
TEST_F(VerkDrvStatus, SerialNumberIsSentAsTheNumberInFourBcdBytes)
{
    const struct {
        const wchar_t* text;
        const char* sent;
    } cases[] = {
        {L"00123456", "61 00 12 34 56"},
        {L"1234567", "61 01 23 45 67"},
        {L"99999999", "61 99 99 99 99"},
        {L"5", "61 00 00 00 05"},
        // Leading zeros add no digits: the archive's number read back as ten digits still fits.
        {L"0012345678", "61 12 34 56 78"},
        {L"0", "61 00 00 00 00"},
    };
    for (const auto& c : cases) {
        link->clear();
        ASSERT_EQ(drv->setSerialNumber(c.text, props), 0);
        EXPECT_EQ(link->commands(), (std::vector<std::string>{c.sent}));
    }
}

// The text must be plain ASCII digits. Signs, spaces and the full-width digits are refused too,
// although a lenient number parser would take some of them.
TEST_F(VerkDrvStatus, SerialNumberThatIsNoNumberOrLongerThanEightDigitsIsRefusedUnsent)
{
    for (const wchar_t* number : {L"", L"123456789", L"1000000000", L"1234567A", L" 1234567", L"1234567 ", L"-1234567",
                                  L"+1234567", L"12.3", L"１２３４５６７８", L"123456789A"}) {
        const Raised r = raisedBy([&] { drv->setSerialNumber(number, props); });
        EXPECT_EQ(r.code, -6);
        EXPECT_EQ(r.param, -32);
    }
    EXPECT_TRUE(link->commands().empty());
}

// The unit goes out as its low byte, 0x102 as 02. The result lands in properties 56, 57, 59 and
// 60, which deviceMetrics also writes, so the later call overwrites the earlier one.
TEST_F(VerkDrvStatus, UnitVersionIsDecoded)
{
    link->on({0x9D}, Reply::with({0x55, 0x00, 0x02, 0x07, 0x01, 0x12, 0x34}));
    ASSERT_EQ(drv->getUnitVersion(0x102, props), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"9D 02"}));
    EXPECT_EQ(text(props, 56), L"2");
    EXPECT_EQ(text(props, 57), L"7");
    EXPECT_EQ(text(props, 60), L"1");
    EXPECT_EQ(text(props, 59), L"1234");
}

// Each answer ends one byte before its fixed fields are complete: the metrics, for example, lack
// the second build byte. The fields that did arrive must not be stored either.
TEST_F(VerkDrvStatus, ShortAnswersAreBadData)
{
    link->on({0x9D}, Reply::with({0x55, 0x00, 0x02, 0x07, 0x01, 0x12}));
    link->on({0x45}, Reply::with({0x55, 0x24}));
    link->on({0xA5}, Reply::with({0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x03, 0x01, 0x00, 0x43}));
    link->on({0x91, 0x18}, Reply::with({0x55, 0x00, 0x42, 0x05, 0x76, 0x48, 0x03, 0x84, 0x32, 0x02}));
    EXPECT_EQ(raisedBy([&] { drv->getUnitVersion(0, props); }).code, -15);
    EXPECT_EQ(raisedBy([&] { drv->currentMode(props); }).code, -15);
    EXPECT_EQ(raisedBy([&] { drv->deviceMetrics(props); }).code, -15);
    EXPECT_EQ(raisedBy([&] { drv->updateChequeLineWidth(props); }).code, -15);
    EXPECT_FALSE(props(56).isSet());
    EXPECT_FALSE(props(27).isSet());
    EXPECT_FALSE(props(114).isSet());
}

// The 80 bytes split into 38 + 38 + 4. A command is 0x8F, the slot from property 117 and then the
// block, hence its size of 2 plus the block.
TEST_F(VerkDrvStatus, RawDataGoesInBlocksOfThirtyEightWithTheSlot)
{
    std::vector<unsigned char> data(80);
    for (int i = 0; i < 80; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    props(117) = 3;

    ASSERT_EQ(drv->writeRawData(data.data(), 80, props), 0);

    const auto sent = link->sent();
    ASSERT_EQ(sent.size(), 3u);
    const std::size_t lengths[] = {38, 38, 4};
    unsigned char next = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(sent[i].command.size(), 2 + lengths[i]);
        EXPECT_EQ(sent[i].command[0], 0x8F);
        EXPECT_EQ(sent[i].command[1], 3);
        for (std::size_t k = 2; k < sent[i].command.size(); ++k)
            EXPECT_EQ(sent[i].command[k], next++);
    }
}

// 120 bytes need four blocks, 3 * 38 + 6. The second one fails and the other two stay unsent, so
// the register has already accepted the first 38 bytes.
TEST_F(VerkDrvStatus, RawDataStopsAtTheFirstFailingBlock)
{
    link->on({0x8F}, Reply::with({0x55, 0x00}), 1);
    link->on({0x8F}, Reply::error(0x8C));
    std::vector<unsigned char> data(120, 0xAA);
    EXPECT_EQ(raisedBy([&] { drv->writeRawData(data.data(), 120, props); }).code, -3825);
    EXPECT_EQ(link->sent().size(), 2u);

    link->clear();
    EXPECT_EQ(drv->writeRawData(data.data(), 0, props), 0);
    EXPECT_TRUE(link->sent().empty());
}

struct DrawerCase {
    int model;
    int on, off, count;
    int timeout;
};

std::ostream& operator<<(std::ostream& os, const DrawerCase& c)
{
    return os << "model " << c.model << " on " << c.on << " off " << c.off << " n " << c.count;
}

class VerkDrvDrawer : public ::testing::TestWithParam<DrawerCase> {};

TEST_P(VerkDrvDrawer, WaitFollowsTheModelAndThePulses)
{
    // The model is fixed at construction, so each case builds its own driver instead of using the
    // fixture's.
    const DrawerCase c = GetParam();
    FakeClock clock;
    ScriptedProtocol* link = new ScriptedProtocol();
    VerkDrv drv(c.model, 0, nullptr, link);
    link->open();
    Properties props;
    props(135) = c.on;
    props(136) = c.off;
    props(137) = c.count;

    ASSERT_EQ(drv.advancedOpenDrawer(props), 0);
    ASSERT_EQ(link->sent().size(), 1u);
    EXPECT_EQ(link->sent()[0].timeout, c.timeout);
}

// Model 61 waits (on + off) * count * 15: 30 * 2 * 15 = 900, and 3999 * 10 * 15 = 599850 stays
// just under the ceiling of 600000. For equal pulses model 30 waits 6600 where model 52 waits 600.
// No pulses give -1, not a wait of zero.
INSTANTIATE_TEST_SUITE_P(Models, VerkDrvDrawer,
                         ::testing::Values(DrawerCase{30, 10, 10, 2, 6600}, DrawerCase{52, 10, 10, 2, 600},
                                           DrawerCase{52, 20, 10, 2, 660}, DrawerCase{61, 20, 10, 2, 900},
                                           DrawerCase{61, 10, 10, 0, -1},
                                           // The longest pulses would keep the caller waiting for hours.
                                           DrawerCase{61, 65535, 65535, 99, 600000},
                                           DrawerCase{30, 65535, 65535, 99, 600000},
                                           DrawerCase{61, 4000, 0, 10, 600000}, DrawerCase{61, 3999, 0, 10, 599850}));

// A time has four BCD digits, so 56 goes out as 00 56. Times from 10000 to 65535 pass the range
// check but are held at 99 99, since the last four digits of 10000 would be a pulse of zero.
TEST_F(VerkDrvStatus, DrawerPulseTimesAreBcdAndNeverWrap)
{
    props(135) = 1234;
    props(136) = 56;
    props(137) = 7;
    drv->advancedOpenDrawer(props);
    props(135) = 10000;
    props(136) = 65535;
    props(137) = 1;
    drv->advancedOpenDrawer(props);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"85 12 34 00 56 07", "85 99 99 99 99 01"}));
}

// Model 30 gets zeros in place of the tone word, and the length is 250 / 100, truncated to 2.
TEST(VerkDrvModelSound, ModelThirtyCountsTheToneInTenthsOfASecond)
{
    FakeClock clock;
    ScriptedProtocol* link = new ScriptedProtocol();
    VerkDrv drv(30, 0, nullptr, link);
    link->open();
    Properties props;
    ASSERT_EQ(drv.sound(1000, 250, props), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"88 00 00 02"}));
}

} // namespace
