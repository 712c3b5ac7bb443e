// A host of the C API prints picture files, stores pictures and barcodes in the register's memory, reads them back
// and prints barcodes on the register emulator: libsorn.so loaded at run time, only its exported C functions
// called, the commands the register received and the dot rows it printed looked at.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/bindings/c_api_register_fixture.h"
#include "tests/support/bmp_file.h"
#include "tests/support/inflate_count.h"
#include "tests/support/picture_files.h"

using namespace SornTest;
using Strings = std::vector<std::string>;
using Emu::Bytes;

namespace {

// "XX" count times, separated by spaces.
std::string repeated(const std::string& byte, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? " " : "") + byte;
    return text;
}

std::string joined(const Strings& parts)
{
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        text += (text.empty() ? "" : " ") + part;
    }
    return text;
}

// A 1-bit grey PNG of width x height dots all black, compressed as it is made: a tall one costs the test little.
std::string blackPng(unsigned width, unsigned height)
{
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header += std::string("\x01\x00\x00\x00\x00", 5); // depth 1, grey, deflate, no filter, not interlaced
    // Rows of filter byte 0 and their dots (0 is black), many rows to a piece.
    const std::string row(1 + (width + 7) / 8, '\0');
    const unsigned rowsAPiece = 4096;
    std::string piece;
    for (unsigned i = 0; i < rowsAPiece; ++i)
        piece += row;
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    std::string data;
    std::vector<unsigned char> out(1 << 16);
    for (unsigned done = 0; done < height || z.avail_in > 0;) {
        int flush = Z_NO_FLUSH;
        if (z.avail_in == 0) {
            const unsigned rows = std::min(rowsAPiece, height - done);
            z.next_in = reinterpret_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(rows * row.size());
            done += rows;
        }
        if (done == height)
            flush = Z_FINISH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", data) +
           pngChunk("IEND", "");
}

class CApiPictures : public CApiRegisterFixture<> {
protected:
    CApiPictures()
    {
        char pattern[] = "/tmp/sorn-pictures-XXXXXX";
        const char* made = mkdtemp(pattern);
        folder = made ? made : "";
    }

    ~CApiPictures() override
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

    void SetUp() override
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        ASSERT_FALSE(folder.empty());
        object = connect(51);
        ASSERT_NE(object, nullptr);
    }

    SornInterface* connect(int model)
    {
        SornInterface* made = SORN_C(CreateSornInterface)(15);
        EXPECT_NE(made, nullptr);
        if (!made)
            return nullptr;
        EXPECT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(made, L"Model", model), 0);
        EXPECT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(made, L"Protocol", 0), 0);
        pointAtEmulator(made);
        EXPECT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(made, L"AccessPassword", L"30"), 0);
        EXPECT_EQ(SORN_C(ApplySingleSettings)(made), 0);
        EXPECT_EQ(SORN_C(put_DeviceEnabled)(made, 1), 0);
        emulator.clearLog();
        return made;
    }

    void lineOf(int dots)
    {
        emulator.model().update([dots](Emu::RegisterState& s) { s.lineWidths.receiptPixels = dots; });
    }

    // A BMP file in the test's folder, named for the host.
    void pictureFile(const std::string& bmp)
    {
        const std::string path = folder + "/picture.bmp";
        writeBmp(path, bmp);
        const std::wstring wide(path.begin(), path.end());
        ASSERT_EQ(SORN_C(put_FileName)(object, wide.c_str()), 0);
    }

    // A PNG file named for the host.
    void pngFile(const std::string& png)
    {
        const std::string path = folder + "/picture.png";
        std::ofstream(path, std::ios::binary) << png;
        named(path);
    }

    void named(const std::string& path)
    {
        const std::wstring wide(path.begin(), path.end());
        ASSERT_EQ(SORN_C(put_FileName)(object, wide.c_str()), 0);
    }

    // A picture of width × height dots, all black.
    void blackFile(unsigned width, unsigned height)
    {
        pictureFile(monochromeBmp(width, height, [](unsigned, unsigned) { return true; }));
    }

    using CApiRegisterFixture::commands;
    Strings commands(std::uint8_t code) const { return commandsOf(emulator, code); }

    std::vector<Emu::PrintedDots> printed() { return emulator.model().state().pictures.printed; }

    std::string folder;
};

// 0x8E with its repeat count and offset, as the register reads them.
std::string printLine(int count, int offset, const std::string& dots)
{
    char head[32];
    std::snprintf(head, sizeof head, "8E 01 %02X %02X %02X %02X", count >> 8, count & 0xFF, offset >> 8, offset & 0xFF);
    return joined({head, dots});
}

TEST_F(CApiPictures, RowsGoFromTheTopWithTheLeftmostDotInBit7AndAWhiteByteAfterAFullByte)
{
    struct Case {
        std::vector<std::string> rows;
        Strings lines;
    } cases[] = {
        // 16 dots: three bytes a row, the third all white.
        {{"#.......#.......", "...............#"}, {printLine(1, 0, "80 80 00"), printLine(1, 0, "00 01 00")}},
        // 10 dots: two bytes, the bits after the last dot 0.
        {{"#........#"}, {printLine(1, 0, "80 40")}},
    };
    for (const Case& c : cases) {
        emulator.clearLog();
        emulator.model().update([](Emu::RegisterState& s) { s.pictures.printed.clear(); });
        pictureFile(monochromeBmp(c.rows));
        ASSERT_EQ(SORN_C(PrintPicture)(object), 0);
        EXPECT_EQ(commands(0x8E), c.lines);
        const auto dots = printed();
        ASSERT_EQ(dots.size(), c.rows.size());
        EXPECT_EQ(Emu::toHex(dots.front().dots), c.lines.front().substr(18));
    }
}

TEST_F(CApiPictures, EqualRowsGoAsOneLineWithTheirCount)
{
    const std::string a = "#...............";
    const std::string b = "........########";
    pictureFile(monochromeBmp({a, a, a, b, b, a}));
    ASSERT_EQ(SORN_C(PrintPicture)(object), 0);
    EXPECT_EQ(commands(0x8E),
              (Strings{printLine(3, 0, "80 00 00"), printLine(2, 0, "00 FF 00"), printLine(1, 0, "80 00 00")}));
    // The register prints each repeat: six rows in the picture's order.
    std::vector<std::string> rows;
    for (const auto& row : printed())
        rows.push_back(Emu::toHex(row.dots));
    EXPECT_EQ(rows, (Strings{"80 00 00", "80 00 00", "80 00 00", "00 FF 00", "00 FF 00", "80 00 00"}));

    emulator.clearLog();
    blackFile(8, 1000);
    ASSERT_EQ(SORN_C(PrintPicture)(object), 0);
    EXPECT_EQ(commands(0x8E), (Strings{printLine(1000, 0, "FF 00")}));
    EXPECT_EQ(printed().size(), 1006u);
}

