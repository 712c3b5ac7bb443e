/*
 * Checks a value that holds text together with a flag telling whether it was set, and a container
 * that grows to reach the id asked for. Numbers are turned into text on assignment and parsed
 * again on reading, so most tests write one form and read another. For doubles the expected
 * results come from the C library's own wide formats, run over chosen edge cases and seeded random
 * numbers. One test switches the process locale and puts it back before its assertions, as the
 * others depend on that setting.
 */
#include "foundation/value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The const parameter matters: converting a non-const value to a modifiable string reference marks
// it as set, which a mere look at the text must not do.
const std::wstring& textOf(const Value& v)
{
    return v;
}

} // namespace

// The readers that take an argument hand it back when there is no number to read, while the casts
// fall back to zero, false or empty text.
TEST(Value, NewValueIsUnsetAndReadsAsDefaults)
{
    const Value v;
    EXPECT_FALSE(v.isSet());
    EXPECT_EQ(static_cast<int>(v), 0);
    EXPECT_EQ(static_cast<double>(v), 0.0);
    EXPECT_FALSE(static_cast<bool>(v));
    EXPECT_EQ(textOf(v), L"");
    EXPECT_EQ(v.toInt(7), 7);
    EXPECT_EQ(v.toLongLong(-8), -8);
    EXPECT_EQ(v.toDouble(2.5), 2.5);
}

