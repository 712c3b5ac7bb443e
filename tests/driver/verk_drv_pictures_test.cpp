// Pictures printed line by line and through the line buffer of model 76, drawn barcodes placed on the line, and the
// barcode records the register's generator receives, on a scripted link.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/picture.h"
#include "tests/driver/scripted_driver_fixture.h"

using namespace SornTest;
using Reply = ScriptedProtocol::Reply;
using Strings = std::vector<std::string>;

namespace {

// Parameter numbers, used as indexes into props. Other tests below pass such numbers as bare
// literals.
const unsigned long PixelLineLength = 39;
const unsigned long Alignment = 10;
const unsigned long Scale = 30;

// Puts spaces between the bytes and none at the end, because link->commands() gives each command
// in that form and the expected text is compared whole.
std::string repeated(const std::string& byte, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? " " : "") + byte;
    return text;
}

std::string hexByte(int value)
{
    // Keeps the low eight bits alone, so 169 gives "A9" and anything above 255 loses its high
    // part. The digits are upper case to match the link's text.
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

class VerkDrvLineBuffer : public ScriptedDriver {
protected:
    VerkDrvLineBuffer() : ScriptedDriver(76, 0x7DD) {}
};

// Loads of a batch of rows, each the same dots, then its print command.
Strings batch(int rows, const std::string& dots, const std::string& alignment)
{
    Strings commands;
    // The index byte names the row loaded before this one, and 0xFF stands for "none" on the
    // first. In a batch of 170 the loads carry FF, 00, 01 and so on up to A8.
    for (int i = 0; i < rows; ++i)
        commands.push_back("7E " + hexByte(i == 0 ? 0xFF : i - 1) + " " + dots);
    // The print command names the last row counted from zero, so 170 rows give A9.
    commands.push_back("7F 00 " + hexByte(rows - 1) + " " + alignment + " 01");
    return commands;
}

TEST_F(VerkDrvLineBuffer, RowsGoInBatchesOfAtMost8192Bytes)
{
    // 384 dots are 48 bytes, and the picture is exactly as wide as the line. Such a row goes
    // without the trailing zero byte that the narrower pictures below get.
    props(PixelLineLength) = 384;
    Lum::Graphic::Picture picture;
    picture.init(384, 300, false);
    drv->printPicture(picture, 0, props);

    // 170 rows of 48 bytes fill 8160 bytes; the 171st would pass 8192.
    Strings expected = batch(170, repeated("FF", 48), "01");
    // The remaining 300 - 170 rows form a second batch whose indexes start again at 0xFF.
    const Strings rest = batch(130, repeated("FF", 48), "01");
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(link->commands(), expected);
    const auto sent = link->sent();
    EXPECT_EQ(sent.front().flags, 1);
    // Loads take positions 0 to 169, so position 170 is the first print command, the one sent with
    // flags 5 instead of 1.
    EXPECT_EQ(sent[170].flags, 5);
}

TEST_F(VerkDrvLineBuffer, ABatchStopsBeforeItsLineIndexWouldWrap)
{
    // Three bytes a row would let 2730 rows into 8192 bytes, but the indexes are bytes and 0xFF means "none".
    props(PixelLineLength) = 576;
    // Alignment 1 goes out as 02 in the print command.
    props(Alignment) = 1;
    Lum::Graphic::Picture picture;
    picture.init(16, 300, false);
    drv->printPicture(picture, 0, props);
    // With 255 rows the loads end at index FD and the print command names FE. One more row would
    // make the print command name FF, the value reserved for "none".
    Strings expected = batch(255, "FF FF 00", "02");
    const Strings rest = batch(45, "FF FF 00", "02");
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(link->commands(), expected);
}

// The values are given as text: 0 to 2 go out one higher, numbers outside that range as 00, and
// text that is no number counts as 0 and so goes out as 01.
TEST_F(VerkDrvLineBuffer, AlignmentGoesOneUpAndOtherValuesAsZero)
{
    props(PixelLineLength) = 576;
    const struct {
        const wchar_t* alignment;
        const char* sent;
    } cases[] = {{L"0", "01"}, {L"1", "02"}, {L"2", "03"}, {L"3", "00"}, {L"-1", "00"}, {L"x", "01"}};
    for (const auto& c : cases) {
        // Drops the commands of the previous case, since each comparison covers the whole list.
        link->clear();
        props(Alignment) = c.alignment;
        Lum::Graphic::Picture picture;
        picture.init(8, 1, false);
        drv->printPicture(picture, 0, props);
        EXPECT_EQ(link->commands(), (Strings{"7E FF FF 00", std::string("7F 00 00 ") + c.sent + " 01"}));
    }
}

class VerkDrvPictures : public ScriptedDriver {
protected:
    // The line width is fixed here because the centred and right-hand offsets of drawn barcodes
    // are worked out from it.
    VerkDrvPictures() : ScriptedDriver(51, 0x1DD) { props(PixelLineLength) = 576; }
};

TEST_F(VerkDrvPictures, PrintLinesAskForAnAnswerOnlyOnTheLast)
{
    Lum::Graphic::Picture picture;
    picture.init(8, 2, false);
    // Clears the top bit of row 0, turning FF into 7F. The two rows now differ and can't be merged
    // into one repeated line. Row 0 comes out in the second command, so the rows are sent from the
    // highest one down.
    picture.setDot(0, 0, false);
    drv->printPicture(picture, 0x1234, props);
    // After 8E 01 come the repeat count and the offset, both high byte first: 00 01 and 12 34.
    EXPECT_EQ(link->commands(), (Strings{"8E 01 00 01 12 34 FF 00", "8E 01 00 01 12 34 7F 00"}));
    EXPECT_EQ(link->sent()[0].flags, 1);
    EXPECT_EQ(link->sent()[1].flags, 5);
}

TEST_F(VerkDrvPictures, ARunLongerThanTheRepeatCountTakesMoreLines)
{
    Lum::Graphic::Picture picture;
    picture.init(8, 70000, false);
    drv->printPicture(picture, 0, props);
    // 70000 equal rows exceed the two-byte count, so they split into 65535 (FF FF) and 4465 (11
    // 71).
    EXPECT_EQ(link->commands(), (Strings{"8E 01 FF FF 00 00 FF 00", "8E 01 11 71 00 00 FF 00"}));
}

TEST_F(VerkDrvPictures, StoredRowsWaitAQuarterOfASecondAndAskForNoAnswer)
{
    // The scripted answers let the upload reach its rows. The last one, to 9E, carries 5 in its
    // third byte, and that is the number the caller gets back.
    link->on({0x8C}, Reply::with({0x55, 0x00, 0x10, 0x00, 0x00, 0x00}));
    link->on({0x7D, 0x02}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x10, 0x00}));
    link->on({0x9E}, Reply::with({0x55, 0x00, 0x05}));
    Lum::Graphic::Picture picture;
    picture.init(8, 2, false);
    int number = 0;
    drv->uploadPicture(picture, number, props);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(link->commands(), (Strings{"8C", "8C", "7D 02", "8B FF 00", "8B FF 00", "9E"}));
    // Positions 3 and 4 are the two 8B row commands, after both 8C and the 7D.
    for (int i : {3, 4}) {
        EXPECT_EQ(link->sent()[i].timeout, 250);
        EXPECT_EQ(link->sent()[i].flags, 1);
    }
}

