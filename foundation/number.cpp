/*
 * Implements decimal arithmetic on top of the decNumber library and adds conversions between its
 * numbers and 64-bit integers and doubles. Arithmetic and comparisons run the library on a
 * temporary Op, which passes the flags raised on to the context of the calling thread, where they
 * pile up until clearStatus or fromString resets them. A thread copies that context from m_context
 * on its first use, so KLVNumberInitializer must have filled m_context by then. Conversions to
 * integers round to a whole number first.
 */
#include "foundation/number.h"

#include <climits>
#include <cmath>

#include "foundation/string_utils.h"

static_assert(DECDPUN == 3, "the 64-bit conversions store base-1000 units");
static_assert(DEC_Errors == 0x22DF, "fromString reports the error conditions of the extended flag set");

namespace {

const int32_t kUnitBase = 1000;

// Zero-initialised before any dynamic initialiser runs, so the first KLVNumberInitializer always sees 0.
int g_initializerCount = 0;

// Digits rounded up to whole units of three: 7 digits take (7 + 2) / 3 = 3 units.
int unitCount(const decNumber* dn)
{
    return (dn->digits + DECDPUN - 1) / DECDPUN;
}

// Ten digits are at most 9999999999, so neither the coefficient nor its negation can overflow 64
// bits. The exponent must be 0 because the conversions read the coefficient alone.
bool fitsInt64Limits(const decNumber* dn)
{
    return !decNumberIsSpecial(dn) && dn->digits <= 10 && dn->exponent == 0;
}

// Units are stored least significant first, so the loop starts at the top: 1234567 is held as 567,
// 234, 1 and is rebuilt as (1 * 1000 + 234) * 1000 + 567. Call it only after fitsInt64Limits has
// accepted the number.
uint64_t coefficient(const decNumber* dn)
{
    uint64_t v = 0;
    for (int i = unitCount(dn) - 1; i >= 0; --i)
        v = v * kUnitBase + dn->lsu[i];
    return v;
}

// decNumber folds the flags it finds in a context into some results (a to-integral-value becomes NaN once an
// invalid operation or a syntax error was ever flagged), so each operation runs on a clean status word and its
// flags are added to the caller's afterwards.
class Op {
public:
    explicit Op(decContext* shared) : m_shared(shared), m_work(*shared) { m_work.status = 0; }
    // As a temporary in a call's argument, an Op lives until the end of the full expression, so
    // the flags are merged after the library has returned and before the next statement reads
    // them.
    ~Op() { m_shared->status |= m_work.status; }
    decContext* set() { return &m_work; }

private:
    decContext* m_shared;
    decContext m_work;
};

} // namespace

