// Device captions and raw table fields: the text side of the register's tables.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/sorn_tables.h"
#include "tests/driver/scripted_driver_fixture.h"
#include "tests/support/emulator/bytes.h"

using namespace SornTest;
using Emu::operator+;
using Reply = ScriptedProtocol::Reply;
using Bytes = ScriptedProtocol::Bytes;
using Lum::Sorn::FieldType;
using Lum::Sorn::Location;
using Lum::Sorn::Tables;
using Lum::Sorn::Verk::VerkDrv;

namespace {

// Purpose 100 + f is kept in table 7, row 1, field f with caption format f.
const Location formatRows[] = {
    {101, 7, 1, 1, 1, nullptr},   {102, 7, 1, 2, 2, nullptr},   {106, 7, 1, 6, 6, nullptr},
    {107, 7, 1, 7, 7, nullptr},   {108, 7, 1, 8, 8, nullptr},   {113, 7, 1, 13, 13, nullptr},
    {116, 7, 1, 16, 16, nullptr}, {125, 7, 1, 25, 25, nullptr}, {126, 7, 1, 26, 26, nullptr},
    {128, 7, 1, 28, 28, nullptr}, {129, 7, 1, 29, 29, nullptr}, {131, 7, 1, 31, 31, nullptr},
    {132, 7, 1, 32, 32, nullptr}, {137, 7, 1, 37, 37, nullptr}, {-1, 0, 0, 0, 0, nullptr},
};

// Only the second member is set, since these tests need nothing but the caption rows. The row with
// purpose -1 ends the list.
const Tables formatTables = {nullptr, formatRows, nullptr, nullptr};

// Keeps the low eight bits, so u8(0x0102) is 0x02. The cast also lets int expressions stand in the
// braced byte lists below, where an implicit narrowing would not compile.
std::uint8_t u8(int v)
{
    return static_cast<std::uint8_t>(v);
}

// The row takes two bytes, high byte first, while table and field take one each: readOf(3, 28, 1)
// gives 46 03 00 1C 01.
Bytes readOf(int table, int row, int field)
{
    return {0x46, u8(table), u8(row >> 8), u8(row), u8(field)};
}

// An answer is 55, the result byte 00 for success, then the field's bytes. An empty field
// therefore still gives a well-formed answer of two bytes, which the driver must take as a field
// of length zero.
Bytes answerWith(const Bytes& field)
{
    Bytes answer = {0x55, 0x00};
    answer.insert(answer.end(), field.begin(), field.end());
    return answer;
}

// The first five bytes have the same layout as readOf() with 50 in place of 46, and the new
// contents follow with no length byte. A test therefore has to pass the full padded field, not
// just the text's bytes.
Bytes writeOf(int table, int row, int field, const Bytes& bytes)
{
    Bytes command = {0x50, u8(table), u8(row >> 8), u8(row), u8(field)};
    command.insert(command.end(), bytes.begin(), bytes.end());
    return command;
}

// The parentheses matter: they pick the constructor taking a count and a value, where braces would
// be read as a list of elements.
Bytes spaces(int n)
{
    return Bytes(static_cast<std::size_t>(n), 0x20);
}

// Runs the driver over a scripted link. A test first scripts what the register answers to a 46
// read, then calls the driver and checks the text or the commands the link recorded. Writing a
// caption also begins with such a read, because the field's present contents give its length, so
// the write tests script one too.
class CaptionDriver : public ::testing::Test {
protected:
    // The link is handed to the driver and the raw pointer kept for scripting, so the fixture must
    // not delete it. Members are initialised in order of declaration, which is why link stands
    // before drv in the class.
    explicit CaptionDriver(const Tables* tables = &formatTables, int flags = 0x1DD)
        : link(new ScriptedProtocol()), drv(new VerkDrv(51, flags, tables, link))
    {
        link->open();
    }

    // Works because formatRows gives each format the field of the same number. fieldHolds(1,
    // {0x00, 0x00, 0x12, 0x34}) makes the read 46 07 00 01 01 answer 55 00 00 00 12 34.
    void fieldHolds(int format, const Bytes& field) { link->on(readOf(7, 1, format), Reply::with(answerWith(field))); }

    // An error raised by the driver passes through to the caller, so the failure tests can wrap
    // this in raisedBy().
    std::wstring read(int purpose)
    {
        // A starting text no case expects, so a driver that left the string alone could not pass
        // as one that read an empty caption, as format 13 does with an empty field.
        std::wstring text = L"unset";
        drv->caption(text, purpose, props);
        return text;
    }

