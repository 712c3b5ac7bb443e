// Device values: a model-independent purpose found in the model's location list, its table field read with 0x46 and
// written with 0x50, decoded and encoded by the row's format.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/sorn_tables.h"
#include "tests/driver/scripted_driver_fixture.h"

using namespace SornTest;
using Reply = ScriptedProtocol::Reply;
using Bytes = ScriptedProtocol::Bytes;
using Lum::Sorn::Location;
using Lum::Sorn::Tables;
using Lum::Sorn::Verk::VerkDrv;

namespace {

// A link whose port is a serial line.
class SerialScriptedProtocol : public ScriptedProtocol {
public:
    // The driver remembers a new port speed over this kind of port, as the speed tests at the end
    // show.
    int portType() const override { return 1; }
};

// Purpose 100 + f is kept in table 2, row 1, field f with format f; purposes 201 and 299 have their own
// adjustments; purpose 350 lies in row 300, which takes two bytes.
const Location formatRows[] = {
    {100, 2, 1, 0, 0, nullptr},   {101, 2, 1, 1, 1, nullptr},   {102, 2, 1, 2, 2, nullptr},
    {103, 2, 1, 3, 3, nullptr},   {104, 2, 1, 4, 4, nullptr},   {105, 2, 1, 5, 5, nullptr},
    {106, 2, 1, 6, 6, nullptr},   {107, 2, 1, 7, 7, nullptr},   {108, 2, 1, 8, 8, nullptr},
    {109, 2, 1, 9, 9, nullptr},   {110, 2, 1, 10, 10, nullptr}, {111, 2, 1, 11, 11, nullptr},
    {112, 2, 1, 12, 12, nullptr}, {113, 2, 1, 13, 13, nullptr}, {114, 2, 1, 14, 14, nullptr},
    {115, 2, 1, 15, 15, nullptr}, {116, 2, 1, 16, 16, nullptr}, {117, 2, 1, 17, 17, nullptr},
    {118, 2, 1, 18, 18, nullptr}, {119, 2, 1, 19, 19, nullptr}, {120, 2, 1, 20, 20, nullptr},
    {121, 2, 1, 21, 21, nullptr}, {122, 2, 1, 22, 22, nullptr}, {123, 2, 1, 23, 23, nullptr},
    {124, 2, 1, 24, 24, nullptr}, {125, 2, 1, 25, 25, nullptr}, {201, 4, 1, 7, 19, nullptr},
    {299, 4, 1, 9, 15, nullptr},  {350, 5, 300, 2, 2, nullptr}, {-1, 0, 0, 0, 0, nullptr},
};

// Only the value list is filled in. Its closing row carries purpose -1, which must not be found
// when a caller asks for purpose -1.
const Tables formatTables = {nullptr, nullptr, nullptr, formatRows};
// The real lists of model 57, so the tests that use them check the places themselves and not only
// the formats.
const Tables model57 = {nullptr, Lum::Sorn::Verk::captionLocations(57), nullptr, Lum::Sorn::Verk::valueLocations(57)};

// Keeps the low byte: 300 is 0x012C and becomes 0x2C. The high byte has to be shifted down before
// the call.
std::uint8_t u8(int v)
{
    return static_cast<std::uint8_t>(v);
}

// The row takes two bytes, high one first; table and field take one each. Row 300 of table 5,
// field 2, gives 46 05 01 2C 02.
Bytes readOf(int table, int row, int field)
{
    return {0x46, u8(table), u8(row >> 8), u8(row), u8(field)};
}

// Puts the two leading bytes of a good answer before the field. An empty field gives an answer of
// those two bytes alone, which the short-answer test relies on.
Bytes answerWith(const Bytes& field)
{
    Bytes answer = {0x55, 0x00};
    answer.insert(answer.end(), field.begin(), field.end());
    return answer;
}

// Same address layout as readOf, followed by the bytes of the new value.
Bytes writeOf(int table, int row, int field, const Bytes& bytes)
{
    Bytes command = {0x50, u8(table), u8(row >> 8), u8(row), u8(field)};
    command.insert(command.end(), bytes.begin(), bytes.end());
    return command;
}

// Builds a driver on a scripted link and a given set of tables. With the default tables a test
// picks a format by its purpose, 100 plus the format number, scripts the bytes the field holds and
// looks at what the driver sends.
class ValueDriver : public ::testing::Test {
protected:
    // The driver is built from the member link, so link has to be declared before drv: members are
    // initialised in the order of declaration, not in the order of this list.
    explicit ValueDriver(const Tables* tables = &formatTables, ScriptedProtocol* protocol = new ScriptedProtocol())
        : link(protocol), drv(new VerkDrv(57, 0xFDD, tables, link))
    {
        // Done for the link of every derived fixture as well; a test that makes a second link
        // opens it itself.
        link->open();
    }

