// Money and quantities as counts of their smallest units: every value gives the count of the decimal path (the
// six-decimal text, × 10^n, half up) or its refusal, including the values a shortcut through integers would get wrong.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "facade/money_count.h"
#include "foundation/error.h"
#include "foundation/number.h"

namespace {

using Lum::Sorn::moneyCount;

// Handed to moneyCount as the parameter to blame and expected back unchanged in the exception.
const int BadParam = -5;

// The decimal path itself; false when it refuses the value.
bool decimalCount(double value, int pointPosition, long long& count)
{
    // The status is sticky, so an invalid operation left by an earlier value would make this one
    // look refused.
    Number::clearStatus();
    count = Number::fromDouble(value).toInt64(pointPosition);
    // Only the invalid-operation bit counts as a refusal; rounding may set other bits for a value
    // that is perfectly countable.
    return (Number::status() & DEC_Invalid_operation) == 0;
}

// moneyCount against the decimal path: the same count, or -6 with the parameter where the path refuses.
void expectAsDecimal(double value, int pointPosition)
{
    // Both outcomes are checked against the decimal path: a count where it refuses fails in the
    // try block, and a refusal where it counts fails in the catch block.
    long long expected = 0;
    const bool fits = decimalCount(value, pointPosition, expected);
    try {
        const long long count = moneyCount(value, pointPosition, BadParam);
        EXPECT_TRUE(fits) << value << " at " << pointPosition << " gave " << count;
        EXPECT_EQ(count, expected) << value << " at " << pointPosition;
    } catch (const Lum::Exception& e) {
        EXPECT_FALSE(fits) << value << " at " << pointPosition << " refused";
        EXPECT_EQ(e.code(), -6);
        EXPECT_EQ(e.param(), BadParam);
    }
}

double fromBits(std::uint64_t bits)
{
    double value = 0;
    // Copying the bytes keeps the bit pattern exactly and avoids reading an integer through a
    // pointer to double.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(MoneyCount, RoundsHalfUpAtThePointPosition)
{
    // 12.345 at 2 is 1234.5 and gives 1235; the negative value gives -1235, so halves go away from
    // zero. 99999999.99 at 2 gives 9999999999, the largest count of ten digits.
    const struct {
        double value;
        int pointPosition;
        long long count;
    } cases[] = {{12.34, 2, 1234}, {12.345, 2, 1235}, {0.005, 2, 1}, {0.004, 2, 0},       {1.5, 3, 1500},
                 {2, 3, 2000},     {123.4, 0, 123},   {0.001, 3, 1}, {-12.345, 2, -1235}, {99999999.99, 2, 9999999999},
                 {0, 2, 0},        {-0.0, 2, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(moneyCount(c.value, c.pointPosition, BadParam), c.count) << c.value << " at " << c.pointPosition;
}

TEST(MoneyCount, ACountOverTenDigitsOrNoNumberIsRefused)
{
    // The limit applies to the count after rounding: 99999999.99 at 3 would be 99999999990, and
    // 9999999999.5 at 0 rounds up to 10000000000, both of eleven digits.
    const struct {
        double value;
        int pointPosition;
    } cases[] = {
        {99999999.99, 3},
        {9999999999.5, 0},
        {1e10, 0},
        {std::numeric_limits<double>::quiet_NaN(), 2},
        {-std::numeric_limits<double>::quiet_NaN(), 2},
        {std::numeric_limits<double>::infinity(), 2},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        try {
            moneyCount(c.value, c.pointPosition, BadParam);
            // Reached only if nothing was thrown. It records a failure and goes on, so the
            // remaining cases still run.
            ADD_FAILURE() << c.value << " at " << c.pointPosition << " was taken";
        } catch (const Lum::Exception& e) {
            EXPECT_EQ(e.code(), -6) << c.value;
            EXPECT_EQ(e.param(), BadParam) << c.value;
        }
    }
}

TEST(MoneyCount, TrickyValuesCountAsTheDecimalPathCountsThem)
{
    const double sum = 0.1 + 0.2;
    const double third = 1.0 / 3;
    const double twoThirds = 2.0 / 3;
    // The nearest doubles on either side of a half. In six decimals both still read 0.005000 and
    // count as 1 at position 2, while multiplying the lower one by 100 and rounding could give 0.
    const double belowHalfCent = std::nextafter(0.005, 0.0);
    const double aboveHalfCent = std::nextafter(0.005, 1.0);
    const double belowTie = std::nextafter(12.345, 0.0);
    const double aboveTie = std::nextafter(12.345, 100.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Ties at the sixth decimal and at the cent, sums and thirds with no exact binary form, values
    // around 2^32, 2^33 and the ten-digit limit, and the extremes of double including NaN and
    // infinity.
    const double values[] = {12.345,
                             0.005,
                             1e-7,
                             5e-7,
                             4.9999999e-7,
                             2.5e-7,
                             0.0000005,
                             0.0000015,
                             0.0078125,
                             0.0234375,
                             1.0000005,
                             1.005,
                             2.675,
                             1.15,
                             sum,
                             0.3,
                             third,
                             twoThirds,
                             99999999.99,
                             99999999.995,
                             9999999999.4,
                             9999999999.5,
                             7999999999.999999,
                             8000000000.000001,
                             8589934591.999999,
                             8589934592.5,
                             4294967296.0000005,
                             1e15,
                             1e16,
                             1e17,
                             1e300,
                             DBL_MAX,
                             DBL_MIN,
                             DBL_TRUE_MIN,
                             123456.1234565,
                             0.49999999999999994,
                             0.5,
                             1.4999995,
                             belowHalfCent,
                             aboveHalfCent,
                             belowTie,
                             aboveTie,
                             nan,
                             inf};
    // A negative position counts in tens or hundreds. Above 6 the six-decimal text has no more
    // digits to give, so 0.3 at 7 is 3000000.
    const int pointPositions[] = {-2, -1, 0, 1, 2, 3, 4, 6, 7, 9, 10, 12};
    for (double value : values) {
        for (int pointPosition : pointPositions) {
            expectAsDecimal(value, pointPosition);
            // The negated value shows that rounding and limits are the same on both sides of zero.
            expectAsDecimal(-value, pointPosition);
        }
    }
}

// Every amount of up to three decimals, the six-decimal texts a property holds and random doubles of every size
// and spelling.
TEST(MoneyCount, ManyValuesCountAsTheDecimalPathCountsThem)
{
    // In thousandths this runs from -3 to 3, where 0.005, 0.015 and the like fall on a half cent.
    // The second line covers 99999870.00 to 99999930.00, whose largest count, 9999993000, still
    // has ten digits.
    for (int cents = -3000; cents <= 3000; ++cents) {
        expectAsDecimal(cents / 1000.0, 2);
        expectAsDecimal(cents / 100.0 + 99999900.0, 2);
    }
    // The fixed seed repeats the same values on each run, so a failure can be reproduced with the
    // same standard library.
    std::mt19937_64 random(20261214);
    std::uniform_int_distribution<long long> digits(0, 9999999999999999LL);
    std::uniform_int_distribution<int> places(0, 9);
    std::uniform_int_distribution<int> pointPosition(0, 7);
    for (int i = 0; i < 4000; ++i) {
        // Up to sixteen digits divided by 10^6 to 10^15, so the values reach about 10^10, right at
        // the limit for position 0.
        const double decimal = static_cast<double>(digits(random)) / std::pow(10.0, places(random) + 6);
        expectAsDecimal(decimal, pointPosition(random));
        // A random bit pattern may be a NaN, an infinity, a subnormal or a number of any
        // magnitude.
        const double anyBits = fromBits(random());
        expectAsDecimal(anyBits, pointPosition(random));
        // The shift leaves 53 bits, which a double holds exactly. Scaling by 2^-20 down to 2^-74
        // gives values below 2^33 with long binary fractions.
        const double money = std::ldexp(static_cast<double>(random() >> 11), -(places(random) * 6 + 20));
        expectAsDecimal(money, pointPosition(random));
    }
}

} // namespace
