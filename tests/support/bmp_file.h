#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Small 1-bit BMP files made by the tests themselves (palette: index 0 black, index 1 white; rows stored bottom-up,
// each padded to four bytes). Header only: the C-API tests link the shared library and the emulator alone.
namespace SornTest {

// black(x, y) with y counted from the top row.
inline std::string monochromeBmp(unsigned width, unsigned height, const std::function<bool(unsigned, unsigned)>& black)
{
    const std::uint32_t stride = (width + 31) / 32 * 4;
    const std::uint32_t pixelsAt = 14 + 40 + 8;
    const std::uint32_t size = pixelsAt + stride * height;
    std::string bmp;
    auto put16 = [&](std::uint32_t v) {
        bmp.push_back(static_cast<char>(v & 0xFF));
        bmp.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    bmp += "BM";
    put32(size);
    put32(0);
    put32(pixelsAt);
    put32(40);
    put32(width);
    put32(height);
    put16(1);
    put16(1);
    put32(0);
    put32(stride * height);
    put32(2835);
    put32(2835);
    put32(2);
    put32(0);
    put32(0x00000000); // black
    put32(0x00FFFFFF); // white
    for (unsigned row = height; row-- > 0;) {
        std::string line(stride, '\0');
        for (unsigned x = 0; x < width; ++x) {
            if (!black(x, row))
                line[x / 8] = static_cast<char>(line[x / 8] | (0x80 >> (x % 8)));
        }
        bmp += line;
    }
    return bmp;
}

// Rows from the top, '#' black and any other character white; all as wide as the first.
inline std::string monochromeBmp(const std::vector<std::string>& rows)
{
    const unsigned width = rows.empty() ? 0 : static_cast<unsigned>(rows.front().size());
    return monochromeBmp(width, static_cast<unsigned>(rows.size()),
                         [&](unsigned x, unsigned y) { return rows[y][x] == '#'; });
}

inline void writeBmp(const std::string& path, const std::string& bmp)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bmp.data(), static_cast<std::streamsize>(bmp.size()));
}

} // namespace SornTest