    // The field of the format's purpose holds these bytes.
    void fieldHolds(int format, const Bytes& field) { link->on(readOf(2, 1, format), Reply::with(answerWith(field))); }

    // Declared first, so it is destroyed last and is still there while the driver is being
    // destroyed.
    FakeClock clock;
    ScriptedProtocol* link;
    std::unique_ptr<VerkDrv> drv;
    Properties props;
};

// The field bytes as the register would return them and the number the caller should get. A value
// of -7 stands for a result left untouched.
struct DecodeCase {
    int format;
    Bytes field;
    double value;
};

// GoogleTest prints the parameter with this, so a failure names the format.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c)
{
    return os << "format " << c.format;
}

class ValueDecoding : public ValueDriver, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(ValueDecoding, FieldReadsAsItsFormatSays)
{
    const DecodeCase& c = GetParam();
    fieldHolds(c.format, c.field);

    // A start value that no format here decodes to, so a result the driver did not write can be
    // recognised.
    double value = -7;
    drv->value(value, 100 + c.format, props);

    EXPECT_DOUBLE_EQ(value, c.value);
    // Stops the test here if the count is wrong, since the next lines index the first command.
    ASSERT_EQ(link->sent().size(), 1u);
    EXPECT_EQ(link->sent()[0].command, readOf(2, 1, c.format));
    EXPECT_EQ(link->sent()[0].flags, 5);
}

// Formats 1 to 5 and 22 are decimal digits packed two to a byte, with two decimals in 3, 4 and 5:
// 99 99 in format 3 is 99.99. Formats 6 to 9 are the four bit pairs of a byte, lowest first: DF is
// 1101 1111, and bits 4 and 5 give 1 in format 8. Formats 10, 12 and 17 are single bits 0, 2 and
// 7. Formats 20 and 21 are the low and high half. Format 24 is binary, high byte first, so 01 02
// is 258. Format 19 uses the first byte only: C8 is 200 and the 11 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Formats, ValueDecoding,
    ::testing::Values(DecodeCase{1, {0x12, 0x34}, 1234}, DecodeCase{2, {0x45}, 45}, DecodeCase{3, {0x99, 0x99}, 99.99},
                      DecodeCase{4, {0x01, 0x00, 0x00}, 100}, DecodeCase{5, {0x00, 0x12, 0x34, 0x56, 0x78}, 123456.78},
                      DecodeCase{6, {0xFE}, 2}, DecodeCase{7, {0x0C}, 3}, DecodeCase{8, {0xDF}, 1},
                      DecodeCase{9, {0xBF}, 2}, DecodeCase{10, {0x01}, 1}, DecodeCase{12, {0xFB}, 0},
                      DecodeCase{12, {0x04}, 1}, DecodeCase{17, {0x80}, 1}, DecodeCase{19, {0xC8, 0x11}, 200},
                      DecodeCase{20, {0xA7}, 7}, DecodeCase{21, {0xA7}, 10},
                      DecodeCase{22, {0x12, 0x34, 0x56, 0x78}, 12345678}, DecodeCase{24, {0x01, 0x02}, 258},
                      DecodeCase{25, {0x07, 0x00, 0x00}, 7},
                      // No value: the result keeps what it held.
                      DecodeCase{0, {0x12}, -7}, DecodeCase{18, {0x12}, -7}, DecodeCase{23, {0x12}, -7}));