extern "C" {

// Stores all digits without rounding, up to the 20 of the largest uint64_t, although arithmetic
// keeps 16; a longer integer is rounded by the first operation on it.
decNumber* decNumberFromUInt64(decNumber* dn, uint64_t v)
{
    decNumberZero(dn);
    if (v == 0)
        return dn;
    int units = 0;
    while (v != 0) {
        dn->lsu[units++] = static_cast<decNumberUnit>(v % kUnitBase);
        v /= kUnitBase;
    }
    // The digit count must be exact, without leading zeros. For 1234567 there are three units and
    // the top one is 1, so digits becomes 2 * 3 + 1 = 7.
    int topDigits = 0;
    for (int top = dn->lsu[units - 1]; top != 0; top /= 10)
        ++topDigits;
    dn->digits = (units - 1) * DECDPUN + topDigits;
    return dn;
}

decNumber* decNumberFromInt64(decNumber* dn, int64_t v)
{
    if (v < 0) {
        // Negating as unsigned keeps INT64_MIN representable.
        decNumberFromUInt64(dn, 0 - static_cast<uint64_t>(v));
        dn->bits |= DECNEG;
        return dn;
    }
    return decNumberFromUInt64(dn, static_cast<uint64_t>(v));
}

int64_t decNumberToInt64(const decNumber* dn, decContext* set)
{
    if (!fitsInt64Limits(dn)) {
        decContextSetStatus(set, DEC_Invalid_operation);
        return 0;
    }
    const int64_t v = static_cast<int64_t>(coefficient(dn));
    return decNumberIsNegative(dn) ? -v : v;
}

uint64_t decNumberToUInt64(const decNumber* dn, decContext* set)
{
    // A negative zero passes, as its value is still 0.
    if (!fitsInt64Limits(dn) || (decNumberIsNegative(dn) && !decNumberIsZero(dn))) {
        decContextSetStatus(set, DEC_Invalid_operation);
        return 0;
    }
    return coefficient(dn);
}

// Takes up to 20 digits and applies the exponent: coefficient 1234 with exponent -2 gives 12.34,
// within the precision of a double.
double decNumberToDouble(const decNumber* dn, decContext* set)
{
    if (decNumberIsSpecial(dn) || dn->digits > 20) {
        decContextSetStatus(set, DEC_Invalid_operation);
        return 0.0;
    }
    double c = 0.0;
    for (int i = unitCount(dn) - 1; i >= 0; --i)
        c = c * kUnitBase + dn->lsu[i];
    const double v = c * std::pow(10.0, dn->exponent);
    return decNumberIsNegative(dn) ? -v : v;
}

} // extern "C"

// Has no initialiser of its own, so no later dynamic initialisation overwrites what the first
// KLVNumberInitializer stored.
decContext Number::m_context;

KLVNumberInitializer::KLVNumberInitializer()
{
    // Each translation unit that includes the header constructs one of these objects; the first to
    // run fills the context and the others just count.
    if (g_initializerCount++ == 0) {
        decContextDefault(&Number::m_context, DEC_INIT_DECIMAL64);
        // The DECIMAL64 defaults round half to even, so the rounding mode has to be replaced after
        // decContextDefault.
        Number::m_context.round = DEC_ROUND_HALF_UP;
    }
}

KLVNumberInitializer::~KLVNumberInitializer()
{
}

decContext* Number::context()
{
    // Copied once for each thread, so a later change to m_context does not reach a thread that has
    // already computed something.
    thread_local decContext threadContext = m_context;
    return &threadContext;
}

uint32_t Number::status()
{
    return context()->status;
}

void Number::clearStatus()
{
    context()->status = 0;
}

Number::Number()
{
    decNumberZero(&m_value);
}

Number::Number(const std::string& text)
{
    // Parses with a private copy of the context whose flags are dropped, so a failure shows only
    // in isNull().
    decContext work = *context();
    work.status = 0;
    decNumberZero(&m_value);
    decNumberFromString(&m_value, text.c_str(), &work);
}

Number::Number(int v)
{
    decNumberFromInt32(&m_value, v);
}

Number::Number(long v)
{
    decNumberFromInt64(&m_value, v);
}

Number::Number(long long v)
{
    decNumberFromInt64(&m_value, v);
}

// Clears the thread's status first, so ok reflects this text alone, but flags gathered by earlier
// operations are lost. Mere rounding of a long text is not among DEC_Errors and leaves ok true.
Number Number::fromString(const std::string& text, bool* ok)
{
    Number result;
    decContext* set = context();
    set->status = 0;
    decNumberFromString(&result.m_value, text.c_str(), Op(set).set());
    if (ok)
        *ok = (set->status & DEC_Errors) == 0;
    return result;
}

// Goes through fromString, so it too resets the status of the thread.
Number Number::fromDouble(double d)
{
    return fromString(Lum::Utils::String::doubleText(d, 6, true), nullptr);
}

Number Number::null()
{
    Number n;
    n.setNull();
    return n;
}

