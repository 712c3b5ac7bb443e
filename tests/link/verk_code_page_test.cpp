/*
 * Checks how wide text becomes one byte a character and back, in a Russian layout (language 0), a
 * Kazakh one (language 1) and a 54-FZ variant chosen only when writing. Whole strings go through
 * toVerk and fromVerk, which check the status and hand back the result; single characters go
 * straight to the converters. The two directions do not mirror each other: writing puts А at 0x80,
 * where reading finds а, so neither side's expected values follow from the other's.
 */
#include "link/protocol/verk_code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The buffer holds exactly one byte for each wchar_t, so the result has no terminator and a
// conversion that needed more room would not fit.
std::vector<unsigned char> toVerk(const std::wstring& text, int language, bool fz54)
{
    std::vector<char> out(text.size());
    EXPECT_EQ(wideToVerk(text, out.data(), static_cast<int>(out.size()), language, fz54), 0);
    return std::vector<unsigned char>(out.begin(), out.end());
}

std::wstring fromVerk(const std::vector<unsigned char>& bytes, int language)
{
    // The old text makes a conversion that appends, or leaves out untouched, show up in the
    // comparison.
    std::wstring out = L"stale";
    EXPECT_EQ(verkToWide(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), out, language),
              0);
    return out;
}

TEST(VerkCodePage, WideToVerkWritesRussianTextAndMovesTheDollarSign)
{
    // И is the ninth capital, 0x80 + 8 = 0x88; т lies past the gap after п, so it counts from р:
    // 0xE0 + 2 = 0xE2. The dollar sign goes to 0xFC, as № holds 0x24 here.
    const std::vector<unsigned char> russian = {0x88, 0xE2, 0xAE, 0xA3, 0x3A, 0x20, 0x31, 0x30, 0x30, 0xFC};
    EXPECT_EQ(toVerk(L"Итог: 100$", 0, false), russian);
    EXPECT_EQ(toVerk(L"Итог: 100$", 0, true), russian);

    const std::vector<unsigned char> kazakh = {0x88, 0xE2, 0xAE, 0xA3, 0x3A, 0x20, 0x31, 0x30, 0x30, 0x24};
    EXPECT_EQ(toVerk(L"Итог: 100$", 1, false), kazakh);
    // The 54-FZ variant wins over the language.
    EXPECT_EQ(toVerk(L"Итог: 100$", 1, true), russian);
}

struct CharCase {
    char (*convert)(wchar_t);
    const char* name;
    wchar_t ch;
    unsigned char expected;
};

TEST(VerkCodePage, SingleCharacterConverters)
{
    // Ё and ё tell the variants apart: plain Russian gives them 0x85 and 0xA5, the places of Е and
    // е, while 54-FZ gives them 0xF0 and 0xF1.
    const CharCase cases[] = {
        {wideToRU, "RU Ё", L'Ё', 0x85},       {wideToRU, "RU ё", L'ё', 0xA5},
        {wideToRUFZ54, "FZ54 Ё", L'Ё', 0xF0}, {wideToRUFZ54, "FZ54 ё", L'ё', 0xF1},
        {wideToRU, "RU ≡", L'≡', 0x20},       {wideToRUFZ54, "FZ54 ≡", L'≡', 0xF5},
        {wideToKZ, "KZ ≡", L'≡', 0xFC},       {wideToRU, "RU «", L'«', 0x22},
        {wideToRU, "RU »", L'»', 0x22},       {wideToRU, "RU №", L'№', 0x24},
        {wideToRU, "RU €", L'€', 0xF2},       {wideToRU, "RU —", L'—', 0xFA},
        {wideToRU, "RU А", L'А', 0x80},       {wideToRU, "RU п", L'п', 0xAF},
        {wideToRU, "RU р", L'р', 0xE0},       {wideToRU, "RU я", L'я', 0xEF},
        {wideToRUFZ54, "FZ54 ♠", L'♠', 0x20}, {wideToRUFZ54, "FZ54 U+0402", L'\u0402', 0x49},
        {wideToKZ, "KZ $", L'$', 0x24},       {wideToKZ, "KZ А", L'А', 0x80},
        {wideToKZ, "KZ я", L'я', 0xEF},       {wideToKZ, "KZ Ә", L'Ә', 0xB0},
        {wideToKZ, "KZ ү", L'ү', 0xF8},       {wideToKZ, "KZ і", L'і', 0x69},
        {wideToKZ, "KZ №", L'№', 0xDA},       {wideToKZ, "KZ €", L'€', 0xF2},
        {wideToKZ, "KZ │", L'│', 0xB3},       {wideToKZ, "KZ Ё falls back to Russian", L'Ё', 0x85},
    };
    for (const CharCase& c : cases) {
        SCOPED_TRACE(c.name);
        // char may be signed, and 0x85 would then compare as -123 against 133.
        EXPECT_EQ(static_cast<unsigned char>(c.convert(c.ch)), c.expected);
    }
}

TEST(VerkCodePage, CharactersWithoutACodeBecomeSpaces)
{
    // wchar_t may be signed or not, so the last value is either negative or the largest there is;
    // both must give a space.
    for (wchar_t ch : {L'é', L'中', static_cast<wchar_t>(-1)}) {
        SCOPED_TRACE(static_cast<long>(ch));
        EXPECT_EQ(wideToRU(ch), ' ');
        EXPECT_EQ(wideToRUFZ54(ch), ' ');
        EXPECT_EQ(wideToKZ(ch), ' ');
    }
}