TEST_F(CApiPictures, RowsAreCutToTheLineWidth)
{
    lineOf(384);
    // Exactly as wide as the line: 49 bytes a row, of which the line takes 48.
    blackFile(384, 2);
    ASSERT_EQ(SORN_C(PrintPicture)(object), 0);
    EXPECT_EQ(commands(0x8E), (Strings{printLine(2, 0, repeated("FF", 48))}));

    // AddPicture checks no width: a 400-dot row is stored cut to the line.
    emulator.clearLog();
    std::wstring caption;
    for (int x = 0; x < 400; ++x)
        caption += L"00000000";
    ASSERT_EQ(SORN_C(put_Width)(object, 400), 0);
    ASSERT_EQ(SORN_C(put_Height)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_Caption)(object, caption.c_str()), 0);
    ASSERT_EQ(SORN_C(AddPicture)(object), 0);
    EXPECT_EQ(commands(0x8B), (Strings{"8B " + repeated("FF", 48)}));
}

TEST_F(CApiPictures, ScaleAndMarginApplyBeforeTheWidthCheck)
{
    lineOf(384);
    blackFile(400, 4);
    expectRefused(SORN_C(PrintPicture)(object), -3931, 0);
    EXPECT_TRUE(commands(0x8E).empty());

    ASSERT_EQ(SORN_C(put_Scale)(object, 50), 0);
    ASSERT_EQ(SORN_C(PrintPicture)(object), 0);
    EXPECT_EQ(commands(0x8E), (Strings{printLine(2, 0, repeated("FF", 25) + " 00")}));

    lineOf(576);
    ASSERT_EQ(SORN_C(put_Scale)(object, 100), 0);
    ASSERT_EQ(SORN_C(put_LeftMargin)(object, 40), 0);
    emulator.clearLog();
    blackFile(520, 1);
    ASSERT_EQ(SORN_C(PrintPicture)(object), 0);
    // 560 dots: five white bytes of margin, 65 black ones and the white byte after the last full one.
    EXPECT_EQ(commands(0x8E), (Strings{printLine(1, 0, repeated("00", 5) + " " + repeated("FF", 65) + " 00")}));

    emulator.clearLog();
    blackFile(560, 1);
    expectRefused(SORN_C(PrintPicture)(object), -3931, 0);
    EXPECT_TRUE(commands(0x8E).empty());
}

TEST_F(CApiPictures, AResizeThatCannotBeMadeIsRefusedAndNothingIsPrinted)
{
    blackFile(100, 4);
    const struct {
        const char* what;
        double scale;
        int margin;
        int code;
        int param;
    } cases[] = {
        {"scale 0", 0, 0, -6, -100},
        {"negative scale", -50, 0, -6, -100},
        {"scale not a number", std::nan(""), 0, -6, -100},
        {"infinite scale", HUGE_VAL, 0, -6, -100},
        {"scale no picture side can take", 1e7, 0, -6, -100},
        // 100 x 4 dots at 1 %: one dot wide, no row left.
        {"scale to nothing", 1, 0, -6, -100},
        {"scale past the line", 1000, 0, -3931, 0},
        {"margin no picture can take", 100, 2000000000, -6, -83},
        {"negative margin", 100, -1, -6, -83},
        {"margin past the line", 100, 477, -3931, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emulator.clearLog();
        ASSERT_EQ(SORN_C(put_Scale)(object, c.scale), 0);
        ASSERT_EQ(SORN_C(put_LeftMargin)(object, c.margin), 0);
        expectRefused(SORN_C(PrintPicture)(object), c.code, c.param);
        EXPECT_TRUE(commands(0x8E).empty());
        EXPECT_TRUE(printed().empty());
    }
    // The margin that just fits: 476 white dots and the picture fill the line.
    ASSERT_EQ(SORN_C(put_Scale)(object, 100), 0);
    ASSERT_EQ(SORN_C(put_LeftMargin)(object, 476), 0);
    ASSERT_EQ(SORN_C(PrintPicture)(object), 0);
    EXPECT_EQ(printed().size(), 4u);
}

TEST_F(CApiPictures, APictureWiderThanTheLineCouldTakeIsRefusedFromItsHeaderBeforeItsDataAreRead)
{
    // Headers alone: decoding them would fail for want of data (-25), so -3931 shows nothing was decoded.
    std::string bmp = monochromeBmp(1, 1, [](unsigned, unsigned) { return true; }).substr(0, 62);
    bmp.replace(18, 8, std::string("\x40\x42\x0F\x00\x40\x42\x0F\x00", 8)); // 1000000 x 1000000 dots
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                            pngChunk("IHDR", std::string("\x00\x01\x86\xA0\x00\x00\x00\x02\x01\x00\x00\x00\x00", 13));
    for (const std::string& header : {bmp, png}) {
        pictureFile(header);
        expectRefused(SORN_C(PrintPicture)(object), -3931, 0);
        expectRefused(SORN_C(AddPictureFromFile)(object), -3931, 0);
    }
    // 100000 dots at 0.5 % would fit: only then are the (missing) data read.
    ASSERT_EQ(SORN_C(put_Scale)(object, 0.5), 0);
    expectRefused(SORN_C(PrintPicture)(object), -25, 0);
    pictureFile(bmp);
    expectRefused(SORN_C(PrintPicture)(object), -3931, 0);
    EXPECT_TRUE(commands(0x8E).empty());
    EXPECT_TRUE(commands(0x8C).empty()) << "no upload begun";
}

// A picture past the ceiling or too wide for the line is refused from its header before the rest of its file is read:
// a 20000 x 20000 BMP of 1 bit a dot (50 MB), and a PNG of 1000 x 1000 dots over 40 MB of data on a 576-dot line.
TEST_F(CApiPictures, APictureTooLargeOrTooWideIsRefusedBeforeTheRestOfItsFileIsRead)
{
    if (bytesReadByThisThread() < 0)
        GTEST_SKIP() << "the bytes read are counted in /proc/thread-self/io, which this system does not have";
    std::string bmp = monochromeBmp(1, 1, [](unsigned, unsigned) { return true; }).substr(0, 62);
    bmp.replace(18, 8, std::string("\x20\x4E\0\0\x20\x4E\0\0", 8)); // 20000 x 20000
    bmp.replace(34, 4, std::string("\x80\xF0\xFA\x02", 4));         // 2500 bytes a row: 50000000 in all
    std::string header;
    appendBigEndian(header, 1000);
    appendBigEndian(header, 1000);
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
    appendBigEndian(png, 40000000);
    png += "IDAT\x78\x01";
    const struct {
        const char* what;
        std::string head;
        long long size;
    } cases[] = {
        {"BMP of 20000 x 20000 dots", bmp, 62 + 50000000LL},
        {"PNG of 1000 x 1000 dots", png, static_cast<long long>(png.size()) + 40000000LL},
    };
    const std::string path = folder + "/large";
    named(path);
    for (const auto& c : cases) {
        ASSERT_TRUE(writeSparseFile(path, c.head, c.size));
        for (const bool store : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (store ? " stored" : " printed"));
            emulator.clearLog();
            int result = 0;
            const Cost cost =
                costOf([&] { result = store ? SORN_C(AddPictureFromFile)(object) : SORN_C(PrintPicture)(object); });
            expectRefused(result, -3931, 0);
            EXPECT_LT(cost.bytesRead, HeaderReadBound);
            EXPECT_EQ(commands(), Strings{"91 18 00 00"}) << "only the line widths asked for";
        }
    }
}

