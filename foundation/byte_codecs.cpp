/*
 * Converts between numbers, byte arrays, BCD, hex text and an escaped text form, compares and
 * rounds doubles, and cuts text into tokens. In the escaped form a character whose vkey_as_char
 * entry is 0 becomes # with two hex digits and a space; str_as_chars and hex_as_chars write it,
 * chars_as_str and chars_as_hex read it. as_int, as_bytes and the BCD functions put the most
 * significant byte first, while hex_as_bytes, double_to_buf and buf_to_double put the least
 * significant first. Wide and narrow overloads share templates, and nothing is kept between calls.
 */
#include "foundation/byte_codecs.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <iomanip>
#include <sstream>
#include <type_traits>

namespace {

// An absolute tolerance, not a relative one: values closer than 0.00001 compare as equal whatever
// their size.
const double kTolerance = 1e-5;

// 0 means that the character has to be escaped. That covers the space, control codes, everything
// above 0x7E and 0x23, the # that opens an escape.
constexpr int escapedTextEntry(int c)
{
    return (c >= 0x21 && c <= 0x7E && c != 0x23) ? c : 0;
}

int hexDigitValue(unsigned long c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    return -1;
}

unsigned long codeOf(wchar_t c)
{
    // The step through the unsigned type of the same width keeps a negative wchar_t from being
    // sign-extended into a wider unsigned long.
    return static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(c));
}

unsigned long codeOf(char c)
{
    // Where char is signed, a byte such as 0xE9 would otherwise become a huge code.
    return static_cast<unsigned char>(c);
}

// Reads at most n hex digits and stops at the first other character, the terminator included, so a
// short text is not read past its end. used tells a real 0 from no digits at all: "1Fx" with n = 4
// gives 31 and used = 2.
template <typename CharT> int hexAsInt(const CharT* s, int* used, int n)
{
    int count = 0;
    unsigned int value = 0;
    if (s != nullptr) {
        while (count < n) {
            const int d = hexDigitValue(codeOf(s[count]));
            if (d < 0)
                break;
            value = value * 16 + static_cast<unsigned int>(d);
            ++count;
        }
    }
    if (used != nullptr)
        *used = count;
    return static_cast<int>(value);
}

// Doubles outside the 64-bit range would make the conversion undefined; they stop at the nearest limit.
long long truncToInt64(double v)
{
    if (std::isnan(v))
        return 0;
    // LLONG_MAX has no exact double, so the test is against 2^63, the first value that does not
    // fit. The lower limit is exact and does fit, hence the plain less-than there.
    if (v >= 9223372036854775808.0)
        return LLONG_MAX;
    if (v < -9223372036854775808.0)
        return LLONG_MIN;
    return static_cast<long long>(v);
}

int truncToInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0)
        return INT_MAX;
    if (v < -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}

// Mode 2 breaks at line ends only, mode 1 at spaces, closing marks and line ends; in other modes
// only a null character breaks.
bool isTokenBreak(wchar_t c, int mode)
{
    if (c == 0)
        return true;
    if (mode == 2)
        return c == L'\n';
    if (mode != 1)
        return false;
    switch (c) {
    case L' ':
    case L';':
    case L'-':
    case L'?':
    case L'!':
    case L')':
    case L'}':
    case L']':
    case L'\n':
        return true;
    default:
        return false;
    }
}

// Pads with spaces, not zeros, and writes lower-case digits: 26 with width 4 gives two spaces and
// "1a". A negative value shows its unsigned bit pattern.
template <typename CharT> std::basic_string<CharT>& intToHexString(std::basic_string<CharT>& out, int value, int width)
{
    std::basic_ostringstream<CharT> os;
    os << std::hex << std::setw(width) << static_cast<unsigned int>(value);
    out = os.str();
    return out;
}

// Leading spaces are skipped, text without a number gives 0 and what follows the number is
// ignored. The target is signed, so anything above 7FFFFFFF stops at INT_MAX.
template <typename CharT> int hexStringToInt(const std::basic_string<CharT>& text)
{
    std::basic_istringstream<CharT> is(text);
    int value = 0;
    is >> std::hex >> value;
    return value;
}

} // namespace

// Sixteen neighbouring entries of the table. escapedTextEntry is constexpr, so the table is
// constant data, ready before any code runs.
#define SORN_ESCAPED_ROW(b)                                                                                            \
    escapedTextEntry(b + 0), escapedTextEntry(b + 1), escapedTextEntry(b + 2), escapedTextEntry(b + 3),                \
        escapedTextEntry(b + 4), escapedTextEntry(b + 5), escapedTextEntry(b + 6), escapedTextEntry(b + 7),            \
        escapedTextEntry(b + 8), escapedTextEntry(b + 9), escapedTextEntry(b + 10), escapedTextEntry(b + 11),          \
        escapedTextEntry(b + 12), escapedTextEntry(b + 13), escapedTextEntry(b + 14), escapedTextEntry(b + 15)

