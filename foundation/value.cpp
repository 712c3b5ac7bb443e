#include "foundation/value.h"

#include <climits>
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

Value::Value(double v) : m_text(Lum::Utils::String::format(L"%lf", v)), m_isSet(true)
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

// The digits of %lld without a wide format's set-up, which every property set would pay for.
std::wstring decimal(long long v)
{
    const std::string digits = std::to_string(v);
    return std::wstring(digits.begin(), digits.end());
}

} // namespace

Value& Value::operator=(int v)
{
    return *this = decimal(v);
}

Value& Value::operator=(long v)
{
    return *this = decimal(v);
}

Value& Value::operator=(long long v)
{
    return *this = decimal(v);
}

Value& Value::operator=(double v)
{
    return *this = Lum::Utils::String::format(L"%lf", v);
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
    std::swscanf(m_text.c_str(), L"%lf", &v);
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