// Scale is a percentage applied to both sides before the offset is computed: at 200 the 100 by 2
// picture becomes 200 by 4, and centring it leaves 188 dots, 00 BC. An alignment outside 0 to 2 is
// placed at the left edge.
TEST_F(VerkDrvPictures, ADrawnBarcodeIsScaledThenPlacedOnTheLine)
{
    const struct {
        const wchar_t* scale;
        const wchar_t* alignment;
        const char* offset; // empty: refused as too wide
        int rows;
    } cases[] = {
        {L"100", L"0", "00 00", 2}, {L"100", L"1", "00 EE", 2}, // (576 - 100) / 2
        {L"100", L"2", "01 DC", 2},                             // 576 - 100
        {L"100", L"7", "00 00", 2}, {L"200", L"1", "00 BC", 4}, // (576 - 200) / 2
        {L"600", L"0", "", 0},                                  // 600 dots
    };
    for (const auto& c : cases) {
        link->clear();
        props(Scale) = c.scale;
        props(Alignment) = c.alignment;
        Lum::Graphic::Picture picture;
        picture.init(100, 2, false);
        if (!*c.offset) {
            // At 600 percent the width of 600 dots passes the 576 of the line, and the refusal
            // comes before anything is sent.
            EXPECT_EQ(raisedBy([&] { drv->printSoftBarcode(picture, props); }).code, -3931);
            EXPECT_TRUE(link->commands().empty());
            continue;
        }
        drv->printSoftBarcode(picture, props);
        const auto commands = link->commands();
        // The rows of the blank picture are equal, so they go as one command with a repeat count.
        // The assertion also protects the indexing below.
        ASSERT_EQ(commands.size(), 1u);
        // Seventeen characters cover 8E 01, the two count bytes and the two offset bytes, leaving
        // out the dots.
        EXPECT_EQ(commands[0].substr(0, 17), "8E 01 00 " + hexByte(c.rows) + " " + c.offset) << c.scale;
    }
}

class VerkDrvBarcodes : public ScriptedDriver {
protected:
    VerkDrvBarcodes() : ScriptedDriver(51, 0x1DD) {}

    // The fourteen record bytes of the first block, as text.
    std::string recordOf(int type)
    {
        link->clear();
        drv->printBarcode(L"1", type, props);
        const auto commands = link->commands();
        // An ASSERT can't be used in a function that returns a value, so the empty list is handled
        // separately in the return.
        EXPECT_EQ(commands.size(), 1u);
        // Skips the command byte and its space, then takes fourteen bytes of three characters less
        // the last space.
        return commands.empty() ? std::string() : commands[0].substr(3, 14 * 3 - 1);
    }
};