TEST_F(CApiPictures, APictureTallerThanAnyRegisterTakesIsRefusedFromItsHeaderQuicklyAndNothingIsSent)
{
    lineOf(384);
    const struct {
        const char* what;
        unsigned width;
        unsigned height;
        double scale;
        bool store;
    } cases[] = {
        {"384 x 999000 stored", 384, 999000, 100, true},
        {"1 x 30000 printed at 38400 %", 1, 30000, 38400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pngFile(blackPng(c.width, c.height));
        ASSERT_EQ(SORN_C(put_Scale)(object, c.scale), 0);
        emulator.clearLog();
        int result = 0;
        const Cost cost =
            costOf([&] { result = c.store ? SORN_C(AddPictureFromFile)(object) : SORN_C(PrintPicture)(object); });
        expectRefused(result, -3931, 0);
        // A header read.
        EXPECT_LT(cost.bytesRead, HeaderReadBound);
        EXPECT_LT(cost.peakGrowthMiB, 32);
        EXPECT_EQ(commands(), Strings{"91 18 00 00"}) << "only the line widths asked for";
        EXPECT_TRUE(printed().empty());
        EXPECT_TRUE(emulator.model().state().pictures.pictures.empty());
    }
}

TEST_F(CApiPictures, APictureMayHaveAsManyRowsAsTheRegisterCountsAsTheFileGivesThemAndOnceResized)
{
    const struct {
        const char* what;
        unsigned width;
        unsigned height;
        double scale;
        bool store;
        int code;
        Strings sent; // after the line widths: the picture commands
    } cases[] = {
        {"printed, 65535 rows", 1, 65535, 100, false, 0, {printLine(0xFFFF, 0, "80")}},
        {"printed, 65536 rows", 1, 65536, 100, false, -3931, {}},
        {"printed, 21845 rows at 300 %", 1, 21845, 300, false, 0, {printLine(0xFFFF, 0, "E0")}},
        {"printed, 16384 rows at 400 %", 1, 16384, 400, false, -3931, {}},
        // Shrunk it would fit, but the file is decoded whole before it shrinks.
        {"printed, 65536 rows at 50 %", 2, 65536, 50, false, -3931, {}},
        // The register's memory counts a picture's rows in two bytes; this one is as tall as that, and the
        // register is asked (its memory is too small for it).
        {"stored, 65535 rows", 1, 65535, 100, true, -3904, {"8C", "8C", "7D 02"}},
        {"stored, 65536 rows", 1, 65536, 100, true, -3931, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pngFile(blackPng(c.width, c.height));
        ASSERT_EQ(SORN_C(put_Scale)(object, c.scale), 0);
        emulator.clearLog();
        const int result = c.store ? SORN_C(AddPictureFromFile)(object) : SORN_C(PrintPicture)(object);
        if (c.code == 0)
            EXPECT_EQ(result, 0);
        else
            expectRefused(result, c.code, 0);
        const Strings sent = commands();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), "91 18 00 00");
        EXPECT_EQ(Strings(sent.begin() + 1, sent.end()), c.sent);
    }
}