// Squares halves of the exponent: x^10 is x^5 squared, x^5 is x^4 * x, and x^4 is x^2 squared,
// four products in all. Each product is rounded to the precision of the context.
Number Number::pow(const Number& x, int n)
{
    // -INT_MIN does not fit an int, so one factor is split off before the sign is turned.
    if (n == INT_MIN)
        return Number(1) / (pow(x, INT_MAX) * x);
    if (n < 0)
        return Number(1) / pow(x, -n);
    if (n == 0)
        return Number(1);
    if (n == 1)
        return x;
    if (n % 2 != 0)
        return pow(x, n - 1) * x;
    const Number p = pow(x, n / 2);
    return p * p;
}

// Rounds by the mode of the context, which is half up, not towards minus infinity: 2.5 gives 3,
// -2.5 gives -3 and 2.4 gives 2. The integer conversions inherit this.
Number Number::floor(const Number& x)
{
    Number result;
    decNumberToIntegralValue(&result.m_value, &x.m_value, Op(context()).set());
    return result;
}

bool Number::isZero() const
{
    return *this == Number(0);
}

bool Number::isNull() const
{
    return decNumberIsNaN(&m_value);
}

// The comparison is by value, so 2.00 counts as an integer. The null state does not, because it
// equals nothing, itself included.
bool Number::isInteger() const
{
    return floor(*this) == *this;
}

Number Number::abs() const
{
    Number result;
    decNumberCopyAbs(&result.m_value, &m_value);
    return result;
}

Number Number::operator-() const
{
    Number result;
    // Zero is returned as a plain 0, so no negative zero arises.
    if (!decNumberIsZero(&m_value))
        decNumberCopyNegate(&result.m_value, &m_value);
    return result;
}

void Number::setZero()
{
    decNumberZero(&m_value);
}

void Number::setNull()
{
    decNumberFromString(&m_value, "", Op(context()).set());
}

// Changes this number in place: it shifts the wanted digits before the point, rounds and shifts
// back. 1.005 with n = 2 becomes 100.5, then 101, then 1.01. A negative n rounds before the point:
// 1250 with n = -2 becomes 12.5, 13 and then 1300.
Number& Number::round(int n)
{
    const Number p = pow(Number(10), n);
    decNumberMultiply(&m_value, &m_value, &p.m_value, Op(context()).set());
    decNumberToIntegralValue(&m_value, &m_value, Op(context()).set());
    decNumberDivide(&m_value, &m_value, &p.m_value, Op(context()).set());
    // Rounding -0.3 to a whole number leaves a negative zero; taking the absolute value drops the
    // sign, which would otherwise appear in toString().
    if (decNumberIsZero(&m_value))
        decNumberCopyAbs(&m_value, &m_value);
    return *this;
}

std::string Number::toString() const
{
    // digits + 14 characters and the terminator, for the 20 digits of any value formed here.
    char text[35] = {};
    decNumberToString(&m_value, text);
    return text;
}

int32_t Number::toInt32() const
{
    // The library refuses a number whose exponent is not 0, so any fraction has to be rounded away
    // first.
    const Number integral = floor(*this);
    return decNumberToInt32(&integral.m_value, Op(context()).set());
}

uint32_t Number::toUInt32() const
{
    const Number integral = floor(*this);
    return decNumberToUInt32(&integral.m_value, Op(context()).set());
}

int64_t Number::toInt64() const
{
    const Number integral = floor(*this);
    return decNumberToInt64(&integral.m_value, Op(context()).set());
}

uint64_t Number::toUInt64() const
{
    const Number integral = floor(*this);
    return decNumberToUInt64(&integral.m_value, Op(context()).set());
}

// Gives the value in units of 10^-n, for instance 12.345 with n = 2 becomes 1234.5 and then 1235.
// It works on a copy, and the limit of 10 digits applies to the scaled value.
int64_t Number::toInt64(int n) const
{
    Number scaled = *this;
    scaled *= pow(Number(10), n);
    return scaled.round(0).toInt64();
}

uint64_t Number::toUInt64(int n) const
{
    Number scaled = *this;
    scaled *= pow(Number(10), n);
    return scaled.round(0).toUInt64();
}

