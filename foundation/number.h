#pragma once

#include <cstdint>
#include <string>

// The coefficient size is part of the layout of Number: every translation unit must see the same value, so this
// header is the only place that includes decNumber.
#if defined(DECNUMDIGITS)
#if DECNUMDIGITS != 20
#error "decNumber.h was included with another DECNUMDIGITS; include foundation/number.h instead"
#endif
#else
#define DECNUMDIGITS 20
#endif
#include <decNumber.h>

// A 64-bit integer converted exactly is the longest value a Number holds.
static_assert(DECNUMUNITS * DECDPUN >= 20, "Number must hold 20 digits");

extern "C" {
decNumber* decNumberFromUInt64(decNumber* dn, uint64_t v);
decNumber* decNumberFromInt64(decNumber* dn, int64_t v);
// At most 10 digits and exponent 0; anything else raises DEC_Invalid_operation in set and gives 0.
int64_t decNumberToInt64(const decNumber* dn, decContext* set);
uint64_t decNumberToUInt64(const decNumber* dn, decContext* set);
double decNumberToDouble(const decNumber* dn, decContext* set);
}

// Decimal value of money and quantities: 16 significant digits, rounding half up. The null state is a NaN.
class Number {
public:
    Number();
    Number(const std::string& text); // not a number: the null state; the status word is left as it was
    Number(int v);
    Number(long v); // int64_t is long on LP64 targets; without it Number(int64_t) would be ambiguous there
    Number(long long v);

    static Number fromString(const std::string& text, bool* ok);
    static Number fromDouble(double d);
    static Number null();
    static Number pow(const Number& x, int n);
    static Number floor(const Number& x);

    bool isZero() const;
    bool isNull() const;
    bool isInteger() const;
    Number abs() const;
    Number operator-() const;
    void setZero();
    void setNull();
    Number& round(int n);

    std::string toString() const;
    int32_t toInt32() const;
    uint32_t toUInt32() const;
    // A value that does not fit (also 11 digits or more for the 64-bit forms) gives 0 and raises
    // DEC_Invalid_operation in status(): clear it first, test it after, to tell a refused value from a real 0.
    int64_t toInt64() const;
    uint64_t toUInt64() const;
    int64_t toInt64(int n) const;
    uint64_t toUInt64(int n) const;
    // A value without a finite double (null, an infinity, beyond about 1.8E+308) makes ok false: it gives 0.0 for the
    // null state and an infinity of the value's sign otherwise, never a harmless-looking 0.
    double toDouble(bool* ok) const;
    double toDouble() const { return toDouble(nullptr); }

    Number& operator+=(const Number& other);
    Number& operator-=(const Number& other);
    Number& operator*=(const Number& other);
    Number& operator/=(const Number& other);

    // decNumber condition flags (DEC_*) raised on the calling thread since it last cleared them.
    static uint32_t status();
    static void clearStatus();

    // Settings shared by the whole process (16 digits, half up), fixed at library load. Each thread computes in
    // a copy of them with a status word of its own, so flags never leak between threads.
    static decContext m_context;

    const decNumber* value() const { return &m_value; }

private:
    static decContext* context();

    friend Number operator+(const Number&, const Number&);
    friend Number operator-(const Number&, const Number&);
    friend Number operator*(const Number&, const Number&);
    friend Number operator/(const Number&, const Number&);
    friend Number operator%(const Number&, const Number&);
    friend bool operator<(const Number&, const Number&);
    friend bool operator<=(const Number&, const Number&);
    friend bool operator>(const Number&, const Number&);
    friend bool operator>=(const Number&, const Number&);
    friend bool operator==(const Number&, const Number&);
    friend bool operator!=(const Number&, const Number&);

    decNumber m_value;
};

Number operator+(const Number& a, const Number& b);
Number operator-(const Number& a, const Number& b);
Number operator*(const Number& a, const Number& b);
Number operator/(const Number& a, const Number& b);
Number operator%(const Number& a, const Number& b);
bool operator<(const Number& a, const Number& b);
bool operator<=(const Number& a, const Number& b);
bool operator>(const Number& a, const Number& b);
bool operator>=(const Number& a, const Number& b);
bool operator==(const Number& a, const Number& b);
bool operator!=(const Number& a, const Number& b);

// Fills Number::m_context before any static initialiser that may use a Number runs.
class KLVNumberInitializer {
public:
    KLVNumberInitializer();
    ~KLVNumberInitializer();
};

static KLVNumberInitializer klvNumberInitializer;