// Files that are no picture, and pictures of more dots than any is decoded with, are refused at once with little
// memory: a FIFO is not waited on, a device or a folder not read, a file longer than the largest picture can need not
// read, 20000 x 20000 dots (a megabyte of PNG) not decoded, though printed at 2.8 % they would fit the line. Nothing
// reaches the register; a logo still prints and is stored.
TEST_F(CApiPictures, FilesThatAreNoPictureOrDecodeTooLargeAreRefusedAtOnceAndALogoStillPrints)
{
    const std::string fifo = folder + "/fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string padded = folder + "/padded.png";
    writePictureFile(padded, blackEightBitPng(8, 8, 3));
    ASSERT_EQ(::truncate(padded.c_str(), 3LL << 30), 0); // sparse: it takes no room on the disk
    const std::string huge = folder + "/huge.png";
    writePictureFile(huge, blackEightBitPng(20000, 20000, 3));
    // As wide as the line and with fewer rows than the register counts, but too many dots.
    const std::string tall = folder + "/tall.png";
    writePictureFile(tall, blackEightBitPng(576, 20000, 3));
    const struct {
        const char* what;
        std::string file;
        double scale;
        bool store;
        int code;
    } cases[] = {
        {"FIFO printed", fifo, 100, false, -25},
        {"FIFO stored", fifo, 100, true, -25},
        {"device printed", "/dev/zero", 100, false, -25},
        {"device stored", "/dev/zero", 100, true, -25},
        {"folder printed", folder, 100, false, -25},
        {"8 x 8 padded to 3 GB printed", padded, 100, false, -25},
        {"8 x 8 padded to 3 GB stored", padded, 100, true, -25},
        {"20000 x 20000 printed at 2.8 %", huge, 2.8, false, -3931},
        {"576 x 20000 stored", tall, 100, true, -3931},
    };
    const auto writeToFifo = [&] { touchFifoWriter(fifo); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        named(c.file);
        ASSERT_EQ(SORN_C(put_Scale)(object, c.scale), 0);
        emulator.clearLog();
        int result = 0;
        Cost cost;
        EXPECT_TRUE(returnsWithin(
            std::chrono::seconds(10),
            [&] {
                cost = costOf(
                    [&] { result = c.store ? SORN_C(AddPictureFromFile)(object) : SORN_C(PrintPicture)(object); });
            },
            writeToFifo));
        expectRefused(result, c.code, 0);
        // Nothing of the data, the device or the padding is read.
        EXPECT_LT(cost.bytesRead, HeaderReadBound);
        EXPECT_LT(cost.peakGrowthMiB, 32);
        EXPECT_EQ(commands(), Strings{"91 18 00 00"}) << "only the line widths asked for";
        EXPECT_TRUE(printed().empty());
        EXPECT_TRUE(emulator.model().state().pictures.pictures.empty());
    }

    pngFile(blackEightBitPng(16, 2, 3));
    ASSERT_EQ(SORN_C(put_Scale)(object, 100), 0);
    emulator.clearLog();
    ASSERT_EQ(SORN_C(PrintPicture)(object), 0);
    EXPECT_EQ(commands(0x8E), (Strings{printLine(2, 0, "FF FF 00")}));
    EXPECT_EQ(printed().size(), 2u);
    ASSERT_EQ(SORN_C(AddPictureFromFile)(object), 0);
    const auto pictures = emulator.model().state().pictures.pictures;
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].rows, (std::vector<Bytes>{{0xFF, 0xFF, 0x00}, {0xFF, 0xFF, 0x00}}));
}

// A file rewritten in place while it is printed: its header flips between 8 x 8 and 20000 x 20000 dots. Each print
// either prints the small picture or refuses the large one, at once and with little memory: the header checked is
// that of the bytes decoded.
TEST_F(CApiPictures, AFileRewrittenWhileItIsPrintedNeverDecodesPastTheCeiling)
{
    const std::string name = folder + "/flipping.png";
    FlippingPngFile file(name);
    ASSERT_TRUE(file.flipping());
    named(name);
    ASSERT_EQ(SORN_C(put_Scale)(object, 100), 0);
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        int result = 0;
        Cost cost;
        unsigned long long inflated = 0;
        EXPECT_TRUE(returnsWithin(std::chrono::seconds(10), [&] {
            const unsigned long long before = bytesInflatedByThisThread();
            cost = costOf([&] { result = SORN_C(PrintPicture)(object); });
            inflated = bytesInflatedByThisThread() - before;
        }));
        if (result != 0)
            expectRefused(result, -3931);
        // The rows of 8 x 8 dots at most; those of 20000 x 20000 would be 400 MB.
        EXPECT_LT(inflated, 1u << 20);
        EXPECT_LT(cost.peakGrowthMiB, 32);
    }
}

