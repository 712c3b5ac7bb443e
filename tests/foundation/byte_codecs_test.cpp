/*
 * Pins down the conversions between numbers, text and raw bytes: hex, escaped text, BCD, scaled
 * decimals and integers in a chosen byte order, together with rounding, value matching and token
 * cutting. Most tests run a table of inputs, many of them at the edges: empty text, zero or
 * negative counts, NaN, overflow and digits that are not valid. Functions that write into a
 * caller's buffer get one with a guard byte on each side. Several functions append to or replace
 * their output depending on a flag, so some tests reuse one string on purpose and depend on the
 * order of calls.
 */
#include "foundation/byte_codecs.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;
using Lum::Utils::BigEndian;
using Lum::Utils::ByteOrder;
using Lum::Utils::LittleEndian;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A buffer with guard bytes on both sides, so a writer that leaves its n bytes shows up.
struct GuardedBuffer {
    // The room asked for plus one 0xEE byte at each end. For n = 0 only the guards remain and
    // data() points at the last one, so even a single byte written is noticed.
    explicit GuardedBuffer(int n) : raw(static_cast<std::size_t>(n) + 2, 0xEE), size(n) {}
    unsigned char* data() { return raw.data() + 1; }
    Bytes bytes() const { return Bytes(raw.begin() + 1, raw.end() - 1); }
    // Sees a write of one byte too far on either side, unless the value written happens to be 0xEE
    // itself.
    bool guardsIntact() const { return raw.front() == 0xEE && raw.back() == 0xEE; }

    Bytes raw;
    int size;
};

} // namespace

TEST(ByteCodecs, HexDigitsAreUpperCaseFromTheNibbleAsked)
{
    // Nibbles count from the least significant, starting at 0: in 0x1234 nibble 2 is the digit 2.
    // Nibble 7 of -1 is F, so the sign bits are read as plain bits.
    EXPECT_EQ(L'2', qbit_to_hex(0x1234, 2));
    EXPECT_EQ(L'F', qbit_to_hex(-1, 7));

    std::wstring s = L"x";
    // Only the low byte is written, so 0x1AB adds "AB" and the 1 is lost. The text is appended, as
    // the leading x shows.
    push_hex(s, 0x1AB);
    EXPECT_EQ(L"xAB", s);
    push_hex_char(s, 0x1B);
    EXPECT_EQ(L"xAB#1B ", s);
}

// Reading ends at the first character that is no hex digit or after n digits, and used reports how
// many were taken. For "1g" that is value 1 with one digit used; a zero or negative n reads
// nothing and gives 0.
TEST(ByteCodecs, HexAsIntStopsAtFirstNonDigitOrCount)
{
    struct Case {
        const char* text;
        int n;
        int value;
        int used;
    };
    const Case cases[] = {
        {"1g", 2, 1, 1}, {"FF", 1, 15, 1}, {"fF", 2, 255, 2}, {"aB3", 2, 0xAB, 2},
        {"", 2, 0, 0},   {"G1", 2, 0, 0},  {"12", 0, 0, 0},   {"12", -3, 0, 0},
    };
    for (const Case& c : cases) {
        const std::wstring wide(c.text, c.text + std::char_traits<char>::length(c.text));
        // The -1 proves that used is written even when no digit was read. It is set again before
        // the wide call so that the first result cannot stand in for it.
        int used = -1;
        EXPECT_EQ(c.value, hex_as_int(c.text, &used, c.n)) << c.text << " n=" << c.n;
        EXPECT_EQ(c.used, used) << c.text << " n=" << c.n;
        used = -1;
        EXPECT_EQ(c.value, hex_as_int(wide.c_str(), &used, c.n)) << c.text << " n=" << c.n;
        EXPECT_EQ(c.used, used) << c.text << " n=" << c.n;
    }
    // The count is optional; null is accepted for it.
    EXPECT_EQ(0x1A, hex_as_int(L"1A", nullptr, 2));
}

TEST(ByteCodecs, HexAsIntAcceptsNoLetterBeyondF)
{
    // 0x431 has the low byte 0x31, the code of '1'. Cutting the character to a byte before the
    // check would read 0x11 here instead of stopping at once.
    int used = -1;
    // A wide character whose low byte is a digit is no digit.
    const wchar_t text[] = {static_cast<wchar_t>(0x431), L'1', 0};
    EXPECT_EQ(0, hex_as_int(text, &used, 2));
    EXPECT_EQ(0, used);
}

