#include "foundation/value.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cwchar>
#include <string>

#include "foundation/string_utils.h"

namespace {

bool isStreamSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Reads like a formatted stream extraction: white space, an optional sign, decimal digits up to the first
// other character. False when there is no digit or the number falls outside [lo, hi].
bool readInteger(const std::wstring& text, long long lo, long long hi, long long& out)
{
    std::size_t i = 0;
    while (i < text.size() && isStreamSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(-(lo + 1)) + 1 : static_cast<unsigned long long>(hi);
    unsigned long long magnitude = 0;
    bool overflow = false;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, ++digits) {
        const unsigned long long d = static_cast<unsigned long long>(text[i] - L'0');
        if (magnitude > (limit - d) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + d;
    }
    if (digits == 0 || overflow)
        return false;
    if (negative)
        out = magnitude == 0 ? 0 : -static_cast<long long>(magnitude - 1) - 1;
    else
        out = static_cast<long long>(magnitude);
    return true;
}

// "%lf" of a whole number of millionths below 2^33, made without a wide format's set-up. Half a unit in the last
// place of such a value is under half a millionth, so the number of millionths it reads back from is the one the
// six-decimal text shows. False for any other value, whose text sixDecimals makes.
bool writeMillionths(double v, std::wstring& text)
{
#if FLT_EVAL_METHOD == 0
    if (!(std::fabs(v) < 8e9))
        return false;
    const double millionths = std::nearbyint(v * 1e6);
    if (millionths / 1e6 != v)
        return false;
    const long long count = static_cast<long long>(std::fabs(millionths));
    const std::string whole = std::to_string(count / 1000000);
    const std::string fraction = std::to_string(1000000 + count % 1000000);
    text.clear();
    if (std::signbit(v))
        text.push_back(L'-');
    text.append(whole.begin(), whole.end());
    text.push_back(L'.');
    text.append(fraction.begin() + 1, fraction.end());
    return true;
#else
    // Wider intermediate doubles would not make the read-back test the one it is meant to be.
    (void)v;
    (void)text;
    return false;
#endif
}

// What "%lf" reads from a text that is only an optional "-", decimal digits (15 at most) and at most one ".": the
// digits as a whole number, exact in a double, over an exact power of ten, rounded once as the scan rounds. False
// for any other text (white space, "+", exponents, other characters after the number): readDouble reads those.
bool readPlainDecimal(const std::wstring& text, double& v)
{
#if FLT_EVAL_METHOD == 0
    static const double powersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (negative)
        ++i;
    long long digits = 0;
    int count = 0;
    int places = -1;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= L'0' && c <= L'9') {
            if (++count > 15)
                return false;
            digits = digits * 10 + (c - L'0');
            if (places >= 0)
                ++places;
        } else if (c == L'.' && places < 0) {
            places = 0;
        } else {
            return false;
        }
    }
    if (count == 0)
        return false;
    const double whole = static_cast<double>(negative ? -digits : digits);
    v = (negative && digits == 0 ? -0.0 : whole) / powersOfTen[places < 0 ? 0 : places];
    return true;
#else
    (void)text;
    (void)v;
    return false;
#endif
}

// "%lf" as the "C" locale writes it, whatever locale the process is in.
std::wstring sixDecimals(double v)
{
    const std::string text = Lum::Utils::String::doubleText(v, 6, true);
    return std::wstring(text.begin(), text.end());
}

} // namespace

Value::Value() : m_isSet(false)
{
}

Value::Value(const Value& other) = default;

Value::Value(int v) : m_text(Lum::Utils::String::format(L"%d", v)), m_isSet(true)
{
}

Value::Value(long long v) : m_text(Lum::Utils::String::format(L"%lld", v)), m_isSet(true)
{
}

Value::Value(double v) : m_text(sixDecimals(v)), m_isSet(true)
{
}

Value::Value(bool v) : m_text(v ? L"1" : L"0"), m_isSet(true)
{
}