// A logo carrying 300 chunks of compressed text, each of 8 MiB of zeros (2.4 MB on disk), prints at once:
// nothing of the text is inflated.
TEST_F(CApiPictures, ALogoWithManyCompressedTextsPrintsAtOnce)
{
    const std::string plain = blackEightBitPng(16, 2, 3);
    const std::string text = pngChunk("zTXt", std::string("Comment\0\0", 9) + zlibOfZeros(8 << 20));
    std::string texts;
    for (int i = 0; i < 300; ++i)
        texts += text;
    pngFile(plain.substr(0, 33) + texts + plain.substr(33));
    ASSERT_EQ(SORN_C(put_Scale)(object, 100), 0);
    emulator.clearLog();
    int result = -1;
    unsigned long long inflated = 0;
    // A watch only: inflating the texts would take many seconds more.
    EXPECT_TRUE(returnsWithin(std::chrono::seconds(20), [&] {
        const unsigned long long before = bytesInflatedByThisThread();
        result = SORN_C(PrintPicture)(object);
        inflated = bytesInflatedByThisThread() - before;
    }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(commands(0x8E), (Strings{printLine(2, 0, "FF FF 00")}));
    // The two rows of 16 dots (49 bytes each), nothing of the 2.4 GB of text.
    EXPECT_GE(inflated, 98u);
    EXPECT_LT(inflated, 64u << 10);
}

// A logo followed by 50 MiB, of zeros or of a chunk declared after its end chunk, prints and is stored reading no
// further than its end chunk.
TEST_F(CApiPictures, ALogoWithATailPrintsReadingNoFurtherThanItsEndChunk)
{
    if (bytesReadByThisThread() < 0)
        GTEST_SKIP() << "the bytes read are counted in /proc/thread-self/io, which this system does not have";
    const long long fiftyMiB = 50LL << 20;
    const std::string logo = blackEightBitPng(16, 2, 3);
    std::string chunkAfter = logo;
    appendBigEndian(chunkAfter, static_cast<std::uint32_t>(fiftyMiB));
    chunkAfter += "tEXt";
    ASSERT_EQ(SORN_C(put_Scale)(object, 100), 0);
    for (const std::string& head : {logo, chunkAfter}) {
        const std::string path = folder + "/tail.png";
        ASSERT_TRUE(writeSparseFile(path, head, static_cast<long long>(head.size()) + fiftyMiB));
        named(path);
        emulator.clearLog();
        int printed = -1;
        int stored = -1;
        const Cost cost = costOf([&] {
            printed = SORN_C(PrintPicture)(object);
            stored = SORN_C(AddPictureFromFile)(object);
        });
        EXPECT_EQ(printed, 0);
        EXPECT_EQ(stored, 0);
        EXPECT_EQ(commands(0x8E), (Strings{printLine(2, 0, "FF FF 00")}));
        EXPECT_LT(cost.bytesRead, HeaderReadBound);
    }
    EXPECT_EQ(emulator.model().state().pictures.pictures.size(), 2u);
}

// The ceiling is 4194304 dots (2048 x 2048). Headers alone: up to the ceiling the (missing) data are read and their
// decoding fails (-25); past it the picture is refused from its header (-3931).
TEST_F(CApiPictures, APictureOfMoreDotsThanAnyIsDecodedWithIsRefusedFromItsHeader)
{
    const auto headerOnly = [](unsigned width, unsigned height) {
        std::string header;
        appendBigEndian(header, width);
        appendBigEndian(header, height);
        header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
        return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
    };
    const struct {
        unsigned width;
        unsigned height;
        double scale;
        bool store;
        int code;
    } cases[] = {
        {2048, 2048, 10, false, -25},   {2048, 2049, 10, false, -3931}, {4096, 1024, 10, false, -25},
        {4097, 1024, 10, false, -3931}, {576, 7281, 100, true, -25},    {576, 7282, 100, true, -3931},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        pngFile(headerOnly(c.width, c.height));
        ASSERT_EQ(SORN_C(put_Scale)(object, c.scale), 0);
        emulator.clearLog();
        expectRefused(c.store ? SORN_C(AddPictureFromFile)(object) : SORN_C(PrintPicture)(object), c.code, 0);
        EXPECT_EQ(commands(), Strings{"91 18 00 00"});
    }
}

TEST_F(CApiPictures, AlignmentGivesTheOffsetWithinTheLine)
{
    struct Case {
        int alignment;
        int offset; // -1: refused
    } cases[] = {{0, 0}, {1, 100}, {2, 200}, {3, -1}};
    blackFile(376, 1);
    for (const Case& c : cases) {
        emulator.clearLog();
        ASSERT_EQ(SORN_C(put_Alignment)(object, c.alignment), 0);
        const int result = SORN_C(PrintPicture)(object);
        if (c.offset < 0) {
            expectRefused(result, -6, -99);
            EXPECT_TRUE(commands(0x8E).empty());
            continue;
        }
        ASSERT_EQ(result, 0) << c.alignment;
        EXPECT_EQ(commands(0x8E), (Strings{printLine(1, c.offset, repeated("FF", 47) + " 00")})) << c.alignment;
    }
}

TEST_F(CApiPictures, AMissingFileIsAFileErrorAndNothingIsSent)
{
    ASSERT_EQ(SORN_C(put_FileName)(object, L"/nonexistent/picture.bmp"), 0);
    expectRefused(SORN_C(PrintPicture)(object), -25, 0);
    expectRefused(SORN_C(AddPictureFromFile)(object), -25, 0);
    EXPECT_TRUE(commands(0x8E).empty());
    EXPECT_TRUE(commands(0x8C).empty());

    // Not a picture.
    writeBmp(folder + "/text.bmp", "hello");
    const std::string path = folder + "/text.bmp";
    ASSERT_EQ(SORN_C(put_FileName)(object, std::wstring(path.begin(), path.end()).c_str()), 0);
    expectRefused(SORN_C(PrintPicture)(object), -25, 0);
}

TEST_F(CApiPictures, AnUploadClosesAnOpenOneReadsTheMemoryStoresRowsAndTakesTheNumber)
{
    pictureFile(monochromeBmp({"#.......", "........", "########"}));
    ASSERT_EQ(SORN_C(AddPictureFromFile)(object), 0);
    EXPECT_EQ(commands(), (Strings{"91 18 00 00", "8C", "8C", "7D 02", "8B 80 00", "8B 00 00", "8B FF 00", "9E"}));
    EXPECT_EQ(intOf(&SORN_C(get_PictureNumber)), 1);

    // An upload a failure left open is closed first: it becomes picture 2, the new one 3.
    emulator.model().update([](Emu::RegisterState& s) { s.pictures.uploading = {Bytes{0xAA, 0x00}}; });
    emulator.clearLog();
    ASSERT_EQ(SORN_C(AddPictureFromFile)(object), 0);
    EXPECT_EQ(commands(),
              (Strings{"91 18 00 00", "8C", "9E", "8C", "7D 02", "8B 80 00", "8B 00 00", "8B FF 00", "9E"}));
    EXPECT_EQ(intOf(&SORN_C(get_PictureNumber)), 3);
    const auto pictures = emulator.model().state().pictures.pictures;
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[2].rows, (std::vector<Bytes>{{0x80, 0x00}, {0x00, 0x00}, {0xFF, 0x00}}));
}

TEST_F(CApiPictures, AMemoryTooSmallForTheBufferStoresNothing)
{
    // Three rows of two bytes and the closing byte: 7 bytes.
    pictureFile(monochromeBmp({"#.......", "........", "########"}));
    emulator.model().update([](Emu::RegisterState& s) { s.pictures.capacity = 6; });
    expectRefused(SORN_C(AddPictureFromFile)(object), -3904, 0);
    EXPECT_TRUE(commands(0x8B).empty());
    EXPECT_TRUE(commands(0x9E).empty());

    emulator.model().update([](Emu::RegisterState& s) { s.pictures.capacity = 7; });
    emulator.clearLog();
    ASSERT_EQ(SORN_C(AddPictureFromFile)(object), 0);
    EXPECT_EQ(commands(0x8B).size(), 3u);

    // The register's own refusal of a full memory reaches the host as well.
    emulator.model().update([](Emu::RegisterState& s) { s.pictures.capacity = 100; });
    emulator.once({0x8B}, Emu::Reply::error(Emu::PictureError::NoMemory));
    expectRefused(SORN_C(AddPictureFromFile)(object), -3904, 0);
}

TEST_F(CApiPictures, ArrayStatusTakesTheFourByteMemoryUnlessTheRegisterLacksIt)
{
    emulator.model().update([](Emu::RegisterState& s) {
        s.pictures.capacity = 100000;
        s.pictures.pictures.resize(2);
        s.pictures.uploading = {Bytes{0x01}};
    });
    ASSERT_EQ(SORN_C(put_PictureNumber)(object, 9), 0);
    ASSERT_EQ(SORN_C(GetPictureArrayStatus)(object), 0);
    EXPECT_EQ(commands(), (Strings{"8C", "7D 02"}));
    EXPECT_EQ(intOf(&SORN_C(get_Memory)), 99999);
    EXPECT_EQ(intOf(&SORN_C(get_PictureNumber)), 2);
    EXPECT_EQ(intOf(&SORN_C(get_PictureState)), 1);

    // Refused with 0x7A (not supported): the two-byte figure stays.
    emulator.model().update([](Emu::RegisterState& s) { s.pictures.extendedStatus = false; });
    ASSERT_EQ(SORN_C(GetPictureArrayStatus)(object), 0);
    EXPECT_EQ(intOf(&SORN_C(get_Memory)), 0xFFFF);
    EXPECT_EQ(resultCode(), 0);

    // Any other refusal fails the query and writes nothing.
    emulator.model().update([](Emu::RegisterState& s) { s.pictures.extendedStatus = true; });
    emulator.model().handle(0x7D, [](Emu::RegisterState&, const Emu::Command&) { return Emu::Reply::error(0x6F); });
    ASSERT_EQ(SORN_C(put_PictureNumber)(object, 9), 0);
    expectRefused(SORN_C(GetPictureArrayStatus)(object), -3898, 0);
    EXPECT_EQ(intOf(&SORN_C(get_PictureNumber)), 9);
}

TEST_F(CApiPictures, ShortAnswersAreRefusedNotReadPast)
{
    struct Case {
        std::uint8_t code;
        Bytes answer;
        int (*member)(void*);
    } cases[] = {
        {0x8C, {0x55, 0x00, 0x00, 0x10, 0x01}, SORN_C(GetPictureArrayStatus)},
        {0x90, {0x55, 0x00, 0x01, 0x00, 0x02}, SORN_C(GetPictureStatus)},
        {0x9F, {0x55, 0x00, 0x01, 0x00}, SORN_C(GetPicture)},
        {0x86, {0x55, 0x00, 0x80}, SORN_C(GetPicture)},
        {0x79,
         {0x55, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         SORN_C(GetBarcode)},
        {0x7D, {0x55, 0x00, 0x00, 0x00, 0x10, 0x00}, SORN_C(GetBarcodeArrayStatus)},
    };
    emulator.model().update([](Emu::RegisterState& s) {
        Emu::StoredPicture picture;
        picture.rows = {Bytes{0x80, 0x40}};
        s.pictures.pictures = {picture};
    });
    ASSERT_EQ(SORN_C(put_PictureNumber)(object, 1), 0);
    for (const Case& c : cases) {
        emulator.once(Bytes{c.code}, Emu::Reply::with(c.answer));
        expectRefused(c.member(object), -15, 0);
    }
}

TEST_F(CApiPictures, DeletingTheLastPictureNeedsOne)
{
    expectRefused(SORN_C(DeleteLastPicture)(object), -3898, 0);
    EXPECT_EQ(commands(), (Strings{"8C"}));

    emulator.model().update([](Emu::RegisterState& s) { s.pictures.pictures.resize(2); });
    emulator.clearLog();
    ASSERT_EQ(SORN_C(DeleteLastPicture)(object), 0);
    EXPECT_EQ(commands(), (Strings{"8C", "8A 02"}));
    ASSERT_EQ(SORN_C(ClearPictureArray)(object), 0);
    EXPECT_EQ(commands().back(), "8A 00");
    EXPECT_TRUE(emulator.model().state().pictures.pictures.empty());
}

TEST_F(CApiPictures, StoredPicturesPrintAndReportTheirSize)
{
    emulator.model().update([](Emu::RegisterState& s) {
        Emu::StoredPicture picture;
        picture.rows = {Bytes{0x80, 0x01}, Bytes{0x01, 0x80}, Bytes{0xFF, 0xFF}};
        picture.state = 0;
        s.pictures.pictures = {Emu::StoredPicture(), picture};
    });
    // GetPictureArrayStatus leaves the count in PictureNumber, so the next call addresses the last picture.
    ASSERT_EQ(SORN_C(GetPictureArrayStatus)(object), 0);
    ASSERT_EQ(SORN_C(put_Width)(object, 77), 0);
    ASSERT_EQ(SORN_C(GetPictureStatus)(object), 0);
    EXPECT_EQ(commands().back(), "90 02");
    EXPECT_EQ(intOf(&SORN_C(get_Width)), 16);
    EXPECT_EQ(intOf(&SORN_C(get_Height)), 3);
    EXPECT_EQ(intOf(&SORN_C(get_PictureState)), 0);

    ASSERT_EQ(SORN_C(put_LeftMargin)(object, 300), 0);
    emulator.clearLog();
    ASSERT_EQ(SORN_C(PrintPictureByNumber)(object), 0);
    EXPECT_EQ(commands(), (Strings{"8D 01 02 01 2C"}));
    const auto dots = printed();
    ASSERT_EQ(dots.size(), 3u);
    EXPECT_EQ(dots[1].offset, 300);
    EXPECT_EQ(Emu::toHex(dots[1].dots), "01 80");
}

TEST_F(CApiPictures, AddPictureReadsTheGroupsAsBlueGreenRedAlpha)
{
    struct Case {
        const wchar_t* caption;
        const char* row;
    } cases[] = {
        {L"FFFFFF0000000000", "8B 40"},
        {L"ffffff0000000000", "8B 40"},
        // A grey of 128 is nearer white, 127 nearer black; alpha counts for nothing.
        {L"80808000", "8B 00"},
        {L"7F7F7FFF", "8B 80"},
        // A character that is no hex digit ends its byte: "FG" is 15, not 0xF0.
        {L"FGFGFG00", "8B 80"},
        {L"F0F0F000", "8B 00"},
    };
    ASSERT_EQ(SORN_C(put_Height)(object, 1), 0);
    for (const Case& c : cases) {
        emulator.clearLog();
        ASSERT_EQ(SORN_C(put_Width)(object, static_cast<int>(std::wcslen(c.caption) / 8)), 0);
        ASSERT_EQ(SORN_C(put_Caption)(object, c.caption), 0);
        ASSERT_EQ(SORN_C(AddPicture)(object), 0);
        EXPECT_EQ(commands(0x8B), (Strings{c.row})) << std::string(c.caption, c.caption + std::wcslen(c.caption));
    }
}

TEST_F(CApiPictures, AddPictureRefusesBadSizesAndShortTextBeforeAskingTheRegister)
{
    struct Case {
        int width;
        int height;
        std::size_t groups;
        int param;
    } cases[] = {
        {2, 1, 1, -3},                                                 // fewer groups than dots
        {0, 1, 1, -92},                                                // no width
        {65536, 1, 1, -92},                                            // wider than the picture format takes
        {1, 0, 1, -78},                                                // no height
        {1, -1, 1, -78},    {1, 65536, 1, -78}, {65535, 65535, 1, -3}, // the dot count needs 64 bits
    };
    for (const Case& c : cases) {
        emulator.clearLog();
        std::wstring caption;
        for (std::size_t i = 0; i < c.groups; ++i)
            caption += L"00000000";
        ASSERT_EQ(SORN_C(put_Width)(object, c.width), 0);
        ASSERT_EQ(SORN_C(put_Height)(object, c.height), 0);
        ASSERT_EQ(SORN_C(put_Caption)(object, caption.c_str()), 0);
        expectRefused(SORN_C(AddPicture)(object), -6, c.param);
        EXPECT_TRUE(commands(0x8C).empty());
    }
    ASSERT_EQ(SORN_C(put_Width)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_Height)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_Caption)(object, L"FFFFFF000"), 0);
    expectRefused(SORN_C(AddPicture)(object), -6, -3);
    ASSERT_EQ(SORN_C(put_Caption)(object, L"FFFFFF0"), 0);
    expectRefused(SORN_C(AddPicture)(object), -6, -3);
    EXPECT_TRUE(commands(0x8C).empty());
}