// The field before the write, the new value, and the bytes expected after the address in the write
// command.
struct EncodeCase {
    int format;
    // Has to differ from the new value once decoded, or the driver would send no write at all.
    Bytes current;
    double value;
    Bytes written;
};

std::ostream& operator<<(std::ostream& os, const EncodeCase& c)
{
    return os << "format " << c.format << " value " << c.value;
}

class ValueEncoding : public ValueDriver, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(ValueEncoding, NewValueIsWrittenInItsFormat)
{
    const EncodeCase& c = GetParam();
    fieldHolds(c.format, c.current);

    // Stops on a failed write, because the checks below need both commands.
    ASSERT_EQ(drv->setValue(c.value, 100 + c.format, props), 0);

    const auto sent = link->sent();
    // The read always comes first: it supplies the bits to keep and shows whether the value
    // changes at all.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, readOf(2, 1, c.format));
    EXPECT_EQ(sent[1].command, writeOf(2, 1, c.format, c.written));
    EXPECT_EQ(sent[1].flags, 5);
    EXPECT_EQ(sent[1].timeout, -1);
}

// For a bit pair the old bits are cleared and the new ones put in: FF with 1 in format 6 becomes
// FC and then FD. In format 9 the value 2 lands in bits 6 and 7, so 01 becomes 81. Amounts are
// scaled by a hundred first: 12.5 is 1250 and fills three bytes as 00 12 50. In format 24, 513 is
// 0x0201 and goes out as 02 01.
INSTANTIATE_TEST_SUITE_P(Formats, ValueEncoding,
                         ::testing::Values(EncodeCase{1, {0x00, 0x00}, 1234, {0x12, 0x34}},
                                           EncodeCase{2, {0x00}, 45, {0x45}},
                                           EncodeCase{3, {0x00, 0x00}, 99.99, {0x99, 0x99}},
                                           EncodeCase{4, {0x00, 0x00, 0x00}, 12.5, {0x00, 0x12, 0x50}},
                                           EncodeCase{5, {0, 0, 0, 0, 0}, 99999999.99, {0x99, 0x99, 0x99, 0x99, 0x99}},
                                           // The bit formats keep the other bits of the byte as read.
                                           EncodeCase{6, {0xFF}, 1, {0xFD}}, EncodeCase{7, {0x00}, 3, {0x0C}},
                                           EncodeCase{8, {0xFF}, 0, {0xCF}}, EncodeCase{9, {0x01}, 2, {0x81}},
                                           EncodeCase{13, {0xF0}, 1, {0xF8}}, EncodeCase{17, {0xFF}, 0, {0x7F}},
                                           EncodeCase{10, {0xAA}, 1, {0xAB}}, EncodeCase{20, {0xA0}, 5, {0xA5}},
                                           EncodeCase{21, {0x05}, 10, {0xA5}},
                                           // 19 sends the byte alone, 25 fills the rest of the field with zeros.
                                           EncodeCase{19, {0x00, 0x00, 0x00}, 200, {0xC8}},
                                           EncodeCase{25, {0x01, 0x02, 0x03}, 7, {0x07, 0x00, 0x00}},
                                           EncodeCase{22, {0, 0, 0, 0}, 12345678, {0x12, 0x34, 0x56, 0x78}},
                                           EncodeCase{24, {0x00, 0x00}, 513, {0x02, 0x01}}));

// A value the format cannot hold, and the number expected with the error: -1 when the value is at
// fault, -2 when the format has no value to write.
struct RefusalCase {
    int format;
    Bytes current;
    double value;
    int param;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c)
{
    return os << "format " << c.format << " value " << c.value;
}

