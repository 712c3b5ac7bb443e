/*
 * Checks the conversions between bytes and hex text and between integers and decimal text, in
 * narrow and wide forms. Many cases are written once as wide text and narrowed for the second
 * call, so both forms are held to one expected result. Output strings start with old content where
 * it matters that a call replaces it, and flags start with the wrong answer. The vector form of
 * the hex reader follows other rules than the string form, appending and leaving its target alone
 * on failure, and has a test of its own.
 */
#include "foundation/text_conversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace Str = Lum::Utils::String;

namespace {

// Converts one character at a time without any encoding, so it suits only ASCII text and wide
// strings whose characters stand for byte values.
std::string narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// The narrow and wide byte-string forms must agree; each case runs through both.
std::wstring wideBytes(std::initializer_list<int> codes)
{
    std::wstring s;
    for (int c : codes)
        s += static_cast<wchar_t>(c);
    return s;
}

} // namespace

// The return value is the length of the text written. Three bytes give 6 digits, and two gaps add
// the separator twice: 8 characters with " ", 10 with ", ". Digits come out in upper case, and
// earlier output is replaced.
TEST(TextConversions, BuffToHexStringPutsSeparatorBetweenBytesOnly)
{
    struct Case {
        std::wstring separator;
        std::wstring expected;
    };
    const std::wstring bytes = wideBytes({0x0A, 0x1B, 0xFF});
    const Case cases[] = {
        {L" ", L"0A 1B FF"},
        {L"", L"0A1BFF"},
        {L", ", L"0A, 1B, FF"},
    };
    for (const Case& c : cases) {
        std::wstring wide = L"old";
        EXPECT_EQ(static_cast<int>(c.expected.size()), Str::buffToHexString(bytes, wide, c.separator));
        EXPECT_EQ(c.expected, wide);

        std::string text = "old";
        EXPECT_EQ(static_cast<int>(c.expected.size()), Str::buffToHexString(narrow(bytes), text, narrow(c.separator)));
        EXPECT_EQ(narrow(c.expected), text);

        std::wstring fromVector;
        EXPECT_EQ(static_cast<int>(c.expected.size()),
                  Str::buffToHexString(std::vector<unsigned char>{0x0A, 0x1B, 0xFF}, fromVector, c.separator));
        EXPECT_EQ(c.expected, fromVector);
    }
}

TEST(TextConversions, BuffToHexStringOfNoBytesIsEmpty)
{
    std::wstring wide = L"old";
    EXPECT_EQ(0, Str::buffToHexString(std::wstring(), wide, L" "));
    EXPECT_EQ(L"", wide);
    std::string text = "old";
    EXPECT_EQ(0, Str::buffToHexString(std::string(), text, ", "));
    EXPECT_EQ("", text);
    EXPECT_EQ(0, Str::buffToHexString(std::vector<unsigned char>(), wide, L""));
}

// Every wide character yields one pair of digits, so of 0x41A only 0x1A is written and the upper
// part is lost.
TEST(TextConversions, BuffToHexStringTakesLowByteOfWideCharacters)
{
    std::wstring out;
    EXPECT_EQ(2, Str::buffToHexString(wideBytes({0x41A}), out, L" "));
    EXPECT_EQ(L"1A", out);
}

// Each separator character divides on its own, and runs of them, also at the ends, are skipped.
// Without separators the digits are read in pairs. Either letter case is accepted, and text that
// holds no digits is a success with 0 bytes.
TEST(TextConversions, HexStringToBuffAcceptsWhatTheSeparatorsAllow)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* separators;
        std::wstring bytes;
    };
    const Case cases[] = {
        {L"0a 1B ff", L" ", wideBytes({0x0A, 0x1B, 0xFF})},
        {L"0A1BFF", L"", wideBytes({0x0A, 0x1B, 0xFF})},
        {L" 0A  1B ", L" ", wideBytes({0x0A, 0x1B})},
        {L"0A,1B;2C", L",;", wideBytes({0x0A, 0x1B, 0x2C})},
        {L"", L" ", L""},
        {L"", L"", L""},
        {L"  ", L" ", L""},
    };
    for (const Case& c : cases) {
        std::wstring wide = L"old";
        EXPECT_EQ(static_cast<int>(c.bytes.size()), Str::hexStringToBuff(c.text, wide, c.separators)) << c.text;
        EXPECT_EQ(c.bytes, wide) << c.text;

        std::string text = "old";
        EXPECT_EQ(static_cast<int>(c.bytes.size()), Str::hexStringToBuff(narrow(c.text), text, narrow(c.separators)))
            << c.text;
        EXPECT_EQ(narrow(c.bytes), text) << c.text;
    }
}