    // The bytes written to the format's field; none when nothing was written.
    Bytes written(int format)
    {
        // One command means that only the current contents were read and the driver saw no need to
        // write.
        const auto sent = link->sent();
        if (sent.size() < 2)
            return {};
        // Skips the five header bytes of the last command: 50, the table, two row bytes and the
        // field. What remains is the field as the register would store it.
        Bytes field(sent.back().command.begin() + 5, sent.back().command.end());
        // The header is checked as well, so bytes sent to another field cannot pass for the right
        // ones. EXPECT rather than ASSERT is needed here, because ASSERT returns without a value
        // and this method returns one.
        EXPECT_EQ(Bytes(sent.back().command.begin(), sent.back().command.begin() + 5),
                  (Bytes{0x50, 0x07, 0x00, 0x01, u8(format)}));
        return field;
    }

    // Declared first so that it exists before the driver and outlives it, members being destroyed
    // in reverse order.
    FakeClock clock;
    ScriptedProtocol* link;
    std::unique_ptr<VerkDrv> drv;
    Properties props;
};

// One field as the register sends it, without the leading 55 00, and the caption the driver must
// make of it.
struct ReadCase {
    int format;
    Bytes field;
    std::wstring text;
};

// Lets gtest name the case in a failure message instead of dumping the struct's raw bytes. It has
// to stay in the same namespace as the struct to be found.
std::ostream& operator<<(std::ostream& os, const ReadCase& c)
{
    return os << "format " << c.format;
}

class CaptionReading : public CaptionDriver, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CaptionReading, FieldReadsAsItsFormatSays)
{
    const ReadCase& c = GetParam();
    fieldHolds(c.format, c.field);

    EXPECT_EQ(read(100 + c.format), c.text);
    // The location comes from the tables in memory, so one caption costs exactly one exchange with
    // the register.
    EXPECT_EQ(link->commands().size(), 1u);
}

// The digit formats hold two decimal digits a byte and drop leading zeros, but keep one digit when
// all are zero. Dates get the century added: 12 03 17 reads 12.03.2017. In text, FD starts a
// picture reference of three bytes: 05 is the picture and 00 0F, high byte first, is 15, giving
// "5,15" between line feeds. C8 as a signed byte is 200 - 256 = -56. F8 starts a barcode
// reference, whose number is put between vertical tabs.
INSTANTIATE_TEST_SUITE_P(Formats, CaptionReading,
                         ::testing::Values(ReadCase{1, {0x00, 0x00, 0x12, 0x34}, L"1234"},
                                           ReadCase{1, {0x00, 0x00, 0x00, 0x00}, L"0"},
                                           ReadCase{2, {0x00, 0x42}, L"42"},
                                           ReadCase{31, {0x00, 0x07, 0x71, 0x23, 0x45, 0x67}, L"771234567"},
                                           ReadCase{32, {0x00, 0x00, 0x00, 0x00, 0x09}, L"9"},
                                           ReadCase{7, {0x12, 0x03, 0x17}, L"12.03.2017"},
                                           ReadCase{37, {0x09, 0x30}, L"09:30"},
                                           ReadCase{25, {0xC0, 0xA8, 0x00, 0x01}, L"192.168.0.1"},
                                           ReadCase{26, {0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xE5}, L"00:1A:2B:C3:D4:E5"},
                                           ReadCase{28, {'o', 'f', 'd', 0xE9, 0x00, 0x00}, L"ofd\u00E9"},
                                           ReadCase{29, {0x82, 0x9D, 0x90, 0x8A, 0x00}, L"ВЭРК"},
                                           // Register text: capitals read from 0x00, small letters from 0x80.
                                           ReadCase{6, {0x00, 0x80, 0x24, 0xA0, 0x20}, L"Аа№$ "}, ReadCase{13, {}, L""},
                                           ReadCase{6, {'A', 'B', 0xFD, 0x05, 0x00, 0x0F}, L"AB\n5,15\n"},
                                           // The picture number is a signed byte; what follows a reference is dropped.
                                           ReadCase{6, {0xFD, 0xC8, 0x01, 0x00, 'X'}, L"\n-56,256\n"},
                                           ReadCase{6, {'C', 0xF8, 0x07, 0x00, 0x00, 'Y'}, L"C\v7\v"},
                                           // A marker without the bytes of its reference is text.
                                           ReadCase{6, {'A', 0xFD, 0x05, 0x00}, L"A\nЕА"}));