TEST(VerkCodePage, WideToVerkConvertsAtMostSizeCharacters)
{
    char out[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(wideToVerk(L"Итог", out, 2, 0, false), 0);
    EXPECT_EQ(std::string(out, 6), std::string("\x88\xE2xxxx"));

    // The four trailing x stay in place: text shorter than size is neither padded nor terminated.
    EXPECT_EQ(wideToVerk(L"ab", out, 6, 0, false), 0);
    EXPECT_EQ(std::string(out, 6), std::string("ab") + "xxxx");

    for (int size : {0, -1}) {
        char untouched[2] = {'x', 'x'};
        EXPECT_EQ(wideToVerk(L"ab", untouched, size, 0, false), 0);
        EXPECT_EQ(std::string(untouched, 2), "xx");
    }
}

TEST(VerkCodePage, VerkToWideReadsRussianBytes)
{
    EXPECT_EQ(fromVerk({0x00, 0x80, 0x24, 0xA0, 0xFD}, 0), L"Аа№$\n");
    EXPECT_EQ(fromVerk({0xA1, 0xA2, 0xFE, 0x7F, 0xA3, 0xFC, 0xFF}, 0), L"€—\t ???");
    EXPECT_EQ(fromVerk({}, 0), L"");
}

TEST(VerkCodePage, VerkToWideReadsKazakhLetters)
{
    EXPECT_EQ(fromVerk({0xA2}, 1), L"Ә");
    std::vector<unsigned char> bytes;
    // From 0xA2 to 0xB1 capitals and small letters alternate, Ә at 0xA2 and ә at 0xA3; the bytes
    // on either side give '_' and '?'.
    for (int b = 0xA1; b <= 0xB2; ++b)
        bytes.push_back(static_cast<unsigned char>(b));
    EXPECT_EQ(fromVerk(bytes, 1), L"_ӘәҒғҚқҢңӨөҰұҮүҺһ?");
    EXPECT_EQ(fromVerk({0x00, 0x80, 0x24, 0xA0, 0xFD}, 1), L"Аа№$\n");
}

TEST(VerkCodePage, VerkToWideWithNonPositiveSizeGivesEmptyText)
{
    std::wstring out = L"stale";
    EXPECT_EQ(verkToWide("\x80", 0, out, 0), 0);
    EXPECT_TRUE(out.empty());
    out = L"stale";
    EXPECT_EQ(verkToWide("\x80", -3, out, 1), 0);
    EXPECT_TRUE(out.empty());
}

TEST(VerkCodePage, ReadingTablesPlaceCapitalsLowAndSmallLettersAtEighty)
{
    std::vector<unsigned char> capitals;
    std::vector<unsigned char> small;
    for (int i = 0; i < 32; ++i) {
        capitals.push_back(static_cast<unsigned char>(i));
        small.push_back(static_cast<unsigned char>(0x80 + i));
    }
    const std::wstring upper = L"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    const std::wstring lower = L"абвгдежзийклмнопрстуфхцчшщъыьэюя";
    for (int language : {0, 1}) {
        EXPECT_EQ(fromVerk(capitals, language), upper);
        EXPECT_EQ(fromVerk(small, language), lower);
    }
}

TEST(VerkCodePage, RoundTripKeepsPlainTextButNotTheWritingLayout)
{
    EXPECT_EQ(fromVerk(toVerk(L"Total 5 x 2.50 = 12.50", 0, false), 0), L"Total 5 x 2.50 = 12.50");
    // Writing puts А … п at 0x80, where reading finds the small letters; $ goes to 0xFC, which reads as '?'.
    EXPECT_EQ(fromVerk(toVerk(L"АБВ", 0, false), 0), L"абв");
    EXPECT_EQ(fromVerk(toVerk(L"$", 0, false), 0), L"?");
    // Ә is written as 0xB0, and the reading table has Һ there.
    EXPECT_EQ(fromVerk(toVerk(L"Ә", 1, false), 1), L"Һ");
}

TEST(VerkCodePage, ExportedWritingTableFollowsWindows1251Layout)
{
    // The index is a Windows-1251 code: А at 0xC0 gives 0x80, and between п and р (0xEF and 0xF0)
    // the result jumps from 0xAF to 0xE0. Ё at 0xA8 gives 0xF0, as the 54-FZ converter does, not
    // the 0x85 of wideToRU.
    EXPECT_EQ(WinToVerk[0x24], 0xFC);
    EXPECT_EQ(WinToVerk[0x41], 0x41);
    EXPECT_EQ(WinToVerk[0xC0], 0x80);
    EXPECT_EQ(WinToVerk[0xEF], 0xAF);
    EXPECT_EQ(WinToVerk[0xF0], 0xE0);
    EXPECT_EQ(WinToVerk[0xFF], 0xEF);
    EXPECT_EQ(WinToVerk[0xB9], 0x24);
    EXPECT_EQ(WinToVerk[0xA8], 0xF0);
    EXPECT_EQ(WinToVerk[0xB8], 0xF1);
    EXPECT_EQ(WinToVerk[0x80], 0x3F);
    EXPECT_EQ(VerkRUToWide[0x24], 0x2116);
    EXPECT_EQ(VerkKZToWide[0xA1], 0x5F);
}

} // namespace