// Alignments 0 to 2 go one higher and others become 01, unlike the line buffer, which sends 00 for
// numbers out of range. Scale is divided by 100, cut to a whole number and held within 1 to 255:
// 299.9 gives 02, 1e300 gives FF and -100 gives 01.
TEST_F(VerkDrvBarcodes, ScaleAndAlignmentTakeTheRegistersForm)
{
    const struct {
        const wchar_t* scale;
        const wchar_t* alignment;
        const char* bytes; // record bytes 1 and 2
    } cases[] = {
        {L"50", L"0", "01 01"},    {L"300", L"1", "02 03"},    {L"100", L"2", "03 01"},
        {L"299.9", L"7", "01 02"}, {L"1e300", L"-1", "01 FF"}, {L"-100", L"", "01 01"},
    };
    for (const auto& c : cases) {
        props(Scale) = c.scale;
        props(Alignment) = c.alignment;
        EXPECT_EQ(recordOf(1).substr(3, 5), c.bytes) << c.scale;
    }
}

TEST_F(VerkDrvBarcodes, EachKindTakesItsOwnFieldsAndFlags)
{
    // QR Code: version, encoding and its mode, a correction level of 1 to 4.
    props(169) = 300;
    props(111) = 1;
    props(112) = 2;
    props(110) = 3;
    // 300 is 0x012C and goes low byte first as 2C 01. The distinct values 1, 2 and 3 show the
    // order of the next three fields.
    EXPECT_EQ(recordOf(4), "00 01 01 2C 01 01 02 03 00 00 00 00 00 00");
    props(112) = 4;
    props(110) = 5;
    // Both values are now out of range, and each is sent as 00 instead of being refused.
    EXPECT_EQ(recordOf(4), "00 01 01 2C 01 01 00 00 00 00 00 00 00 00");

    // PDF417: proportions not used (bit 0), columns, rows, correction used, inverted, packing mode 3; its fields.
    props(127) = 0;
    props(129) = 1;
    props(128) = 1;
    props(130) = 1;
    props(132) = 1;
    props(126) = 3;
    props(110) = 7;
    props(65) = 9;
    props(66) = 4;
    props(5) = 0x0102;
    props(125) = 3;
    // 0x97 has bits 0, 1, 2, 4 and 7 set. 0x0102 goes low byte first as 02 01.
    EXPECT_EQ(recordOf(5), "01 01 01 00 00 97 03 07 09 04 02 01 03 00");
    props(127) = 1;
    props(126) = L"x";
    // Setting 127 clears bit 0, so 97 becomes 96, and a packing mode that is no number is sent as
    // 00.
    EXPECT_EQ(recordOf(5), "01 01 01 00 00 96 00 07 09 04 02 01 03 00");

    // EAN-13: check digit given (bit 0 clear), text printed (bit 1).
    props(109) = 1;
    props(13) = 1;
    EXPECT_EQ(recordOf(1), "02 01 01 00 00 02 00 00 00 00 00 00 00 00");

    // Deferred print and overlay mark the kind byte.
    props(147) = 1;
    props(209) = 1;
    // The two marks together add 0x30 to the kind byte 02.
    EXPECT_EQ(recordOf(1).substr(0, 2), "32");
}

TEST_F(VerkDrvBarcodes, OtherTypesAndModelsWithoutTheGeneratorSendNothing)
{
    for (int type : {0, 2, 3, 6, 11, -1}) {
        const Raised r = raisedBy([&] { drv->printBarcode(L"123", type, props); });
        EXPECT_EQ(r.code, -6) << type;
        EXPECT_EQ(r.param, -96) << type;
    }
    for (int model : {14, 15, 24, 27, 30, 31, 32, 35}) {
        auto* link30 = new ScriptedProtocol();
        Lum::Sorn::Verk::VerkDrv other(model, 0x1D, nullptr, link30);
        link30->open();
        // Type 4 is accepted on model 51 above, so the refusal here comes from the model.
        EXPECT_EQ(raisedBy([&] { other.uploadBarcode(L"123", 4, props); }).code, -12) << model;
        EXPECT_TRUE(link30->commands().empty());
    }
    // Covers the refused types of the first loop, as the other models have links of their own.
    EXPECT_TRUE(link->commands().empty());
}

TEST_F(VerkDrvBarcodes, ALaterBlockThatFailsEndsTheBarcode)
{
    link->on({0xC2}, Reply::error(0x6E));
    // 350 characters don't fit the first block, so a C2 block follows. Its error is raised to the
    // caller, and the count of two shows that no further block is sent.
    EXPECT_EQ(raisedBy([&] { drv->uploadBarcode(std::wstring(350, L'7'), 4, props); }).code, -3904);
    EXPECT_EQ(link->commands().size(), 2u);
}

} // namespace