class ValueRefusal : public ValueDriver, public ::testing::WithParamInterface<RefusalCase> {};

// The one command sent is the read: the value is checked only after the field has been fetched,
// but before any write.
TEST_P(ValueRefusal, ValueOutsideItsFormatIsRefusedAndNothingWritten)
{
    const RefusalCase& c = GetParam();
    fieldHolds(c.format, c.current);

    const Raised r = raisedBy([&] { drv->setValue(c.value, 100 + c.format, props); });

    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, -6);
    EXPECT_EQ(r.param, c.param);
    EXPECT_EQ(link->sent().size(), 1u);
}

// Fractions are refused where the format is whole (2.5) or has fewer decimals (1.234). The upper
// limits follow from the room: 99 for one packed byte, 9999 for two, 15 for half a byte, 255 and
// 65535 for one and two binary bytes. Format 4 is the exception: its three bytes could hold more
// than 100.01, yet that is refused, while 100 can be read.
INSTANTIATE_TEST_SUITE_P(Formats, ValueRefusal,
                         ::testing::Values(RefusalCase{2, {0x00}, 2.5, -1}, RefusalCase{2, {0x00}, 100, -1},
                                           RefusalCase{1, {0, 0}, 10000, -1}, RefusalCase{1, {0, 0}, -1, -1},
                                           RefusalCase{3, {0, 0}, 1.234, -1}, RefusalCase{4, {0, 0, 0}, 100.01, -1},
                                           RefusalCase{6, {0x00}, 4, -1}, RefusalCase{12, {0x00}, 2, -1},
                                           RefusalCase{19, {0x00}, 256, -1}, RefusalCase{24, {0, 0}, 65536, -1},
                                           RefusalCase{20, {0x00}, 16, -1},
                                           // A value cut to a byte would wrap: 256 in a two-bit field is not 0.
                                           RefusalCase{6, {0x00}, 256, -1}, RefusalCase{6, {0x00}, -1, -1},
                                           // Formats without a value cannot be written.
                                           RefusalCase{0, {0x00}, 1, -2}, RefusalCase{18, {0x00}, 1, -2},
                                           RefusalCase{23, {0x00}, 1, -2}));

TEST_F(ValueDriver, UnknownPurposeIsRefusedWithValuePurposeBeforeAnythingIsSent)
{
    // 1000 and 99 have no row, and -1 is the mark that closes the list.
    for (int purpose : {1000, 99, -1}) {
        double value = 0;
        const Raised read = raisedBy([&] { drv->value(value, purpose, props); });
        const Raised write = raisedBy([&] { drv->setValue(1, purpose, props); });
        std::wstring mapping;
        const Raised map = raisedBy([&] { drv->valueMapping(mapping, purpose, props); });
        for (const Raised& r : {read, write, map}) {
            EXPECT_EQ(r.code, -6) << purpose;
            EXPECT_EQ(r.param, -2) << purpose;
        }
        // This question is answered with false, not with an error, so a caller can ask before
        // reading or writing.
        EXPECT_FALSE(drv->isValueSupported(purpose, props));
    }
    EXPECT_TRUE(link->sent().empty());
}

TEST_F(ValueDriver, ValueTheRegisterAlreadyHoldsIsNotWritten)
{
    // Format 3 reads 12 50 as 12.50, and in format 12 bit 2 of 04 is set, so both new values equal
    // the stored ones and only the reads go out.
    fieldHolds(3, {0x12, 0x50});
    fieldHolds(12, {0x04});

    drv->setValue(12.5, 103, props);
    drv->setValue(1, 112, props);

    EXPECT_EQ(link->commands(), (std::vector<std::string>{"46 02 00 01 03", "46 02 00 01 0C"}));
}