TEST(ByteCodecs, BytesAsHexReplacesOutput)
{
    const unsigned char data[] = {0x0A, 0xFF, 0x00};
    std::wstring out = L"old";
    EXPECT_EQ(0, bytes_as_hex(out, data, 3));
    EXPECT_EQ(L"0AFF00", out);
    // A count of zero still clears the old output.
    bytes_as_hex(out, data, 0);
    EXPECT_EQ(L"", out);
}

// Pairs are taken from the end of the text, so the last pair becomes byte 0: "0A0B0C" in four
// bytes is 0C 0B 0A 00. Missing digits count as zero and digits beyond n bytes at the front are
// dropped. A character that is no digit reads as all ones: G in the low place turns the whole byte
// to FF, in the high place it gives F1.
TEST(ByteCodecs, HexAsBytesReadsTextAsOneNumberFromTheEnd)
{
    struct Case {
        const wchar_t* hex;
        int n;
        Bytes expected;
    };
    const Case cases[] = {
        {L"0A0B0C", 4, {0x0C, 0x0B, 0x0A, 0x00}},
        {L"ABC", 2, {0xBC, 0x0A}},
        {L"1G", 1, {0xFF}},
        {L"G1", 1, {0xF1}},
        {L"", 3, {0x00, 0x00, 0x00}},
        {L"123456", 2, {0x56, 0x34}},
    };
    for (const Case& c : cases) {
        GuardedBuffer buf(c.n);
        EXPECT_EQ(c.n, hex_as_bytes(buf.data(), c.n, c.hex)) << c.hex;
        EXPECT_EQ(c.expected, buf.bytes()) << c.hex;
        EXPECT_TRUE(buf.guardsIntact()) << c.hex;
    }

    GuardedBuffer none(0);
    // The return value is simply n, even a negative one, and with no room nothing may be written.
    EXPECT_EQ(0, hex_as_bytes(none.data(), 0, L"12"));
    EXPECT_EQ(-2, hex_as_bytes(none.data(), -2, L"12"));
    EXPECT_TRUE(none.guardsIntact());
}

TEST(ByteCodecs, ExportedTablesHoldDigitsAndSelfStandingCodes)
{
    EXPECT_EQ('0', hex_symbols[0]);
    EXPECT_EQ('A', hex_symbols[10]);
    EXPECT_EQ('F', hex_symbols[15]);
    // Zero marks a code that cannot stand for itself in escaped text: the space, the number sign
    // 0x23 and 0x7F. Other entries checked here hold their own code.
    EXPECT_EQ(0, vkey_as_char[0x20]);
    EXPECT_EQ(0x21, vkey_as_char[0x21]);
    EXPECT_EQ(0, vkey_as_char[0x23]);
    EXPECT_EQ(0x7E, vkey_as_char[0x7E]);
    EXPECT_EQ(0, vkey_as_char[0x7F]);
}

// The visible codes 0x21 to 0x7E pass unchanged except 0x23, which starts an escape. The rest
// become '#', two digits and a space, so code 32 gives "#20 ".
TEST(EscapedText, EveryByteCodeEitherStandsForItselfOrIsEscaped)
{
    for (int code = 0; code < 256; ++code) {
        std::wstring out;
        str_as_chars(out, std::wstring(1, static_cast<wchar_t>(code)), 1);
        if (code >= 0x21 && code <= 0x7E && code != 0x23) {
            EXPECT_EQ(std::wstring(1, static_cast<wchar_t>(code)), out) << code;
        } else {
            std::wstring escape = L"#";
            push_hex(escape, code);
            escape += L' ';
            EXPECT_EQ(escape, out) << code;
        }
    }
    // Codes above one byte pass through unescaped, since two hex digits could not hold them.
    std::wstring out;
    str_as_chars(out, L"\x0416", 1);
    EXPECT_EQ(L"\x0416", out);
}