TEST(Value, AssignmentsStoreTextAndSetTheFlag)
{
    struct Case {
        const char* what;
        Value value;
        const wchar_t* text;
    };
    // Assignments need a statement of their own, so these values are prepared ahead of the table;
    // the constructors are called within it.
    Value fromLong;
    fromLong = -70000L;
    Value fromChar;
    // A wchar_t is stored as the character itself, not as its numeric code.
    fromChar = L'Ж';
    Value fromWString;
    fromWString = std::wstring(L"abc");
    Value fromPtr;
    fromPtr = L"xyz";
    Value fromInt;
    fromInt = 12;
    Value fromDouble;
    fromDouble = 1.5;
    Value fromFalse;
    fromFalse = false;
    Value fromLongLong;
    fromLongLong = -3000000000LL;
    Value fromLowest;
    // The magnitude is one more than LLONG_MAX, so writing the digits by negating the number first
    // would overflow.
    fromLowest = LLONG_MIN;
    Value fromHighest;
    fromHighest = LLONG_MAX;
    Value fromZero;
    // A literal 0 can also convert to a null pointer, so this checks that the integer assignment
    // is chosen over the one for text.
    fromZero = 0;
    const Case cases[] = {
        {"int ctor", Value(12), L"12"},
        {"negative int", Value(-7), L"-7"},
        {"long long ctor", Value(-3000000000LL), L"-3000000000"},
        {"long long minimum", Value(LLONG_MIN), L"-9223372036854775808"},
        {"int minimum", Value(INT_MIN), L"-2147483648"},
        {"double ctor", Value(0.1), L"0.100000"},
        {"bool ctor true", Value(true), L"1"},
        {"bool ctor false", Value(false), L"0"},
        {"text ctor", Value(L"text"), L"text"},
        {"empty text ctor", Value(L""), L""},
        {"int", fromInt, L"12"},
        {"long", fromLong, L"-70000"},
        {"long long", fromLongLong, L"-3000000000"},
        {"lowest long long", fromLowest, L"-9223372036854775808"},
        {"highest long long", fromHighest, L"9223372036854775807"},
        {"zero", fromZero, L"0"},
        {"double", fromDouble, L"1.500000"},
        {"bool", fromFalse, L"0"},
        {"wchar_t", fromChar, L"Ж"},
        {"wstring", fromWString, L"abc"},
        {"pointer", fromPtr, L"xyz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textOf(c.value), c.text) << c.what;
        EXPECT_TRUE(c.value.isSet()) << c.what;
    }
}

// Copying an unset value has to clear the target's flag as well as its text; a target that kept
// its flag would pass for a deliberately empty value.
TEST(Value, CopyTakesTextAndFlag)
{
    Value set(L"5");
    Value target;
    target = set;
    EXPECT_TRUE(target.isSet());
    EXPECT_EQ(textOf(target), L"5");

    const Value unset;
    target = unset;
    EXPECT_FALSE(target.isSet());
    EXPECT_EQ(textOf(target), L"");

    Value copy(set);
    // Self-assignment must not empty the text before it is copied.
    copy = copy;
    EXPECT_TRUE(copy.isSet());
    EXPECT_EQ(textOf(copy), L"5");
}

// The flag is raised when the reference is taken, since later writes go straight to the string and
// the value cannot notice them. Reading afterwards gives 44, so numbers have to be parsed from the
// current text.
TEST(Value, ModifiableTextMarksValueSet)
{
    Value v;
    std::wstring& text = v;
    EXPECT_TRUE(v.isSet());
    text = L"44";
    EXPECT_EQ(v.toInt(0), 44);
}

// Leading white space is skipped and reading ends at the first unsuitable character: "5.7" gives 5
// and "0x10" gives 0. Missing digits or a number out of range give the default. The unsigned
// reading keeps to the range of int: "-5" becomes 0, and "2147483648" gives the default 99
// although it would fit in 32 unsigned bits.
TEST(Value, IntegerReadingIsLenient)
{
    struct Case {
        const wchar_t* text;
        int asInt;
        unsigned int asUInt;
        long long asLongLong;
    };
    // Defaults: -1 for int, 99 for unsigned, -1 for 64-bit.
    const Case cases[] = {
        {L"12", 12, 12u, 12},
        {L" 42 ", 42, 42u, 42},
        {L"\t\n42", 42, 42u, 42},
        {L"42abc", 42, 42u, 42},
        {L"+7", 7, 7u, 7},
        {L"5.7", 5, 5u, 5},
        {L"0x10", 0, 0u, 0},
        {L"-5", -5, 0u, -5},
        {L"", -1, 99u, -1},
        {L"abc", -1, 99u, -1},
        {L"-", -1, 99u, -1},
        {L"+-5", -1, 99u, -1},
        {L"- 5", -1, 99u, -1},
        {L"2147483647", 2147483647, 2147483647u, 2147483647LL},
        {L"-2147483648", INT_MIN, 0u, -2147483648LL},
        {L"2147483648", -1, 99u, 2147483648LL},
        {L"-2147483649", -1, 99u, -2147483649LL},
        {L"9223372036854775807", -1, 99u, LLONG_MAX},
        {L"-9223372036854775808", -1, 99u, LLONG_MIN},
        {L"9223372036854775808", -1, 99u, -1},
        {L"99999999999999999999999", -1, 99u, -1},
    };
    for (const Case& c : cases) {
        const Value v(c.text);
        EXPECT_EQ(v.toInt(-1), c.asInt) << "'" << std::string(c.text, c.text + wcslen(c.text)) << "'";
        EXPECT_EQ(v.toUInt(99u), c.asUInt) << "'" << std::string(c.text, c.text + wcslen(c.text)) << "'";
        EXPECT_EQ(v.toLongLong(-1), c.asLongLong) << "'" << std::string(c.text, c.text + wcslen(c.text)) << "'";
    }
}

// The default is subject to the int range too. 2147483647 comes back intact, but 4000000000, which
// as a 32-bit int would be -294967296, comes back as 0, just as negative text does.
TEST(Value, UnsignedReadingTurnsLargeDefaultIntoZero)
{
    EXPECT_EQ(Value(L"abc").toUInt(4000000000u), 0u);
    EXPECT_EQ(Value(L"abc").toUInt(2147483647u), 2147483647u);
    EXPECT_EQ(static_cast<unsigned int>(Value(L"-5")), 0u);
}

TEST(Value, DoubleReadingFollowsScan)
{
    EXPECT_EQ(Value(L"1.500000").toDouble(-1.0), 1.5);
    EXPECT_EQ(Value(L"  2.25xyz").toDouble(-1.0), 2.25);
    EXPECT_EQ(Value(L"1e3").toDouble(-1.0), 1000.0);
    EXPECT_EQ(Value(L"-0.5").toDouble(-1.0), -0.5);
    EXPECT_EQ(Value(L"abc").toDouble(-1.0), -1.0);
    EXPECT_EQ(Value(L"").toDouble(3.0), 3.0);
    // The text a double leaves behind can still be read as an integer: parsing stops at the point,
    // so the fraction is dropped and not rounded.
    EXPECT_EQ(Value(L"1.500000").toInt(0), 1);
    EXPECT_EQ(Value(1.5).toDouble(0.0), 1.5);
}

// What the stdio formats make of a double and read from a text; the value's own conversions must agree.
std::wstring printedFixed(double v)
{
    // The longest result is that of -DBL_MAX: a sign, 309 digits, the point and 6 decimals, 317
    // characters in all. The size passed below is in characters, hence the division.
    wchar_t text[512] = {};
    std::swprintf(text, sizeof text / sizeof text[0], L"%lf", v);
    return text;
}

double scanned(const std::wstring& text, double def)
{
    double v = def;
    std::swscanf(text.c_str(), L"%lf", &v);
    return v;
}

// Equal bit for bit, so that -0.0 differs from 0.0 and a NaN from a number.
void expectSameDouble(double actual, double expected, const std::wstring& text)
{
    // Comparing with == would treat -0.0 and 0.0 as equal and a NaN as different from itself, so
    // the bytes are compared instead.
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0)
        << std::string(text.begin(), text.end()) << ": " << actual << " instead of " << expected;
}