// These formats have a fixed length, so a field that is shorter, longer or empty cannot be
// decoded. The cases cover all three.
TEST_F(CaptionDriver, FieldOfAnotherLengthThanItsFormatIsBadData)
{
    struct {
        int format;
        Bytes field;
    } cases[] = {{1, {0x12, 0x34}},
                 {2, {0x12, 0x34, 0x56}},
                 {7, {0x12, 0x03}},
                 {25, {1, 2, 3, 4, 5}},
                 {26, {1, 2, 3, 4, 5}},
                 {31, {0x12}},
                 {32, {}},
                 {37, {0x09}}};
    for (const auto& c : cases) {
        fieldHolds(c.format, c.field);
        EXPECT_EQ(raisedBy([&] { read(100 + c.format); }).code, -15) << c.format;
        // Writing reads the field first and meets the same wrong length. An address with parts
        // missing is refused with -6 in the refusal tests, so -15 for "1" in formats 25 and 26
        // also shows that the length is checked before the text.
        EXPECT_EQ(raisedBy([&] { drv->setCaption(L"1", 100 + c.format, props); }).code, -15) << c.format;
    }
    // Each command sent is a read: with the length in doubt, nothing may be written over the
    // field.
    for (const auto& s : link->sent())
        EXPECT_EQ(s.command[0], 0x46);
}

TEST_F(CaptionDriver, AnswerWithoutItsResultByteIsBadData)
{
    // An answer needs at least 55 and the result byte. With the result missing the driver cannot
    // tell success from an error, so it must not take this for an empty field.
    link->on(readOf(7, 1, 6), Reply::with({0x55}));

    EXPECT_EQ(raisedBy([&] { read(106); }).code, -15);
}

TEST_F(CaptionDriver, UnknownPurposeIsRefusedWithCaptionPurposeBeforeAnythingIsSent)
{
    // 1000 lies past the rows and 105 falls in a gap between them. -1 is the purpose of the row
    // that ends the list, so a search that compared before checking for the end would find it and
    // use table 0.
    for (int purpose : {1000, 105, -1}) {
        std::wstring text;
        const Raised read = raisedBy([&] { drv->caption(text, purpose, props); });
        const Raised write = raisedBy([&] { drv->setCaption(L"x", purpose, props); });
        EXPECT_EQ(read.code, -6);
        // The code -6 is shared by several refusals and the parameter tells them apart: -21 for
        // the purpose here, -3 for the caption's text and -45 for a field type.
        EXPECT_EQ(read.param, -21);
        EXPECT_EQ(write.code, -6);
        EXPECT_EQ(write.param, -21);
        EXPECT_FALSE(drv->isCaptionSupported(purpose, props));
    }
    EXPECT_TRUE(drv->isCaptionSupported(106, props));
    EXPECT_TRUE(link->sent().empty());
}

// The current contents set the length the text is padded or cut to, except in the formats whose
// length is fixed whatever was read.
struct WriteCase {
    int format;
    Bytes current;
    std::wstring text;
    Bytes written;
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c)
{
    return os << "format " << c.format;
}

class CaptionWriting : public CaptionDriver, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(CaptionWriting, TextIsWrittenInItsFormat)
{
    const WriteCase& c = GetParam();
    fieldHolds(c.format, c.current);

    ASSERT_EQ(drv->setCaption(c.text, 100 + c.format, props), 0);

    // The first command reads the current contents and the second writes. The count is asserted
    // first because written() looks at the last command only.
    ASSERT_EQ(link->sent().size(), 2u);
    EXPECT_EQ(written(c.format), c.written);
}