// The number sign in the text has to be escaped too; left alone, it would be read as the start of
// an escape on the way back.
TEST(EscapedText, RoundTripsThroughCharsAsStr)
{
    const std::wstring text = L"A #\r";
    std::wstring escaped;
    EXPECT_EQ(0, str_as_chars(escaped, text, 1));
    EXPECT_EQ(L"A#20 #23 #0D ", escaped);

    std::wstring back;
    EXPECT_EQ(0, chars_as_str(back, escaped.c_str(), 1));
    EXPECT_EQ(text, back);
}

TEST(EscapedText, NumberSignWithoutDigitsGivesCodeZero)
{
    std::wstring out;
    chars_as_str(out, L"#xy", 1);
    // The length is given because the text holds a code zero, which would end the string if it
    // were built from the pointer alone.
    EXPECT_EQ(std::wstring(L"\0xy", 3), out);

    chars_as_str(out, L"a#", 1);
    EXPECT_EQ(std::wstring(L"a\0", 2), out);

    // One digit is taken alone, and the space after the digits is optional.
    chars_as_str(out, L"#4z#41B", 1);
    // "#4z" gives code 4 and leaves z. "#41B" gives A and leaves B, although B is a hex digit as
    // well, because an escape takes two digits at most.
    EXPECT_EQ(L"\x04zAB", out);
}

// With 0 the result is added, with 1 the string is cleared first. The calls share one string, so
// each expected value depends on the one before: keep, keepx, keepxA, B, B41, "#20 ".
TEST(EscapedText, ClearFlagChoosesBetweenReplacingAndAppending)
{
    std::wstring out = L"keep";
    str_as_chars(out, L"x", 0);
    EXPECT_EQ(L"keepx", out);
    hex_as_str(out, L"41", 0);
    EXPECT_EQ(L"keepxA", out);
    hex_as_str(out, L"42", 1);
    EXPECT_EQ(L"B", out);
    chars_as_hex(out, L"A", 0);
    EXPECT_EQ(L"B41", out);
    hex_as_chars(out, L"20", 1);
    EXPECT_EQ(L"#20 ", out);
}

// Only whole pairs count: the last 4 of "414" is dropped, and in "41G242" everything from the G on
// is ignored, including the valid 42 at the end.
TEST(EscapedText, HexPairsStopAtOddOrInvalidDigit)
{
    std::wstring out;
    hex_as_str(out, L"414", 1);
    EXPECT_EQ(L"A", out);
    hex_as_str(out, L"41G242", 1);
    EXPECT_EQ(L"A", out);
    hex_as_str(out, L"", 1);
    EXPECT_EQ(L"", out);

    // The pairs 41 and 7e give A and ~, while 23 and 1B have to be escaped. Lower-case digits are
    // accepted.
    hex_as_chars(out, L"41231B7e", 1);
    EXPECT_EQ(L"A#23 #1B ~", out);
}

TEST(EscapedText, CharsAsHexGivesTwoDigitsPerCode)
{
    std::wstring out;
    // Escapes are decoded before coding, so "#20 " becomes 20 and its closing space is not coded
    // as a character of its own.
    chars_as_hex(out, L"A#20 #0D b", 1);
    EXPECT_EQ(L"41200D62", out);
}

// Each decimal digit takes four bits, so 1234 becomes 0x1234 and sixteen digits fill a 64-bit
// value.
TEST(BcdCodecs, IntegersToBcdAndBack)
{
    EXPECT_EQ(0x1234, int_to_bcd(1234));
    EXPECT_EQ(0, int_to_bcd(0));
    EXPECT_EQ(0x45, int_to_bcd(45));
    // Sixteen nines set the top bit and the signed result is negative, hence the comparison as
    // unsigned.
    EXPECT_EQ(0x9999999999999999LL, static_cast<unsigned long long>(int_to_bcd(9999999999999999LL)));
    EXPECT_EQ(45, bcd_to_int(0x45));
    // A nibble above nine is not refused but counted with its weight: 1 x 10 + 10 = 20.
    EXPECT_EQ(20, bcd_to_int(0x1A));
    EXPECT_EQ(9999999999999999LL, bcd_to_int(static_cast<long long>(0x9999999999999999ULL)));
}

