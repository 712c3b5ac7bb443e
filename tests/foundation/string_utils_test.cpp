/*
 * Checks padding, cutting, trimming, splitting, replacing, formatting and buffer copying against
 * literal results, often for narrow and wide strings alike. Tests with many inputs hold them in a
 * local table and loop over it, streaming the input into the failure message so that the failing
 * row can be told apart. The buffer tests fill their target with '#' beforehand, which makes a
 * write past the permitted size show up. The tests keep no data between them, so their order does
 * not matter.
 */
#include "foundation/string_utils.h"

#include <cstdarg>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Lum::Utils::String;

// The width is that of the whole result: 7 less two texts of 2 leaves three dots. When the texts
// already fill or exceed the width they are joined uncut, and even -3 is accepted here, unlike in
// the functions that raise length_error.
TEST(StringUtils, StretchFillsBetweenTwoTexts)
{
    EXPECT_EQ("ab...cd", stretch(std::string("ab"), std::string("cd"), 7, '.'));
    EXPECT_EQ("abcd", stretch(std::string("ab"), std::string("cd"), 4, '.'));
    EXPECT_EQ("abcd", stretch(std::string("ab"), std::string("cd"), 1, '.'));
    EXPECT_EQ("abcd", stretch(std::string("ab"), std::string("cd"), -3, '.'));
    EXPECT_EQ(L"ab\u2500\u2500cd", stretch(std::wstring(L"ab"), std::wstring(L"cd"), 6, L'\u2500'));
}

