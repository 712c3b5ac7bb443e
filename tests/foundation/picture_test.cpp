#include "foundation/picture.h"

#include "tests/support/capturing_logcat.h"
#include "tests/support/inflate_count.h"
#include "tests/support/picture_files.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Lum::Graphic::Picture;
using Lum::Graphic::Pixel;

namespace {

// Pictures are written as rows of text from the top down: '#' a black dot, '.' a white one.
using Rows = std::vector<std::string>;

void draw(Picture& picture, const Rows& rows)
{
    const auto height = static_cast<unsigned>(rows.size());
    picture.init(static_cast<unsigned>(rows[0].size()), height, true);
    for (unsigned row = 0; row < height; ++row)
        for (unsigned x = 0; x < rows[row].size(); ++x)
            picture.setDot(x, height - 1 - row, rows[row][x] == '#');
}

Rows dots(Picture& picture)
{
    Rows rows;
    for (unsigned row = 0; row < picture.height(); ++row) {
        std::string line;
        for (unsigned x = 0; x < picture.width(); ++x) {
            const Pixel p = picture.at(x, picture.height() - 1 - row);
            EXPECT_TRUE((p.red == 0 || p.red == 255) && p.green == p.red && p.blue == p.red && p.alpha == 0);
            line += Lum::Graphic::isWhite(p) ? '.' : '#';
        }
        rows.push_back(line);
    }
    return rows;
}

std::wstring widen(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

std::string hex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

void putBigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void putLittleEndian(std::string& out, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t crc32(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string pngChunk(const std::string& type, const std::string& data)
{
    std::string chunk;
    putBigEndian(chunk, static_cast<uint32_t>(data.size()));
    chunk += type + data;
    putBigEndian(chunk, crc32(type + data));
    return chunk;
}

// A PNG of the given form around rows already filtered (each with its filter byte; for an interlaced picture the rows
// of every pass in turn), stored in one uncompressed deflate block, with chunks put before the data.
std::string pngOf(unsigned width, unsigned height, int depth, int colourType, bool interlaced, const std::string& raw,
                  const std::string& before = std::string())
{
    uint32_t a = 1;
    uint32_t b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    std::string zlib = "\x78\x01\x01";
    putLittleEndian(zlib, static_cast<uint32_t>(raw.size()), 2);
    putLittleEndian(zlib, static_cast<uint32_t>(~raw.size()), 2);
    zlib += raw;
    putBigEndian(zlib, (b << 16) | a);
    std::string header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header += static_cast<char>(depth);
    header += static_cast<char>(colourType);
    header += std::string(2, '\0');
    header += static_cast<char>(interlaced ? 1 : 0);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + before + pngChunk("IDAT", zlib) +
           pngChunk("IEND", "");
}

// An 8-bit PNG, grey (channels 1) or RGB (channels 3), samples given row by row from the top.
std::string makePng(unsigned width, unsigned height, int channels, const std::vector<int>& samples)
{
    std::string raw;
    for (unsigned row = 0; row < height; ++row) {
        raw += '\0';
        for (unsigned i = 0; i < width * channels; ++i)
            raw += static_cast<char>(samples[row * width * channels + i]);
    }
    return pngOf(width, height, 8, channels == 3 ? 2 : 0, false, raw);
}

// A BMP of 1 bit a dot with its own two palette colours (grey levels); indexes row by row from the top.
std::string makeOneBitBmp(unsigned width, unsigned height, int grey0, int grey1, const std::vector<int>& indexes)
{
    const unsigned stride = (width + 31) / 32 * 4;
    std::string pixels;
    for (unsigned row = height; row-- > 0;) {
        std::string line(stride, '\0');
        for (unsigned x = 0; x < width; ++x)
            if (indexes[row * width + x])
                line[x / 8] = static_cast<char>(line[x / 8] | (0x80 >> (x % 8)));
        pixels += line;
    }
    std::string bmp = "BM";
    putLittleEndian(bmp, static_cast<uint32_t>(62 + pixels.size()), 4);
    putLittleEndian(bmp, 0, 4);
    putLittleEndian(bmp, 62, 4);
    putLittleEndian(bmp, 40, 4);
    putLittleEndian(bmp, width, 4);
    putLittleEndian(bmp, height, 4);
    putLittleEndian(bmp, 1, 2);
    putLittleEndian(bmp, 1, 2);
    putLittleEndian(bmp, 0, 4);
    putLittleEndian(bmp, static_cast<uint32_t>(pixels.size()), 4);
    putLittleEndian(bmp, 2835, 4);
    putLittleEndian(bmp, 2835, 4);
    putLittleEndian(bmp, 2, 4);
    putLittleEndian(bmp, 0, 4);
    for (int grey : {grey0, grey1}) {
        bmp += std::string(3, static_cast<char>(grey));
        bmp += '\0';
    }
    return bmp + pixels;
}

uint32_t readLittleEndian(const std::string& data, size_t at, int size)
{
    uint32_t value = 0;
    for (int i = size; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(data.at(at + i));
    return value;
}

// The dots of a 1-bit BMP as its own palette colours them.
Rows readOneBitBmp(const std::string& bmp)
{
    EXPECT_EQ("BM", bmp.substr(0, 2));
    EXPECT_EQ(1u, readLittleEndian(bmp, 28, 2));
    const uint32_t offset = readLittleEndian(bmp, 10, 4);
    const uint32_t width = readLittleEndian(bmp, 18, 4);
    const uint32_t height = readLittleEndian(bmp, 22, 4);
    const size_t palette = 14 + readLittleEndian(bmp, 14, 4);
    const uint32_t stride = (width + 31) / 32 * 4;
    Rows rows(height);
    for (uint32_t row = 0; row < height; ++row) {
        const size_t line = offset + static_cast<size_t>(height - 1 - row) * stride;
        for (uint32_t x = 0; x < width; ++x) {
            const int index = (static_cast<unsigned char>(bmp.at(line + x / 8)) >> (7 - x % 8)) & 1;
            const size_t entry = palette + 4 * index;
            const bool white = Lum::Graphic::isWhite(static_cast<unsigned char>(bmp.at(entry + 2)),
                                                     static_cast<unsigned char>(bmp.at(entry + 1)),
                                                     static_cast<unsigned char>(bmp.at(entry)));
            rows[row] += white ? '.' : '#';
        }
    }
    return rows;
}

class PictureFile : public ::testing::Test {
protected:
    std::wstring path(const std::string& name, const std::string& content)
    {
        SornTest::writeFile(m_dir.file(name), content);
        return widen(m_dir.file(name));
    }
    std::wstring path(const std::string& name) { return widen(m_dir.file(name)); }

    SornTest::TempDir m_dir;
};

} // namespace

TEST(IsWhite, ThresholdIsWeightedBrightnessOf129)
{
    struct Case {
        unsigned char r, g, b;
        bool white;
    };
    const Case cases[] = {
        {129, 129, 129, true}, {128, 128, 128, false}, {255, 0, 0, false}, {0, 255, 0, true}, {0, 0, 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
        EXPECT_EQ(c.white, Lum::Graphic::isWhite(c.r, c.g, c.b));
        Pixel pixel;
        pixel.alpha = 77;
        pixel.red = c.r;
        pixel.green = c.g;
        pixel.blue = c.b;
        EXPECT_EQ(c.white, Lum::Graphic::isWhite(pixel));
    }
}

TEST(Picture, InitClearsToWhiteOrBlackWithOpaquePalette)
{
    Picture picture;
    picture.init(3, 2, true);
    EXPECT_EQ(3u, picture.width());
    EXPECT_EQ(2u, picture.height());
    EXPECT_EQ((Rows{"...", "..."}), dots(picture));
    const Pixel white = picture.at(2, 1);
    EXPECT_EQ(0, white.alpha);
    EXPECT_EQ(255, white.red);

    picture.init(2, 1, false);
    EXPECT_EQ((Rows{"##"}), dots(picture));
    const Pixel black = picture.at(1, 0);
    EXPECT_EQ(0, black.alpha);
    EXPECT_EQ(0, black.red);
    EXPECT_EQ(0, black.green);
    EXPECT_EQ(0, black.blue);
}

TEST(Picture, RowZeroIsTheBottomRow)
{
    Picture picture;
    picture.init(2, 3, true);
    picture.setDot(0, 0, true);
    picture.setDot(1, 2, true);
    EXPECT_EQ((Rows{".#", "..", "#."}), dots(picture));
    picture.setDot(1, 2, false);
    EXPECT_EQ((Rows{"..", "..", "#."}), dots(picture));
}

TEST(Picture, DotsOutsideThePictureAreIgnored)
{
    Picture picture;
    draw(picture, {"..", ".."});
    picture.setDot(2, 0, true);
    picture.setDot(0, 2, true);
    EXPECT_EQ((Rows{"..", ".."}), dots(picture));
}

TEST(Picture, ColouredDotTakesTheNearestPaletteEntry)
{
    struct Case {
        unsigned char r, g, b;
        bool black;
    };
    // By squared distance to black and to white; pure green is nearer black although it counts as white.
    const Case cases[] = {
        {127, 127, 127, true}, {128, 128, 128, false}, {255, 0, 0, true}, {0, 255, 0, true}, {0, 255, 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
        Picture picture;
        picture.init(1, 1, !c.black);
        Pixel colour;
        colour.red = c.r;
        colour.green = c.g;
        colour.blue = c.b;
        picture.setDot(0, 0, colour);
        EXPECT_EQ(c.black ? Rows{"#"} : Rows{"."}, dots(picture));
    }
}

TEST(Picture, EmptyPictureRefusesEverything)
{
    Picture picture;
    EXPECT_EQ(0u, picture.width());
    EXPECT_EQ(0u, picture.height());
    EXPECT_FALSE(picture.scale(2.0, 2.0));
    EXPECT_FALSE(picture.rotate(90));
    EXPECT_FALSE(picture.expand(1, 1, 1, 1));
    EXPECT_FALSE(picture.crop(1, 1));
    EXPECT_EQ(0u, picture.calcBlockCountEpsonColumnFmt24());
    EXPECT_EQ(nullptr, picture.getBlockEpsonColumnFmt24(0));
    picture.setDot(0, 0, true);
    EXPECT_EQ(0u, picture.width());
    const Pixel p = picture.at(0, 0);
    EXPECT_EQ(0, p.alpha + p.red + p.green + p.blue);
}

TEST(Picture, InitThatCannotCreateLeavesThePictureEmpty)
{
    Picture picture;
    picture.init(4, 4, true);
    picture.init(0, 4, true);
    EXPECT_EQ(0u, picture.width());
    EXPECT_EQ(0u, picture.calcBlockCountEpsonColumnFmt24());
}

TEST(Picture, BandCountIsHeightOver24RoundedUp)
{
    const std::pair<unsigned, unsigned> cases[] = {{1, 1}, {10, 1}, {24, 1}, {25, 2}, {48, 2}, {49, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Picture picture;
        picture.init(3, c.first, true);
        EXPECT_EQ(c.second, picture.calcBlockCountEpsonColumnFmt24());
    }
}

TEST(Picture, BandHoldsThreeBytesPerColumnTopDotInBitSeven)
{
    Picture picture;
    picture.init(2, 24, true);
    picture.setDot(0, 23, true);
    EXPECT_EQ("80 00 00 00 00 00", hex(*picture.getBlockEpsonColumnFmt24(0)));

    picture.init(2, 24, true);
    picture.setDot(0, 0, true);
    EXPECT_EQ("00 00 01 00 00 00", hex(*picture.getBlockEpsonColumnFmt24(0)));

    // Rows 9 and 16 from the top of the second column: byte 1 bit 6, byte 2 bit 7.
    picture.init(2, 24, true);
    picture.setDot(1, 23 - 9, true);
    picture.setDot(1, 23 - 16, true);
    EXPECT_EQ("00 00 00 00 40 80", hex(*picture.getBlockEpsonColumnFmt24(0)));
    EXPECT_EQ(nullptr, picture.getBlockEpsonColumnFmt24(1));
}

TEST(Picture, PackedRowHoldsEightDotsAByteLeftmostInBitSevenBlackSet)
{
    // 41 dots: past the first 32-bit word of the raster, and a last byte with one dot.
    Picture picture;
    draw(picture, {"#.......#......................#........#", "........................................#"});
    std::vector<std::uint8_t> row(7, 0xAA);
    picture.packedRow(1, row.data());
    EXPECT_EQ("80 80 00 01 00 80 AA", hex(row));
    picture.packedRow(0, row.data());
    EXPECT_EQ("00 00 00 00 00 80 AA", hex(row));

    // An all-black row keeps the bits after its last dot clear; a row outside the picture is white.
    picture.init(10, 1, false);
    picture.packedRow(0, row.data());
    EXPECT_EQ("FF C0 00 00 00 80 AA", hex(row));
    picture.packedRow(1, row.data());
    EXPECT_EQ("00 00 00 00 00 80 AA", hex(row));
}

TEST(Picture, LastBandTakesOnlyTheRowsThatExist)
{
    Picture picture;
    picture.init(2, 25, false);
    EXPECT_EQ("FF FF FF FF FF FF", hex(*picture.getBlockEpsonColumnFmt24(0)));
    EXPECT_EQ("80 00 00 80 00 00", hex(*picture.getBlockEpsonColumnFmt24(1)));
    EXPECT_EQ(nullptr, picture.getBlockEpsonColumnFmt24(2));
}

TEST(Picture, CropKeepsTheTopLeftCorner)
{
    Picture picture;
    const Rows original = {"#...#.....", ".#........", "..#.......", "...#......", "..........",
                           "..........", "..........", "..........", "..........", "#........#"};
    draw(picture, original);
    EXPECT_TRUE(picture.crop(10, 10));
    EXPECT_EQ(original, dots(picture));
    EXPECT_TRUE(picture.crop(12, 40));
    EXPECT_EQ(original, dots(picture));

    EXPECT_TRUE(picture.crop(5, 3));
    EXPECT_EQ((Rows{"#...#", ".#...", "..#.."}), dots(picture));

    // A size beyond the picture in one direction keeps that whole direction.
    EXPECT_TRUE(picture.crop(9, 2));
    EXPECT_EQ((Rows{"#...#", ".#..."}), dots(picture));
}

TEST(Picture, ExpandAddsWhiteMarginsLeftRightTopBottom)
{
    Picture picture;
    draw(picture, {"###", "###"});
    EXPECT_TRUE(picture.expand(2, 0, 0, 0));
    EXPECT_EQ((Rows{"..###", "..###"}), dots(picture));

    draw(picture, {"#"});
    EXPECT_TRUE(picture.expand(1, 2, 3, 4));
    EXPECT_EQ((Rows{"....", "....", "....", ".#..", "....", "....", "....", "...."}), dots(picture));
}

TEST(Picture, RotateTurnsClockwiseByQuarters)
{
    const Rows original = {"#..", "..."};
    struct Case {
        int angle;
        Rows expected;
    };
    const Case cases[] = {
        {0, {"#..", "..."}},       {360, {"#..", "..."}},     {90, {".#", "..", ".."}},   {180, {"...", "..#"}},
        {270, {"..", "..", "#."}}, {-90, {"..", "..", "#."}}, {-270, {".#", "..", ".."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        Picture picture;
        draw(picture, original);
        EXPECT_TRUE(picture.rotate(c.angle));
        EXPECT_EQ(c.expected, dots(picture));
    }
}

TEST(Picture, RotateByAnyAngleFillsTheUncoveredCornersWhite)
{
    Picture picture;
    picture.init(10, 10, false);
    EXPECT_TRUE(picture.rotate(45));
    // The bounding box of a 10 x 10 square turned by 45 degrees: 10 * sqrt(2) = 14.14.
    EXPECT_EQ(14u, picture.width());
    EXPECT_EQ(14u, picture.height());
    const Rows rows = dots(picture);
    EXPECT_EQ('.', rows[0][0]);
    EXPECT_EQ('.', rows[0][13]);
    EXPECT_EQ('.', rows[13][0]);
    EXPECT_EQ('.', rows[13][13]);
    EXPECT_EQ('#', rows[7][7]);
    EXPECT_EQ('#', rows[0][7]);
    EXPECT_EQ('#', rows[7][0]);
}

// Bilinear weights of the two neighbours, the grey truncated to a byte, then the nearer of black and white:
// a dot half-way between black and white is 127 and so black.
TEST(Picture, ScaleInterpolatesBilinearlyWithRepeatedEdges)
{
    struct Case {
        Rows original;
        double fx, fy;
        Rows expected;
    };
    const Case cases[] = {
        // Source positions -0.17, 0.5, 1.17: the edge dot, half of each, the edge dot.
        {{"#."}, 1.5, 1.0, {"##."}},
        {{".#"}, 1.5, 1.0, {".##"}},
        // Source positions -0.25, 0.25, 0.75, 1.25: greys 0, 63, 191, 255.
        {{"#."}, 2.0, 1.0, {"##.."}},
        // Source positions 0.5 and 2.5.
        {{"..#."}, 0.5, 1.0, {".#"}},
        // Rows count from the bottom; the same rule runs up the columns.
        {{".", "#"}, 1.0, 1.5, {".", "#", "#"}},
        {{"#", "."}, 1.0, 1.5, {"#", "#", "."}},
        // The new size is the truncated product.
        {{"#.."}, 0.9, 1.0, {"#."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.original[0] + " " + std::to_string(c.fx) + " x " + std::to_string(c.fy));
        Picture picture;
        draw(picture, c.original);
        EXPECT_TRUE(picture.scale(c.fx, c.fy));
        EXPECT_EQ(c.expected, dots(picture));
    }
}

TEST(Picture, ScaleToNothingFails)
{
    Picture picture;
    draw(picture, {"#."});
    EXPECT_FALSE(picture.scale(0.4, 1.0));
    EXPECT_FALSE(picture.scale(1.0, -1.0));
    EXPECT_EQ((Rows{"#."}), dots(picture));
    EXPECT_TRUE(picture.scale(1.0, 1.0));
    EXPECT_EQ((Rows{"#."}), dots(picture));
}

TEST(Picture, CopyIsIndependentOfItsSource)
{
    Picture source;
    draw(source, {"#.", ".#"});
    Picture target;
    target.copy(&source);
    source.setDot(0, 0, true);
    EXPECT_EQ((Rows{"#.", ".#"}), dots(target));

    target.copy(nullptr);
    EXPECT_EQ((Rows{"#.", ".#"}), dots(target));
}

TEST_F(PictureFile, ColourPngIsDitheredToOneBit)
{
    // Greys (306 r + 601 g + 117 b) >> 10: 128 and 76 stay black, 129 and 149 turn white.
    const std::vector<int> rgb = {128, 128, 128, 129, 129, 129, 255, 0, 0, 0, 255, 0};
    Picture picture;
    ASSERT_EQ(0, picture.loadFile(path("colour.png", makePng(4, 1, 3, rgb)).c_str(), 4));
    EXPECT_EQ(4u, picture.width());
    EXPECT_EQ(1u, picture.height());
    // Each error is carried on: 128 + 0, then 129 + 128 * 7 / 16 = 185 (white, error -70), 76 - 30 = 46, and
    // 149 + 46 * 7 / 16 = 169.
    EXPECT_EQ((Rows{"#.#."}), dots(picture));
}

// Every form of PNG comes to its dots: 1-bit pictures by their palette, the others by their colour, whatever their
// depth, palette, transparency or interlacing (alpha is not looked at).
TEST_F(PictureFile, EveryFormOfPngComesToItsDots)
{
    const std::string whiteBlack = pngChunk("PLTE", std::string("\xFF\xFF\xFF\0\0\0", 6));
    const std::string blackWhite = pngChunk("PLTE", std::string("\0\0\0\xFF\xFF\xFF", 6));
    const std::string see = pngChunk("tRNS", std::string("\0", 1));
    struct Case {
        const char* what;
        std::string content;
    };
    // Each picture is ".#" over "#.".
    const Case cases[] = {
        {"grey, 1 bit", pngOf(2, 2, 1, 0, false, std::string("\0\x80\0\x40", 4))},
        {"palette of 1 bit, white first", pngOf(2, 2, 1, 3, false, std::string("\0\x40\0\x80", 4), whiteBlack)},
        {"palette of 8 bits, transparent black",
         pngOf(2, 2, 8, 3, false, std::string("\0\1\0\0\0\1", 6), blackWhite + see)},
        {"grey of 2 bits", pngOf(2, 2, 2, 0, false, std::string("\0\xC0\0\x30", 4))},
        {"grey and alpha", pngOf(2, 2, 8, 4, false, std::string("\0\xFF\0\0\xFF\0\0\xFF\xFF\xFF", 10))},
        {"RGBA of 16 bits", pngOf(2, 2, 16, 6, false,
                                  std::string("\0\xFF\xFF\xFF\xFF\xFF\xFF\0\0"
                                              "\0\xFF\0\xFF\0\xFF\xFF\xFF"
                                              "\0\0\xFF\0\xFF\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
                                              1 + 16 + 1 + 16))},
        // Adam7 of 2 x 2: the first pass holds the top-left dot, the sixth the top-right, the seventh the lower row.
        {"interlaced grey", pngOf(2, 2, 8, 0, true, std::string("\0\xFF\0\0\0\0\xFF", 7))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture picture;
        ASSERT_EQ(0, picture.loadFile(path("picture.png", c.content).c_str(), 4));
        EXPECT_EQ((Rows{".#", "#."}), dots(picture));
    }
}

TEST_F(PictureFile, DitherRunsFromTheBottomRowUp)
{
    // All 100. Bottom row: 100 black (error 100: right +43, above +31, above right +6), then 143 white (error
    // -112: above left -21, above -35). Top row: 100 + 31 - 21 = 110 black (error 110: right +48), then
    // 100 + 6 - 35 + 48 = 119 black.
    Picture picture;
    ASSERT_EQ(0, picture.loadFile(path("grey.png", makePng(2, 2, 1, {100, 100, 100, 100})).c_str(), 0));
    EXPECT_EQ((Rows{"##", "#."}), dots(picture));
}

TEST_F(PictureFile, DitherErrorsAreTruncatedTowardZero)
{
    // 155 is white with error -100; -700 / 16 gives -43, so 172 becomes 129, still white.
    Picture picture;
    ASSERT_EQ(0, picture.loadFile(path("row.png", makePng(2, 1, 1, {155, 172})).c_str(), 4));
    EXPECT_EQ((Rows{".."}), dots(picture));
}

TEST_F(PictureFile, OneBitBmpKeepsItsDotsWhateverItsPalette)
{
    // Palette entry 0 white and 1 black: the dots still print as drawn and setDot still means black.
    Picture picture;
    ASSERT_EQ(0, picture.loadFile(path("reversed.bmp", makeOneBitBmp(3, 2, 255, 0, {1, 0, 0, 0, 0, 1})).c_str(), 1));
    EXPECT_EQ((Rows{"#..", "..#"}), dots(picture));
    picture.setDot(1, 0, true);
    EXPECT_EQ((Rows{"#..", ".##"}), dots(picture));
}

TEST_F(PictureFile, FormatMustMatchTheFile)
{
    const std::string png = makePng(1, 1, 1, {0});
    const std::string bmp = makeOneBitBmp(1, 1, 0, 255, {0});
    struct Case {
        std::string content;
        int format;
        int result;
    };
    const Case cases[] = {
        {png, 0, 0},
        {png, 4, 0},
        {png, 1, -6090},
        {bmp, 0, 0},
        {bmp, 1, 0},
        {bmp, 4, -6090},
        {png, 2, -6090},
        {"just some text\n", 0, -6090},
        {png.substr(0, 20), 0, -6090},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        Picture picture;
        EXPECT_EQ(c.result, picture.loadFile(path("file" + std::to_string(i++), c.content).c_str(), c.format));
        if (c.result == 0) {
            EXPECT_EQ((Rows{"#"}), dots(picture));
        }
    }
}

TEST_F(PictureFile, SizeIsReadFromTheHeaderAloneWithoutTheData)
{
    std::string topDown = makeOneBitBmp(3, 2, 0, 255, {0, 0, 0, 0, 0, 0});
    topDown.replace(22, 4, std::string("\xFE\xFF\xFF\xFF", 4)); // height -2: rows stored from the top
    std::string core = "BM";
    putLittleEndian(core, 26, 4);
    putLittleEndian(core, 0, 4);
    putLittleEndian(core, 26, 4);
    putLittleEndian(core, 12, 4);
    putLittleEndian(core, 700, 2);
    putLittleEndian(core, 9, 2);
    // Headers that declare more than their data hold: the size is what they declare.
    std::string hugeBmp = makeOneBitBmp(1, 1, 0, 255, {0}).substr(0, 26);
    hugeBmp.replace(18, 4, std::string("\x80\x84\x1E\x00", 4)); // 2000000 dots wide
    hugeBmp.replace(22, 4, std::string("\x03\x00\x00\x00", 4));
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    const std::string hugeHeader("\x00\x0F\x42\x40\x00\x00\x00\x05\x01\x00\x00\x00\x00", 13);
    const std::string hugePng = signature + pngChunk("IHDR", hugeHeader);
    // A header that is not what it declares is no size at all.
    std::string badChecksum = hugePng;
    badChecksum[32] ^= 0x01;
    std::string shortHeader = signature + pngChunk("IHDR", hugeHeader.substr(0, 12));
    shortHeader += std::string(8, '\0');
    struct Case {
        const char* what;
        std::string content;
        bool read;
        unsigned width;
        unsigned height;
    };
    const Case cases[] = {
        {"bmp", makeOneBitBmp(3, 2, 0, 255, {0, 0, 0, 0, 0, 0}), true, 3, 2},
        {"top-down bmp", topDown, true, 3, 2},
        {"bmp of the oldest header", core, true, 700, 9},
        {"bmp header only", hugeBmp, true, 2000000, 3},
        {"png", makePng(5, 4, 1, std::vector<int>(20, 0)), true, 5, 4},
        {"png header only", hugePng, true, 1000000, 5},
        {"png header failing its checksum", badChecksum, false, 0, 0},
        {"png header of 12 bytes", shortHeader, false, 0, 0},
        {"short bmp", makeOneBitBmp(3, 2, 0, 255, {0, 0, 0, 0, 0, 0}).substr(0, 20), false, 0, 0},
        {"text", "just some text\n", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned width = 0;
        unsigned height = 0;
        EXPECT_EQ(Lum::Graphic::readPictureSize(path(c.what, c.content).c_str(), width, height), c.read);
        if (c.read) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
    }
    unsigned width = 0;
    unsigned height = 0;
    EXPECT_FALSE(Lum::Graphic::readPictureSize(path("missing.bmp").c_str(), width, height));
    EXPECT_FALSE(Lum::Graphic::readPictureSize(nullptr, width, height));
}

TEST_F(PictureFile, LoadFailuresLeaveThePictureAsItWas)
{
    Picture picture;
    draw(picture, {"#."});
    EXPECT_EQ(-6090, picture.loadFile(L"", 0));
    EXPECT_EQ(-6090, picture.loadFile(nullptr, 0));
    EXPECT_EQ(-6090, picture.loadFile(path("missing.png").c_str(), 0));
    EXPECT_EQ(-6090, picture.loadFile(path("text.bmp", "BM but not a bitmap").c_str(), 0));
    EXPECT_EQ((Rows{"#."}), dots(picture));
}

// Files that are no picture, and a picture of more dots than any is decoded with, fail to load at once and with
// little memory: a FIFO is not waited on, a device or a folder not read, a file longer than the largest picture can
// need not read, and 20000 x 20000 dots (a megabyte of PNG) not decoded. Only that picture's header is read.
TEST_F(PictureFile, FilesThatAreNoPictureOrDecodeTooLargeFailAtOnce)
{
    const std::string fifo = m_dir.file("fifo.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string padded = m_dir.file("padded.png");
    SornTest::writePictureFile(padded, SornTest::blackEightBitPng(8, 8, 3));
    ASSERT_EQ(::truncate(padded.c_str(), 3LL << 30), 0); // sparse: it takes no room on the disk
    const std::string huge = m_dir.file("huge.png");
    SornTest::writePictureFile(huge, SornTest::blackEightBitPng(20000, 20000, 3));
    struct Case {
        const char* what;
        std::string file;
        bool sized;
    };
    const Case cases[] = {
        {"FIFO", fifo, false},
        {"device", "/dev/zero", false},
        {"folder", m_dir.path(), false},
        {"8 x 8 dots padded to 3 GB", padded, false},
        {"20000 x 20000 dots", huge, true},
    };
    const auto writeToFifo = [&] { SornTest::touchFifoWriter(fifo); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture picture;
        draw(picture, {"#."});
        const std::wstring file = widen(c.file);
        int result = 0;
        bool sized = false;
        unsigned width = 0;
        unsigned height = 0;
        SornTest::Cost cost;
        EXPECT_TRUE(SornTest::returnsWithin(
            std::chrono::seconds(10),
            [&] {
                cost = SornTest::costOf([&] {
                    result = picture.loadFile(file.c_str(), 0);
                    sized = Lum::Graphic::readPictureSize(file.c_str(), width, height);
                });
            },
            writeToFifo));
        EXPECT_EQ(result, -6090);
        EXPECT_EQ((Rows{"#."}), dots(picture));
        EXPECT_EQ(sized, c.sized);
        if (c.sized) {
            EXPECT_EQ(width, 20000u);
            EXPECT_EQ(height, 20000u);
        }
        // Nothing of the data, the device or the padding is read.
        EXPECT_LT(cost.bytesRead, SornTest::HeaderReadBound);
        EXPECT_LT(cost.peakGrowthMiB, 32);
    }
}

// A picture past the ceiling is refused from its header before the rest of its file is read, whatever its format: a
// 20000 x 20000 BMP of 1 bit a dot (50 MB), the same stored from the top, 8000 x 6000 dots under the oldest BMP header,
// and a PNG of 100000 x 1000 dots over 50 MB of data. A picture within the ceiling is read no further than its format
// needs: the 50 MB after a BMP's last row are not read.
namespace {

// The header with a little-endian field of size bytes at at set to value.
std::string withField(std::string header, std::size_t at, std::uint32_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        header[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    return header;
}

} // namespace

TEST_F(PictureFile, APicturePastTheCeilingIsRefusedBeforeItsDataAreRead)
{
    if (SornTest::bytesReadByThisThread() < 0)
        GTEST_SKIP() << "the bytes read are counted in /proc/thread-self/io, which this system does not have";
    const long long fiftyMB = 50000000;
    std::string bmp = makeOneBitBmp(1, 1, 0, 255, {0}).substr(0, 62);
    bmp.replace(18, 8, std::string("\x20\x4E\0\0\x20\x4E\0\0", 8)); // 20000 x 20000
    bmp.replace(34, 4, std::string("\x80\xF0\xFA\x02", 4));         // 2500 bytes a row: 50000000 in all
    std::string topDown = bmp;
    topDown.replace(22, 4, std::string("\xE0\xB1\xFF\xFF", 4)); // -20000
    std::string core = "BM";
    putLittleEndian(core, 32 + 6000000, 4);
    putLittleEndian(core, 0, 4);
    putLittleEndian(core, 32, 4);
    putLittleEndian(core, 12, 4);
    putLittleEndian(core, 8000, 2);
    putLittleEndian(core, 6000, 2);
    putLittleEndian(core, 1, 2);
    putLittleEndian(core, 1, 2);
    core += std::string("\0\0\0\xFF\xFF\xFF", 6);
    std::string png = makePng(1, 1, 1, {0}).substr(0, 33);
    png.replace(16, 8, std::string("\x00\x01\x86\xA0\x00\x00\x03\xE8", 8)); // 100000 x 1000
    png = pngChunk("IHDR", png.substr(16, 13));
    png = std::string("\x89PNG\r\n\x1a\n", 8) + png;
    putBigEndian(png, static_cast<uint32_t>(fiftyMB));
    png += "IDAT\x78\x01";
    const std::string small = makeOneBitBmp(8, 8, 0, 255, std::vector<int>(64, 0));
    struct Case {
        const char* what;
        std::string head;
        long long size;
        int result;
    };
    const Case cases[] = {
        {"BMP of 20000 x 20000 dots", bmp, 62 + fiftyMB, -6090},
        {"BMP of 20000 x 20000 dots from the top", topDown, 62 + fiftyMB, -6090},
        {"BMP of 8000 x 6000 dots under the oldest header", core, 32 + 6000000, -6090},
        {"PNG of 100000 x 1000 dots", png, static_cast<long long>(png.size()) + fiftyMB, -6090},
        {"BMP of 8 x 8 dots and 50 MB after it", small, static_cast<long long>(small.size()) + fiftyMB, 0},
        {"BMP of 8 x 8 dots of 65 bits", withField(small, 28, 65, 2), fiftyMB, -6090},
        {"BMP of 8 x 8 dots in RLE8 of no stated size", withField(withField(small, 30, 1, 4), 34, 0, 4), fiftyMB,
         -6090},
        {"BMP of 8 x 8 dots in JPEG", withField(small, 30, 4, 4), fiftyMB, -6090},
        {"BMP of 8 x 8 dots whose rows start past its end", withField(small, 10, 0xFFFFFFF0u, 4), fiftyMB, -6090},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SornTest::writeSparseFile(m_dir.file("large"), c.head, c.size));
        const std::wstring file = path("large");
        Picture picture;
        int result = 1;
        const SornTest::Cost cost = SornTest::costOf([&] { result = picture.loadFile(file.c_str(), 0); });
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(dots(picture), Rows(8, "########"));
        }
        EXPECT_LT(cost.bytesRead, SornTest::HeaderReadBound);
    }
}

// A PNG is read as far as its end chunk and no further, whatever follows it: 50 MiB of zeros, or a chunk of 50 MiB
// declared after the end. Without an end chunk or cut short it is refused, no further read either. So is a chunk the
// decoder needs that declares 50 MiB no such chunk can hold: it is refused from its length, its data unread.
TEST_F(PictureFile, APngIsReadNoFurtherThanItsEndChunk)
{
    if (SornTest::bytesReadByThisThread() < 0)
        GTEST_SKIP() << "the bytes read are counted in /proc/thread-self/io, which this system does not have";
    const long long fiftyMiB = 50LL << 20;
    const std::string png = SornTest::blackEightBitPng(8, 8, 1);
    const std::string withoutEnd = png.substr(0, png.size() - 12);
    std::string chunkAfter = png;
    putBigEndian(chunkAfter, static_cast<uint32_t>(fiftyMiB));
    chunkAfter += "tEXt";
    const std::string header = png.substr(0, 33);
    const auto declaring = [&](const std::string& before, const char* type) {
        std::string chunk = before;
        putBigEndian(chunk, static_cast<uint32_t>(fiftyMiB));
        return chunk + type;
    };
    struct Case {
        const char* what;
        std::string head;
        long long size; // 0: the head and 50 MiB of zeros after it
        int result;
    };
    const Case cases[] = {
        {"50 MiB of zeros after its end", png, static_cast<long long>(png.size()) + fiftyMiB, 0},
        {"a chunk of 50 MiB after its end", chunkAfter, static_cast<long long>(chunkAfter.size()) + fiftyMiB, 0},
        {"no end chunk and 50 MiB of zeros after its data", withoutEnd,
         static_cast<long long>(withoutEnd.size()) + fiftyMiB, -6090},
        {"no end chunk and a chunk of 50 MiB after its data", withoutEnd + chunkAfter.substr(png.size()),
         static_cast<long long>(withoutEnd.size()) + 8 + fiftyMiB, -6090},
        {"cut inside its data", png.substr(0, png.size() - 20), static_cast<long long>(png.size()) - 20, -6090},
        {"an end chunk of 50 MiB after its data", declaring(withoutEnd, "IEND"), 0, -6090},
        {"a header chunk of 50 MiB after its data", declaring(withoutEnd, "IHDR"), 0, -6090},
        {"a palette of 50 MiB", declaring(header, "PLTE"), 0, -6090},
        {"a transparency of 50 MiB", declaring(header, "tRNS"), 0, -6090},
        {"an unknown critical chunk of 50 MiB", declaring(header, "CRIT"), 0, -6090},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long long size = c.size != 0 ? c.size : static_cast<long long>(c.head.size()) + fiftyMiB;
        ASSERT_TRUE(SornTest::writeSparseFile(m_dir.file("tail.png"), c.head, size));
        const std::wstring file = path("tail.png");
        Picture picture;
        int result = 1;
        const SornTest::Cost cost = SornTest::costOf([&] { result = picture.loadFile(file.c_str(), 0); });
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(dots(picture), Rows(8, "########"));
        }
        EXPECT_LT(cost.bytesRead, SornTest::HeaderReadBound);
        EXPECT_LT(cost.peakGrowthMiB, 32);
    }
}

// The header measured and the data decoded come from one opening: a picture put under the name in between is not
// the one loaded.
TEST_F(PictureFile, AnOpenedFileIsLoadedWhateverItsNameHoldsSince)
{
    const std::wstring name = path("logo.bmp", makeOneBitBmp(2, 1, 0, 255, {0, 1}));
    Lum::Graphic::PictureFile file;
    ASSERT_TRUE(file.open(name.c_str()));
    SornTest::writeFile(m_dir.file("other.bmp"), makeOneBitBmp(3, 1, 0, 255, {1, 1, 0}));
    ASSERT_EQ(std::rename(m_dir.file("other.bmp").c_str(), m_dir.file("logo.bmp").c_str()), 0);
    Picture picture;
    ASSERT_EQ(0, picture.loadFile(file, 0));
    EXPECT_EQ((Rows{"#."}), dots(picture));
}

// A file rewritten in place while it loads: whatever moment each load reads it at, the size checked is that of the
// bytes decoded, so no load decodes 20000 x 20000 dots.
TEST_F(PictureFile, AFileRewrittenWhileItLoadsNeverDecodesPastTheCeiling)
{
    const std::string name = m_dir.file("flipping.png");
    SornTest::FlippingPngFile file(name);
    ASSERT_TRUE(file.flipping());
    const std::wstring wide = widen(name);
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        Picture picture;
        int result = 0;
        SornTest::Cost cost;
        unsigned long long inflated = 0;
        EXPECT_TRUE(SornTest::returnsWithin(std::chrono::seconds(10), [&] {
            const unsigned long long before = SornTest::bytesInflatedByThisThread();
            cost = SornTest::costOf([&] { result = picture.loadFile(wide.c_str(), 0); });
            inflated = SornTest::bytesInflatedByThisThread() - before;
        }));
        EXPECT_TRUE(result == 0 || result == -6090) << result;
        if (result == 0) {
            EXPECT_EQ(picture.width(), 8u);
            EXPECT_EQ(picture.height(), 8u);
        }
        // The rows of 8 x 8 dots at most; those of 20000 x 20000 would be 400 MB.
        EXPECT_LT(inflated, 1u << 20);
        EXPECT_LT(cost.peakGrowthMiB, 32);
    }
}

// What a picture does not need costs nothing to load: chunks of compressed text or a colour profile that inflate to
// gigabytes, and compressed data going on far past the last row. An 8 x 8 black picture loads at once.
TEST_F(PictureFile, WhatAPictureDoesNotNeedCostsNothingToLoad)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's shadow memory alone takes the resident peak past the bound";
#endif
    const std::string plain = SornTest::blackEightBitPng(8, 8, 1);
    const std::string header = plain.substr(0, 33);
    const std::string rest = plain.substr(33);
    const std::string eightMiB = SornTest::zlibOfZeros(8 << 20);
    auto repeated = [](const std::string& chunk, int count) {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += chunk;
        return all;
    };
    const std::string zText = SornTest::pngChunk("zTXt", std::string("Comment\0\0", 9) + eightMiB);
    const std::string iText = SornTest::pngChunk("iTXt", std::string("Comment\0\1\0\0\0", 12) + eightMiB);
    const std::string profile = SornTest::pngChunk("iCCP", std::string("Profile\0\0", 9) + eightMiB);
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"300 compressed texts of 8 MiB", header + repeated(zText, 300) + rest},
        {"990 compressed texts of 8 MiB", header + repeated(zText, 990) + rest},
        {"300 international texts of 8 MiB", header + repeated(iText, 300) + rest},
        {"a profile of 8 MiB", header + profile + rest},
        // Each one worth a warning of the decoder.
        {"2 million damaged private chunks",
         header + repeated(std::string("\0\0\0\0prVt\0\0\0\0", 12), 2000000) + rest},
        {"data going on for 8 GiB",
         header + SornTest::pngChunk("IDAT", SornTest::zlibOfZeros(8ULL << 30)) + SornTest::pngChunk("IEND", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring file = path("picture.png", c.content);
        Picture picture;
        int result = -1;
        SornTest::Cost cost;
        unsigned long long inflated = 0;
        SornTest::CapturingLogcat logcat;
        // A watch only: seconds here, where inflating what is skipped would take minutes.
        EXPECT_TRUE(SornTest::returnsWithin(std::chrono::seconds(30), [&] {
            const unsigned long long before = SornTest::bytesInflatedByThisThread();
            cost = SornTest::costOf([&] { result = picture.loadFile(file.c_str(), 0); });
            inflated = SornTest::bytesInflatedByThisThread() - before;
        }));
        ASSERT_EQ(result, 0);
        EXPECT_EQ(dots(picture), Rows(8, "########"));
        // The 8 rows of 9 bytes are inflated, nothing of the texts, the profile or the data past the last row.
        EXPECT_GE(inflated, 72u);
        EXPECT_LT(inflated, 64u << 10);
        // A few warnings are told and the rest counted in one line.
        EXPECT_LE(logcat.entries().size(), 16u);
        EXPECT_LT(cost.peakGrowthMiB, 32);
    }
}

// Every refused file is told in one line of the log, in the system's words, with its name: why it is not read, or
// why what was read is no picture the decoders take. The libraries' own messages reach neither the log nor the host's
// standard error.
TEST_F(PictureFile, ARefusedFileIsToldInOneLogLineWithItsCause)
{
    const std::string fifo = m_dir.file("fifo.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string png = makePng(2, 2, 1, {0, 255, 255, 0});
    std::string badChecksum = png;
    badChecksum[badChecksum.size() - 13] ^= 0x01; // the last byte of the data chunk's checksum
    const std::string bmp = makeOneBitBmp(8, 8, 0, 255, std::vector<int>(64, 0));
    std::string core = "BM";
    putLittleEndian(core, 32 + 8, 4);
    putLittleEndian(core, 0, 4);
    putLittleEndian(core, 32, 4);
    putLittleEndian(core, 12, 4);
    putLittleEndian(core, 8, 2);
    putLittleEndian(core, 8, 2);
    putLittleEndian(core, 1, 2);
    putLittleEndian(core, 1, 2);
    core += std::string("\0\0\0\xFF\xFF\xFF", 6) + std::string(32, '\0');
    const std::string padded = m_dir.file("padded.png");
    ASSERT_TRUE(SornTest::writeSparseFile(padded, SornTest::blackEightBitPng(8, 8, 1), 3LL << 30));
    // The header chunk's type written twice: its width would be read from the letters "IHDR".
    const std::string headerTwice = png.substr(0, 16) + "IHDR" + png.substr(16);
    const std::string endless = png.substr(0, png.size() - 12);
    const std::string rgb = makePng(2, 1, 3, {0, 0, 0, 255, 255, 255});
    const std::string rgbData = rgb.substr(33);
    const std::string rgbHeader = rgb.substr(0, 33);
    // What these chunks may hold: no more than 256 colours, 256 transparencies, and nothing at the end.
    const std::string palette = rgbHeader + pngChunk("PLTE", std::string(3 * 257, '\x7F')) + rgbData;
    const std::string transparency = rgbHeader + pngChunk("tRNS", std::string(257, '\0')) + rgbData;
    std::string endDeclaring = endless;
    putBigEndian(endDeclaring, 50u << 20);
    endDeclaring += "IEND";
    struct Case {
        const char* what;
        std::string file;
        std::string content; // written to the file unless empty
        int format;
        std::string logged; // the file's name follows in brackets
    };
    const Case cases[] = {
        {"missing", m_dir.file("missing.png"), "", 0, "Файл картинки не найден"},
        {"in a missing folder", m_dir.file("missing/logo.png"), "", 0, "Файл картинки не найден"},
        {"folder", m_dir.path(), "", 0, "Вместо файла картинки указана папка"},
        {"FIFO", fifo, "", 0, "Файл картинки не является обычным файлом"},
        {"device", "/dev/null", "", 0, "Файл картинки не является обычным файлом"},
        {"larger than any picture file", padded, "", 0, "Файл картинки слишком велик: 3221225472 байт"},
        {"text", m_dir.file("text.png"), "just some text\n", 0, "Файл не является картинкой BMP или PNG"},
        {"PNG for a BMP", m_dir.file("format.png"), png, 1, "Файл картинки не в формате 1"},
        {"BMP of 3 bits a dot", m_dir.file("depth.bmp"), withField(bmp, 28, 3, 2), 0,
         "Картинка BMP с 3 бит на точку не поддерживается"},
        {"BMP in RLE8", m_dir.file("rle.bmp"), withField(bmp, 30, 1, 4), 0,
         "Картинка BMP со сжатием 1 не поддерживается"},
        {"BMP of the oldest header", m_dir.file("core.bmp"), core, 0,
         "Картинка BMP с заголовком 12 байт не поддерживается"},
        {"BMP whose rows start past its end", m_dir.file("offset.bmp"), withField(bmp, 10, 0xFFFFFFF0u, 4), 0,
         "Файл картинки BMP повреждён"},
        {"PNG of 20000 x 20000 dots", m_dir.file("huge.png"), SornTest::blackEightBitPng(20000, 20000, 1), 0,
         "Картинка слишком велика: 20000 x 20000 точек"},
        {"PNG cut inside its data", m_dir.file("cut.png"), png.substr(0, png.size() - 20), 0,
         "Файл картинки PNG обрывается до конца картинки"},
        {"PNG without its end chunk", m_dir.file("endless.png"), png.substr(0, png.size() - 12), 0,
         "Файл картинки PNG обрывается до конца картинки"},
        {"PNG whose data fail their checksum", m_dir.file("checksum.png"), badChecksum, 0,
         "Файл картинки PNG повреждён"},
        {"PNG whose header chunk's type is written twice", m_dir.file("twice.png"), headerTwice, 0,
         "Файл картинки PNG повреждён"},
        {"PNG whose end chunk holds data", m_dir.file("end.png"), endless + pngChunk("IEND", std::string(4, '\0')), 0,
         "Файл картинки PNG повреждён"},
        {"PNG whose end chunk declares 50 MiB", m_dir.file("longend.png"), endDeclaring, 0,
         "Файл картинки PNG повреждён"},
        {"PNG of 257 colours", m_dir.file("palette.png"), palette, 0, "Файл картинки PNG повреждён"},
        {"PNG of 257 transparencies", m_dir.file("transparency.png"), transparency, 0, "Файл картинки PNG повреждён"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.content.empty())
            SornTest::writeFile(c.file, c.content);
        SornTest::CapturingLogcat logcat;
        const std::string errors = m_dir.file("stderr");
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int captured = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(saved, 0);
        ASSERT_GE(captured, 0);
        ::dup2(captured, 2);
        Picture picture;
        const int result = picture.loadFile(widen(c.file).c_str(), c.format);
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(captured);
        EXPECT_EQ(result, -6090);
        EXPECT_EQ(SornTest::readFile(errors), "");
        std::vector<std::string> lines;
        for (const auto& entry : logcat.entries())
            lines.push_back(entry.text.substr(entry.text.find("] ") + 2));
        EXPECT_EQ(lines, std::vector<std::string>{c.logged + " (" + c.file + ")"});
    }
    // Without a name there is none to give.
    SornTest::CapturingLogcat logcat;
    Picture picture;
    EXPECT_EQ(picture.loadFile(L"", 0), -6090);
    ASSERT_EQ(logcat.entries().size(), 1u);
    EXPECT_EQ(logcat.entries()[0].text.substr(logcat.entries()[0].text.find("] ") + 2), "Не задано имя файла картинки");
}

TEST_F(PictureFile, SavedPictureLoadsBackUnderAnyName)
{
    const Rows drawing = {"#..#.", ".##..", "....#"};
    struct Case {
        std::wstring name;
        int format;
    };
    const Case cases[] = {{L"/picture.bmp", 1}, {L"/picture.png", 4}, {L"/картинка.png", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Picture picture;
        draw(picture, drawing);
        const std::wstring file = widen(m_dir.path()) + c.name;
        ASSERT_EQ(0, picture.saveFile(file.c_str(), c.format));
        if (c.format == 1) {
            EXPECT_EQ(drawing, readOneBitBmp(SornTest::readFile(m_dir.file("picture.bmp"))));
        }
        Picture loaded;
        ASSERT_EQ(0, loaded.loadFile(file.c_str(), 0));
        EXPECT_EQ(drawing, dots(loaded));
    }
}

TEST_F(PictureFile, SaveFailures)
{
    Picture empty;
    EXPECT_EQ(-6092, empty.saveFile(path("empty.bmp").c_str(), 1));

    Picture picture;
    draw(picture, {"#."});
    EXPECT_EQ(-6091, picture.saveFile(L"", 1));
    EXPECT_EQ(-6091, picture.saveFile(path("any.bmp").c_str(), 0));
    EXPECT_EQ(-6091, picture.saveFile(path("any.gif").c_str(), 2));
    EXPECT_EQ(-6091, picture.saveFile(path("no-such-folder/picture.bmp").c_str(), 1));
}