TEST_F(CApiPictures, GetPictureReadsTheRowsBackAsPixelText)
{
    emulator.model().update([](Emu::RegisterState& s) {
        Emu::StoredPicture picture;
        picture.rows = {Bytes{0x80}, Bytes{0x40}};
        s.pictures.pictures = {picture};
    });
    ASSERT_EQ(SORN_C(put_PictureNumber)(object, 1), 0);
    ASSERT_EQ(SORN_C(GetPicture)(object), 0);
    EXPECT_EQ(commands(), (Strings{"9F 01", "86", "86"}));
    // Eight dots a stored byte.
    EXPECT_EQ(intOf(&SORN_C(get_Width)), 8);
    EXPECT_EQ(intOf(&SORN_C(get_Height)), 2);
    std::wstring white;
    for (int i = 0; i < 6; ++i)
        white += L"FFFFFF00";
    EXPECT_EQ(textOf(&SORN_C(get_Caption)), L"00000000FFFFFF00" + white + L"FFFFFF0000000000" + white);

    // Fed back, the same rows are stored (a width of 8 dots takes one more, white byte).
    emulator.clearLog();
    ASSERT_EQ(SORN_C(AddPicture)(object), 0);
    EXPECT_EQ(commands(0x8B), (Strings{"8B 80 00", "8B 40 00"}));
}