// The dots count towards the width: "abcdefgh" at 6 keeps 6 - 3 = 3 characters and adds "...". At
// 3 or less there is no room for text beside the dots, so the text is simply cut. Text that fits
// comes back whole and is not padded, as "abc" at 10 shows.
TEST(StringUtils, CutEndsWithDotsFromWidthFour)
{
    const struct {
        std::string text;
        int width;
        std::string expected;
    } cases[] = {
        {"abcdefgh", 6, "abc..."}, {"abcdefgh", 3, "abc"}, {"abcde", 4, "a..."},
        {"abcd", 4, "abcd"},       {"abcdefgh", 0, ""},    {"abc", 10, "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, cut(c.text, c.width)) << c.text << " " << c.width;
    }
    // Width counts wide characters, not encoded bytes: four letters and three dots make 7.
    EXPECT_EQ(L"Прив...", cut(std::wstring(L"Привет мир"), 7));
}

// Centring puts the odd fill character on the right: "ab" in 5 leaves 3, split into 1 before and 2
// after. Text longer than the field loses its end under all three alignments, right alignment
// included, and gets no dots, unlike with cut.
TEST(StringUtils, AlignPlacesTextInField)
{
    const struct {
        std::string text;
        int width;
        // Held as a plain int so that a row can carry 7, which is cast on the call and must pad
        // just as AlignLeft does.
        int alignment;
        char fill;
        std::string expected;
    } cases[] = {
        {"ab", 5, AlignCenter, '*', "*ab**"},
        {"abc", 8, AlignCenter, ' ', "  abc   "},
        {"abc", 5, AlignRight, ' ', "  abc"},
        {"abc", 5, AlignLeft, '.', "abc.."},
        {"abc", 5, 7, '.', "abc.."},
        {"abcdef", 4, AlignLeft, ' ', "abcd"},
        {"abcdef", 4, AlignCenter, ' ', "abcd"},
        {"abcdef", 4, AlignRight, ' ', "abcd"},
        {"abc", 3, AlignCenter, ' ', "abc"},
        {"", 3, AlignCenter, '-', "---"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, align(c.text, c.width, static_cast<StringTextAlign>(c.alignment), c.fill))
            << c.text << " " << c.width << " " << c.alignment;
    }
    EXPECT_EQ(L"\u2550Итог\u2550\u2550", align(std::wstring(L"Итог"), 7, AlignCenter, L'\u2550'));
}

TEST(StringUtils, NegativeWidthRaisesLengthError)
{
    EXPECT_THROW(cut(std::string("abc"), -1), std::length_error);
    EXPECT_THROW(align(std::string("abc"), -1, AlignLeft, ' '), std::length_error);
    // Here the fill character comes before the alignment, the reverse of the order that align
    // takes.
    EXPECT_THROW(fit(std::wstring(L"abc"), -1, L' ', AlignLeft), std::length_error);
}

// Lines are padded or cut one by one, not wrapped: "abcd" at width 2 gives "ab" and the rest is
// dropped. "\r\n" is written as "\n", an empty line becomes a line of fill, and empty text still
// yields one such line. A break at the end opens one more line, so L"ab\n" gives two.
TEST(StringUtils, FitReflowsLinesToEqualWidth)
{
    EXPECT_EQ("ab \ncd ", fit(std::string("ab\r\ncd"), 3, ' ', AlignLeft));
    EXPECT_EQ("---", fit(std::string(""), 3, '-', AlignLeft));
    EXPECT_EQ(" a\n  \n b", fit(std::string("a\n\nb"), 2, ' ', AlignRight));
    EXPECT_EQ("a \n  \nb ", fit(std::string("a\n\nb"), 2, ' ', AlignLeft));
    EXPECT_EQ("ab\ncd", fit(std::string("abcd\ncdef"), 2, ' ', AlignLeft));
    // Width 0 gives empty text altogether; not even the line break between the two lines survives.
    EXPECT_EQ("", fit(std::string("abc\ndef"), 0, ' ', AlignLeft));
    EXPECT_EQ(L"ab\u2591\n\u2591\u2591\u2591", fit(std::wstring(L"ab\n"), 3, L'\u2591', AlignLeft));
}

// Only an unbroken run of set characters at a chosen end goes, so the inner space of "a b" stays.
// Text made up wholly of set characters becomes empty even when a single end is chosen, and an
// empty set removes nothing.
TEST(StringUtils, TrimRemovesSetCharactersAtChosenEnds)
{
    const struct {
        std::string text;
        bool left;
        bool right;
        std::string set;
        std::string expected;
    } cases[] = {
        {"  a b  ", true, true, " ", "a b"},
        {"  a b  ", true, false, " ", "a b  "},
        {"  a b  ", false, true, " ", "  a b"},
        {"  a b  ", false, false, " ", "  a b  "},
        {"xxx", true, true, "x", ""},
        {"xxx", false, true, "x", ""},
        {"", true, true, " ", ""},
        {" a ", true, true, "", " a "},
        {"\t- a -\t", true, true, "\t -", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, trim(c.text, c.left, c.right, c.set)) << "'" << c.text << "'";
    }
    // The no-break space goes because the set names it; there is no built-in idea of white space
    // to rely on.
    EXPECT_EQ(L"Итог", trim(std::wstring(L"\u00A0Итог\u00A0"), true, true, std::wstring(L"\u00A0")));
}

TEST(StringUtils, FilterAndSetMembership)
{
    EXPECT_EQ("abc", filter(std::string("a-b-c"), std::string("-")));
    EXPECT_EQ("a-b", filter(std::string("a-b"), std::string("")));
    EXPECT_EQ(L"ab", filter(std::wstring(L"a\u2116b\u2116"), std::wstring(L"\u2116")));

    // Empty text holds no character outside the set, so the answer is true even for an empty set;
    // one character is enough to turn that into false.
    EXPECT_TRUE(isOnlySetSymbols(std::string(""), std::string("")));
    EXPECT_TRUE(isOnlySetSymbols(std::string("12"), std::string("0123456789")));
    EXPECT_FALSE(isOnlySetSymbols(std::string("1a"), std::string("0123456789")));
    EXPECT_FALSE(isOnlySetSymbols(std::string("x"), std::string("")));
    EXPECT_TRUE(isOnlySetSymbols(std::wstring(L"да"), std::wstring(L"ад")));
}

// Every character of the delimiter text separates on its own. With empty parts kept, n delimiters
// give n + 1 parts: ",a;" has two and yields "", "a", "". Without delimiters the whole text is one
// part.
TEST(StringUtils, SplitAtAnyDelimiterOfSet)
{
    using Parts = std::vector<std::string>;
    const struct {
        std::string text;
        std::string delimiters;
        bool keepEmpty;
        Parts expected;
    } cases[] = {
        {"a;;b", ";", true, {"a", "", "b"}},
        {"a;;b", ";", false, {"a", "b"}},
        {",a;", ",;", true, {"", "a", ""}},
        {",a;", ",;", false, {"a"}},
        {"", ";", true, {""}},
        {"", ";", false, {}},
        {"abc", "", true, {"abc"}},
    };
    for (const auto& c : cases) {
        // The stale entry must vanish, since split replaces the contents of the vector instead of
        // appending to them.
        Parts parts{"stale"};
        split(c.text, parts, c.delimiters, c.keepEmpty);
        EXPECT_EQ(c.expected, parts) << c.text << " keepEmpty " << c.keepEmpty;
    }

    std::vector<std::wstring> wide{L"stale"};
    split(std::wstring(L"один\nдва"), wide, std::wstring(L"\n"), true);
    // The outer parentheses keep the macro from taking the comma inside the braces as an argument
    // separator.
    EXPECT_EQ((std::vector<std::wstring>{L"один", L"два"}), wide);
}

// The search has to resume after the inserted text. Were it to look there again, replacing "." by
// ".." would find a new dot each time and not end.
TEST(StringUtils, ReplaceNeverSearchesInsertedText)
{
    std::wstring text = L"a.b.c";
    replace(text, L".", L"..");
    EXPECT_EQ(L"a..b..c", text);

    text = L"aaa";
    replace(text, L"a", L"aa");
    EXPECT_EQ(L"aaaaaa", text);

    text = L"abc";
    replace(text, L"x", L"y");
    EXPECT_EQ(L"abc", text);

    text = L"a--b--";
    replace(text, L"--", L"");
    EXPECT_EQ(L"ab", text);
}

// An empty needle matches at every position, so a plain find loop would make no headway; the call
// has to leave the text alone.
TEST(StringUtils, ReplaceWithEmptyNeedleLeavesTextUnchanged)
{
    std::wstring text = L"abc";
    replace(text, L"", L"x");
    EXPECT_EQ(L"abc", text);
}

std::wstring formatThroughList(const wchar_t* formatText, ...)
{
    va_list args;
    va_start(args, formatText);
    // The result is stored first because va_end must run before the function returns.
    std::wstring result = _format(formatText, args);
    va_end(args);
    return result;
}

TEST(StringUtils, FormatWritesTextOfAnyLength)
{
    const std::string longNarrow(1000, 'n');
    const std::wstring longWide(1000, L'ш');
    EXPECT_EQ("<" + longNarrow + ">", format("<%s>", longNarrow.c_str()));
    EXPECT_EQ(L"<" + longWide + L">", format(L"<%ls>", longWide.c_str()));
    EXPECT_EQ(L"<" + longWide + L">", formatThroughList(L"<%ls>", longWide.c_str()));
    // 255 characters and the terminator fill exactly 256 places, and the added "x" needs 257, so
    // the two checks lie on either side of that size.
    const std::string exact(255, 'e');
    EXPECT_EQ(exact, format("%s", exact.c_str()));
    EXPECT_EQ(exact + "x", format("%sx", exact.c_str()));
}

TEST(StringUtils, FormatWritesNumbersWithDotAndConvertsNarrowArguments)
{
    EXPECT_EQ("-12 0x1f 2.50", format("%d %#x %.2lf", -12, 31, 2.5));
    // In a wide format %s takes a char string and converts it, which is why a narrow literal is
    // passed here and %ls is used for wide ones.
    EXPECT_EQ(L"7 1.500000 Привет", format(L"%d %lf %s", 7, 1.5, "Привет"));
}

// The zero given to %c puts a NUL between "ab" and "cd", and what follows it is dropped although
// the formatter wrote it.
TEST(StringUtils, FormatResultEndsAtNulCharacter)
{
    EXPECT_EQ("ab", format("ab%ccd", 0));
    EXPECT_EQ(L"ab", format(L"ab%lccd", wint_t(0)));
}

TEST(StringUtils, FormatGivesEmptyTextOnEncodingError)
{
    // No buffer size cures these: each must end instead of growing for ever.
    EXPECT_EQ(L"", formatThroughList(L"a%sb", "\xFF\xFE"));
    EXPECT_EQ(L"", format(L"a%sb", "\xFF\xFE"));
    // A lone surrogate is not a character, so it has no narrow encoding and the conversion fails.
    const wchar_t surrogate[] = {0xD800, 0};
    EXPECT_EQ("", format("a%lsb", surrogate));
}

// The return value is the size needed, 3 characters plus the terminator, whatever size is passed.
// A caller can therefore measure with a null buffer first; null is also accepted with a size of
// 10.
TEST(StringUtils, WstringToBuffCopiesWhatFitsAndReturnsFullSize)
{
    const std::wstring text = L"abc";
    EXPECT_EQ(4, wstringToBuff(text, nullptr, 0));
    EXPECT_EQ(4, wstringToBuff(text, nullptr, 10));

    const struct {
        int size;
        std::wstring held;
    } cases[] = {{10, L"abc"}, {4, L"abc"}, {3, L"ab"}, {1, L""}};
    for (const auto& c : cases) {
        std::wstring buffer(10, L'#');
        EXPECT_EQ(4, wstringToBuff(text, &buffer[0], c.size)) << c.size;
        EXPECT_EQ(c.held, std::wstring(buffer.c_str())) << c.size;
        // Nothing after the terminator may change. For size 3 the buffer holds "ab" and NUL, which
        // leaves 10 - 2 - 1 = 7 marks.
        EXPECT_EQ(std::wstring(10 - c.held.size() - 1, L'#'), buffer.substr(c.held.size() + 1)) << c.size;
    }
}

TEST(StringUtils, WstringToBuffNeverWritesBufferBelowSizeOne)
{
    for (int size : {0, -1, -100}) {
        wchar_t buffer[2] = {L'#', L'#'};
        // Passing buffer + 1 leaves a mark in front, so a terminator written at index size - 1
        // would be noticed for size 0.
        EXPECT_EQ(4, wstringToBuff(L"abc", buffer + 1, size)) << size;
        EXPECT_EQ(L'#', buffer[0]) << size;
        EXPECT_EQ(L'#', buffer[1]) << size;
    }
}

TEST(StringUtils, WstringToCharWritesUtf8AndTerminator)
{
    char buffer[12];
    std::fill(buffer, buffer + 12, '#');
    wstringToChar(buffer, L"Жё", 10);
    // The two letters take 4 bytes and NULs fill the rest of the 10, leaving the last two marks.
    // The explicit length 12 is needed because the literal contains NULs.
    EXPECT_EQ(std::string("\xD0\x96\xD1\x91\0\0\0\0\0\0##", 12), std::string(buffer, 12));

    std::fill(buffer, buffer + 12, '#');
    // The size includes the terminator, so 2 leaves room for one letter.
    wstringToChar(buffer, L"abc", 2);
    EXPECT_EQ(std::string("a\0##", 4), std::string(buffer, 4));

    std::fill(buffer, buffer + 12, '#');
    wstringToChar(buffer, L"", 3);
    EXPECT_EQ(std::string("\0\0\0#", 4), std::string(buffer, 4));

    std::fill(buffer, buffer + 12, '#');
    wstringToChar(buffer, L"abc", 4);
    EXPECT_EQ(std::string("abc\0#", 5), std::string(buffer, 5));
}

TEST(StringUtils, WstringToCharNeverWritesBufferBelowSizeOne)
{
    for (int size : {0, -1}) {
        char buffer[2] = {'#', '#'};
        wstringToChar(buffer + 1, L"abc", size);
        EXPECT_EQ(std::string("##"), std::string(buffer, 2)) << size;
    }
}

// With fixed set, precision counts decimals: 1234.5678 at 2 gives 1234,57. Otherwise it counts
// significant digits, drops trailing zeros and may switch to an exponent: the same number at 2
// gives 1.2e+03. A precision of -1 is accepted and still writes 0.5 in full.
TEST(StringUtils, DoubleToStrUsesChosenDecimalPoint)
{
    const struct {
        double value;
        int precision;
        char point;
        bool fixed;
        std::string expected;
    } cases[] = {
        {1234.5678, 2, ',', true, "1234,57"},
        {1234.5678, 6, '.', false, "1234.57"},
        {1234.5678, 2, '.', false, "1.2e+03"},
        {3.0, 2, '.', true, "3.00"},
        {3.0, 2, '.', false, "3"},
        {2.7, 0, '.', true, "3"},
        {-0.00001234, 3, ',', false, "-1,23e-05"},
        {1234567.0, 2, '.', true, "1234567.00"},
        {0.5, -1, '.', false, "0.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, doubleToStr(c.value, c.precision, c.point, c.fixed)) << c.value;
    }
    EXPECT_EQ(L"12\u00B75", doubleToStr(12.5, 1, L'\u00B7', true));
    EXPECT_EQ(L"-7\u044F25", doubleToStr(-7.25, 2, L'я', true));
}

} // namespace