// A const at namespace scope is private to its source file unless declared extern.
extern const int hex_symbols[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// Has entries for 0 to 255 only, so an index must be checked or limited to two hex digits first.
extern const int vkey_as_char[256] = {
    SORN_ESCAPED_ROW(0x00), SORN_ESCAPED_ROW(0x10), SORN_ESCAPED_ROW(0x20), SORN_ESCAPED_ROW(0x30),
    SORN_ESCAPED_ROW(0x40), SORN_ESCAPED_ROW(0x50), SORN_ESCAPED_ROW(0x60), SORN_ESCAPED_ROW(0x70),
    SORN_ESCAPED_ROW(0x80), SORN_ESCAPED_ROW(0x90), SORN_ESCAPED_ROW(0xA0), SORN_ESCAPED_ROW(0xB0),
    SORN_ESCAPED_ROW(0xC0), SORN_ESCAPED_ROW(0xD0), SORN_ESCAPED_ROW(0xE0), SORN_ESCAPED_ROW(0xF0),
};

#undef SORN_ESCAPED_ROW

// k counts hex digits from the low end: 0x1A7F with k = 2 gives A. Positions outside 0 to 7 give
// 0, since a shift by the full width or more is undefined.
wchar_t qbit_to_hex(int v, int k)
{
    if (k < 0 || k > 7)
        return static_cast<wchar_t>(hex_symbols[0]);
    return static_cast<wchar_t>(hex_symbols[(static_cast<unsigned int>(v) >> (4 * k)) & 0xF]);
}

// Writes the low eight bits only, high digit first.
void push_hex(std::wstring& s, int c)
{
    s += qbit_to_hex(c, 1);
    s += qbit_to_hex(c, 0);
}

// The closing space belongs to the escape, and readEscaped takes it off again: code 10 becomes
// "#0A ".
void push_hex_char(std::wstring& s, int c)
{
    s += L'#';
    push_hex(s, c);
    s += L' ';
}

int hex_as_int(const wchar_t* s, int* used, int n)
{
    return hexAsInt(s, used, n);
}

int hex_as_int(const char* s, int* used, int n)
{
    return hexAsInt(s, used, n);
}

int bytes_as_hex(std::wstring& out, const unsigned char* data, int n)
{
    out.clear();
    // Null data or a count of 0 or less gives an empty text.
    for (int i = 0; data != nullptr && i < n; ++i)
        push_hex(out, data[i]);
    return 0;
}

int hex_as_bytes(unsigned char* buf, int n, const wchar_t* hex)
{
    if (n <= 0)
        return n;
    std::size_t pos = hex != nullptr ? std::wcslen(hex) : 0;
    // Digits are taken from the end of the text while the buffer fills from its start: "1234" into
    // three bytes gives 34 12 00. Missing digits count as 0, and surplus ones at the front are
    // ignored.
    for (int i = 0; i < n; ++i) {
        const int low = pos > 0 ? hexDigitValue(codeOf(hex[--pos])) : 0;
        const int high = pos > 0 ? hexDigitValue(codeOf(hex[--pos])) : 0;
        // A bad digit is -1: as the low digit it fills the whole byte, as the high one its nibble.
        buf[i] = static_cast<unsigned char>((high * 16) | low);
    }
    return n;
}

int hex_as_str(std::wstring& out, const wchar_t* hex, int clear)
{
    if (clear)
        out.clear();
    // The pointer moves on only after two digits were read, so it never steps over the terminator.
    // A single last digit is dropped: "41427" gives "AB".
    for (const wchar_t* p = hex; p != nullptr; p += 2) {
        int used = 0;
        const int v = hex_as_int(p, &used, 2);
        if (used < 2)
            break;
        out += static_cast<wchar_t>(v);
    }
    return 0;
}

int hex_as_chars(std::wstring& out, const wchar_t* hex, int clear)
{
    if (clear)
        out.clear();
    for (const wchar_t* p = hex; p != nullptr; p += 2) {
        int used = 0;
        const int v = hex_as_int(p, &used, 2);
        if (used < 2)
            break;
        // Two digits give at most 255, so the lookup stays inside the table. "410A" becomes "A#0A
        // ".
        if (vkey_as_char[v] == 0)
            push_hex_char(out, v);
        else
            out += static_cast<wchar_t>(v);
    }
    return 0;
}

int str_as_chars(std::wstring& out, const std::wstring& text, int clear)
{
    if (clear)
        out.clear();
    for (wchar_t c : text) {
        const unsigned long code = codeOf(c);
        // Characters above 255 have no two-digit escape and go out as they are; the same test
        // keeps the lookup inside the table. A # in the text becomes "#23 ".
        if (code <= 255 && vkey_as_char[code] == 0)
            push_hex_char(out, static_cast<int>(code));
        else
            out += c;
    }
    return 0;
}

namespace {

// Walks escaped text and hands each decoded code to emit.
template <typename Emit> void readEscaped(const wchar_t* p, Emit emit)
{
    if (p == nullptr)
        return;
    while (*p != 0) {
        if (*p != L'#') {
            emit(static_cast<int>(codeOf(*p++)));
            continue;
        }
        ++p;
        int used = 0;
        // Fewer than two digits are accepted too: a # with none behind it yields code 0.
        const int v = hex_as_int(p, &used, 2);
        p += used;
        // Only one space goes with the escape; a second one is text.
        if (*p == L' ')
            ++p;
        emit(v);
    }
}

} // namespace

int chars_as_str(std::wstring& out, const wchar_t* chars, int clear)
{
    if (clear)
        out.clear();
    readEscaped(chars, [&out](int v) { out += static_cast<wchar_t>(v); });
    return 0;
}

int chars_as_hex(std::wstring& out, const wchar_t* chars, int clear)
{
    if (clear)
        out.clear();
    // push_hex keeps eight bits, so of a character above 255 only the low byte is written, whereas
    // chars_as_str keeps it whole.
    readEscaped(chars, [&out](int v) { push_hex(out, v); });
    return 0;
}

// The bytes 01 02 give 258. There is no sign extension, so up to seven bytes never give a negative
// number; of more than eight only the last eight count.
long long as_int(const unsigned char* data, int n)
{
    unsigned long long v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | data[i];
    return static_cast<long long>(v);
}

// Fills from the last byte: 258 in three bytes is 00 01 02. What does not fit into n bytes is
// dropped at the upper end.
void as_bytes(unsigned char* buf, int n, long long v)
{
    for (int i = n - 1; i >= 0; --i) {
        buf[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}

long long bcd_to_int(long long bcd)
{
    unsigned long long nibbles = static_cast<unsigned long long>(bcd);
    long long result = 0;
    long long weight = 1;
    for (int k = 0; k < 16; ++k) {
        // 0x1234 gives 1234. Nibbles above 9 are not refused but counted with their value, so 0x1A
        // gives 20.
        result += static_cast<long long>(nibbles & 0xF) * weight;
        nibbles >>= 4;
        if (k < 15)
            weight *= 10;
    }
    return result;
}

// Takes the lowest sixteen digits; 0 and negative values give 0.
long long int_to_bcd(long long v)
{
    unsigned long long result = 0;
    for (int k = 0; k < 16 && v > 0; ++k) {
        result |= static_cast<unsigned long long>(v % 10) << (4 * k);
        v /= 10;
    }
    return static_cast<long long>(result);
}

void int_to_bcd_bytes(unsigned char* buf, int n, long long v)
{
    // n bytes hold the last 2n digits: 12345 in two bytes is 23 45.
    as_bytes(buf, n, int_to_bcd(v));
}

long long bcd_bytes_to_int(const unsigned char* data, int n)
{
    return bcd_to_int(as_int(data, n));
}

int double_to_bcd(double x, unsigned char* buf, int n)
{
    // Adding a half before the cut rounds to the nearest whole number: 1234.5 becomes 1235 and
    // fills three bytes as 00 12 35.
    const double rounded = x + 0.5;
    // Negative values have no BCD form; they are written as 0.
    unsigned long long v = rounded >= 1.0 ? static_cast<unsigned long long>(truncToInt64(rounded)) : 0;
    for (int i = n - 1; i >= 0; --i) {
        const unsigned int low = static_cast<unsigned int>(v % 10);
        v /= 10;
        const unsigned int high = static_cast<unsigned int>(v % 10);
        v /= 10;
        buf[i] = static_cast<unsigned char>((high << 4) | low);
    }
    return 0;
}

double bcd_to_double(const unsigned char* data, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum = sum * 100 + (data[i] >> 4) * 10 + (data[i] & 0xF);
    return sum;
}

// A NaN on either side gives -1, so is_double_in_range turns a NaN value down.
int double_compare(double a, double b)
{
    if (std::fabs(a - b) < kTolerance)
        return 0;
    return a > b ? 1 : -1;
}

bool is_double_in_range(double x, double min, double max)
{
    return double_compare(x, min) >= 0 && double_compare(x, max) <= 0;
}

bool is_double_valid(double x, double min, double max, int n)
{
    if (!is_double_in_range(x, min, max))
        return false;
    const double v = x * std::pow(10.0, n);
    // Checks that x has no more than n decimals: 1.25 with n = 2 scales to 125 and leaves 0, with
    // n = 1 it scales to 12.5 and leaves -0.5, which is refused.
    const double rest = v - std::trunc(v + 0.5);
    return rest > -kTolerance && rest < kTolerance;
}

long long double_to_extra_long(double x, int n)
{
    // The tolerance makes up for products just below a whole number: 0.29 * 100 is slightly under
    // 29 as a double and would be cut to 28.
    return truncToInt64((x + kTolerance) * std::pow(10.0, n));
}

double extra_long_to_double(long long v, int n)
{
    return std::pow(0.1, n) * static_cast<double>(v);
}

// Halves go upwards: 2.5 gives 3 and -2.5 gives -2, whereas fround with n = 0 gives -3 for the
// latter.
int iround(double x)
{
    return truncToInt(std::floor(x + 0.5));
}

double fround(double x, int n)
{
    // Half away from zero; the nudge puts a decimal half that the double holds just below .5 on the half.
    const double scale = std::pow(10.0, n);
    // 1.005 with n = 2 scales to just under 100.5; the nudge lifts it over the half and the result
    // is 1.01.
    const double v = x * scale;
    return std::round(v + std::copysign(1e-7, v)) / scale;
}

int double_to_buf(double x, unsigned char* buf, int decimals, int count)
{
    double scaled = x;
    for (int i = 0; i < decimals; ++i)
        scaled *= 10;
    // 1.5 with two decimals becomes 150 and fills three bytes as 96 00 00. Negative values are
    // written as 0 and large ones stop at INT_MAX.
    int v = truncToInt(scaled + kTolerance);
    if (v < 0)
        v = 0;
    unsigned int bits = static_cast<unsigned int>(v);
    for (int i = 0; i < count; ++i) {
        buf[i] = static_cast<unsigned char>(bits & 0xFF);
        bits >>= 8;
    }
    return count;
}

int buf_to_double(double& out, const unsigned char* buf, int decimals, int count)
{
    double v = 0.0;
    // Starts at the last byte, the most significant one, and so reverses double_to_buf: 96 00 00
    // with two decimals gives 1.5.
    for (int i = count - 1; i >= 0; --i)
        v = v * 256 + buf[i];
    for (int i = 0; i < decimals; ++i)
        v /= 10;
    out = v;
    return 0;
}

// Moves the next token from the front of text into token, so repeated calls walk through the text.
// In mode 1 "Sum; 5" gives "Sum; " and then "5".
int get_token(std::wstring& text, std::wstring& token, int mode)
{
    token.clear();
    bool seenOrdinary = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const wchar_t c = text[pos++];
        // Carriage returns are left out of the token but still removed from text, because pos has
        // passed them.
        if (c == L'\r')
            continue;
        token += c;
        if (!isTokenBreak(c, mode)) {
            seenOrdinary = true;
            continue;
        }
        // Breaks before the first ordinary character do not end the token, so leading spaces stay
        // with the word that follows.
        if (!seenOrdinary)
            continue;
        if (c != L' ' && pos < text.size() && text[pos] == L' ') {
            token += L' ';
            ++pos;
        }
        break;
    }
    text.erase(0, pos);
    return static_cast<int>(token.size());
}

namespace Lum {
namespace Utils {

bool HostBigEndian()
{
    const unsigned int one = 1;
    unsigned char first = 0;
    // The first byte of the number 1 in memory is 1 on a little-endian host and 0 on a big-endian
    // one.
    std::memcpy(&first, &one, 1);
    return first == 0;
}

std::wstring& Hex::IntToHexString(std::wstring& out, int value, int width)
{
    return intToHexString(out, value, width);
}

std::string& Hex::IntToHexString(std::string& out, int value, int width)
{
    return intToHexString(out, value, width);
}

int Hex::HexStringToInt(const std::wstring& text)
{
    return hexStringToInt(text);
}

int Hex::HexStringToInt(const std::string& text)
{
    return hexStringToInt(text);
}

} // namespace Utils
} // namespace Lum