TEST_F(CApiPictures, OperationsNeedAnEnabledDevice)
{
    using Member = int (*)(void*);
    const Member members[] = {SORN_C(PrintPicture),
                              SORN_C(AddPictureFromFile),
                              SORN_C(AddPicture),
                              SORN_C(GetPicture),
                              SORN_C(PrintPictureByNumber),
                              SORN_C(GetPictureStatus),
                              SORN_C(GetPictureArrayStatus),
                              SORN_C(DeleteLastPicture),
                              SORN_C(ClearPictureArray),
                              SORN_C(PrintBarcode),
                              SORN_C(GetBarcode),
                              SORN_C(AddBarcode),
                              SORN_C(GetBarcodeArrayStatus),
                              SORN_C(PrintBarcodeByNumber),
                              SORN_C(DeleteLastBarcode),
                              SORN_C(ClearBarcodeArray),
                              SORN_C(BeginAdd),
                              SORN_C(SetRecord),
                              SORN_C(EndAdd)};
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    emulator.clearLog();
    for (Member member : members)
        expectRefused(member(object), -11, 0);
    EXPECT_TRUE(commands().empty());
}

TEST_F(CApiPictures, RecordMembersAreNotSupported)
{
    for (auto member : {SORN_C(BeginAdd), SORN_C(SetRecord), SORN_C(EndAdd)})
        expectRefused(member(object), -12, 0);
    EXPECT_TRUE(commands().empty());
}

TEST_F(CApiPictures, ALongQrCodeGoesInBlocksOfAHundredBytes)
{
    const std::wstring text(250, L'A');
    ASSERT_EQ(SORN_C(put_BarcodeType)(object, 4), 0);
    ASSERT_EQ(SORN_C(put_Barcode)(object, text.c_str()), 0);
    ASSERT_EQ(SORN_C(PrintBarcode)(object), 0);
    const std::string record = "01 01 00 00 00 00 00 00 00 00 00 00 00";
    EXPECT_EQ(commands(),
              (Strings{"91 18 00 00", "C1 80 " + record + " " + repeated("41", 100), "C2 80 " + repeated("41", 100),
                       "C2 00 " + repeated("41", 50) + " " + repeated("00", 50)}));
    const auto barcodes = emulator.model().state().barcodes.printed;
    ASSERT_EQ(barcodes.size(), 1u);
    EXPECT_EQ(barcodes[0].data, Bytes(250, 0x41));

    // An empty text is one block without the more-data bit.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_Barcode)(object, L""), 0);
    ASSERT_EQ(SORN_C(put_BarcodePrintType)(object, 1), 0);
    ASSERT_EQ(SORN_C(PrintBarcode)(object), 0);
    EXPECT_EQ(commands(0xC1), (Strings{"C1 00 " + record + " " + repeated("00", 100)}));
    EXPECT_TRUE(commands(0xC2).empty());
}

TEST_F(CApiPictures, ABarcodeTheRegisterCannotMakeIsDrawnUnlessTheRegisterIsRequired)
{
    ASSERT_EQ(SORN_C(put_BarcodeType)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_Barcode)(object, L"9638507"), 0);
    ASSERT_EQ(SORN_C(PrintBarcode)(object), 0) << resultCode() << " " << badParam();
    EXPECT_EQ(resultCode(), 0);
    EXPECT_TRUE(commands(0xC1).empty());
    EXPECT_FALSE(commands(0x8E).empty());

    emulator.clearLog();
    emulator.model().update([](Emu::RegisterState& s) { s.pictures.printed.clear(); });
    ASSERT_EQ(SORN_C(put_BarcodePrintType)(object, 1), 0);
    expectRefused(SORN_C(PrintBarcode)(object), -6, -96);
    EXPECT_TRUE(commands(0x8E).empty());
    EXPECT_TRUE(printed().empty());

    // Picture only: the register's generator is not asked, even for a type it has.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_BarcodePrintType)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_BarcodeType)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_Barcode)(object, L"460000000000"), 0);
    ASSERT_EQ(SORN_C(PrintBarcode)(object), 0);
    EXPECT_TRUE(commands(0xC1).empty());
    EXPECT_FALSE(commands(0x8E).empty());
}

