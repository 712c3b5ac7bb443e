#include "foundation/log_format.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/c_numbers.h"
#include "foundation/encodings.h"

namespace Lum {
namespace Utils {
namespace LogFormat {

const char HexDigits[17] = "0123456789ABCDEF";

std::string toUtf8(const std::wstring& text)
{
    return Lum::Utils::Encodings::to_char(text, static_cast<Lum::Utils::Encodings::Encoding>(101));
}

std::wstring fromUtf8(const std::string& text)
{
    return Lum::Utils::Encodings::to_wchar(text, static_cast<Lum::Utils::Encodings::Encoding>(101));
}

namespace {

bool isSurrogate(std::uint32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// Where wide characters are 16 bits, the pair of surrogates at text[i] (a character beyond U+FFFF), else 0.
std::uint32_t surrogatePair(const wchar_t* text, std::size_t i, std::size_t length)
{
    if (sizeof(wchar_t) != 2 || i + 1 >= length)
        return 0;
    const std::uint32_t high = static_cast<std::uint32_t>(text[i]) & 0xFFFF;
    const std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF;
    if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
        return 0;
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

} // namespace

bool appendUtf8(std::string& out, const wchar_t* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t cp = static_cast<std::uint32_t>(text[i]);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        if (const std::uint32_t pair = surrogatePair(text, i, length)) {
            out.push_back(static_cast<char>(0xF0 | (pair >> 18)));
            out.push_back(static_cast<char>(0x80 | ((pair >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((pair >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (pair & 0x3F)));
            ++i;
            continue;
        }
        if (cp > 0x10FFFF || isSurrogate(cp))
            return false;
        char bytes[4];
        out.append(bytes, static_cast<std::size_t>(Lum::Utils::Encodings::wchar_to_utf8(bytes, text[i])));
    }
    return true;
}

void appendDecimal(std::string& out, int value, int width)
{
    unsigned int magnitude = static_cast<unsigned int>(value);
    if (value < 0) {
        out.push_back('-');
        magnitude = 0U - magnitude;
        --width;
    }
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    for (int i = count; i < width; ++i)
        out.push_back('0');
    while (count > 0)
        out.push_back(digits[--count]);
}

void appendHex8(std::string& out, unsigned int value)
{
    for (int shift = 28; shift >= 0; shift -= 4)
        out.push_back(HexDigits[(value >> shift) & 0x0F]);
}

namespace {

// "\uXXXX" (or "\UXXXXXXXX" past U+FFFF) for a code point.
void appendCodeEscape(std::wstring& out, std::uint32_t cp)
{
    const int digits = cp > 0xFFFF ? 8 : 4;
    out.append(digits == 8 ? L"\\U" : L"\\u");
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(static_cast<wchar_t>(HexDigits[(cp >> shift) & 0x0F]));
}

// A text or character argument as the message shows it, escaped so that a value can neither pass for a line of its
// own nor cut the line short: control characters as \n, \r or \xNN (TAB stays, it breaks no line and XML and tables
// use it), the Unicode line and paragraph separators as \u2028 and \u2029, and a code point UTF-8 cannot carry (a
// lone surrogate, a number past U+10FFFF) as \uXXXX or \UXXXXXXXX; what follows it is written.
void appendEscaped(std::wstring& out, const wchar_t* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t cp = static_cast<std::uint32_t>(text[i]);
        if (cp == '\n') {
            out.append(L"\\n");
        } else if (cp == '\r') {
            out.append(L"\\r");
        } else if (cp != '\t' && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))) {
            out.append(L"\\x");
            out.push_back(static_cast<wchar_t>(HexDigits[cp >> 4]));
            out.push_back(static_cast<wchar_t>(HexDigits[cp & 0x0F]));
        } else if (surrogatePair(text, i, length) != 0) {
            out.append(text + i, 2);
            ++i;
        } else if (cp == 0x2028 || cp == 0x2029 || isSurrogate(cp) || cp > 0x10FFFF) {
            appendCodeEscape(out, cp);
        } else {
            out.push_back(text[i]);
        }
    }
}

// Prints into scratch, doubled until the text fits: print(buffer, size) answers as swprintf does. The length printed,
// or -1 on an encoding error (only errno tells it from a text that did not fit).
template <typename Print> int printGrowing(std::vector<wchar_t>& scratch, Print print)
{
    if (scratch.size() < 256)
        scratch.resize(256);
    for (;;) {
        errno = 0;
        const int written = print(scratch.data(), scratch.size());
        if (written >= 0)
            return written;
        if (errno == EILSEQ || scratch.size() > static_cast<std::size_t>(INT_MAX) / 2)
            return -1;
        scratch.resize(scratch.size() * 2);
    }
}

// One conversion of a message's format with its one value, as the C library writes it, appended to out (escaped when
// asked). False on an encoding error.
template <typename T>
bool appendConversion(std::wstring& out, std::vector<wchar_t>& scratch, const std::wstring& spec, T value, bool escape)
{
    const int written = printGrowing(
        scratch, [&](wchar_t* buffer, std::size_t size) { return std::swprintf(buffer, size, spec.c_str(), value); });
    if (written < 0)
        return false;
    if (escape)
        appendEscaped(out, scratch.data(), static_cast<std::size_t>(written));
    else
        out.append(scratch.data(), static_cast<std::size_t>(written));
    return true;
}

// A number's conversion in the C locale's form: a log read on another machine, or by a program, reads "12.50" whatever
// locale the host keeps. Only the fractions and the grouping flag "'" depend on the locale; other integers are
// printed as they are.
template <typename T>
bool appendNumber(std::wstring& out, std::vector<wchar_t>& scratch, const std::wstring& spec, T value)
{
    if (!std::is_floating_point<T>::value && spec.find(L'\'') == std::wstring::npos)
        return appendConversion(out, scratch, spec, value, false);
    const Lum::Utils::CNumbersScope cNumbers;
    return appendConversion(out, scratch, spec, value, false);
}

// What a wide character passed through "..." arrives as: a 16-bit wint_t (Windows) is promoted to int.
using WideCharArgument = std::conditional<(sizeof(std::wint_t) < sizeof(int)), int, std::wint_t>::type;

} // namespace

bool appendWhole(std::wstring& out, std::vector<wchar_t>& scratch, const wchar_t* format, va_list args)
{
    const int written = printGrowing(scratch, [&](wchar_t* buffer, std::size_t size) {
        va_list attempt;
        va_copy(attempt, args);
        const int result = std::vswprintf(buffer, size, format, attempt);
        va_end(attempt);
        return result;
    });
    if (written < 0)
        return false;
    out.append(scratch.data(), std::wcslen(scratch.data()));
    return true;
}

Formatted formatEscaped(std::wstring& out, std::vector<wchar_t>& scratch, const wchar_t* format, va_list args)
{
    const wchar_t* p = format;
    while (*p) {
        if (*p != L'%') {
            const wchar_t* literal = p;
            while (*p && *p != L'%')
                ++p;
            out.append(literal, static_cast<std::size_t>(p - literal));
            continue;
        }
        ++p;
        if (*p == L'%') {
            out.push_back(L'%');
            ++p;
            continue;
        }
        std::wstring spec = L"%";
        while (*p && std::wcschr(L"-+ #0'", *p))
            spec.push_back(*p++);
        if (*p == L'*') {
            // A negative width is the '-' flag and its size, as written.
            spec += std::to_wstring(va_arg(args, int));
            ++p;
        } else {
            while (*p >= L'0' && *p <= L'9')
                spec.push_back(*p++);
        }
        if (*p == L'.') {
            ++p;
            if (*p == L'*') {
                // A negative precision counts as none.
                const int precision = va_arg(args, int);
                if (precision >= 0)
                    spec += L"." + std::to_wstring(precision);
                ++p;
            } else {
                spec.push_back(L'.');
                while (*p >= L'0' && *p <= L'9')
                    spec.push_back(*p++);
            }
        }
        // The length: "hh", "h", "l", "ll", "L", "j", "z" or "t".
        int longs = 0;
        wchar_t length = 0;
        while (*p == L'h' || *p == L'l' || *p == L'L' || *p == L'j' || *p == L'z' || *p == L't') {
            if (*p == L'l')
                ++longs;
            else
                length = *p;
            spec.push_back(*p++);
        }
        const wchar_t conversion = *p;
        if (conversion == 0)
            return Formatted::Unknown;
        spec.push_back(*p++);
        bool ok = true;
        switch (conversion) {
        case L'd':
        case L'i':
            if (length == L'j')
                ok = appendNumber(out, scratch, spec, va_arg(args, std::intmax_t));
            else if (length == L'z' || length == L't')
                ok = appendNumber(out, scratch, spec, va_arg(args, std::ptrdiff_t));
            else if (longs >= 2)
                ok = appendNumber(out, scratch, spec, va_arg(args, long long));
            else if (longs == 1)
                ok = appendNumber(out, scratch, spec, va_arg(args, long));
            else
                ok = appendNumber(out, scratch, spec, va_arg(args, int));
            break;
        case L'o':
        case L'u':
        case L'x':
        case L'X':
            if (length == L'j')
                ok = appendNumber(out, scratch, spec, va_arg(args, std::uintmax_t));
            else if (length == L'z' || length == L't')
                ok = appendNumber(out, scratch, spec, va_arg(args, std::size_t));
            else if (longs >= 2)
                ok = appendNumber(out, scratch, spec, va_arg(args, unsigned long long));
            else if (longs == 1)
                ok = appendNumber(out, scratch, spec, va_arg(args, unsigned long));
            else
                ok = appendNumber(out, scratch, spec, va_arg(args, unsigned int));
            break;
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            if (length == L'L')
                ok = appendNumber(out, scratch, spec, va_arg(args, long double));
            else
                ok = appendNumber(out, scratch, spec, va_arg(args, double));
            break;
        case L'c':
            if (longs > 0)
                ok = appendConversion(out, scratch, spec, static_cast<std::wint_t>(va_arg(args, WideCharArgument)),
                                      true);
            else
                ok = appendConversion(out, scratch, spec, va_arg(args, int), true);
            break;
        case L's':
            if (longs > 0) {
                const wchar_t* text = va_arg(args, const wchar_t*);
                // The usual "%ls" needs no library call.
                if (text && spec.size() == 3)
                    appendEscaped(out, text, std::wcslen(text));
                else
                    ok = appendConversion(out, scratch, spec, text, true);
            } else {
                ok = appendConversion(out, scratch, spec, va_arg(args, const char*), true);
            }
            break;
        case L'p':
            ok = appendConversion(out, scratch, spec, va_arg(args, void*), false);
            break;
        default:
            // "%n", argument positions and the like: none of the library's messages has them.
            return Formatted::Unknown;
        }
        if (!ok)
            return Formatted::EncodingError;
    }
    return Formatted::Done;
}

} // namespace LogFormat
} // namespace Utils
} // namespace Lum