TEST(Value, DoublesAreWrittenAsTheFixedFormatWritesThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double third = 1.0 / 3;
    const double sum = 0.1 + 0.2;
    // Several entries lie at or near the middle between two six-decimal texts, where rounding is
    // easiest to get wrong: 0.0078125 is exactly 1/128 and so a true tie, whereas 1.0000005 is
    // only close to one in binary. Others cover the ends of the double range, infinity and NaN.
    const double fixed[] = {0.0,
                            0.1,
                            12.34,
                            12.345,
                            0.005,
                            1e-7,
                            5e-7,
                            1.5e-6,
                            0.0078125,
                            1.0000005,
                            99999999.99,
                            1e300,
                            DBL_MIN,
                            DBL_MAX,
                            7999999999.999999,
                            8589934591.999999,
                            third,
                            sum,
                            9999999999.5,
                            123456.789,
                            inf,
                            nan};
    std::vector<double> values(std::begin(fixed), std::end(fixed));
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(1214);
    for (int i = 0; i < 3000; ++i) {
        // Integers below 10^14 divided by 10^0 to 10^9 give up to nine decimals, so many need
        // rounding to six; the next line adds plain amounts with two decimals.
        values.push_back(static_cast<double>(random() % 100000000000000ULL) / std::pow(10.0, random() % 10));
        values.push_back(static_cast<double>(random() % 1000000) / 100.0);
    }
    for (double v : values) {
        // Negating also yields -0.0, minus infinity and a NaN with its sign flipped, whose signs
        // must be written just as the C library writes them.
        for (double signedValue : {v, -v}) {
            Value value;
            value = signedValue;
            EXPECT_EQ(textOf(value), printedFixed(signedValue)) << signedValue;
            EXPECT_TRUE(value.isSet());
        }
    }
}

TEST(Value, DoublesAreReadAsTheScanReadsThem)
{
    // Beside plain decimals the list holds broken numbers, unfinished exponents, hex floats,
    // results too large or too small for a double, and digits from another script. No expected
    // values are given, because the scan's own answer is the rule, even where it rejects the text.
    // 9007199254740993 is 2^53 + 1, which no double can hold, so it tests rounding.
    const wchar_t* const fixed[] = {L"12.340000",
                                    L"-12.340000",
                                    L"-0.000000",
                                    L"0",
                                    L"-0",
                                    L".5",
                                    L"5.",
                                    L"-.5",
                                    L"1.2.3",
                                    L"+1.5",
                                    L" 1.5",
                                    L"1.5 ",
                                    L"1e5",
                                    L"0x10",
                                    L"nan",
                                    L"inf",
                                    L"-",
                                    L".",
                                    L"",
                                    L"12,5",
                                    L"123456789012345",
                                    L"1234567890123456",
                                    L"0.000000000000001",
                                    L"0.0000000000000001",
                                    L"999999999999999",
                                    L"9007199254740993",
                                    L"0.1",
                                    L"2.675",
                                    L"00012.50",
                                    L"1-2",
                                    L"1e",
                                    L"1e+",
                                    L"0x",
                                    L"0x1.8p1",
                                    L"0x1p",
                                    L"0x1.",
                                    L"-0x.8",
                                    L"1e400",
                                    L"-1e400",
                                    L"1e-400",
                                    L"-1e-400",
                                    L"4e-320",
                                    L"0x1p-2000",
                                    L"0x1.ep2000",
                                    L"-0x0.0ep-2000",
                                    L"0x1.ep-2000",
                                    L"infinity",
                                    L"--5",
                                    L"+-2.5",
                                    L"  -+100.25",
                                    L"\u0661\u0662"};
    std::vector<std::wstring> texts(std::begin(fixed), std::end(fixed));
    std::mt19937_64 random(1215);
    for (int i = 0; i < 3000; ++i) {
        const std::string digits = std::to_string(random() % 1000000000000000ULL);
        std::wstring text(digits.begin(), digits.end());
        // Adding 1 to the size allows the point after the last digit as well as before the first,
        // so forms such as "5." and ".5" come up too.
        text.insert(random() % (text.size() + 1), 1, L'.');
        // The sign goes in after the point has been placed, which keeps it at the very front.
        if (random() % 2)
            text.insert(0, 1, L'-');
        texts.push_back(text);
        // Adds text in the form the value itself writes, with six decimals, so that reading back
        // stored doubles is covered.
        texts.push_back(printedFixed(static_cast<double>(random() % 1000000000000ULL) / 1000.0));
    }
    // Both sides get the same default of -7, so a text that yields no number must be refused by
    // both.
    for (const std::wstring& text : texts)
        expectSameDouble(Value(text.c_str()).toDouble(-7.0), scanned(text, -7.0), text);
}

