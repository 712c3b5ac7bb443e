/*
 * Drives createBarcode through a set of default options and checks the picture dot by dot or the
 * parameter code of the refusal. Two helpers cover the two outcomes: draw expects the answer 0,
 * while refusal catches the exception and returns its parameter. The picture is then turned into
 * rows of '#' and '.', so symbols can be compared as text, and linear codes can be reduced further
 * to one bit per module. Apart from the EAN-13 pattern written out by hand, most checks compare
 * two drawings that differ in a single option.
 */
#include "foundation/barcode.h"
#include "foundation/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Lum::Graphic::Picture;

namespace {

// Defaults for the long argument list, so a test states only what it changes. With scale 1, no
// rotation and the text hidden, the picture holds just the symbol.
struct Options {
    int type = 11;
    bool control = false;
    int rotation = 0;
    double scale = 1.0;
    int height = 20;
    bool hideText = true;
    int correction = 1;
    int columns = 0;
    int version = 0;
    std::string background = "ffffff";
    std::string foreground = "000000";
};

// For texts that must be accepted. A refusal is thrown, not returned, so it leaves this function
// as an exception and fails the calling test.
void draw(Picture& picture, const std::wstring& text, const Options& o)
{
    EXPECT_EQ(0,
              Lum::Barcode::createBarcode(picture, text, o.type, o.control, o.rotation, o.scale, o.height, o.hideText,
                                          o.correction, o.columns, o.version, o.background, o.foreground));
}

// The parameter code of the refusal (its code always -6), or 0 when the barcode was drawn.
int refusal(Picture& picture, const std::wstring& text, const Options& o)
{
    // Only Lum::Exception counts as a refusal; another exception type passes through and fails the
    // test.
    try {
        Lum::Barcode::createBarcode(picture, text, o.type, o.control, o.rotation, o.scale, o.height, o.hideText,
                                    o.correction, o.columns, o.version, o.background, o.foreground);
    } catch (Lum::Exception& e) {
        EXPECT_EQ(-6, e.code());
        return e.param();
    }
    return 0;
}

Options ofType(int type, bool control = false)
{
    Options o;
    o.type = type;
    o.control = control;
    return o;
}

// Rows from the top: '#' black, '.' white.
std::vector<std::string> dots(Picture& picture)
{
    std::vector<std::string> rows;
    for (unsigned row = 0; row < picture.height(); ++row) {
        std::string line;
        // Picture row 0 is the bottom one, so the index is turned over: in a picture 20 high, text
        // row 0 reads y = 19.
        for (unsigned x = 0; x < picture.width(); ++x)
            line += Lum::Graphic::isWhite(picture.at(x, picture.height() - 1 - row)) ? '.' : '#';
        rows.push_back(line);
    }
    return rows;
}

// The modules between the first and the last bar of the top row, read at the middle of each module.
std::string modules(Picture& picture, unsigned count)
{
    // One row is enough for a linear code, whose bars run the full height. at(0) throws for a
    // picture without rows.
    const std::string top = dots(picture).at(0);
    const size_t first = top.find('#');
    const size_t last = top.rfind('#');
    if (first == std::string::npos)
        return "";
    // Measuring from the first to the last bar leaves out any white margin, which works only for
    // symbols that begin and end with a black module. For 95 modules drawn two dots wide the span
    // is 190, module is 2, and bit i is read at first + 2i + 1.
    const size_t span = last - first + 1;
    EXPECT_EQ(0u, span % count) << top;
    const size_t module = span / count;
    std::string bits;
    for (unsigned i = 0; i < count; ++i)
        bits += top.at(first + i * module + module / 2) == '#' ? '1' : '0';
    return bits;
}

} // namespace