// Numbers are right-aligned and zero-filled, and a leading plus is dropped: +7654321 becomes 07 65
// 43 21. A date or time that does not match its pattern goes as zeros instead of being refused.
// Text longer than the field is cut, as "ofd.ru" is to three bytes. A reference replaces the whole
// caption: in "text\n200,300\nmore" the words are dropped, 200 goes as C8 and 300 as 01 2C, and
// spaces fill the rest.
INSTANTIATE_TEST_SUITE_P(
    Formats, CaptionWriting,
    ::testing::Values(
        WriteCase{1, {0, 0, 0, 0}, L"1234", {0x00, 0x00, 0x12, 0x34}},
        WriteCase{1, {0, 0, 0, 0}, L"+7654321", {0x07, 0x65, 0x43, 0x21}}, WriteCase{2, {0, 0}, L"42", {0x00, 0x42}},
        WriteCase{31, {0, 0, 0, 0, 0, 0}, L"771234567890", {0x77, 0x12, 0x34, 0x56, 0x78, 0x90}},
        WriteCase{32, {0, 0, 0, 0, 0}, L"123456789", {0x01, 0x23, 0x45, 0x67, 0x89}},
        WriteCase{7, {0, 0, 0}, L"12.03.2017", {0x12, 0x03, 0x17}},
        WriteCase{7, {0x01, 0x01, 0x01}, L"12/03/2017", {0x00, 0x00, 0x00}},
        WriteCase{37, {0, 0}, L"23:15", {0x23, 0x15}}, WriteCase{37, {0, 0}, L"2315", {0x00, 0x00}},
        WriteCase{25, {0, 0, 0, 0}, L"10.0.255.1", {0x0A, 0x00, 0xFF, 0x01}},
        WriteCase{26, {0, 0, 0, 0, 0, 0}, L"0a:1B:2c:3D:4e:F", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x0F}},
        WriteCase{28, {0, 0, 0, 0, 0, 0}, L"ofd.r", {'o', 'f', 'd', '.', 'r', 0x00}},
        WriteCase{28, {0, 0, 0}, L"ofd.ru", {'o', 'f', 'd'}},
        // The word Итог, a colon, a space and 100$ in the register's code page.
        WriteCase{29, Bytes(12, 0), L"Итог: 100$", {0x88, 0xE2, 0xAE, 0xA3, 0x3A, 0x20, 0x31, 0x30, 0x30, 0xFC, 0, 0}},
        WriteCase{6, spaces(8), L"Итог", Bytes{0x88, 0xE2, 0xAE, 0xA3} + spaces(4)},
        // A header line takes 56 bytes whatever the field read.
        WriteCase{13, spaces(10), L"ABC", Bytes{'A', 'B', 'C'} + spaces(53)},
        WriteCase{13, {}, std::wstring(60, L'Z'), Bytes(56, 'Z')}, WriteCase{16, {0x2C}, L".", {'.'}},
        WriteCase{8, {'X'}, L"", spaces(48)},
        // References go as their marker's own code and bytes.
        WriteCase{6, spaces(8), L"\n5,15\n", Bytes{0x0A, 0x05, 0x00, 0x0F} + spaces(4)},
        WriteCase{6, spaces(6), L"text\n200,300\nmore", Bytes{0x0A, 0xC8, 0x01, 0x2C} + spaces(2)},
        WriteCase{6, spaces(4), L"\v-56\v", Bytes{0x0B, 0xC8} + spaces(2)},
        // A marker at the very end is no reference: it goes as the line feed it is.
        WriteCase{6, spaces(3), L"AB\n", {'A', 'B', 0x0A}}));

// The current contents must have the length the format asks for; otherwise the case would end with
// -15 before the text is looked at.
struct BadTextCase {
    int format;
    Bytes current;
    std::wstring text;
};

std::ostream& operator<<(std::ostream& os, const BadTextCase& c)
{
    return os << "format " << c.format;
}

class CaptionRefusal : public CaptionDriver, public ::testing::WithParamInterface<BadTextCase> {};

TEST_P(CaptionRefusal, TextThatDoesNotFitIsRefusedWithCaption)
{
    const BadTextCase& c = GetParam();
    fieldHolds(c.format, c.current);

    const Raised r = raisedBy([&] { drv->setCaption(c.text, 100 + c.format, props); });

    EXPECT_EQ(r.code, -6);
    EXPECT_EQ(r.param, -3);
    // The one command is the read of the field. The text is checked before the write, so a refused
    // caption leaves the register as it was.
    EXPECT_EQ(link->sent().size(), 1u);
}