// The last byte holds the lowest two digits. Too few bytes lose the high digits, so 1234 in one
// byte is 34; too many are padded in front.
TEST(BcdCodecs, BcdBytesAreMostSignificantFirst)
{
    struct Case {
        int n;
        long long value;
        Bytes expected;
    };
    const Case cases[] = {
        {3, 1234, {0x00, 0x12, 0x34}},
        {1, 1234, {0x34}},
        {2, 0, {0x00, 0x00}},
        {4, 12345678, {0x12, 0x34, 0x56, 0x78}},
        {10, 1234, {0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}},
        // Sixteen digits starting with 9 fill bit 63, and the shift past eight bytes carries it.
        {10, 9000000000000000LL, {0xFF, 0xFF, 0x90, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        GuardedBuffer buf(c.n);
        int_to_bcd_bytes(buf.data(), c.n, c.value);
        EXPECT_EQ(c.expected, buf.bytes()) << c.value << " in " << c.n;
        EXPECT_TRUE(buf.guardsIntact());
    }
}

TEST(BcdCodecs, BcdBytesReadLeniently)
{
    const unsigned char digits[] = {0x12, 0x34, 0x56};
    EXPECT_EQ(123456, bcd_bytes_to_int(digits, 3));
    EXPECT_EQ(12, bcd_bytes_to_int(digits, 1));
    EXPECT_EQ(0, bcd_bytes_to_int(digits, 0));

    const unsigned char nibbleAboveNine[] = {0x1A};
    EXPECT_EQ(20, bcd_bytes_to_int(nibbleAboveNine, 1));
}

// Both work on 64 bits. Of nine bytes the first is pushed out by the later ones, and a negative
// value written to more than eight bytes is continued with FF.
TEST(BcdCodecs, AsIntAndAsBytesAreBigEndian)
{
    const unsigned char data[] = {0x12, 0x34, 0x56};
    EXPECT_EQ(0x123456, as_int(data, 3));
    EXPECT_EQ(0, as_int(data, 0));
    const unsigned char nine[] = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0x0102030405060708LL, as_int(nine, 9));

    GuardedBuffer buf(3);
    as_bytes(buf.data(), 3, 0x123456);
    EXPECT_EQ((Bytes{0x12, 0x34, 0x56}), buf.bytes());

    GuardedBuffer wide(10);
    as_bytes(wide.data(), 10, -2);
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}), wide.bytes());
    EXPECT_TRUE(wide.guardsIntact());
}