// Failure returns -1 but keeps the bytes read so far: "01 2 03" stores 01, fails on the lone "2"
// and does not go on to "03". A caller must therefore test the result before using the string. A
// space is an error unless it is among the separators.
TEST(TextConversions, HexStringToBuffStopsAtFirstMalformedPart)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* separators;
        std::wstring bytesBefore;
    };
    const Case cases[] = {
        {L"0A1B2", L"", wideBytes({0x0A, 0x1B})}, // odd length
        {L"0A, 1B", L",", wideBytes({0x0A})},     // the part " 1B" has three characters
        {L"G0", L"", L""},                        // not a hex digit
        {L"0G", L"", L""},
        {L"01 2 03", L" ", wideBytes({0x01})},   // one character
        {L"01 0x3 04", L" ", wideBytes({0x01})}, // three characters
        {L"1\x0431", L"", L""},                  // a wide character is no digit
    };
    for (const Case& c : cases) {
        std::wstring wide = L"old";
        EXPECT_EQ(-1, Str::hexStringToBuff(c.text, wide, c.separators)) << c.text;
        EXPECT_EQ(c.bytesBefore, wide) << c.text;
    }

    std::string text;
    EXPECT_EQ(-1, Str::hexStringToBuff("0A1B2", text, ""));
    EXPECT_EQ("\x0A\x1B", text);
    // The explicit length makes the NUL part of the text, where it counts as a character that is
    // no hex digit. The bytes left by the call before are cleared.
    EXPECT_EQ(-1, Str::hexStringToBuff(std::string("0\0", 2), text, ""));
    EXPECT_EQ("", text);
}

TEST(TextConversions, HexStringToBuffGivesEveryByteValue)
{
    std::string text;
    EXPECT_EQ(3, Str::hexStringToBuff("00 80 FF", text, " "));
    // The length must be given, as the first byte is zero and would otherwise end the literal at
    // once.
    EXPECT_EQ(std::string("\x00\x80\xFF", 3), text);
}

// On success the new bytes go after the old ones and the return value is the size of the whole
// vector, 2 + 2 = 4, not the number added.
TEST(TextConversions, HexStringToBuffAppendsToVectorOnlyOnSuccess)
{
    std::vector<unsigned char> bytes{0xAA, 0xBB};
    EXPECT_EQ(4, Str::hexStringToBuff(L"01 02", bytes, L" "));
    EXPECT_EQ((std::vector<unsigned char>{0xAA, 0xBB, 0x01, 0x02}), bytes);

    bytes = {0xAA, 0xBB};
    EXPECT_EQ(-1, Str::hexStringToBuff(L"XY", bytes, L" "));
    EXPECT_EQ((std::vector<unsigned char>{0xAA, 0xBB}), bytes);

    // The first part is valid on its own, yet 01 must not stay behind when the second part fails.
    EXPECT_EQ(-1, Str::hexStringToBuff(L"01 0", bytes, L" "));
    EXPECT_EQ((std::vector<unsigned char>{0xAA, 0xBB}), bytes);

    // Empty text succeeds and adds nothing, so the two bytes already held are what is counted.
    EXPECT_EQ(2, Str::hexStringToBuff(L"", bytes, L""));
}

// The count is in bytes, and the type of the separator chooses a narrow or wide result. Both
// halves of a byte are written as hex digits, so 0x1F gives "1F" and is not refused as a
// non-decimal digit. A null pointer or a count of zero or less gives empty text.
TEST(TextConversions, BcdWritesTwoHexDigitsPerByte)
{
    const unsigned char data[] = {0x12, 0x34, 0x1F};
    EXPECT_EQ(L"1234", Str::bcd(data, 2, std::wstring()));
    EXPECT_EQ(L"12.34", Str::bcd(data, 2, std::wstring(L".")));
    EXPECT_EQ("12.34.1F", Str::bcd(data, 3, std::string(".")));
    EXPECT_EQ(L"1F", Str::bcd(data + 2, 1, std::wstring(L" ")));
    EXPECT_EQ(L"", Str::bcd(data, 0, std::wstring(L".")));
    EXPECT_EQ("", Str::bcd(data, -1, std::string(".")));
    EXPECT_EQ(L"", Str::bcd(nullptr, 2, std::wstring(L".")));
}