// Two digits go into a byte, so nine digits do not fit four bytes, nor eleven digits five. A
// hardware address part of 100 is hexadecimal, that is 256, one above a byte. The digits
// 9223372036854775808 are 2^63, one more than a signed 64-bit number holds, so they are refused
// even behind a minus sign, where the value itself would fit.
INSTANTIATE_TEST_SUITE_P(
    Formats, CaptionRefusal,
    ::testing::Values(BadTextCase{1, {0, 0, 0, 0}, L"12a"}, BadTextCase{1, {0, 0, 0, 0}, L"123456789"},
                      BadTextCase{1, {0, 0, 0, 0}, L""}, BadTextCase{1, {0, 0, 0, 0}, L"+"},
                      BadTextCase{2, {0, 0}, L"12 3"}, BadTextCase{32, {0, 0, 0, 0, 0}, L"12345678901"},
                      // BCD has no sign.
                      BadTextCase{1, {0, 0, 0, 0}, L"-5"}, BadTextCase{25, {0, 0, 0, 0}, L"10.0.0"},
                      BadTextCase{25, {0, 0, 0, 0}, L"10.0.0.x"}, BadTextCase{25, {0, 0, 0, 0}, L"10..0.1"},
                      // A part above a byte would be written as another address.
                      BadTextCase{25, {0, 0, 0, 0}, L"300.1.1.1"},
                      BadTextCase{26, {0, 0, 0, 0, 0, 0}, L"00:11:22:33:44"},
                      BadTextCase{26, {0, 0, 0, 0, 0, 0}, L"00:11:22:33:44:GG"},
                      BadTextCase{26, {0, 0, 0, 0, 0, 0}, L"00:11:22:33:44:100"}, BadTextCase{6, spaces(8), L"\n5,15"},
                      BadTextCase{6, spaces(8), L"\n5\n"}, BadTextCase{6, spaces(8), L"\na,1\n"},
                      BadTextCase{6, spaces(8), L"\v5"}, BadTextCase{6, spaces(8), L"\v\v"},
                      // A reference number whose digits do not fit 64 bits is no number.
                      BadTextCase{6, spaces(8), L"\v-9223372036854775808\v"},
                      BadTextCase{6, spaces(8), L"\v99999999999999999999\v"},
                      BadTextCase{6, spaces(8), L"\n1,-99999999999999999999\n"},
                      BadTextCase{6, spaces(8), L"\n12345678901234567890123,0\n"}));

// Each call still reads the field, and the write is left out when nothing would change. Padding
// does not count as a difference: trailing spaces in a text field, leading zeros in a number and
// trailing zero bytes in format 28.
TEST_F(CaptionDriver, CaptionTheRegisterAlreadyHoldsIsNotWritten)
{
    fieldHolds(6, Bytes{'A', 'B'} + spaces(6));
    fieldHolds(1, {0x00, 0x00, 0x12, 0x34});
    fieldHolds(28, {'o', 'f', 'd', 0, 0});

    drv->setCaption(L"AB", 106, props);
    drv->setCaption(L"AB   ", 106, props);
    drv->setCaption(L"1234", 101, props);
    drv->setCaption(L"ofd", 128, props);

    // Four reads and no 50 among them. 1C is field 28.
    EXPECT_EQ(link->commands(),
              (std::vector<std::string>{"46 07 00 01 06", "46 07 00 01 06", "46 07 00 01 01", "46 07 00 01 1C"}));
}

TEST_F(CaptionDriver, LeadingSpacesStillMakeANewCaption)
{
    fieldHolds(6, Bytes{'A', 'B'} + spaces(2));

    // Only spaces at the end are padding. This caption differs from the stored one by where it
    // begins, so it goes out as 20 41 42 20.
    drv->setCaption(L" AB", 106, props);

    EXPECT_EQ(written(6), (Bytes{0x20, 'A', 'B', 0x20}));
}

TEST_F(CaptionDriver, SupportQuestionSendsNothing)
{
    EXPECT_TRUE(drv->isCaptionSupported(101, props));
    // 103 has no row between 102 and 106. The answer comes from the tables alone, so the question
    // can be put without a register on the line.
    EXPECT_FALSE(drv->isCaptionSupported(103, props));
    EXPECT_TRUE(link->sent().empty());
}

// Uses the model's own location rows instead of the made-up ones, so these tests fix which table,
// row and field each purpose has.
class Model57Captions : public CaptionDriver {
protected:
    // The base class is constructed before model57 is filled, so only its address may be used
    // here. The tables can be read once this constructor is done, which is when the tests call the
    // driver.
    Model57Captions() : CaptionDriver(&model57, 0xFDD) {}

    const Tables model57 = {nullptr, Lum::Sorn::Verk::captionLocations(57), nullptr,
                            Lum::Sorn::Verk::valueLocations(57)};
};