TEST(Value, DoublesKeepThePointWhateverTheProcessLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text its returned
    // pointer refers to.
    const std::string kept = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8"))
        GTEST_SKIP() << "no Russian locale installed";
    // The locale writes "1,5" with the C library's own formats.
    char comma[16] = {};
    std::snprintf(comma, sizeof comma, "%.1f", 1.5);
    // Confirms that the locale really uses a comma, without which the test would prove nothing.
    // The result is only stored here: a failing ASSERT leaves the function at once and would leave
    // the changed locale in force for later tests.
    const bool russianPoint = std::string(comma) == "1,5";

    Value value;
    value = 1.5;
    const Value third(1.0 / 3);
    Value beyondMillionths;
    // The seventh decimal cannot be written, so the text must round to 2.000000, again with a
    // point.
    beyondMillionths = 2.0000004;
    std::setlocale(LC_ALL, kept.c_str());
    ASSERT_TRUE(russianPoint);
    EXPECT_EQ(textOf(value), L"1.500000");
    EXPECT_EQ(textOf(third), L"0.333333");
    EXPECT_EQ(textOf(beyondMillionths), L"2.000000");

    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    // All three readings are taken before the locale is restored and checked after it. A comma is
    // not a decimal point even here, so "1,5" is read as far as the 1.
    const double read[] = {Value(L"1.25").toDouble(0.0), Value(L" 2.5e1").toDouble(0.0), Value(L"1,5").toDouble(0.0)};
    std::setlocale(LC_ALL, kept.c_str());
    EXPECT_EQ(read[0], 1.25);
    EXPECT_EQ(read[1], 25.0);
    EXPECT_EQ(read[2], 1.0);
}

// Any integer other than 0 counts as true, including -1. The word "true" has no digits, so it
// falls back to the default, which is false here.
TEST(Value, BoolReadsThroughInteger)
{
    struct Case {
        const wchar_t* text;
        bool expected;
    };
    const Case cases[] = {
        {L"1", true}, {L"2", true}, {L"-1", true}, {L"0", false}, {L"", false}, {L"abc", false}, {L"true", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(c.text).toBool(false), c.expected) << std::string(c.text, c.text + wcslen(c.text));
    EXPECT_TRUE(static_cast<bool>(Value(true)));
}

// Neither the flag nor the numeric meaning takes part: an unset value equals a set empty one,
// while "12" and "12 " differ although both read as 12.
TEST(Value, EqualityComparesTextOnly)
{
    Value set(L"");
    const Value unset;
    EXPECT_TRUE(set == unset);
    EXPECT_FALSE(set != unset);
    EXPECT_TRUE(Value(12) == Value(L"12"));
    EXPECT_TRUE(Value(L"12") != Value(L"12 "));
}

TEST(Value, TextAccessors)
{
    const Value v(L"abc");
    EXPECT_STREQ(static_cast<const wchar_t*>(v), L"abc");
    EXPECT_STREQ(v.toWString(L"default"), L"abc");
    // The argument does not stand in for an unset value; its own empty text is returned.
    EXPECT_STREQ(Value().toWString(L"default"), L"");
}

// Asking for an id is enough to make room for it, so bag[5] on an empty bag leaves 6 values, and
// those not yet assigned are unset. Square and round brackets reach the same values and both can
// grow the bag, but an id already covered leaves the size alone.
TEST(Properties, GrowsToReachTheId)
{
    Properties bag;
    EXPECT_EQ(bag.size(), 0u);
    Value& sixth = bag[5];
    EXPECT_EQ(bag.size(), 6u);
    EXPECT_FALSE(sixth.isSet());
    sixth = 17;

    Value& third = bag(2);
    EXPECT_EQ(bag.size(), 6u);
    EXPECT_FALSE(third.isSet());
    third = L"x";
    EXPECT_EQ(textOf(bag[2]), L"x");
    EXPECT_EQ(bag(5).toInt(0), 17);

    EXPECT_FALSE(bag(9).isSet());
    EXPECT_EQ(bag.size(), 10u);
    // Growing to 10 must keep earlier values. The value is fetched by id again, not through the
    // reference taken before the growth.
    EXPECT_EQ(bag[5].toInt(0), 17);
}

// A bag created with 220 values covers ids 0 to 219, so reading the last one must not make it
// grow.
TEST(Properties, SizedBagHoldsUnsetValues)
{
    Properties bag(220);
    EXPECT_EQ(bag.size(), 220u);
    EXPECT_FALSE(bag[0].isSet());
    EXPECT_FALSE(bag[219].isSet());
    EXPECT_EQ(bag.size(), 220u);
}
