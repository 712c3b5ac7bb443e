/*
 * Turns text into the register's one-byte codes and back, one wchar_t to one byte, keeping no
 * state between calls. On the way out wideToVerk picks one converter for the whole string: the
 * Russian ones find a Windows-1251 byte and pass it through WinToVerk, while the Kazakh one writes
 * most register bytes directly and falls back on the Russian path. Reading back is a single table
 * lookup per byte.
 */
#include "link/protocol/verk_code_page.h"

#include <algorithm>

namespace {

// The index must be below 256, and nothing here checks it.
char winToVerk(uint32_t windowsByte)
{
    return static_cast<char>(WinToVerk[windowsByte]);
}

// wchar_t is signed on some targets: a negative value must not index the table, it is simply no character.
uint32_t codeOf(wchar_t ch)
{
    return static_cast<uint32_t>(ch);
}

} // namespace

char wideToRU(wchar_t ch)
{
    const uint32_t c = codeOf(ch);
    switch (c) {
    case 0x00AB: // «
    case 0x00BB: // »
        return winToVerk(0x22);
    case 0x0401: // Ё is printed as Е
        return winToVerk(0xC5);
    case 0x0451: // ё as е
        return winToVerk(0xE5);
    case 0x2014: // —
        return winToVerk(0x97);
    case 0x20AC: // €
        return winToVerk(0x88);
    case 0x2116: // №
        return winToVerk(0xB9);
    }
    if (c < 0x80)
        return winToVerk(c);
    // One offset serves the whole range: А gives 0x0410 - 0x350 = 0xC0 and я gives 0xFF, the
    // table's last entry.
    if (c >= 0x0410 && c <= 0x044F)
        return winToVerk(c - 0x350);
    return winToVerk(0x20);
}

char wideToRUFZ54(wchar_t ch)
{
    const uint32_t c = codeOf(ch);
    // Has to run before the range test below, which also takes in 0x0401 and would make Ё 0xB1
    // instead of 0xA8.
    switch (c) {
    case 0x00AB: // «
    case 0x00BB: // »
        return winToVerk(0x22);
    case 0x0401: // Ё and ё have places of their own on these registers
        return winToVerk(0xA8);
    case 0x0451:
        return winToVerk(0xB8);
    case 0x2014: // —
        return winToVerk(0x97);
    case 0x20AC: // €
        return winToVerk(0x88);
    case 0x2116: // №
        return winToVerk(0xB9);
    case 0x2261: // ≡
        return winToVerk(0xBF);
    case 0x2660: // ♠
        return winToVerk(0x20);
    }
    if (c < 0x80)
        return winToVerk(c);
    if (c >= 0x0401 && c <= 0x044F)
        return winToVerk(c - 0x350);
    return winToVerk(0x20);
}

char wideToKZ(wchar_t ch)
{
    const uint32_t c = codeOf(ch);
    if (c >= 0x20 && c <= 0x7E)
        return static_cast<char>(c);
    if (c >= 0x0410 && c <= 0x043F) // А … п
        return static_cast<char>(c - 0x0410 + 0x80);
    // The small letters are split: п ends the first block at 0xAF and р resumes at 0xE0, as bytes
    // between them serve other characters, such as 0xB0 for Ә.
    if (c >= 0x0440 && c <= 0x044F) // р … я
        return static_cast<char>(c - 0x0440 + 0xE0);
    switch (c) {
    case 0x0086:
        return static_cast<char>(0xC5);
    case 0x0087:
        return static_cast<char>(0xD8);
    case 0x00A6: // ¦
    case 0x2593: // ▓
        return static_cast<char>(0xB2);
    case 0x00AC: // ¬
        return static_cast<char>(0xBF);
    case 0x0406: // І
        return 'I';
    case 0x0456: // і
        return 'i';
    case 0x0492: // Ғ
        return static_cast<char>(0xDB);
    case 0x0493: // ғ
        return static_cast<char>(0xDC);
    case 0x049A: // Қ
        return static_cast<char>(0xDE);
    case 0x049B: // қ
        return static_cast<char>(0xDF);
    case 0x2502: // │
        return static_cast<char>(0xB3);
    case 0x04A2: // Ң
        return static_cast<char>(0xF0);
    case 0x04A3: // ң
        return static_cast<char>(0xF1);
    case 0x04AE: // Ү
        return static_cast<char>(0xF7);
    case 0x04AF: // ү
        return static_cast<char>(0xF8);
    case 0x04B0: // Ұ
        return static_cast<char>(0xF5);
    case 0x04B1: // ұ
        return static_cast<char>(0xF6);
    case 0x04BA: // Һ
        return static_cast<char>(0xFD);
    case 0x04BB: // һ
        return static_cast<char>(0xFE);
    case 0x04D8: // Ә
        return static_cast<char>(0xB0);
    case 0x04D9: // ә
        return static_cast<char>(0xB1);
    case 0x04E8: // Ө
        return static_cast<char>(0xF3);
    case 0x04E9: // ө
        return static_cast<char>(0xF4);
    case 0x20AC: // €
        return static_cast<char>(0xF2);
    case 0x2116: // №
        return static_cast<char>(0xDA);
    case 0x2261: // ≡
        return static_cast<char>(0xFC);
    }
    // Ё, « and — get their bytes here, and a character unknown there too goes out as a space.
    return wideToRU(ch);
}

int wideToVerk(std::wstring const& text, char* out, int size, int language, bool fz54)
{
    // A negative size would turn into a huge size_t below, and the whole text would be written
    // whatever the buffer holds.
    if (size <= 0)
        return 0;
    // fz54 outranks the language: with it set, even Kazakh text takes wideToRUFZ54, where Ә
    // becomes a space.
    char (*convert)(wchar_t) = fz54 ? wideToRUFZ54 : language == 1 ? wideToKZ : wideToRU;
    const size_t count = std::min(static_cast<size_t>(size), text.size());
    for (size_t i = 0; i < count; ++i)
        out[i] = convert(text[i]);
    return 0;
}

int verkToWide(char const* data, int size, std::wstring& out, int language)
{
    out.clear();
    const int32_t* table = language == 1 ? VerkKZToWide : VerkRUToWide;
    // Where char is signed, byte 0xE0 would index entry -32 without the cast.
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<wchar_t>(table[static_cast<unsigned char>(data[i])]));
    return 0;
}