// The expected commands give the field numbers in hexadecimal: 53 is 35, 88 is 58, and table 19 is
// 13.
TEST_F(Model57Captions, CaptionsAreReadWhereTheModelKeepsThem)
{
    link->on(readOf(3, 1, 1), Reply::with(answerWith({0x00, 0x00, 0x00, 0x30})));
    link->on(readOf(3, 1, 2), Reply::with(answerWith(Bytes{0x00, 0x80} + spaces(3))));
    link->on(readOf(2, 1, 53), Reply::with(answerWith({0x27, 0x03, 0x16})));
    link->on(readOf(2, 1, 88), Reply::with(answerWith({10, 0, 0, 7})));
    link->on(readOf(19, 1, 1), Reply::with(answerWith({'o', 'f', 'd', 0})));

    EXPECT_EQ(read(6), L"30");
    // Reading keeps the spaces that fill the field; trailing spaces are ignored only when a new
    // caption is compared with the old.
    EXPECT_EQ(read(89), L"Аа   ");
    EXPECT_EQ(read(119), L"27.03.2016");
    EXPECT_EQ(read(250), L"10.0.0.7");
    EXPECT_EQ(read(256), L"ofd");
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"46 03 00 01 01", "46 03 00 01 02", "46 02 00 01 35",
                                                          "46 02 00 01 58", "46 13 00 01 01"}));
}

TEST_F(Model57Captions, BarcodeReferenceWhoseDigitsOverflowIsRefusedWithCaption)
{
    link->on(readOf(3, 1, 2), Reply::with(answerWith(spaces(8))));

    // The digits are 2^63, one too many for a signed 64-bit number. The field is read before the
    // text is refused, so one command is expected and no write.
    const Raised r = raisedBy([&] { drv->setCaption(L"\v-9223372036854775808\v", 89, props); });

    EXPECT_EQ(r.code, -6);
    EXPECT_EQ(r.param, -3);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"46 03 00 01 02"}));
}

TEST_F(Model57Captions, CashierNameGoesInTheRegisterCodePage)
{
    link->on(readOf(3, 1, 2), Reply::with(answerWith(spaces(8))));

    drv->setCaption(L"Итог", 89, props);

    // Four letters take four bytes in this code page, and the other four of the field's eight are
    // filled with spaces.
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"46 03 00 01 02", "50 03 00 01 02 88 E2 AE A3 20 20 20 20"}));
}

// Purposes that other registers have, but whose place on this model is not known: nothing may be read or written.
TEST_F(Model57Captions, PurposeWithoutARowIsNotOnTheModelAndNothingIsSent)
{
    for (int purpose : {0, 7, 90, 120, 298}) {
        // The driver must leave the caller's string alone when it refuses, so the starting text is
        // looked for again below.
        std::wstring text = L"kept";
        const Raised read = raisedBy([&] { drv->caption(text, purpose, props); });
        const Raised write = raisedBy([&] { drv->setCaption(L"1", purpose, props); });
        for (const Raised& r : {read, write}) {
            EXPECT_EQ(r.code, -6) << purpose;
            EXPECT_EQ(r.param, -21) << purpose;
        }
        EXPECT_EQ(text, L"kept") << purpose;
        EXPECT_FALSE(drv->isCaptionSupported(purpose, props)) << purpose;
    }
    EXPECT_TRUE(link->sent().empty());
}

class Model30Captions : public CaptionDriver {
protected:
    Model30Captions() : CaptionDriver(&model30, 0x1D) {}

    const Tables model30 = {nullptr, Lum::Sorn::Verk::captionLocations(30), nullptr,
                            Lum::Sorn::Verk::valueLocations(30)};
};

TEST_F(Model30Captions, FirstHeaderLineIsWrittenOverItsFiftySixBytes)
{
    // The field already has its full 56 bytes here, so three letters and 53 spaces make up exactly
    // what was read.
    link->on(readOf(6, 1, 1), Reply::with(answerWith(spaces(56))));

    drv->setCaption(L"ABC", 0, props);

    const auto sent = link->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, readOf(6, 1, 1));
    EXPECT_EQ(sent[1].command, writeOf(6, 1, 1, Bytes{'A', 'B', 'C'} + spaces(53)));
}