double Number::toDouble(bool* ok) const
{
    if (ok != nullptr)
        *ok = false;
    if (isNull())
        return 0.0;
    // An infinity, or a value beyond a double's range, stays infinite: read as 0 it would pass for a real, harmless
    // amount.
    const double overflow = decNumberIsNegative(&m_value) ? -HUGE_VAL : HUGE_VAL;
    if (decNumberIsInfinite(&m_value))
        return overflow;
    double d = 0.0;
    // Converts by way of the decimal text, so the double is read from the exact digits and not
    // built up by multiplications that each round.
    if (!Lum::Utils::String::readDouble(toString(), d) || !std::isfinite(d))
        return overflow;
    if (ok != nullptr)
        *ok = true;
    return d;
}

Number& Number::operator+=(const Number& other)
{
    // The library allows the result to be one of its operands, so no temporary is needed, even for
    // x += x.
    decNumberAdd(&m_value, &m_value, &other.m_value, Op(context()).set());
    return *this;
}

Number& Number::operator-=(const Number& other)
{
    decNumberSubtract(&m_value, &m_value, &other.m_value, Op(context()).set());
    return *this;
}

Number& Number::operator*=(const Number& other)
{
    decNumberMultiply(&m_value, &m_value, &other.m_value, Op(context()).set());
    return *this;
}

Number& Number::operator/=(const Number& other)
{
    decNumberDivide(&m_value, &m_value, &other.m_value, Op(context()).set());
    return *this;
}

Number operator+(const Number& a, const Number& b)
{
    Number sum;
    decNumberAdd(&sum.m_value, &a.m_value, &b.m_value, Op(Number::context()).set());
    return sum;
}

Number operator-(const Number& a, const Number& b)
{
    Number result = a;
    return result -= b;
}

Number operator*(const Number& a, const Number& b)
{
    Number result = a;
    return result *= b;
}

Number operator/(const Number& a, const Number& b)
{
    Number result = a;
    return result /= b;
}

// The remainder of a division truncated towards zero, so it takes the sign of a: -7 % 3 is -1.
Number operator%(const Number& a, const Number& b)
{
    Number result = a;
    decNumberRemainder(&result.m_value, &result.m_value, &b.m_value, Op(Number::context()).set());
    return result;
}

namespace {

// -1, 0, 1, or a NaN when either side is null.
decNumber compare(const decNumber* a, const decNumber* b, decContext* set)
{
    decNumber r;
    decNumberCompare(&r, a, b, set);
    return r;
}

} // namespace

bool operator<(const Number& a, const Number& b)
{
    const decNumber r = compare(&a.m_value, &b.m_value, Op(Number::context()).set());
    return decNumberIsNegative(&r);
}

bool operator<=(const Number& a, const Number& b)
{
    const decNumber r = compare(&a.m_value, &b.m_value, Op(Number::context()).set());
    return decNumberIsNegative(&r) || decNumberIsZero(&r);
}

bool operator>(const Number& a, const Number& b)
{
    const decNumber r = compare(&a.m_value, &b.m_value, Op(Number::context()).set());
    return !decNumberIsNegative(&r) && !decNumberIsZero(&r);
}

bool operator>=(const Number& a, const Number& b)
{
    const decNumber r = compare(&a.m_value, &b.m_value, Op(Number::context()).set());
    return !decNumberIsNegative(&r);
}

// Compares values, not representations: 1.0 equals 1.00. With a null on either side the result is
// a NaN, which is not zero, so two nulls are not equal; test for null with isNull().
bool operator==(const Number& a, const Number& b)
{
    const decNumber r = compare(&a.m_value, &b.m_value, Op(Number::context()).set());
    return decNumberIsZero(&r);
}

// The exact opposite of ==, so it is true as soon as either side is null.
bool operator!=(const Number& a, const Number& b)
{
    const decNumber r = compare(&a.m_value, &b.m_value, Op(Number::context()).set());
    return !decNumberIsZero(&r);
}