// The check digit fills the sum 83 up to the next ten, 90 - 83 = 7. All three texts must give the
// same bars, including the one whose given check digit is a wrong 0.
TEST(Barcode, Ean13BarsFollowTheStandardEncoding)
{
    // 590123412345 and its check digit 7 (5 + 27 + 0 + 3 + 2 + 9 + 4 + 3 + 2 + 9 + 4 + 15 = 83).
    // The first digit 5 sets the parities L G G L L G of the left half.
    const std::string expected = std::string("101") + "0001011" + // 9 L
                                 "0100111" +                      // 0 G
                                 "0110011" +                      // 1 G
                                 "0010011" +                      // 2 L
                                 "0111101" +                      // 3 L
                                 "0011101" +                      // 4 G
                                 "01010" + "1100110" +            // 1 R
                                 "1101100" +                      // 2 R
                                 "1000010" +                      // 3 R
                                 "1011100" +                      // 4 R
                                 "1001110" +                      // 5 R
                                 "1000100" +                      // 7 R
                                 "101";
    struct Case {
        std::wstring text;
        bool control;
    };
    // A given check digit is dropped and computed again, whatever it was.
    const Case cases[] = {{L"5901234123457", true}, {L"5901234123450", true}, {L"590123412345", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        Picture picture;
        draw(picture, c.text, ofType(1, c.control));
        // 95 modules: 3 for the start, 6 x 7 for the left half, 5 in the middle, 6 x 7 for the
        // right half and 3 for the end. The first digit has no bars of its own.
        EXPECT_EQ(expected, modules(picture, 95));
    }
}

// With control set the text must include the check digit, without it the text must leave it out,
// and a length off by one is refused with -41. Type 0, for example, takes 8 digits with control
// and 7 without. The accepted lengths of type 1 are covered by the EAN-13 test.
TEST(Barcode, CheckDigitDecidesTheLengthOfTheText)
{
    struct Case {
        int type;
        bool control;
        std::wstring text;
        int param;
    };
    const Case cases[] = {
        {0, true, L"12345670", 0},        {0, true, L"1234567", -41},         {0, false, L"1234567", 0},
        {0, false, L"12345670", -41},     {1, true, L"590123412345", -41},    {1, false, L"5901234123457", -41},
        {2, true, L"123456789012", 0},    {2, true, L"12345678901", -41},     {2, false, L"12345678901", 0},
        {2, false, L"123456789012", -41}, {6, true, L"12345678901231", 0},    {6, true, L"1234567890123", -41},
        {6, false, L"1234567890123", 0},  {6, false, L"12345678901231", -41}, {8, true, L"01234565", 0},
        {8, true, L"0123456", -41},       {8, false, L"0123456", 0},          {8, false, L"01234565", -41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::string(c.text.begin(), c.text.end()));
        Picture picture;
        EXPECT_EQ(c.param, refusal(picture, c.text, ofType(c.type, c.control)));
    }
}

// For 1234567 the weights 3 and 1 give 3 + 2 + 9 + 4 + 15 + 6 + 21 = 60, so the computed digit is
// 0, the same as the one given.
TEST(Barcode, Ean8WithCheckDigitDrawsTheSameSymbolAsWithout)
{
    Picture withDigit;
    draw(withDigit, L"12345670", ofType(0, true));
    Picture without;
    draw(without, L"1234567", ofType(0, false));
    EXPECT_EQ(dots(without), dots(withDigit));
    // Two empty pictures would also be equal, so this makes sure something was drawn.
    EXPECT_FALSE(dots(without).empty());
}

// Asterisks frame a Code 39 symbol as its start and stop. One typed by the user at either end, or
// both, must not appear twice.
TEST(Barcode, Code39DropsTheFramingAsterisks)
{
    Picture plain;
    draw(plain, L"ABC", ofType(3));
    for (const std::wstring text : {L"*ABC*", L"*ABC", L"ABC*"}) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        Picture framed;
        draw(framed, text, ofType(3));
        EXPECT_EQ(dots(plain), dots(framed));
    }
}

// A lone asterisk counts as empty, because nothing is left once the framing is removed. Letters in
// a digits-only type, such as "12A" for type 7, get the same -41.
TEST(Barcode, EmptyOrUnencodableTextIsRefused)
{
    struct Case {
        int type;
        std::wstring text;
    };
    const Case cases[] = {{3, L""}, {3, L"*"}, {3, L"abc!"}, {4, L""},    {7, L""}, {7, L"12A"},
                          {9, L""}, {10, L""}, {11, L""},    {0, L"12a"}, {5, L""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::string(c.text.begin(), c.text.end()));
        Picture picture;
        EXPECT_EQ(-41, refusal(picture, c.text, ofType(c.type)));
    }
}

TEST(Barcode, UnknownTypeIsRefusedBeforeDrawing)
{
    for (int type : {12, -1, 100}) {
        SCOPED_TRACE(type);
        Picture picture;
        // A black row of three dots put there beforehand. Still finding "###" after the refusal
        // proves that the type is checked before the picture is touched.
        picture.init(3, 1, false);
        EXPECT_EQ(-96, refusal(picture, L"123", ofType(type)));
        EXPECT_EQ(std::vector<std::string>{"###"}, dots(picture));
    }
}

