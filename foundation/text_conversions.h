#pragma once

#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace Lum {
namespace Utils {
namespace String {

// A byte string is narrow text whose characters are the bytes, wide text whose characters hold byte values
// (only their low 8 bits count), or a vector of bytes.

// Two upper-case hex digits per byte, the separator between bytes; returns the length of out.
template <typename CharT>
int buffToHexStringT(const std::basic_string<CharT>& bytes, std::basic_string<CharT>& out,
                     const std::basic_string<CharT>& separator);
int buffToHexString(const std::string& bytes, std::string& out, const std::string& separator);
int buffToHexString(const std::wstring& bytes, std::wstring& out, const std::wstring& separator);
int buffToHexString(const std::vector<unsigned char>& bytes, std::wstring& out, const std::wstring& separator);

// Any character of separators parts two bytes (empty parts are dropped); without separators the text is read
// in pairs. Each part must be exactly two hex digits. Returns the byte count, or -1 at the first bad part with
// the bytes before it left in out.
template <typename CharT>
int hexStringToBuffT(const std::basic_string<CharT>& text, std::basic_string<CharT>& out,
                     const std::basic_string<CharT>& separators);
int hexStringToBuff(const std::string& text, std::string& out, const std::string& separators);
int hexStringToBuff(const std::wstring& text, std::wstring& out, const std::wstring& separators);
// Appends to bytes and returns its new size; on -1 bytes is left as it was.
int hexStringToBuff(const std::wstring& text, std::vector<unsigned char>& bytes, const std::wstring& separators);

// Each byte as "%02X" (a packed-BCD byte shows its two digits), the separator between bytes.
template <typename CharT>
std::basic_string<CharT> bcdT(const unsigned char* data, int count, const std::basic_string<CharT>& separator);
std::string bcd(const unsigned char* data, int count, const std::string& separator);
std::wstring bcd(const unsigned char* data, int count, const std::wstring& separator);

namespace Detail {

template <typename CharT, typename T> std::basic_string<CharT> integerToText(T value)
{
    std::basic_ostringstream<CharT> os;
    // 8-bit types are numbers here, not characters.
    if constexpr (sizeof(T) == 1)
        os << static_cast<int>(value);
    else
        os << value;
    return os.str();
}

template <typename T, typename CharT> T textToInteger(const std::basic_string<CharT>& text, bool* ok)
{
    std::basic_istringstream<CharT> is(text);
    T value = T(0);
    bool good = false;
    if constexpr (sizeof(T) == 1) {
        long long wide = 0;
        is >> wide;
        good = !is.fail() && wide >= static_cast<long long>(std::numeric_limits<T>::min()) &&
               wide <= static_cast<long long>(std::numeric_limits<T>::max());
        if (good)
            value = static_cast<T>(wide);
    } else {
        is >> value;
        good = !is.fail();
    }
    if (ok != nullptr)
        *ok = good;
    return good ? value : T(0);
}

} // namespace Detail

// Decimal text: a leading "-" for negative values, no sign, grouping or fill otherwise.
template <typename T> std::string toString(T value)
{
    return Detail::integerToText<char>(value);
}

template <typename T> std::wstring toWString(T value)
{
    return Detail::integerToText<wchar_t>(value);
}

// Leading white space skipped, an optional sign, the digits up to the first other character. No digits, or a
// value outside T, give 0 with *ok false; ok may be null.
template <typename T> T fromString(const std::string& text, bool* ok = nullptr)
{
    return Detail::textToInteger<T>(text, ok);
}

template <typename T> T fromWString(const std::wstring& text, bool* ok = nullptr)
{
    return Detail::textToInteger<T>(text, ok);
}

} // namespace String
} // namespace Utils
} // namespace Lum
