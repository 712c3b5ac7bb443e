/*
 * Checks conversion between wide text and bytes, where a number selects the encoding. to_char and
 * to_wchar are run with tables of cases for single-byte code pages and for UTF-8, which answers to
 * both 101 and -1. The functions beneath them are also called directly, to fix their limits on
 * size, stopping and invalid input. An unknown encoding number gives an empty result, and bad
 * UTF-8 ends the text at the last good character.
 */
#include "foundation/encodings.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Lum::Utils::Encodings;

struct EncodeCase {
    std::wstring text;
    int encoding;
    std::string bytes;
};

TEST(Encodings, WritesCharactersThroughCodePages)
{
    // A character without a byte in the chosen table becomes one space, so the length is kept.
    // Encoding 201 also changes part of the ASCII range: there 0x24 is the numero sign and the
    // dollar sign moves to 0xFC, so its ASCII bytes cannot be copied through unchanged.
    const EncodeCase cases[] = {
        {L"Привет", 10, "\x8F\xE0\xA8\xA2\xA5\xE2"},
        {L"Привет", 100, "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {L"Привет", 102, "\xF0\xD2\xC9\xD7\xC5\xD4"},
        {L"Привет", 103, "      "}, // none of the letters exists in ISO 8859-1
        {L"Привет", 201, "\x8F\xE0\xA8\xA2\xA5\xE2"},
        {L"\u20AC", 22, "\x80"},
        {L"\u20AC", 10, " "},
        {L"\u20AC", 858, ""},   // not an encoding number
        {L"\u20AC", 4, "\xD5"}, // 858 is 850 with the euro sign
        {L"\u0131", 41, "\xD5"},
        {L"\u00E9", 22, "\xE9"},
        {L"\u00E9", 103, "\xE9"},
        {L"\u00E9", 41, "\x82"},
        {L"\u0104", 5, "\xA4"},
        {L"$", 201, "\xFC"},
        {L"\u2116", 201, "\x24"},
        {L"\u2116", 10, "\xFC"},
        {L"A", 2, " "},
        {L"\uFF71", 2, "\x31"},
        {L" ", 2, " "}, // the space stands many times in the table: the lowest byte wins
        {L"\\", 1, " "},
        {L"\u263A\u2302", 1, "\x01\x7F"},
        {L"abc", 10, "abc"},
        {L"abc", 101, "abc"},
        {L"abc", -1, "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bytes, to_char(c.text, c.encoding)) << "encoding " << c.encoding;
    }
}

struct DecodeCase {
    std::string bytes;
    int encoding;
    std::wstring text;
};

TEST(Encodings, ReadsBytesThroughCodePages)
{
    // Bytes without a character differ by table: 22 gives a question mark, 100 and 1 give a NUL,
    // and 2 gives a space. The NUL results are built with an explicit length, because a literal
    // would end at the NUL and compare as empty.
    const DecodeCase cases[] = {
        {"\x8F\xE0\xA8\xA2\xA5\xE2", 10, L"Привет"},
        {"\xCF\xF0\xE8\xE2\xE5\xF2", 100, L"Привет"},
        {"\x81\x8D\x8F\x90\x9D", 22, L"?????"},
        {"\x80", 22, L"\u20AC"},
        {std::string("\x98", 1), 100, std::wstring(1, L'\0')},
        {"\x24\xFC", 201, L"\u2116$"},
        {"\x01\x1F\x7F", 1, L"\u263A\u25BC\u2302"},
        {"\x5C", 1, std::wstring(1, L'\0')},
        {"\x21\x5F\x60\x63\x65\x80", 2, L"\uFF61\uFF9F\u00A2\\  "},
        {"\xE9", 103, L"\u00E9"},
        {"abc", 41, L"abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, to_wchar(c.bytes, c.encoding)) << "encoding " << c.encoding;
    }
}

TEST(Encodings, UnlistedEncodingGivesEmptyResults)
{
    // There is no fallback to a default encoding and no exception, so a caller sees only the empty
    // string.
    for (int e : {0, 3, 7, 200}) {
        EXPECT_EQ("", to_char(L"abc", e)) << e;
        EXPECT_EQ(L"", to_wchar("abc", e)) << e;
    }
}

TEST(Encodings, EmbeddedNulKeptByUpperTablesButEndsWholeTables)
{
    // Encoding 2 has no byte for letters, so the text is made of spaces.
    const std::wstring text(L" \0 ", 3);
    EXPECT_EQ(std::string(" \0 ", 3), to_char(text, 10));
    // The tables for these encodings also cover bytes below 0x80, and their conversion stops at
    // the NUL: one of the three characters comes out.
    for (int e : {1, 2, 201}) {
        EXPECT_EQ(" ", to_char(text, e)) << e;
    }
}

TEST(Encodings, FullTableConvertsCountedCharacters)
{
    const std::wstring text(L"ab\0c", 4);
    // The table maps each byte to the same character, so the results differ only through the
    // length argument: 4 carries the NUL along, -1 stops at it and 1 takes a single character.
    wchar_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<wchar_t>(i);
    EXPECT_EQ(std::string("ab\0c", 4), wstr_to_char_table_ex(text.c_str(), table, 4));
    EXPECT_EQ("ab", wstr_to_char_table_ex(text.c_str(), table, -1));
    EXPECT_EQ("a", wstr_to_char_table_ex(text.c_str(), table, 1));
}

TEST(Encodings, Utf8RoundTripsEveryPlane)
{
    // The characters take 1, 2, 3 and 4 bytes, ten in all. The last one fits in one element only
    // where wchar_t has 32 bits, as on Linux and Android.
    const std::wstring text = L"a\u00E9\u20AC\U0001F600";
    const std::string bytes = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    for (int e : {101, -1}) {
        EXPECT_EQ(bytes, to_char(text, e)) << e;
        EXPECT_EQ(text, to_wchar(bytes, e)) << e;
    }
}

TEST(Encodings, Utf8EncodeStopsAtCharacterUtf8CannotCarry)
{
    // Surrogates and values above 0x10FFFF end the output: what came before is kept, and even
    // valid characters after them are lost.
    EXPECT_EQ("ab", wstr_to_utf8(std::wstring(L"ab") + wchar_t(0xD800) + L"cd"));
    EXPECT_EQ("ab", wstr_to_utf8(std::wstring(L"ab") + wchar_t(0xDFFF) + L"cd"));
    EXPECT_EQ("a", wstr_to_utf8(std::wstring(L"a") + wchar_t(0x110000) + L"b"));
    EXPECT_EQ("", wstr_to_utf8(std::wstring(1, wchar_t(-1)) + L"b"));
    EXPECT_EQ("\xF4\x8F\xBF\xBF", wstr_to_utf8(std::wstring(1, wchar_t(0x10FFFF))));
}

TEST(Encodings, Utf8DecodeStopsAtFirstInvalidSequence)
{
    // In the first case 0xC3 calls for a byte from 0x80 to 0xBF but 0x28 follows, so decoding ends
    // after A and the valid B is never read. In the last, 0xD0 0x9F gives 0x10 * 64 + 0x1F =
    // 0x41F, and the lone 0xD1 is dropped.
    const struct {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"\x41\xC3\x28\x42", L"A"},        // lead without its continuation byte
        {std::string("\xC0\x80", 2), L""}, // overlong zero
        {"\xE0\x80\xAF", L""},             // overlong '/'
        {"a\x80z", L"a"},                  // continuation byte as lead
        {"a\xF8\x88\x80\x80\x80z", L"a"},
        {"ab\xFFz", L"ab"},
        {"a\xED\xA0\x80z", L"a"},     // surrogate
        {"a\xF4\x90\x80\x80z", L"a"}, // above U+10FFFF
        {"ab\xE2\x82", L"ab"},        // cut by the end of the input
        {"\xD0\x9F\xD1", L"\u041F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, utf8_to_wstr(c.bytes)) << c.bytes;
        EXPECT_EQ(c.text, to_wchar(c.bytes, 101)) << c.bytes;
    }
}

TEST(Encodings, Utf8DecodeSkipsByteOrderMarkOnlyBeforeText)
{
    // The mark is dropped only at the start with text after it; alone or later in the text it
    // stays as U+FEFF.
    EXPECT_EQ(L"A", utf8_to_wstr("\xEF\xBB\xBF\x41"));
    EXPECT_EQ(L"\uFEFF", utf8_to_wstr("\xEF\xBB\xBF"));
    EXPECT_EQ(L"A\uFEFF", utf8_to_wstr("A\xEF\xBB\xBF"));
}

TEST(Encodings, Utf8SizeFromLeadByte)
{
    // Only the lead bits count, so 0xC0 and 0xF7 get a size though valid UTF-8 never uses them.
    // Continuation bytes give 0 and 0xF8 upwards gives -1, so a caller must not step forward by
    // the result unchecked.
    const struct {
        unsigned char lead;
        int size;
    } cases[] = {
        {0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xA9, 0}, {0xBF, 0}, {0xC0, 2},  {0xC3, 2},
        {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, -1}, {0xFF, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.size, utf8_size(static_cast<char>(c.lead))) << int(c.lead);
    }
}

TEST(Encodings, Utf8ToWcharDecodesTwoAndThreeByteSequencesOnly)
{
    // The payload bits are joined as 2 * 4096 + 2 * 64 + 0x2C = 0x20AC.
    EXPECT_EQ(wchar_t(0x20AC), utf8_to_wchar("\xE2\x82\xAC", 3));
    EXPECT_EQ(wchar_t(0xE9), utf8_to_wchar("\xC3\xA9", 2));
    EXPECT_EQ(wchar_t(0), utf8_to_wchar("A", 0));
    EXPECT_EQ(wchar_t(0), utf8_to_wchar("A", -1));
    // Size 1 returns the byte as it is. For size 4 below, 0xF0 is 240, which read as a signed byte
    // is 240 - 256 = -16.
    EXPECT_EQ(wchar_t('A'), utf8_to_wchar("A", 1));
    // Other sizes give the lead byte as a signed value.
    EXPECT_EQ(wchar_t(-16), utf8_to_wchar("\xF0\x9F\x98\x80", 4));
}

TEST(Encodings, WcharToUtf8WritesOneToFourBytes)
{
    // The values sit at the edges where the length changes: 0x7F still takes one byte and 0x80
    // two, 0x7FF two and 0x800 three.
    const struct {
        wchar_t c;
        std::string bytes;
    } cases[] = {
        {L'A', "A"},
        {wchar_t(0x7F), "\x7F"},
        {wchar_t(0x80), "\xC2\x80"},
        {wchar_t(0x7FF), "\xDF\xBF"},
        {wchar_t(0x800), "\xE0\xA0\x80"},
        {wchar_t(0x20AC), "\xE2\x82\xAC"},
        {wchar_t(0xFFFF), "\xEF\xBF\xBF"},
        {wchar_t(0x1F600), "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        // Four bytes hold the longest sequence with no room for a terminator, so the string is
        // built from the returned length.
        char out[4] = {};
        const int n = wchar_to_utf8(out, c.c);
        EXPECT_EQ(c.bytes, std::string(out, static_cast<std::size_t>(n))) << int(c.c);
    }
}

TEST(Encodings, LibrarySetsUtf8CharacterTypeAndKeepsNumericLocale)
{
    // A null locale only asks for the current setting. The answer is copied, as a later setlocale
    // call may overwrite it.
    const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
    EXPECT_NE(std::string::npos, ctype.find("UTF-8")) << ctype;
    // With the numeric category left at C, printf and strtod keep the dot as decimal separator.
    EXPECT_STREQ("C", std::setlocale(LC_NUMERIC, nullptr));
}

} // namespace