TEST(Barcode, MatrixSymbolsComeOutAtHalfTheScale)
{
    for (int type : {4, 5}) {
        SCOPED_TRACE(type);
        Options o = ofType(type);
        o.scale = 2.0;
        Picture full;
        draw(full, L"Hello, world 123", o);
        o.scale = 1.0;
        Picture half;
        draw(half, L"Hello, world 123", o);
        // With an empty picture the halved sizes would be equal and the loops would compare
        // nothing.
        ASSERT_GT(full.width(), 0u);
        EXPECT_EQ(full.width() / 2, half.width());
        EXPECT_EQ(full.height() / 2, half.height());
        // Every module is two by two dots before halving, so halving keeps each module exactly.
        const auto big = dots(full);
        const auto small = dots(half);
        for (unsigned row = 0; row < half.height(); ++row)
            for (unsigned x = 0; x < half.width(); ++x)
                ASSERT_EQ(big[2 * row][2 * x], small[row][x]) << row << "," << x;
    }
}

// A height of 200 instead of 20 must not change a single dot.
TEST(Barcode, Pdf417RowsDoNotFollowTheHeight)
{
    Options o = ofType(5);
    Picture low;
    draw(low, L"Hello, world 123", o);
    o.height = 200;
    Picture high;
    draw(high, L"Hello, world 123", o);
    EXPECT_EQ(dots(low), dots(high));
}

TEST(Barcode, QrCodeTakesTheTextBytesAsTheyAre)
{
    Options o = ofType(4);
    o.version = 1;
    Picture picture;
    // The picture is exactly as wide as the symbol: one dot per module at scale 1, with no margin
    // around it.
    draw(picture, L"Привет", o);
    // Version 1 is 21 modules square.
    EXPECT_EQ(21u, picture.width());
    EXPECT_EQ(21u, picture.height());
}

TEST(Barcode, ScaleAndRotationApplyToTheDrawnPicture)
{
    Picture plain;
    draw(plain, L"A1", ofType(11));
    Options o = ofType(11);
    o.scale = 2.0;
    Picture scaled;
    draw(scaled, L"A1", o);
    EXPECT_EQ(2 * plain.width(), scaled.width());
    EXPECT_EQ(2 * plain.height(), scaled.height());

    // Back to scale 1, so that only the rotation differs from the plain picture; a quarter turn
    // swaps width and height.
    o.scale = 1.0;
    o.rotation = 90;
    Picture turned;
    draw(turned, L"A1", o);
    EXPECT_EQ(plain.height(), turned.width());
    EXPECT_EQ(plain.width(), turned.height());
}

TEST(Barcode, ShownTextAddsRowsBelowTheBars)
{
    Picture hidden;
    draw(hidden, L"590123412345", ofType(1));
    Options o = ofType(1);
    o.hideText = false;
    Picture shown;
    draw(shown, L"590123412345", o);
    EXPECT_EQ(hidden.width(), shown.width());
    EXPECT_GT(shown.height(), hidden.height());
    // The bars stay on top: the picture's rows run from the bottom, zint's from the top.
    EXPECT_EQ(dots(hidden).front(), dots(shown).front());
}

// The picture has only black and white, so a colour becomes one or the other. Red is dark enough
// to give the same dots as black.
TEST(Barcode, ColoursPrintByTheirBrightness)
{
    Picture plain;
    draw(plain, L"A1", ofType(11));

    Options o = ofType(11);
    o.foreground = "ff0000";
    Picture red;
    draw(red, L"A1", o);
    EXPECT_EQ(dots(plain), dots(red));

    // Pure green is bright enough to stay white.
    o.foreground = "00ff00";
    Picture green;
    draw(green, L"A1", o);
    for (const std::string& row : dots(green))
        EXPECT_EQ(std::string::npos, row.find('#'));

    // Swapping the two colours must flip each dot, margins included, which shows that the
    // background is painted and not assumed white.
    o.foreground = "ffffff";
    o.background = "000000";
    Picture inverted;
    draw(inverted, L"A1", o);
    const auto normal = dots(plain);
    const auto negative = dots(inverted);
    ASSERT_EQ(normal.size(), negative.size());
    for (size_t row = 0; row < normal.size(); ++row)
        for (size_t x = 0; x < normal[row].size(); ++x)
            ASSERT_NE(normal[row][x], negative[row][x]);
}

// Eighteen digits in place of six. The call must come back with an ordinary refusal, -41, and not
// draw.
TEST(Barcode, OverlongColourTextIsCutNotOverrun)
{
    Options o = ofType(11);
    o.foreground = "000000000000000000";
    Picture picture;
    EXPECT_EQ(-41, refusal(picture, L"A1", o));
}