Value::Value(const wchar_t* text) : m_text(text), m_isSet(true)
{
}

Value& Value::operator=(const Value& other) = default;

namespace {

// The digits of %lld without a wide format's set-up, which every property set would pay for, written over the old
// text so that its room is used again.
void writeDecimal(long long v, std::wstring& text)
{
    wchar_t digits[24];
    wchar_t* first = digits + sizeof digits / sizeof digits[0];
    // Counted as unsigned, so that the lowest value has its digits too.
    unsigned long long magnitude = v < 0 ? 0 - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--first = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (v < 0)
        *--first = L'-';
    text.assign(first, digits + sizeof digits / sizeof digits[0]);
}

} // namespace

Value& Value::operator=(int v)
{
    return *this = static_cast<long long>(v);
}

Value& Value::operator=(long v)
{
    return *this = static_cast<long long>(v);
}

Value& Value::operator=(long long v)
{
    writeDecimal(v, m_text);
    m_isSet = true;
    return *this;
}

Value& Value::operator=(double v)
{
    if (!writeMillionths(v, m_text))
        m_text = sixDecimals(v);
    m_isSet = true;
    return *this;
}

Value& Value::operator=(bool v)
{
    return *this = std::wstring(v ? L"1" : L"0");
}

Value& Value::operator=(wchar_t c)
{
    return *this = std::wstring(1, c);
}

Value& Value::operator=(const wchar_t* text)
{
    return *this = std::wstring(text);
}

Value& Value::operator=(const std::wstring& text)
{
    m_text = text;
    m_isSet = true;
    return *this;
}

bool Value::isSet() const
{
    return m_isSet;
}

int Value::toInt(int def) const
{
    long long v = 0;
    return readInteger(m_text, INT_MIN, INT_MAX, v) ? static_cast<int>(v) : def;
}

long long Value::toLongLong(long long def) const
{
    long long v = 0;
    return readInteger(m_text, LLONG_MIN, LLONG_MAX, v) ? v : def;
}

unsigned int Value::toUInt(unsigned int def) const
{
    const int v = toInt(static_cast<int>(def));
    return v < 0 ? 0u : static_cast<unsigned int>(v);
}

double Value::toDouble(double def) const
{
    double v = def;
    if (!readPlainDecimal(m_text, v)) {
        // Past its ASCII start no text goes on a number.
        std::string ascii;
        for (const wchar_t c : m_text) {
            if (c <= 0 || c >= 0x80)
                break;
            ascii.push_back(static_cast<char>(c));
        }
        Lum::Utils::String::readDouble(ascii, v);
    }
    return v;
}

bool Value::toBool(bool /*def*/) const
{
    // Text that is no integer reads as false, whatever the default: every caller passes false.
    return toInt(0) != 0;
}

const wchar_t* Value::toWString(const wchar_t* /*def*/) const
{
    return m_text.c_str();
}

Value::operator int() const
{
    return toInt(0);
}

Value::operator long long() const
{
    return toLongLong(0);
}

Value::operator unsigned int() const
{
    return toUInt(0);
}

Value::operator double() const
{
    return toDouble(0.0);
}

Value::operator bool() const
{
    return toBool(false);
}

Value::operator const wchar_t*() const
{
    return m_text.c_str();
}

Value::operator const std::wstring&() const
{
    return m_text;
}

Value::operator std::wstring&()
{
    m_isSet = true;
    return m_text;
}

bool Value::operator==(const Value& other) const
{
    return m_text == other.m_text;
}

bool Value::operator!=(const Value& other) const
{
    return !(*this == other);
}

Properties::Properties() = default;

Properties::Properties(unsigned long n) : m_values(n)
{
}

Value& Properties::operator[](unsigned long id)
{
    if (id >= m_values.size())
        m_values.resize(static_cast<std::size_t>(id) + 1);
    return m_values[id];
}

Value& Properties::operator()(unsigned long id)
{
    return (*this)[id];
}