TEST_F(ValueDriver, InvertedFlagReadsAndWritesTheOtherWayRound)
{
    // The first read gets FF and later ones get 00. Purpose 299 is bit 5 turned round, so a set
    // bit reads as 0 and a clear bit as 1.
    link->once(readOf(4, 1, 9), Reply::with(answerWith({0xFF})));
    link->on(readOf(4, 1, 9), Reply::with(answerWith({0x00})));
    double value = 0;
    drv->value(value, 299, props);
    EXPECT_EQ(value, 0);

    // Clears the record of sent commands; the scripted replies stay in force.
    link->clear();
    drv->value(value, 299, props);
    EXPECT_EQ(value, 1);
    // 1 is already there as read; 0 sets the bit.
    drv->setValue(1, 299, props);
    drv->setValue(0, 299, props);

    const auto sent = link->sent();
    // One command for the read of the value, one for the write that was not needed, and two for
    // the write of 0.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].command, writeOf(4, 1, 9, {0x20}));
}

TEST_F(ValueDriver, InvertedFlagWritesOneAsAClearBit)
{
    // Every bit is set, so the expected DF shows that bit 5 alone is cleared and the others are
    // kept.
    link->on(readOf(4, 1, 9), Reply::with(answerWith({0xFF})));

    drv->setValue(1, 299, props);

    EXPECT_EQ(link->sent().back().command, writeOf(4, 1, 9, {0xDF}));
}

TEST_F(ValueDriver, FontWidthFactorTranslatesOneAndThree)
{
    // The stored byte is not the factor itself: 02 reads as 3, and a factor of 1 is written as 03.
    // Without this adjustment format 19 would pass both numbers through unchanged.
    link->on(readOf(4, 1, 7), Reply::with(answerWith({0x02})));
    double value = 0;
    drv->value(value, 201, props);
    EXPECT_EQ(value, 3);

    drv->setValue(1, 201, props);
    EXPECT_EQ(link->sent().back().command, writeOf(4, 1, 7, {0x03}));
}

TEST_F(ValueDriver, RowNumberGoesHighByteFirst)
{
    // The stored 7 differs from the new 8, so the write goes out and shows the two row bytes in
    // both commands.
    link->on(readOf(5, 300, 2), Reply::with(answerWith({0x07})));

    drv->setValue(8, 350, props);

    EXPECT_EQ(link->commands(), (std::vector<std::string>{"46 05 01 2C 02", "50 05 01 2C 02 08"}));
}

// Each case is a field with fewer bytes than its format needs, or none at all. Decoding it anyway
// would give a wrong number, and a write based on it could destroy bits that were never read.
TEST_F(ValueDriver, ShortAnswerIsBadDataAndNothingIsWritten)
{
    struct {
        int format;
        Bytes field;
    } cases[] = {{1, {0x12}}, {3, {}}, {5, {0x00, 0x00, 0x00, 0x00}}, {6, {}}, {22, {0x12, 0x34, 0x56}}, {24, {0x01}}};
    for (const auto& c : cases) {
        // The cases share one link, so the count of commands has to start again for each.
        link->clear();
        fieldHolds(c.format, c.field);
        double value = 5;
        EXPECT_EQ(raisedBy([&] { drv->value(value, 100 + c.format, props); }).code, -15) << c.format;
        // The caller's variable is written only after a successful decoding.
        EXPECT_EQ(value, 5) << c.format;
        EXPECT_EQ(raisedBy([&] { drv->setValue(1, 100 + c.format, props); }).code, -15) << c.format;
        // One read for each of the two calls, and no write.
        EXPECT_EQ(link->sent().size(), 2u) << c.format;
    }
}

TEST_F(ValueDriver, RegisterErrorOfTheReadEndsTheWrite)
{
    // The exact code is left open below; what counts is that something is raised and that no 0x50
    // follows the failed read.
    link->on(readOf(2, 1, 2), Reply::error(0x13));

    const Raised r = raisedBy([&] { drv->setValue(1, 102, props); });

    EXPECT_TRUE(r.raised);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(link->sent().size(), 1u);
}