TEST_F(CApiPictures, ABarcodeResizeThatCannotBeMadeIsRefusedAndNothingIsPrinted)
{
    ASSERT_EQ(SORN_C(put_BarcodePrintType)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_BarcodeType)(object, 11), 0);
    ASSERT_EQ(SORN_C(put_Barcode)(object, L"123"), 0);
    const struct {
        const char* what;
        double scale;
        int margin;
        int code;
        int param;
    } cases[] = {
        {"scale 0", 0, 0, -6, -100},
        {"negative scale", -100, 0, -6, -100},
        {"scale not a number", std::nan(""), 0, -6, -100},
        {"scale no picture side can take", 1e7, 0, -6, -100},
        {"scale past the line", 10000, 0, -3931, 0},
        {"margin no picture can take", 100, 2000000000, -6, -83},
        {"negative margin", 100, -16, -6, -83},
        {"margin past the line", 100, 576, -3931, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emulator.clearLog();
        ASSERT_EQ(SORN_C(put_Scale)(object, c.scale), 0);
        ASSERT_EQ(SORN_C(put_LeftMargin)(object, c.margin), 0);
        expectRefused(SORN_C(PrintBarcode)(object), c.code, c.param);
        EXPECT_TRUE(commands(0x8E).empty());
        EXPECT_TRUE(printed().empty());
    }
    ASSERT_EQ(SORN_C(put_Scale)(object, 100), 0);
    ASSERT_EQ(SORN_C(put_LeftMargin)(object, 16), 0);
    ASSERT_EQ(SORN_C(PrintBarcode)(object), 0);
    EXPECT_FALSE(printed().empty());
}

TEST_F(CApiPictures, AModelWithoutBarcodesRefusesEvenWhileDisabled)
{
    SornInterface* thirty = SORN_C(CreateSornInterface)(15);
    ASSERT_NE(thirty, nullptr);
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(thirty, L"Model", 30), 0);
    ASSERT_EQ(SORN_C(ApplySingleSettings)(thirty), 0);
    EXPECT_EQ(SORN_C(PrintBarcode)(thirty), -1);
    int code = 0;
    SORN_C(get_ResultCode)(thirty, &code);
    EXPECT_EQ(code, -12);
    SORN_C(ReleaseSornInterface)(&thirty);
}

TEST_F(CApiPictures, BarcodesAreStoredCountedPrintedAndDeletedByNumber)
{
    ASSERT_EQ(SORN_C(put_BarcodeType)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_Barcode)(object, L"4600000000008"), 0);
    ASSERT_EQ(SORN_C(put_PrintBarcodeText)(object, 1), 0);
    ASSERT_EQ(SORN_C(AddBarcode)(object), 0);
    // EAN-13 is kind 2, stored (bit 6); flags: no check digit given (bit 0), text (bit 1).
    EXPECT_EQ(commands(), (Strings{"C1 42 01 01 00 00 03 00 00 00 00 00 00 00 00 34 36 " + repeated("30", 10) + " 38 " +
                                   repeated("00", 87)}));

    ASSERT_EQ(SORN_C(AddBarcode)(object), 0);
    ASSERT_EQ(SORN_C(GetBarcodeArrayStatus)(object), 0);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodeNumber)), 2);
    EXPECT_EQ(intOf(&SORN_C(get_Memory)), 4000 - 2 * (14 + 13));

    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_PrintPurpose)(object, 1), 0);
    ASSERT_EQ(SORN_C(PrintBarcodeByNumber)(object), 0);
    EXPECT_EQ(commands(), (Strings{"7C 02 02"}));
    ASSERT_EQ(SORN_C(put_PrintPurpose)(object, 3), 0);
    expectRefused(SORN_C(PrintBarcodeByNumber)(object), -6, -65);

    emulator.clearLog();
    ASSERT_EQ(SORN_C(DeleteLastBarcode)(object), 0);
    ASSERT_EQ(SORN_C(ClearBarcodeArray)(object), 0);
    EXPECT_EQ(commands(), (Strings{"7D 01", "7B 02", "7B 00"}));
    expectRefused(SORN_C(DeleteLastBarcode)(object), -3898, 0);
    EXPECT_EQ(commands(0x7B).size(), 2u);

    // A full barcode memory refuses the store.
    emulator.model().update([](Emu::RegisterState& s) { s.barcodes.capacity = 20; });
    expectRefused(SORN_C(AddBarcode)(object), -3904, 0);
    EXPECT_TRUE(emulator.model().state().barcodes.barcodes.empty());
}

TEST_F(CApiPictures, GetBarcodeReadsTheRecordBackAsItIs)
{
    // PDF417 (kind 1), alignment byte 2, module scale 3, flags: proportions off (bit 0), columns and rows used,
    // invert clear, packing mode 2; correction 5, 7 rows, 4 columns, proportions 300, pixel proportions 2.
    emulator.model().update([](Emu::RegisterState& s) {
        Emu::StoredBarcode barcode;
        barcode.record = {0x01, 0x02, 0x03, 0x00, 0x00, 0x07, 0x02, 0x05, 0x07, 0x04, 0x2C, 0x01, 0x02, 0x00};
        barcode.data = {0x00, 0x80, 0x24, 0xA0, 0xFD};
        s.barcodes.barcodes = {barcode};
    });
    ASSERT_EQ(SORN_C(put_BarcodeInvert)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_BarcodeUseProportions)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_BarcodeNumber)(object, 1), 0);
    ASSERT_EQ(SORN_C(GetBarcode)(object), 0);
    EXPECT_EQ(commands(), (Strings{"79 01", "7A"}));
    EXPECT_EQ(textOf(&SORN_C(get_Barcode)), L"Аа№$\n");
    EXPECT_EQ(intOf(&SORN_C(get_BarcodeType)), 5);
    EXPECT_EQ(intOf(&SORN_C(get_Alignment)), 2);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodeInvert)), 0);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodeUseProportions)), 0);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodeUseColumns)), 1);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodeUseRows)), 1);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodePackingMode)), 2);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodeCorrection)), 5);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodeRows)), 7);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodeColumns)), 4);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodeProportions)), 300);
    EXPECT_EQ(intOf(&SORN_C(get_BarcodePixelProportions)), 2);

    // No such barcode: the register's refusal, and Barcode keeps its text.
    ASSERT_EQ(SORN_C(put_BarcodeNumber)(object, 2), 0);
    expectRefused(SORN_C(GetBarcode)(object), -3898, 0);
    EXPECT_EQ(textOf(&SORN_C(get_Barcode)), L"Аа№$\n");
}

} // namespace
