#pragma once

#include <cstddef>
#include <string>

// Character codes of the hex digits 0-9, A-F; exported by name.
extern const int hex_symbols[16];
// The code itself for the codes that stand for themselves in escaped text, 0 for the codes that are escaped.
extern const int vkey_as_char[256];

// Hex digits and hex text. Readers accept 0-9, A-F and a-f; writers give upper case.
wchar_t qbit_to_hex(int v, int k);
void push_hex(std::wstring& s, int c);
void push_hex_char(std::wstring& s, int c);
int hex_as_int(const wchar_t* s, int* used, int n);
int hex_as_int(const char* s, int* used, int n);
int bytes_as_hex(std::wstring& out, const unsigned char* data, int n);
// The text is one big hex number stored least significant byte first; a bad digit counts as -1.
int hex_as_bytes(unsigned char* buf, int n, const wchar_t* hex);

// Escaped text: codes 0x21-0x7E except '#' stand for themselves, every other code up to 255 is "#XX ".
// A non-zero clear empties out first, otherwise the result is appended.
int hex_as_str(std::wstring& out, const wchar_t* hex, int clear);
int hex_as_chars(std::wstring& out, const wchar_t* hex, int clear);
int str_as_chars(std::wstring& out, const std::wstring& text, int clear);
int chars_as_str(std::wstring& out, const wchar_t* chars, int clear);
int chars_as_hex(std::wstring& out, const wchar_t* chars, int clear);

// Integers and packed BCD, most significant byte first.
long long as_int(const unsigned char* data, int n);
void as_bytes(unsigned char* buf, int n, long long v);
long long bcd_to_int(long long bcd);
long long int_to_bcd(long long v);
void int_to_bcd_bytes(unsigned char* buf, int n, long long v);
long long bcd_bytes_to_int(const unsigned char* data, int n);
int double_to_bcd(double x, unsigned char* buf, int n);
double bcd_to_double(const unsigned char* data, int n);

// Doubles, compared with a tolerance of 1e-5.
int double_compare(double a, double b);
bool is_double_in_range(double x, double min, double max);
bool is_double_valid(double x, double min, double max, int n);
long long double_to_extra_long(double x, int n);
double extra_long_to_double(long long v, int n);
int iround(double x);
double fround(double x, int n);
int double_to_buf(double x, unsigned char* buf, int decimals, int count);
int buf_to_double(double& out, const unsigned char* buf, int decimals, int count);

// (cmpint(code), 1, 5, 7) is true when code is 1, 5 or 7.
class cmpint {
public:
    explicit cmpint(int x) : m_value(x), m_matched(false) {}

    bool cmp(int v) const { return m_matched || v == m_value; }

    cmpint& operator,(int v)
    {
        m_matched = cmp(v);
        return *this;
    }

    // The list ends at its first negative element.
    cmpint& operator,(const int* list)
    {
        for (; list != nullptr && *list >= 0; ++list)
            m_matched = cmp(*list);
        return *this;
    }

    operator int() const
    {
        int r = m_matched ? 1 : 0;
        m_matched = false;
        return r;
    }

private:
    int m_value;
    mutable bool m_matched;
};

// Cuts the first line-wrapping token off the front of text; returns its length.
// mode 1 breaks after " ;-?!)}]" and line feeds, mode 2 after line feeds only.
int get_token(std::wstring& text, std::wstring& token, int mode);

namespace Lum {
namespace Utils {

enum ByteOrder { LittleEndian = 1, BigEndian = 2 };

bool HostBigEndian();

// Per source file, as start-up code of each file picks its byte orders.
static const ByteOrder hostByteOrder = HostBigEndian() ? BigEndian : LittleEndian;

class Hex {
public:
    // Lower-case hex (a negative value as its 32-bit two's complement), right-aligned with spaces to width.
    static std::wstring& IntToHexString(std::wstring& out, int value, int width);
    static std::string& IntToHexString(std::string& out, int value, int width);
    // Stream extraction in hex: white space, a sign and 0x accepted; out of range gives the nearest limit;
    // nothing readable gives 0.
    static int HexStringToInt(const std::wstring& text);
    static int HexStringToInt(const std::string& text);
};

namespace Ints {

inline bool ordersDiffer(ByteOrder a, ByteOrder b)
{
    return (a == LittleEndian && b == BigEndian) || (a == BigEndian && b == LittleEndian);
}

// Orders that differ write most significant byte first, equal orders least significant first.
// Bytes beyond the value's width are 0, or 0xFF for a negative signed value.
template <typename T> std::string toBuffByOrder(unsigned char* buf, int n, T value, ByteOrder a, ByteOrder b)
{
    if (n <= 0)
        return std::string();
    const bool msbFirst = ordersDiffer(a, b);
    for (int i = 0; i < n; ++i) {
        buf[msbFirst ? n - 1 - i : i] = static_cast<unsigned char>(value & 0xFF);
        value = static_cast<T>(value >> 8);
    }
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

template <typename T> T fromBuffByOrder(const unsigned char* buf, int n, ByteOrder a, ByteOrder b)
{
    unsigned long long v = 0;
    if (n <= 0)
        return T(0);
    const bool msbFirst = ordersDiffer(a, b);
    for (int i = 0; i < n; ++i)
        v = (v << 8) | buf[msbFirst ? i : n - 1 - i];
    return static_cast<T>(v);
}

template <typename T, typename U> T fromHostOrder(U value, ByteOrder order)
{
    const ByteOrder host = HostBigEndian() ? BigEndian : LittleEndian;
    if (order == host)
        return static_cast<T>(value);
    unsigned long long in = static_cast<unsigned long long>(value);
    unsigned long long out = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        out = (out << 8) | (in & 0xFF);
        in >>= 8;
    }
    return static_cast<T>(out);
}

} // namespace Ints
} // namespace Utils
} // namespace Lum