// The row is the purpose plus one: purpose 1 is in row 2 and purpose 5 in row 6. The field is 1
// each time.
TEST_F(Model30Captions, EachHeaderLineHasARowOfTable6)
{
    link->on(readOf(6, 2, 1), Reply::with(answerWith(Bytes{'B', 'C'} + spaces(54))));
    link->on(readOf(6, 6, 1), Reply::with(answerWith(spaces(56))));

    // All 56 characters come back, the 54 filling spaces included.
    EXPECT_EQ(read(1), L"BC" + std::wstring(54, L' '));
    drv->setCaption(L"XY", 5, props);

    const auto sent = link->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].command, readOf(6, 2, 1));
    EXPECT_EQ(sent[1].command, readOf(6, 6, 1));
    EXPECT_EQ(sent[2].command, writeOf(6, 6, 1, Bytes{'X', 'Y'} + spaces(54)));
}

// The row is the purpose less five, so 6 is in row 1 and 33 in row 28, which is 1C in the command.
// Eight digits fill the four bytes exactly.
TEST_F(Model30Captions, CashierPasswordsAreFourBcdBytesInTheCashiersRowsOfTable3)
{
    link->on(readOf(3, 1, 1), Reply::with(answerWith({0x00, 0x00, 0x00, 0x30})));
    link->on(readOf(3, 28, 1), Reply::with(answerWith({0x00, 0x00, 0x00, 0x00})));

    EXPECT_EQ(read(6), L"30");
    drv->setCaption(L"12345678", 33, props);

    EXPECT_EQ(link->commands(),
              (std::vector<std::string>{"46 03 00 01 01", "46 03 00 1C 01", "50 03 00 1C 01 12 34 56 78"}));
}

// The administrators' passwords and every other caption have no known place on this model.
TEST_F(Model30Captions, PurposeWithoutARowIsNotOnTheModelAndNothingIsSent)
{
    // 34 comes directly after the last cashier purpose tested above, so a rule that kept counting
    // rows would wrongly reach row 29.
    for (int purpose : {34, 35, 36, 89, 121}) {
        std::wstring text = L"kept";
        const Raised read = raisedBy([&] { drv->caption(text, purpose, props); });
        const Raised write = raisedBy([&] { drv->setCaption(L"1", purpose, props); });
        for (const Raised& r : {read, write}) {
            EXPECT_EQ(r.code, -6) << purpose;
            EXPECT_EQ(r.param, -21) << purpose;
        }
        EXPECT_EQ(text, L"kept") << purpose;
        EXPECT_FALSE(drv->isCaptionSupported(purpose, props)) << purpose;
    }
    EXPECT_TRUE(link->sent().empty());
}

// The type is kept as a number and cast at the call, so that the same cast can also be used to try
// values outside the known types.
struct TableReadCase {
    int type;
    Bytes field;
    std::wstring text;
};

std::ostream& operator<<(std::ostream& os, const TableReadCase& c)
{
    return os << "type " << c.type;
}

class TableFieldReading : public CaptionDriver, public ::testing::WithParamInterface<TableReadCase> {};

TEST_P(TableFieldReading, FieldReadsByItsType)
{
    const TableReadCase& c = GetParam();
    link->on(readOf(9, 2, 3), Reply::with(answerWith(c.field)));

    std::wstring text = L"unset";
    const int length = drv->tableField(9, 2, 3, static_cast<FieldType>(c.type), text, props);

    EXPECT_EQ(text, c.text);
    // The returned length counts characters of the text and not bytes of the field: the picture
    // case turns six bytes into eight characters.
    EXPECT_EQ(length, static_cast<int>(c.text.size()));
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"46 09 00 02 03"}));
}

// Type 0 holds decimal digits, two a byte, and its ten-byte case gives twenty digits, more than 64
// bits can hold. Type 3 is a signed number, high byte first: 01 00 is 256, FF FE is -2, and an
// empty field is 0. Type 2 makes one character of each byte, zero included, so its text is built
// from a list, as a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(Types, TableFieldReading,
                         ::testing::Values(TableReadCase{0, {0x00, 0x12}, L"12"}, TableReadCase{0, {0x00, 0x00}, L"0"},
                                           TableReadCase{0,
                                                         {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90},
                                                         L"12345678901234567890"},
                                           TableReadCase{3, {0x01, 0x00}, L"256"},
                                           TableReadCase{3, {0xFF, 0xFE}, L"-2"}, TableReadCase{3, {0x80}, L"-128"},
                                           TableReadCase{3, {}, L"0"},
                                           TableReadCase{1, {'A', 'B', 0xFD, 0x05, 0x00, 0x0F}, L"AB\n5,15\n"},
                                           TableReadCase{2, {0x0A, 0xFF, 0x00}, std::wstring{L'\x0A', L'\xFF', L'\0'}},
                                           TableReadCase{4, {0x82, 0x9D, 0x90, 0x8A}, L"ВЭРК"}));

