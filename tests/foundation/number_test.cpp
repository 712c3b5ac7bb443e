/*
 * Pins down the behaviour of the decimal class Number: rounding, text and double conversions,
 * integer limits, and the special values null and infinity. Conversions that refuse a value mostly
 * answer 0 and raise a flag in a status word, so many tests look at both the result and the flag.
 * That word is shared by the Number operations of one thread and keeps its flags from one call to
 * the next. Tests that expect a flag to be absent therefore clear the word first, and the order of
 * calls within a test matters.
 */
#include "foundation/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

namespace {

// Reads the flag without resetting it, so a true answer may stem from an earlier call unless the
// status was cleared before. Text that fails to parse sets DEC_Conversion_syntax, a separate bit
// that is not reported here.
bool invalidOperationRaised()
{
    return (Number::status() & DEC_Invalid_operation) != 0;
}

TEST(Number, FromStringRoundsToSixteenDigitsHalfUp)
{
    bool ok = false;
    // The text has eighteen digits. The cut falls after 12.34567890123456 and the rest, 78, rounds
    // the last 6 up to 7.
    const Number n = Number::fromString("12.3456789012345678", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(n.toString(), "12.34567890123457");
}

TEST(Number, FromStringRefusesTextThatIsNotANumber)
{
    for (const char* text : {"1,5", "", " 1", "1 ", "abc"}) {
        SCOPED_TRACE(text);
        // Starts as the opposite of the expected answer, so a call that never wrote to it would
        // fail the test.
        bool ok = true;
        const Number n = Number::fromString(text, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(n.isNull());
    }
}

TEST(Number, FromStringAcceptsTheWordNaNAsNullWithoutError)
{
    bool ok = false;
    // The result is null just as for bad text, so only ok tells a deliberate NaN from a failed
    // parse.
    EXPECT_TRUE(Number::fromString("NaN", &ok).isNull());
    EXPECT_TRUE(ok);
}

TEST(Number, FromStringForgetsConditionsRaisedBeforeIt)
{
    // Leaves a parse error behind on purpose. If the next call judged success by flags it had not
    // reset, it would report failure for a valid "1".
    Number::fromString("x", nullptr);
    bool ok = false;
    Number::fromString("1", &ok);
    EXPECT_TRUE(ok);
}

TEST(Number, TextConstructorLeavesTheStatusWordAsItWas)
{
    Number::clearStatus();
    // Unlike fromString, the constructor leaves no trace of a bad text in the status, so the
    // caller has to test isNull().
    EXPECT_TRUE(Number("1,5").isNull());
    EXPECT_EQ(Number::status(), 0u);

    // Raises a flag that must outlive both the construction from text and the successful toInt32()
    // that follow.
    Number(10000000000LL).toInt64();
    EXPECT_EQ(Number("7").toInt32(), 7);
    EXPECT_TRUE(invalidOperationRaised());
}

TEST(Number, EarlierErrorFlagsDoNotSpoilLaterRounding)
{
    Number::null();
    Number(10000000000LL).toInt64();
    // Guards the premise: without a flag already standing, the rounding checks below would prove
    // nothing.
    ASSERT_NE(Number::status() & (DEC_Conversion_syntax | DEC_Invalid_operation), 0u);

    EXPECT_EQ(Number("12.345").toInt64(2), 1235);
    EXPECT_EQ(Number::floor(Number("2.7")), Number(3));
    EXPECT_EQ(Number("-0.4").round(0).toString(), "0");
}

TEST(Number, ToStringUsesScientificFormOnlyWhenTheExponentIsPositive)
{
    EXPECT_EQ(Number("12.345000").toString(), "12.345000");
    EXPECT_EQ(Number("-0.5").toString(), "-0.5");
    EXPECT_EQ(Number().toString(), "0");
    // The value is held as 123 with exponent 5. Plain digits would show trailing zeros that are
    // not part of the coefficient.
    EXPECT_EQ(Number("1.23E+7").toString(), "1.23E+7");
    EXPECT_EQ(Number::null().toString(), "NaN");
}

TEST(Number, DivisionRoundsToSixteenDigitsHalfUp)
{
    EXPECT_EQ((Number(1) / Number(3)).toString(), "0.3333333333333333");
    EXPECT_EQ((Number(2) / Number(3)).toString(), "0.6666666666666667");
}

TEST(Number, DivisionByZeroGivesInfinityThatIsNotNull)
{
    const Number inf = Number(1) / Number(0);
    EXPECT_FALSE(inf.isNull());
    EXPECT_EQ(inf.toString(), "Infinity");
    EXPECT_EQ(inf.toInt64(), 0);
    // Not 0: an infinity read as a double must not pass for a harmless amount.
    EXPECT_EQ(inf.toDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ((Number(-1) / Number(0)).toString(), "-Infinity");
    EXPECT_EQ((Number(-1) / Number(0)).toDouble(), -std::numeric_limits<double>::infinity());
    bool ok = false;
    EXPECT_EQ(Number::fromString("inf", &ok).toDouble(), std::numeric_limits<double>::infinity());
    EXPECT_TRUE((Number(0) / Number(0)).isNull());
}

TEST(Number, SumIsRoundedToSixteenDigits)
{
    // The constructor keeps all nineteen digits; it is the addition that rounds, even when adding
    // zero. 9.223372036854775|807 becomes 9.223372036854776.
    const Number sum = Number(9223372036854775807LL) + Number(0);
    EXPECT_EQ(sum.toString(), "9.223372036854776E+18");
}

TEST(Number, RemainderTakesTheSignOfTheLeftOperand)
{
    // The quotient is cut towards zero: -7 is -3 times 2 with -1 left over, and 7 is -3 times -2
    // with 1 left over.
    EXPECT_EQ(Number(-7) % Number(2), Number(-1));
    EXPECT_EQ(Number(7) % Number(-2), Number(1));
}

// Negative places round to the left of the decimal point, so -2 means whole hundreds.
struct RoundCase {
    const char* value;
    int places;
    const char* expected;
};

TEST(Number, RoundGoesHalfAwayFromZeroAndNeverLeavesNegativeZero)
{
    // 1250 at -2 is 12.5 hundreds, a tie that goes up to 1300. The small negative values round to
    // zero and must lose their sign on the way.
    const RoundCase cases[] = {
        {"12.345", 2, "12.35"}, {"2.5", 0, "3"},      {"-2.5", 0, "-3"},    {"-0.4", 0, "0"},
        {"-0.004", 2, "0"},     {"1234", -2, "1200"}, {"1250", -2, "1300"},
    };
    for (const RoundCase& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " to " + std::to_string(c.places));
        Number n(c.value);
        n.round(c.places);
        EXPECT_EQ(n, Number(c.expected)) << n.toString();
        // Comparison by value treats -0 and 0 as equal, so the sign has to be checked on the
        // underlying decNumber.
        EXPECT_FALSE(decNumberIsNegative(n.value()) && decNumberIsZero(n.value()));
    }
    // round() changes the number in place and also returns it, which allows the chained call.
    EXPECT_EQ(Number("-0.4").round(0).toString(), "0");
}

TEST(Number, FloorRoundsToNearestWithTiesAwayFromZero)
{
    // 2.7 gives 3, where rounding down would give 2. The ties at 2.5 and -2.5 fix the direction
    // for both signs.
    const std::pair<const char*, int> cases[] = {{"2.7", 3}, {"2.5", 3}, {"-2.5", -3}, {"2.4", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Number::floor(Number(c.first)), Number(c.second));
    }
}

TEST(Number, PowTakesIntegerExponents)
{
    EXPECT_EQ(Number::pow(Number(10), 3), Number(1000));
    EXPECT_EQ(Number::pow(Number(2), 10), Number(1024));
    EXPECT_EQ(Number::pow(Number(10), -2), Number("0.01"));
    EXPECT_EQ(Number::pow(Number(7), 0), Number(1));
    // A negative exponent gives the reciprocal, which is rounded to sixteen digits when it does
    // not terminate.
    EXPECT_EQ(Number::pow(Number(3), -1).toString(), "0.3333333333333333");
}

// The expected integer is value times ten to the power of scale, with ties rounded away from zero:
// 12.345 at scale 2 is 1234.5, hence 1235.
struct ScaledCase {
    const char* value;
    int scale;
    int64_t expected;
};

TEST(Number, ScaledConversionsGiveMinorUnits)
{
    const ScaledCase cases[] = {
        {"12.345", 2, 1235},
        {"-12.345", 2, -1235},
        {"0.0049", 2, 0},
        {"99999999.99", 2, 9999999999},
    };
    for (const ScaledCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Number(c.value).toInt64(c.scale), c.expected);
    }
    EXPECT_EQ(Number("0.0005").toUInt64(3), 1u);
    // The double becomes the decimal 12.345000 first, so scaling meets an exact tie at 1234.5 and
    // rounds up.
    EXPECT_EQ(Number::fromDouble(12.345).toUInt64(2), 1235u);
    EXPECT_EQ(Number::fromDouble(1.5).toUInt64(3), 1500u);
}

TEST(Number, ToInt64RefusesElevenDigitsWithZeroAndInvalidOperation)
{
    Number::clearStatus();
    EXPECT_EQ(Number(9999999999LL).toInt64(), 9999999999);
    // A genuine zero returns the same 0 as a refusal; the flag checked next is what separates
    // them.
    EXPECT_EQ(Number(0).toInt64(), 0);
    EXPECT_FALSE(invalidOperationRaised());

    EXPECT_EQ(Number(10000000000LL).toInt64(), 0);
    EXPECT_TRUE(invalidOperationRaised());

    // An amount of a hundred million at two places reaches eleven digits only once scaled.
    Number::clearStatus();
    EXPECT_EQ(Number("100000000.00").toUInt64(2), 0u);
    EXPECT_TRUE(invalidOperationRaised());
}

TEST(Number, ToInt64RefusesAPositiveExponent)
{
    Number::clearStatus();
    EXPECT_EQ(Number("1000").toInt64(), 1000);
    EXPECT_FALSE(invalidOperationRaised());
    // Equal in value to the 1000 above, but stored as the digit 1 with exponent 3. The refusal
    // depends on the stored form, not on the size.
    EXPECT_EQ(Number("1E+3").toInt64(), 0);
    EXPECT_TRUE(invalidOperationRaised());
}

TEST(Number, SixtyFourBitConversionsShareTheTenDigitLimit)
{
    EXPECT_EQ(Number(3000000000LL).toInt64(), 3000000000);
    EXPECT_EQ(Number(3000000000LL).toUInt64(), 3000000000u);
    EXPECT_EQ(Number(-9999999999LL).toInt64(), -9999999999);

    Number::clearStatus();
    EXPECT_EQ(Number(-1).toUInt64(), 0u);
    EXPECT_TRUE(invalidOperationRaised());

    Number::clearStatus();
    // The sign alone does not cause a refusal: negative zero is still zero and fits an unsigned
    // result.
    EXPECT_EQ(Number("-0").toUInt64(), 0u);
    EXPECT_FALSE(invalidOperationRaised());
}

TEST(Number, Int64LimitsAreHeldExactly)
{
    const Number max(std::numeric_limits<long long>::max());
    EXPECT_EQ(max.toString(), "9223372036854775807");
    Number::clearStatus();
    // Being held exactly does not make the value convertible, as nineteen digits exceed the
    // ten-digit limit.
    EXPECT_EQ(max.toInt64(), 0);
    EXPECT_TRUE(invalidOperationRaised());

    // The minimum has no positive counterpart in long long, so it needs its own check beside the
    // maximum.
    EXPECT_EQ(Number(std::numeric_limits<long long>::min()).toString(), "-9223372036854775808");

    Number n;
    // Gives write access to the storage inside n, so that n.toString() shows what
    // decNumberFromUInt64 wrote.
    decNumber* dn = const_cast<decNumber*>(n.value());
    decNumberFromUInt64(dn, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(n.toString(), "18446744073709551615");
    // Overwrites a twenty-digit value with a short one; the digit count must shrink to 4 and no
    // old digits may remain.
    decNumberFromUInt64(dn, 1000);
    EXPECT_EQ(n.toString(), "1000");
    EXPECT_EQ(dn->digits, 4);
}

TEST(Number, ThirtyTwoBitConversionsKeepTheirRanges)
{
    EXPECT_EQ(Number("-2147483648").toInt32(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(Number("4294967295").toUInt32(), 4294967295u);
    Number::clearStatus();
    EXPECT_EQ(Number("2147483648").toInt32(), 0);
    EXPECT_TRUE(invalidOperationRaised());
    Number::clearStatus();
    EXPECT_EQ(Number(-1).toUInt32(), 0u);
    EXPECT_TRUE(invalidOperationRaised());
    // Without a scale the fraction is rounded, not cut or refused.
    EXPECT_EQ(Number("2.5").toInt32(), 3);
}

TEST(Number, FromDoubleGoesThroughTheSixDecimalText)
{
    // Six decimals hide binary noise: 0.1 + 0.2 is slightly above 0.3 yet gives 0.300000. The
    // price is that 0.0000004 becomes zero.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.000000"}, {12.345, "12.345000"}, {0.1 + 0.2, "0.300000"}, {-2.0, "-2.000000"}, {0.0000004, "0.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(Number::fromDouble(c.first).toString(), c.second);
    }
    EXPECT_TRUE(Number::fromDouble(0.0000004).isZero());
    EXPECT_FALSE(Number::fromDouble(0.1).isInteger());
    // The stored form is 2.000000, so zeros after the point do not stop a value from counting as
    // an integer.
    EXPECT_TRUE(Number::fromDouble(2.0).isInteger());
    EXPECT_TRUE(Number::fromDouble(std::nan("")).isNull());
    EXPECT_EQ(Number::fromDouble(std::numeric_limits<double>::infinity()).toString(), "Infinity");
}

TEST(Number, ToDoubleReadsTheTextBack)
{
    EXPECT_EQ(Number("12.345").toDouble(), 12.345);
    EXPECT_EQ(Number("1.23E+7").toDouble(), 12300000.0);
    EXPECT_EQ(Number::null().toDouble(), 0.0);
}

TEST(Number, CheckedToDoubleSaysWhenTheValueHasNoFiniteDouble)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The result is given for failures too, since the conversion still returns a defined value: a
    // signed infinity on overflow and 0.0 for null.
    struct Case {
        Number value;
        bool ok;
        double result;
    };
    const Case cases[] = {
        {Number("12.345"), true, 12.345},
        {Number("-0.5"), true, -0.5},
        {Number("1.23E+7"), true, 12300000.0},
        {Number("1E+308"), true, 1e308},
        {Number("-1.797693134862315E+308"), true, -1.797693134862315e308},
        // Below a double's normal range it is still a finite double, not a failure.
        {Number("1E-320"), true, 1e-320},
        // Below every double it is zero, as a double holds it.
        {Number("1E-383"), true, 0.0},
        {Number("-1E-383"), true, -0.0},
        // Beyond the range of a double but within the decimal's own: these read as 0 before.
        {Number("1E+309"), false, inf},
        {Number("-1E+309"), false, -inf},
        {Number("9.999999999999999E+384"), false, inf},
        {Number(1) / Number(0), false, inf},
        {Number(-1) / Number(0), false, -inf},
        {Number::null(), false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        bool ok = !c.ok;
        EXPECT_EQ(c.value.toDouble(&ok), c.result);
        EXPECT_EQ(ok, c.ok);
        // The unchecked form gives the same value, so no overflow passes for a harmless 0.
        EXPECT_EQ(c.value.toDouble(), c.result);
        EXPECT_EQ(c.value.toDouble(nullptr), c.result);
    }
}

TEST(Number, DecNumberToDoubleRefusesSpecialValues)
{
    // Works on a copy of the context, so flags raised here stay out of the thread's own status.
    // The copy may carry old flags, hence the reset.
    decContext set = Number::m_context;
    set.status = 0;
    EXPECT_EQ(decNumberToDouble(Number("-12.5").value(), &set), -12.5);
    EXPECT_EQ(set.status, 0u);
    EXPECT_EQ(decNumberToDouble(Number::null().value(), &set), 0.0);
    EXPECT_NE(set.status & DEC_Invalid_operation, 0u);
}

TEST(Number, NullOperandComparesUnequalAndGreater)
{
    const Number null = Number::null();
    const Number one(1);
    EXPECT_FALSE(null == one);
    EXPECT_TRUE(null != one);
    // A null on the left ranks above a number, unlike a NaN double, for which each ordering
    // comparison is false.
    EXPECT_TRUE(null > one);
    EXPECT_TRUE(null >= one);
    EXPECT_FALSE(null < one);
    EXPECT_FALSE(null <= one);
    EXPECT_FALSE(null.isZero());
}

TEST(Number, ComparisonFollowsValueNotForm)
{
    // The two differ in digits and exponent, and toString() would show that, but equality looks at
    // the value alone.
    EXPECT_TRUE(Number("1.50") == Number("1.5"));
    EXPECT_TRUE(Number(1) < Number(2));
    EXPECT_TRUE(Number(2) <= Number(2));
    EXPECT_TRUE(Number(-1) < Number(0));
    EXPECT_FALSE(Number(2) < Number(2));
    EXPECT_TRUE(Number("-0").isZero());
}

TEST(Number, NegationOfZeroIsPlainZero)
{
    EXPECT_EQ((-Number()).toString(), "0");
    EXPECT_EQ((-Number("-0")).toString(), "0");
    EXPECT_EQ((-Number("1.5")).toString(), "-1.5");
    EXPECT_EQ(Number("-0").abs().toString(), "0");
}

TEST(Number, StatusWordBelongsToTheCallingThread)
{
    Number::clearStatus();
    // Sets the flag on the main thread before the other thread clears its own status. With a
    // shared word, the last check would find it gone.
    Number(10000000000LL).toInt64();
    std::thread other([] {
        Number::fromString("2", nullptr);
        Number(10000000000LL).toInt64();
        EXPECT_TRUE(invalidOperationRaised());
        Number::clearStatus();
    });
    // The join must come before the last check, so that the other thread's clearStatus() has
    // certainly run by then.
    other.join();
    EXPECT_TRUE(invalidOperationRaised());
}

} // namespace