TEST_F(ValueDriver, DriverWithoutTablesSupportsNoValue)
{
    // This constructor takes the link alone. Purpose 0, which model 57 does have, is unknown here
    // and refused like any purpose without a row.
    VerkDrv bare(new ScriptedProtocol());
    double value = 0;

    EXPECT_FALSE(bare.isValueSupported(0, props));
    EXPECT_EQ(raisedBy([&] { bare.value(value, 0, props); }).param, -2);
}

// The same fixture on the real lists of model 57. The link can be replaced, which the serial
// variant below needs.
class Model57Values : public ValueDriver {
protected:
    explicit Model57Values(ScriptedProtocol* protocol = new ScriptedProtocol()) : ValueDriver(&model57, protocol) {}
};

TEST_F(Model57Values, ValuesAreReadWhereTheModelKeepsThem)
{
    link->on(readOf(2, 1, 1), Reply::with(answerWith({0x07})));
    link->on(readOf(2, 1, 3), Reply::with(answerWith({0x02})));
    // Two packed decimal bytes: 01 20 is 120, not 0x0120.
    link->on(readOf(2, 1, 57), Reply::with(answerWith({0x01, 0x20})));
    link->on(readOf(9, 1, 2), Reply::with(answerWith({0x08})));

    double shopNumber = 0, payment2 = 0, runPeriod = 0, speed = 0;
    drv->value(shopNumber, 0, props);
    drv->value(payment2, 2, props);
    drv->value(runPeriod, 202, props);
    drv->value(speed, 34, props);

    EXPECT_EQ(shopNumber, 7);
    EXPECT_EQ(payment2, 2);
    EXPECT_EQ(runPeriod, 120);
    // The speed is the number of a choice, not a rate: the mapping of purpose 34 gives 115200 for
    // 8.
    EXPECT_EQ(speed, 8);
    EXPECT_EQ(link->commands(),
              (std::vector<std::string>{"46 02 00 01 01", "46 02 00 01 03", "46 02 00 01 39", "46 09 00 01 02"}));
}

TEST_F(Model57Values, ZeroSumsFlagIsBitFiveOfField105Inverted)
{
    // Field 105 is 0x69 in the commands. Setting the inverted flag to 1 clears bit 5, so FF
    // becomes DF.
    link->on(readOf(2, 1, 105), Reply::with(answerWith({0xFF})));

    drv->setValue(1, 299, props);

    EXPECT_EQ(link->commands(), (std::vector<std::string>{"46 02 00 01 69", "50 02 00 01 69 DF"}));
}

TEST_F(Model57Values, MappingListsTheChoicesInOrder)
{
    std::wstring mapping;
    drv->valueMapping(mapping, 2, props);
    // Each choice is its number, a colon, the text and a semicolon, the last one included.
    EXPECT_EQ(mapping, L"0:Тип оплаты запрещён;1:Контроль отключать нельзя;2:Контроль отключать можно;");

    // The string still holds the first mapping; the call replaces it and does not append.
    drv->valueMapping(mapping, 34, props);
    EXPECT_EQ(mapping, L"1:1200 бод;2:2400 бод;3:4800 бод;4:9600 бод;5:14400 бод;6:38400 бод;7:57600 бод;"
                       L"8:115200 бод;9:19200 бод;");
    // The choices come from the driver's own lists, so a mapping can be asked for without any
    // traffic.
    EXPECT_TRUE(link->sent().empty());
}

// Purposes that other registers have, but whose place on this model is not known: nothing may be read or written.
TEST_F(Model57Values, PurposeWithoutARowIsNotOnTheModelAndNothingIsSent)
{
    for (int purpose : {1, 39, 201, 231, 300}) {
        double value = 5;
        // Both outputs start with a recognisable content, so the checks below show that a refusal
        // leaves them alone.
        std::wstring mapping = L"kept";
        const Raised read = raisedBy([&] { drv->value(value, purpose, props); });
        const Raised write = raisedBy([&] { drv->setValue(1, purpose, props); });
        const Raised map = raisedBy([&] { drv->valueMapping(mapping, purpose, props); });
        for (const Raised& r : {read, write, map}) {
            EXPECT_EQ(r.code, -6) << purpose;
            EXPECT_EQ(r.param, -2) << purpose;
        }
        EXPECT_EQ(value, 5) << purpose;
        EXPECT_EQ(mapping, L"kept") << purpose;
        EXPECT_FALSE(drv->isValueSupported(purpose, props)) << purpose;
    }
    EXPECT_TRUE(link->sent().empty());
}