TEST_F(CaptionDriver, UnknownFieldTypeIsRefusedBeforeAnythingIsSent)
{
    std::wstring text;
    // The known types run from 0 to 4, and these two values lie just outside at either end.
    for (int type : {5, -1}) {
        const Raised read = raisedBy([&] { drv->tableField(1, 1, 1, static_cast<FieldType>(type), text, props); });
        const Raised write = raisedBy([&] { drv->setTableField(1, 1, 1, static_cast<FieldType>(type), L"1", props); });
        EXPECT_EQ(read.code, -6);
        EXPECT_EQ(read.param, -45);
        EXPECT_EQ(write.param, -45);
    }
    EXPECT_TRUE(link->sent().empty());
}

struct TableWriteCase {
    int type;
    Bytes current;
    std::wstring text;
    Bytes written;
};

std::ostream& operator<<(std::ostream& os, const TableWriteCase& c)
{
    return os << "type " << c.type;
}

class TableFieldWriting : public CaptionDriver, public ::testing::WithParamInterface<TableWriteCase> {};

// The driver is told the type but not the length, so it reads the field first and fits the new
// bytes to what came back.
TEST_P(TableFieldWriting, FieldIsWrittenOverItsLengthByItsType)
{
    const TableWriteCase& c = GetParam();
    link->on(readOf(9, 2, 3), Reply::with(answerWith(c.current)));

    drv->setTableField(9, 2, 3, static_cast<FieldType>(c.type), c.text, props);

    const auto sent = link->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].command, writeOf(9, 2, 3, c.written));
}

// Numbers are filled from the left: 258 is 01 02, so three bytes hold 00 01 02, and -2 in two
// bytes is FF FE. Text is filled with spaces on the right, types 2 and 4 with zeros. Type 2 cuts
// what does not fit, as "ABCD" is in a field of two bytes.
INSTANTIATE_TEST_SUITE_P(
    Types, TableFieldWriting,
    ::testing::Values(TableWriteCase{0, {0, 0, 0}, L"1234", {0x00, 0x12, 0x34}},
                      TableWriteCase{1, {0, 0, 0, 0}, L"AB", {'A', 'B', 0x20, 0x20}},
                      TableWriteCase{1, {0, 0, 0, 0, 0, 0}, L"\v7\v", {0x0B, 0x07, 0x20, 0x20, 0x20, 0x20}},
                      TableWriteCase{2, {1, 1, 1, 1}, std::wstring{L'\x0A', L'\xFF'}, {0x0A, 0xFF, 0x00, 0x00}},
                      TableWriteCase{2, {1, 1}, L"ABCD", {'A', 'B'}}, TableWriteCase{3, {0, 0}, L"-2", {0xFF, 0xFE}},
                      TableWriteCase{3, {0, 0, 0}, L"258", {0, 1, 2}},
                      TableWriteCase{4, {1, 1, 1, 1, 1}, L"ВЭРК", {0x82, 0x9D, 0x90, 0x8A, 0x00}}));

TEST_F(CaptionDriver, FieldThatAlreadyHoldsTheBytesIsNotWritten)
{
    link->on(readOf(9, 2, 3), Reply::with(answerWith({'A', 'B', 0x20})));

    // As text, "AB" fills up to 41 42 20, which is what the field holds. The second call gives the
    // same three bytes one by one, because type 2 would fill with a zero instead of a space.
    drv->setTableField(9, 2, 3, Lum::Sorn::FieldText, L"AB", props);
    drv->setTableField(9, 2, 3, Lum::Sorn::FieldBytes, std::wstring{L'A', L'B', L' '}, props);

    EXPECT_EQ(link->commands(), (std::vector<std::string>{"46 09 00 02 03", "46 09 00 02 03"}));
}

TEST_F(CaptionDriver, InitialisingTablesSendsOneByte)
{
    drv->initTables(props);

    const auto sent = link->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, (Bytes{0x71}));
    EXPECT_EQ(sent[0].flags, 5);
}

} // namespace