// The 8-bit types are written as numbers, so 65 gives "65" and not the letter "A". LLONG_MIN is
// the hard case: its magnitude does not fit in long long, so the sign cannot simply be flipped.
TEST(TextConversions, IntegersToDecimalText)
{
    EXPECT_EQ(L"-42", Str::toWString(-42));
    EXPECT_EQ(L"200", Str::toWString(static_cast<unsigned char>(200)));
    EXPECT_EQ(L"-5", Str::toWString(static_cast<signed char>(-5)));
    EXPECT_EQ(L"18446744073709551615", Str::toWString(ULLONG_MAX));
    EXPECT_EQ(L"-9223372036854775808", Str::toWString(LLONG_MIN));
    EXPECT_EQ(L"65535", Str::toWString(static_cast<unsigned short>(65535)));
    EXPECT_EQ(L"-32768", Str::toWString(static_cast<short>(-32768)));
    EXPECT_EQ(L"1234567", Str::toWString(1234567L));
    EXPECT_EQ(L"4294967295", Str::toWString(UINT_MAX));
    EXPECT_EQ("65", Str::toString(static_cast<unsigned char>(65)));
    EXPECT_EQ("1000000", Str::toString(1000000));
    EXPECT_EQ("4294967295", Str::toString(4294967295u));
    EXPECT_EQ("-7", Str::toString(-7L));
}

// Leading white space and a sign are accepted, and reading stops at the first character that does
// not fit, so "0x1A" gives the 0 before the "x". With no digits, or a number outside the type, the
// value is 0 and the flag is false.
TEST(TextConversions, FromWStringReadsLeadingNumberLeniently)
{
    struct Case {
        const wchar_t* text;
        int value;
        bool ok;
    };
    const Case cases[] = {
        {L" 12", 12, true},
        {L"12abc", 12, true},
        {L"+7", 7, true},
        {L"0x1A", 0, true},
        {L"-8", -8, true},
        {L"", 0, false},
        {L"abc", 0, false},
        {L"-", 0, false},
        {L"99999999999", 0, false},
        {L"2147483647", INT_MAX, true},
        {L"-2147483648", INT_MIN, true},
    };
    for (const Case& c : cases) {
        // Starting from the opposite answer exposes a call that leaves the flag untouched.
        bool ok = !c.ok;
        EXPECT_EQ(c.value, Str::fromWString<int>(c.text, &ok)) << c.text;
        EXPECT_EQ(c.ok, ok) << c.text;

        ok = !c.ok;
        EXPECT_EQ(c.value, Str::fromString<int>(narrow(c.text), &ok)) << c.text;
        EXPECT_EQ(c.ok, ok) << c.text;
    }
}

TEST(TextConversions, FromWStringRangeFollowsTheType)
{
    bool ok = false;
    EXPECT_EQ(99999999999LL, Str::fromWString<long long>(L"99999999999", &ok));
    EXPECT_TRUE(ok);
    // Twenty nines exceed even the 64-bit maximum of 9223372036854775807, so the result is 0 and
    // not the nearest limit.
    EXPECT_EQ(0, Str::fromWString<long long>(L"99999999999999999999", &ok));
    EXPECT_FALSE(ok);

    // 8-bit types read numbers, not characters.
    EXPECT_EQ(200, Str::fromWString<unsigned char>(L"200", &ok));
    EXPECT_TRUE(ok);
    // 300 is above 255 and must be refused; wrapping it would give 44.
    EXPECT_EQ(0, Str::fromWString<unsigned char>(L"300", &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(-5, Str::fromString<signed char>("-5", &ok));
    EXPECT_TRUE(ok);
}

// The flag may be null or left out, but then a failure cannot be told from text that really says
// 0.
TEST(TextConversions, FromWStringWithoutFlagGivesZeroOnFailure)
{
    EXPECT_EQ(0, Str::fromWString<int>(L"abc", nullptr));
    EXPECT_EQ(5, Str::fromWString<int>(L"5", nullptr));
    EXPECT_EQ(0, Str::fromString<int>("x"));
}