TEST_F(ValueDriver, ModelWithoutKnownRowsHasNoValues)
{
    // Model 61 gets its lists in the same way as model 57, but none of the purposes tried below
    // has a row there.
    const Tables model61 = {nullptr, Lum::Sorn::Verk::captionLocations(61), nullptr,
                            Lum::Sorn::Verk::valueLocations(61)};
    ScriptedProtocol* otherLink = new ScriptedProtocol();
    VerkDrv other(61, 0xFDD, &model61, otherLink);
    // The link is open, so an empty record of commands means that the driver refused by itself.
    otherLink->open();
    for (int purpose : {0, 2, 34, 202, 299}) {
        double value = 0;
        EXPECT_FALSE(other.isValueSupported(purpose, props)) << purpose;
        EXPECT_EQ(raisedBy([&] { other.setValue(1, purpose, props); }).param, -2) << purpose;
        EXPECT_EQ(raisedBy([&] { other.value(value, purpose, props); }).param, -2) << purpose;
    }
    EXPECT_TRUE(otherLink->sent().empty());
}

// Purpose 0 can be read and written but is a plain number. Asking for its choices gives the same
// error as an unknown purpose, so only isValueSupported tells the two apart.
TEST_F(Model57Values, ValueWithoutChoicesHasNoMapping)
{
    std::wstring mapping = L"kept";
    const Raised r = raisedBy([&] { drv->valueMapping(mapping, 0, props); });

    EXPECT_EQ(r.code, -6);
    EXPECT_EQ(r.param, -2);
    EXPECT_TRUE(drv->isValueSupported(0, props));
}

// The write goes out as usual; only the note of the new speed depends on the kind of port.
TEST_F(Model57Values, NewPortSpeedIsNotRememberedOverAnotherLink)
{
    link->on(readOf(9, 1, 2), Reply::with(answerWith({0x08})));

    drv->setValue(4, 34, props);

    EXPECT_EQ(link->commands(), (std::vector<std::string>{"46 09 00 01 02", "50 09 00 01 02 04"}));
    EXPECT_EQ(drv->newSpeed(), L"");
}

// Model 57 on a link that reports a serial port, the condition for newSpeed to be filled.
class Model57OverSerial : public Model57Values {
protected:
    Model57OverSerial() : Model57Values(new SerialScriptedProtocol()) {}
};

TEST_F(Model57OverSerial, NewPortSpeedIsTheNumberOfItsChoice)
{
    // The reply stays 08 after a write, so both new speeds below differ from what is read and both
    // are written.
    link->on(readOf(9, 1, 2), Reply::with(answerWith({0x08})));

    drv->setValue(4, 34, props);
    // The driver looks the number up among the choices: 4 stands for 9600 and 9 for 19200. The
    // text holds the rate alone, without the unit.
    EXPECT_EQ(drv->newSpeed(), L"9600");

    drv->setValue(9, 34, props);
    EXPECT_EQ(drv->newSpeed(), L"19200");
}

TEST_F(Model57OverSerial, SpeedTheRegisterAlreadyHasChangesNothing)
{
    // The register already holds choice 4, so nothing is written and no change of speed is noted.
    link->on(readOf(9, 1, 2), Reply::with(answerWith({0x04})));

    drv->setValue(4, 34, props);

    EXPECT_EQ(link->sent().size(), 1u);
    EXPECT_EQ(drv->newSpeed(), L"");
}

} // namespace