// The value is rounded to a whole number before the digits are cut, so 99.5 in one byte becomes
// 100 and then 00. 1e17 has eighteen digits, two more than a 64-bit BCD value can hold, and must
// still come out whole.
TEST(BcdCodecs, DoubleToBcdRoundsHalfUpAndKeepsLowDigits)
{
    struct Case {
        double x;
        int n;
        Bytes expected;
    };
    const Case cases[] = {
        {1234.5, 3, {0x00, 0x12, 0x35}},
        {1234.49, 3, {0x00, 0x12, 0x34}},
        {0.4, 1, {0x00}},
        {123456.0, 2, {0x34, 0x56}},
        {99.0, 1, {0x99}},
        {99.5, 1, {0x00}},
        {123456789012.0, 7, {0x00, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12}},
        {1e17, 9, {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        GuardedBuffer buf(c.n);
        EXPECT_EQ(0, double_to_bcd(c.x, buf.data(), c.n));
        EXPECT_EQ(c.expected, buf.bytes()) << c.x;
        EXPECT_TRUE(buf.guardsIntact());
    }
}

// Values that have no BCD form give zero bytes and the answer 0, so a caller cannot tell them from
// a real zero.
TEST(BcdCodecs, DoubleToBcdWritesZeroForNegativeAndNaN)
{
    for (double x : {-5.0, -0.7, kNaN}) {
        GuardedBuffer buf(2);
        EXPECT_EQ(0, double_to_bcd(x, buf.data(), 2));
        EXPECT_EQ((Bytes{0x00, 0x00}), buf.bytes()) << x;
    }
}

TEST(BcdCodecs, DoubleToBcdBeyondSixtyFourBitsStopsAtTheLimit)
{
    // 9223372036854775807 is the largest 64-bit value; its low six digits remain.
    GuardedBuffer buf(3);
    double_to_bcd(1e30, buf.data(), 3);
    EXPECT_EQ((Bytes{0x77, 0x58, 0x07}), buf.bytes());
}

// Two digits per byte, the first byte highest: 1234 x 100 plus 20 for the byte 0x1A is 123420.
TEST(BcdCodecs, BcdToDouble)
{
    const unsigned char data[] = {0x12, 0x34, 0x1A};
    EXPECT_DOUBLE_EQ(1234.0, bcd_to_double(data, 2));
    EXPECT_DOUBLE_EQ(123420.0, bcd_to_double(data, 3));
    EXPECT_DOUBLE_EQ(0.0, bcd_to_double(data, 0));
}

// Numbers 0.0000099 apart are equal and numbers 0.0001 apart are not. NaN always answers -1, even
// against itself, so -1 does not prove that the first value is smaller.
TEST(DoubleCodecs, CompareUsesTolerance)
{
    struct Case {
        double a;
        double b;
        int expected;
    };
    const Case cases[] = {
        {1.000001, 1.0, 0}, {1.0001, 1.0, 1}, {1.0, 1.0001, -1}, {-3.0, -3.0000099, 0},
        {kNaN, 1.0, -1},    {1.0, kNaN, -1},  {kNaN, kNaN, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, double_compare(c.a, c.b)) << c.a << " vs " << c.b;
}

// The last argument is the number of decimal places allowed: 12.345 lies in the range but has
// three. The sum 0.1 + 0.2 is not exactly 0.3 in binary and must still pass as having one.
TEST(DoubleCodecs, RangeAndDecimalPlaces)
{
    EXPECT_TRUE(is_double_valid(12.34, 0, 99.99, 2));
    EXPECT_FALSE(is_double_valid(12.345, 0, 99.99, 2));
    EXPECT_FALSE(is_double_valid(99.991, 0, 99.99, 2));
    EXPECT_TRUE(is_double_valid(99.99, 0, 99.99, 2));
    EXPECT_TRUE(is_double_valid(0.0, 0, 99.99, 0));
    EXPECT_TRUE(is_double_valid(0.1 + 0.2, 0, 1, 1));
    EXPECT_FALSE(is_double_valid(-0.01, 0, 99.99, 2));
    EXPECT_FALSE(is_double_valid(kNaN, 0, 99.99, 2));

    // The limits are tolerant: a value one millionth outside counts as inside. NaN is never in
    // range.
    EXPECT_TRUE(is_double_in_range(99.990001, 0, 99.99));
    EXPECT_TRUE(is_double_in_range(-0.000001, 0, 1));
    EXPECT_FALSE(is_double_in_range(kNaN, 0, 1));
}

TEST(DoubleCodecs, ExtraLongConversionsGuardAgainstTruncation)
{
    // 0.29 x 100 is slightly below 29 in binary, so plain truncation would give 28 and lose a
    // unit.
    EXPECT_EQ(29, double_to_extra_long(0.29, 2));
    EXPECT_EQ(110, double_to_extra_long(1.1, 2));
    EXPECT_EQ(12345, double_to_extra_long(123.45, 2));
    EXPECT_EQ(7, double_to_extra_long(7.0, 0));
    EXPECT_NEAR(123.45, extra_long_to_double(12345, 2), 1e-12);
    EXPECT_DOUBLE_EQ(-5.0, extra_long_to_double(-5, 0));
}

TEST(DoubleCodecs, ExtraLongOutOfRangeStopsAtTheLimits)
{
    EXPECT_EQ(LLONG_MAX, double_to_extra_long(1e300, 2));
    EXPECT_EQ(LLONG_MIN, double_to_extra_long(-1e300, 2));
    EXPECT_EQ(0, double_to_extra_long(kNaN, 2));
}

// The result is the floor of x + 0.5, so halves go up and not away from zero: -2.5 gives -2, while
// -2.51 gives floor(-2.01) = -3. Values beyond int stop at its limits and NaN gives 0.
TEST(DoubleCodecs, IroundIsFloorOfHalfUp)
{
    EXPECT_EQ(3, iround(2.5));
    EXPECT_EQ(2, iround(2.49));
    EXPECT_EQ(-2, iround(-2.5));
    EXPECT_EQ(-3, iround(-2.51));
    EXPECT_EQ(INT_MAX, iround(1e12));
    EXPECT_EQ(INT_MIN, iround(-1e12));
    EXPECT_EQ(0, iround(kNaN));
}

// Halves are judged as decimals: 1.005 and 2.675 are stored slightly below what they show, yet
// round up. Negative values round away from zero, unlike in iround. A negative n rounds left of
// the point, so 1250 to -2 places is 1300.
TEST(DoubleCodecs, FroundRoundsDecimalHalvesAwayFromZero)
{
    struct Case {
        double x;
        int n;
        double expected;
    };
    const Case cases[] = {
        {1.005, 2, 1.01}, {-1.005, 2, -1.01}, {2.344, 2, 2.34}, {1234.5, 0, 1235.0},
        {0.0, 3, 0.0},    {2.675, 2, 2.68},   {1.25, 1, 1.3},   {1250.0, -2, 1300.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.expected, fround(c.x, c.n)) << c.x << " to " << c.n;
}

TEST(DoubleCodecs, BinaryBufferIsLeastSignificantFirstWithScaledValue)
{
    GuardedBuffer buf(4);
    // Two decimal places make 12.34 into 1234, which is 0x04D2, stored low byte first. Writing
    // answers the byte count, reading back answers 0.
    EXPECT_EQ(4, double_to_buf(12.34, buf.data(), 2, 4));
    EXPECT_EQ((Bytes{0xD2, 0x04, 0x00, 0x00}), buf.bytes()); // 1234
    EXPECT_TRUE(buf.guardsIntact());

    double back = 0;
    EXPECT_EQ(0, buf_to_double(back, buf.data(), 2, 4));
    EXPECT_NEAR(12.34, back, 1e-12);

    GuardedBuffer guard(1);
    double_to_buf(0.29, guard.data(), 2, 1);
    EXPECT_EQ(Bytes{29}, guard.bytes());

    GuardedBuffer negative(2);
    // A negative value is written as zero bytes, not in two's complement.
    double_to_buf(-1.5, negative.data(), 0, 2);
    EXPECT_EQ((Bytes{0x00, 0x00}), negative.bytes());
}

TEST(Cmpint, MatchesAnyListedValue)
{
    // The class overloads the comma operator, so the list after the object is a chain of
    // comparisons. The inner brackets are needed: without them the macro would take the commas as
    // separators of its own arguments.
    EXPECT_TRUE((cmpint(5), 1, 5, 7));
    EXPECT_FALSE((cmpint(4), 1, 5, 7));

    // An array is read up to the -1 that ends it, so the 9 behind it is not found. Leaving out the
    // -1 would let the search run past the array.
    const int list[] = {3, 4, -1, 9};
    EXPECT_TRUE((cmpint(3), list));
    EXPECT_TRUE((cmpint(4), list));
    EXPECT_FALSE((cmpint(9), list));
    // The chain goes on after an array, so the 9 given separately does match.
    EXPECT_TRUE((cmpint(9), list, 9));
}

// Converting the object to int hands over the match and resets it. A caller that needs the answer
// twice has to store it.
TEST(Cmpint, ReadingTheResultClearsIt)
{
    cmpint c(2);
    (c, 2);
    EXPECT_EQ(1, static_cast<int>(c));
    EXPECT_EQ(0, static_cast<int>(c));
    EXPECT_TRUE(c.cmp(2));
    // cmp starts afresh: the match with 2 just before does not carry over to 3.
    EXPECT_FALSE(c.cmp(3));
}

// The token keeps the character it breaks at and the spaces after it, and the rest stays in text.
// Mode 1 breaks at spaces, hyphens, punctuation and line ends, mode 2 at line ends only, and mode
// 0 not even there. A leading space starts the token instead of ending it. A carriage return is
// dropped, so "a\r\nb" gives "a\n", and token and rest together can be shorter than the input.
TEST(GetToken, CutsOneWrappingTokenOffTheFront)
{
    struct Case {
        const wchar_t* text;
        int mode;
        const wchar_t* token;
        const wchar_t* rest;
    };
    const Case cases[] = {
        {L"ab cd", 1, L"ab ", L"cd"},
        {L"ab-cd", 1, L"ab-", L"cd"},
        {L"ab. cd", 1, L"ab. ", L"cd"},
        {L" ab", 1, L" ab", L""},
        {L"ab; cd", 1, L"ab; ", L"cd"},
        {L"a\r\nb", 1, L"a\n", L"b"},
        {L"ab cd", 2, L"ab cd", L""},
        {L"ab\n cd", 2, L"ab\n ", L"cd"},
        {L"ab-cd\nef", 0, L"ab-cd\nef", L""},
        {L"\x0416\x0416 x", 1, L"\x0416\x0416 ", L"x"},
        {L"", 1, L"", L""},
    };
    for (const Case& c : cases) {
        std::wstring text = c.text;
        std::wstring token = L"old";
        const int length = get_token(text, token, c.mode);
        EXPECT_EQ(c.token, token) << c.text;
        EXPECT_EQ(c.rest, text) << c.text;
        EXPECT_EQ(static_cast<int>(token.size()), length);
    }
}

TEST(GetToken, CodeZeroBreaksInEveryMode)
{
    // Built with an explicit length, since the zero in the middle would otherwise end the text
    // after ab. The zero belongs to the token, which makes its length 3.
    std::wstring text(L"ab\0cd", 5);
    std::wstring token;
    EXPECT_EQ(3, get_token(text, token, 0));
    EXPECT_EQ(std::wstring(L"ab\0", 3), token);
    EXPECT_EQ(L"cd", text);
}

TEST(ByteOrder, HostOrderIsLittleEndianOnThisSystem)
{
    EXPECT_FALSE(Lum::Utils::HostBigEndian());
    EXPECT_EQ(LittleEndian, Lum::Utils::hostByteOrder);
    EXPECT_EQ(1, static_cast<int>(LittleEndian));
    EXPECT_EQ(2, static_cast<int>(BigEndian));
}

// Only whether the two orders differ matters, not which is given first. Different orders put the
// highest byte first; equal orders put the lowest first, even when both are BigEndian.
TEST(ByteOrder, OrdersThatDifferWriteAndReadMostSignificantFirst)
{
    using namespace Lum::Utils::Ints;
    struct Case {
        ByteOrder a;
        ByteOrder b;
        Bytes shortBytes; // 0x1234
        Bytes intBytes;   // 0x01020304
    };
    const Case cases[] = {
        {LittleEndian, BigEndian, {0x12, 0x34}, {0x01, 0x02, 0x03, 0x04}},
        {BigEndian, LittleEndian, {0x12, 0x34}, {0x01, 0x02, 0x03, 0x04}},
        {LittleEndian, LittleEndian, {0x34, 0x12}, {0x04, 0x03, 0x02, 0x01}},
        {BigEndian, BigEndian, {0x34, 0x12}, {0x04, 0x03, 0x02, 0x01}},
    };
    for (const Case& c : cases) {
        GuardedBuffer s(2);
        // The same bytes come back twice, in the caller's buffer and as a string.
        const std::string shortText = toBuffByOrder<unsigned short>(s.data(), 2, 0x1234, c.a, c.b);
        EXPECT_EQ(c.shortBytes, s.bytes()) << c.a << c.b;
        EXPECT_EQ(std::string(c.shortBytes.begin(), c.shortBytes.end()), shortText);
        EXPECT_TRUE(s.guardsIntact());
        EXPECT_EQ(0x1234, fromBuffByOrder<unsigned short>(c.shortBytes.data(), 2, c.a, c.b));

        GuardedBuffer i(4);
        toBuffByOrder<unsigned int>(i.data(), 4, 0x01020304u, c.a, c.b);
        EXPECT_EQ(c.intBytes, i.bytes()) << c.a << c.b;
        EXPECT_EQ(0x01020304u, fromBuffByOrder<unsigned int>(c.intBytes.data(), 4, c.a, c.b));
        EXPECT_EQ(0x01020304, fromBuffByOrder<int>(c.intBytes.data(), 4, c.a, c.b));
        EXPECT_EQ(0x01020304LL, fromBuffByOrder<long long>(c.intBytes.data(), 4, c.a, c.b));
    }
}

// Extra bytes repeat the sign of a signed type and are zero for an unsigned one: -2 is continued
// with FF, 0xABCD with 00. When reading, surplus high bytes are cut, so 12 34 56 gives 0x56 as one
// byte and 0x3456 as two.
TEST(ByteOrder, SignedValuesExtendAndResultsAreCutToTheType)
{
    using namespace Lum::Utils::Ints;
    GuardedBuffer buf(10);
    const std::string text = toBuffByOrder<long long>(buf.data(), 10, -2, LittleEndian, BigEndian);
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}), buf.bytes());
    EXPECT_EQ(10u, text.size());

    GuardedBuffer wide(4);
    toBuffByOrder<unsigned short>(wide.data(), 4, 0xABCD, LittleEndian, LittleEndian);
    EXPECT_EQ((Bytes{0xCD, 0xAB, 0x00, 0x00}), wide.bytes());

    const unsigned char bytes[] = {0x12, 0x34, 0x56};
    EXPECT_EQ(0x56, fromBuffByOrder<unsigned char>(bytes, 3, LittleEndian, BigEndian));
    EXPECT_EQ(0x3456, fromBuffByOrder<unsigned short>(bytes, 3, LittleEndian, BigEndian));
    EXPECT_EQ(0, fromBuffByOrder<unsigned short>(bytes, 0, LittleEndian, BigEndian));
    // A zero or negative count reads nothing and gives 0; writing zero bytes accepts a null
    // buffer.
    EXPECT_EQ(0, fromBuffByOrder<int>(bytes, -1, LittleEndian, LittleEndian));
    EXPECT_TRUE(toBuffByOrder<unsigned int>(nullptr, 0, 5u, LittleEndian, BigEndian).empty());
}

TEST(ByteOrder, FromHostOrderReversesOnlyForTheOtherOrder)
{
    using namespace Lum::Utils::Ints;
    // The outer brackets keep the comma between the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ(0x04030201u, (fromHostOrder<unsigned int, int>(0x01020304, BigEndian)));
    EXPECT_EQ(0x01020304u, (fromHostOrder<unsigned int, int>(0x01020304, LittleEndian)));
    EXPECT_EQ(0x0807060504030201LL, (fromHostOrder<long long, long long>(0x0102030405060708LL, BigEndian)));
    // The number is 0xFF00000000000000, negative as a signed value. Reversed it must be exactly
    // 0xFF, with no sign bits spread into the other bytes.
    EXPECT_EQ(0x00000000000000FFLL, (fromHostOrder<long long, long long>(-72057594037927936LL, BigEndian)));
}

// The last argument is a minimum width filled with spaces on the left: 255 in four places is "
// ff". The string passed in is replaced and returned by reference, so the call can be used in an
// expression.
TEST(Hex, IntToHexStringIsLowerCaseRightAligned)
{
    std::wstring w;
    EXPECT_EQ(L"ffffffff", Lum::Utils::Hex::IntToHexString(w, -1, 0));
    EXPECT_EQ(&w, &Lum::Utils::Hex::IntToHexString(w, 255, 4));
    EXPECT_EQ(L"  ff", w);
    std::string n;
    EXPECT_EQ("1a", Lum::Utils::Hex::IntToHexString(n, 26, 1));
    EXPECT_EQ("   0", Lum::Utils::Hex::IntToHexString(n, 0, 4));
}

// Leading spaces, a sign and the 0x prefix are accepted, and reading ends at the first character
// that does not fit, so "  1azz" is 26. Too large a number stops at the int limits. Text without
// digits gives 0, which a caller cannot tell from a real zero.
TEST(Hex, HexStringToIntReadsLikeStreamExtraction)
{
    using Lum::Utils::Hex;
    EXPECT_EQ(26, Hex::HexStringToInt(L"0x1A"));
    EXPECT_EQ(26, Hex::HexStringToInt("0x1A"));
    EXPECT_EQ(26, Hex::HexStringToInt(L"  1azz"));
    EXPECT_EQ(-26, Hex::HexStringToInt("-1a"));
    EXPECT_EQ(INT_MAX, Hex::HexStringToInt("FFFFFFFFF"));
    EXPECT_EQ(INT_MIN, Hex::HexStringToInt("-FFFFFFFFF"));
    EXPECT_EQ(0, Hex::HexStringToInt(""));
    EXPECT_EQ(0, Hex::HexStringToInt(L"zz"));
}
