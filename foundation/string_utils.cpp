/*
 * Pads, cuts, cleans, splits and formats text, and converts doubles to text and back without
 * consulting the locale. Operations offered for both narrow and wide text share one template, to
 * which thin overloads forward. Fitting builds on the others: it filters out carriage returns,
 * splits into lines and aligns each one. Numbers are handled as narrow text and widened at the
 * end. Cutting, aligning and fitting throw on a negative width, while stretching just adds no
 * fill.
 */
#include "foundation/string_utils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <stdexcept>

#include "foundation/encodings.h"

namespace Lum {
namespace Utils {
namespace String {

namespace {

// Stops a negative width before it is cast to std::size_t, where it would become a huge number and
// pass for a very wide field.
void checkWidth(int width)
{
    if (width < 0)
        throw std::length_error("negative text width");
}

template <typename CharT>
std::basic_string<CharT> stretchImpl(const std::basic_string<CharT>& left, const std::basic_string<CharT>& right,
                                     int width, CharT fill)
{
    // Room left between the two texts: width 10 with "ab" and "cde" gives 5 fill characters. At
    // zero or below nothing is inserted or cut, so the result can be longer than width.
    const int n = width - static_cast<int>(left.size()) - static_cast<int>(right.size());
    std::basic_string<CharT> result = left;
    if (n >= 1)
        result.append(static_cast<std::size_t>(n), fill);
    return result + right;
}

template <typename CharT> std::basic_string<CharT> cutImpl(const std::basic_string<CharT>& text, int width)
{
    checkWidth(width);
    if (static_cast<std::size_t>(width) >= text.size())
        return text;
    // The three dots count towards width, so "abcdefgh" at width 6 becomes "abc...". Below 4 they
    // would leave no room for the text itself, and it is cut plainly: width 3 gives "abc".
    if (width < 4)
        return text.substr(0, static_cast<std::size_t>(width));
    return text.substr(0, static_cast<std::size_t>(width - 3)) + std::basic_string<CharT>(3, CharT('.'));
}

template <typename CharT>
std::basic_string<CharT> filterImpl(const std::basic_string<CharT>& text, const std::basic_string<CharT>& symbols)
{
    const SymbolSet<CharT> set(symbols);
    std::basic_string<CharT> result;
    result.reserve(text.size());
    for (CharT c : text) {
        if (!set.contains(c))
            result.push_back(c);
    }
    return result;
}

template <typename CharT>
bool isOnlySetSymbolsImpl(const std::basic_string<CharT>& text, const std::basic_string<CharT>& symbols)
{
    const SymbolSet<CharT> set(symbols);
    // Empty text passes, since all_of over no characters is true.
    return std::all_of(text.begin(), text.end(), [&set](CharT c) { return set.contains(c); });
}

// The overloads let vformat pick the formatter by buffer type. When the text does not fit,
// vsnprintf returns the length it needs and vswprintf a negative number.
int printInto(char* buffer, std::size_t size, const char* formatText, va_list args)
{
    return std::vsnprintf(buffer, size, formatText, args);
}

int printInto(wchar_t* buffer, std::size_t size, const wchar_t* formatText, va_list args)
{
    return std::vswprintf(buffer, size, formatText, args);
}

// Formats into a buffer that grows until the text fits. A narrow text of 300 characters fails in
// the first 256, reports 300 and succeeds in 301; a wide one reports no length, so its buffer
// doubles to 512. Each attempt uses up its own copy of args.
template <typename CharT> std::basic_string<CharT> vformat(const CharT* formatText, va_list args)
{
    std::vector<CharT> buffer(256, CharT(0));
    for (;;) {
        va_list attempt;
        va_copy(attempt, args);
        // Cleared so that an EILSEQ seen below comes from this attempt and not from an earlier
        // call.
        errno = 0;
        const int written = printInto(buffer.data(), buffer.size(), formatText, attempt);
        va_end(attempt);
        if (written < 0) {
            // The narrow formatter reports the length of a text that does not fit, so its failures are never
            // cured by a bigger buffer; the wide one fails on both, and only an encoding error tells them apart.
            if (sizeof(CharT) == 1 || errno == EILSEQ || buffer.size() > static_cast<std::size_t>(INT_MAX) / 2)
                return std::basic_string<CharT>();
            buffer.resize(buffer.size() * 2, CharT(0));
        } else if (static_cast<std::size_t>(written) >= buffer.size()) {
            buffer.resize(static_cast<std::size_t>(written) + 1, CharT(0));
        } else {
            // Reads up to the first null character, so a null written by %c ends the result there.
            return std::basic_string<CharT>(buffer.data());
        }
    }
}

} // namespace

std::string stretch(const std::string& left, const std::string& right, int width, char fill)
{
    return stretchImpl(left, right, width, fill);
}

std::wstring stretch(const std::wstring& left, const std::wstring& right, int width, wchar_t fill)
{
    return stretchImpl(left, right, width, fill);
}

std::string cut(const std::string& text, int width)
{
    return cutImpl(text, width);
}

std::wstring cut(const std::wstring& text, int width)
{
    return cutImpl(text, width);
}

// Brings text to exactly width characters. Text that is too long loses its end under every
// alignment, right alignment included.
template <typename CharT>
std::basic_string<CharT> alignT(std::basic_string<CharT> text, int width, StringTextAlign align, CharT fill)
{
    checkWidth(width);
    const int length = static_cast<int>(text.size());
    if (align == AlignCenter) {
        // The division rounds down, so an odd spare character goes to the right: width 8 and
        // length 3 give (8 + 3) / 2 - 3 = 2 on the left and 3 on the right. For a longer text this
        // is negative and adds nothing.
        const int left = (width + length) / 2 - length;
        if (left > 0)
            text.insert(0, static_cast<std::size_t>(left), fill);
        const int right = width - static_cast<int>(text.size());
        if (right > 0)
            text.append(static_cast<std::size_t>(right), fill);
    } else if (align == AlignRight) {
        if (width > length)
            text.insert(0, static_cast<std::size_t>(width - length), fill);
    } else if (width > length) {
        text.append(static_cast<std::size_t>(width - length), fill);
    }
    if (text.size() > static_cast<std::size_t>(width))
        text.resize(static_cast<std::size_t>(width));
    return text;
}

std::string align(std::string text, int width, StringTextAlign align, char fill)
{
    return alignT(std::move(text), width, align, fill);
}

std::wstring align(std::wstring text, int width, StringTextAlign align, wchar_t fill)
{
    return alignT(std::move(text), width, align, fill);
}

// Makes each line exactly width characters. Long lines are cut, not wrapped, and empty lines
// become lines of fill, so with a positive width empty text gives one such line.
template <typename CharT>
std::basic_string<CharT> fitT(const std::basic_string<CharT>& text, int width, CharT fill, StringTextAlign align)
{
    checkWidth(width);
    std::vector<std::basic_string<CharT>> lines;
    // Carriage returns go first; otherwise one left at a line's end would count towards the width.
    splitT(filterImpl(text, std::basic_string<CharT>(1, CharT('\r'))), lines, std::basic_string<CharT>(1, CharT('\n')),
           true);
    std::basic_string<CharT> result;
    for (const auto& line : lines) {
        if (!result.empty())
            result.push_back(CharT('\n'));
        result += line.size() != static_cast<std::size_t>(width) ? alignT(line, width, align, fill) : line;
    }
    return result;
}

std::string fit(const std::string& text, int width, char fill, StringTextAlign align)
{
    return fitT(text, width, fill, align);
}

std::wstring fit(const std::wstring& text, int width, wchar_t fill, StringTextAlign align)
{
    return fitT(text, width, fill, align);
}

template <typename CharT>
std::basic_string<CharT> trimT(const std::basic_string<CharT>& text, bool left, bool right,
                               const std::basic_string<CharT>& symbols)
{
    const SymbolSet<CharT> set(symbols);
    std::size_t pos = 0;
    std::size_t end = text.size(); // one past the last kept character
    if (left) {
        while (pos < end && set.contains(text[pos]))
            ++pos;
    }
    if (right) {
        // The bound at pos keeps a text made up of symbols alone from running below its start; the
        // result is then empty.
        while (end > pos && set.contains(text[end - 1]))
            --end;
    }
    return text.substr(pos, end - pos);
}

std::string trim(const std::string& text, bool left, bool right, const std::string& symbols)
{
    return trimT(text, left, right, symbols);
}

std::wstring trim(const std::wstring& text, bool left, bool right, const std::wstring& symbols)
{
    return trimT(text, left, right, symbols);
}

std::string filter(const std::string& text, const std::string& symbols)
{
    return filterImpl(text, symbols);
}

std::wstring filter(const std::wstring& text, const std::wstring& symbols)
{
    return filterImpl(text, symbols);
}

bool isOnlySetSymbols(const std::string& text, const std::string& symbols)
{
    return isOnlySetSymbolsImpl(text, symbols);
}

bool isOnlySetSymbols(const std::wstring& text, const std::wstring& symbols)
{
    return isOnlySetSymbolsImpl(text, symbols);
}

// Splits at every character found in delimiters, not at delimiters as a whole. "a,,b" at "," gives
// "a", "", "b" with keepEmpty and "a", "b" without it.
template <typename CharT>
void splitT(const std::basic_string<CharT>& text, std::vector<std::basic_string<CharT>>& parts,
            const std::basic_string<CharT>& delimiters, bool keepEmpty)
{
    // Earlier contents are dropped before text is read, so text must not be an element of parts.
    parts.clear();
    const SymbolSet<CharT> set(delimiters);
    std::basic_string<CharT> current;
    for (CharT c : text) {
        if (set.contains(c)) {
            if (keepEmpty || !current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last part has no delimiter after it. With keepEmpty, a trailing delimiter and an empty
    // text each yield an empty part here.
    if (keepEmpty || !current.empty())
        parts.push_back(current);
}

void split(const std::string& text, std::vector<std::string>& parts, const std::string& delimiters, bool keepEmpty)
{
    splitT(text, parts, delimiters, keepEmpty);
}

void split(const std::wstring& text, std::vector<std::wstring>& parts, const std::wstring& delimiters, bool keepEmpty)
{
    splitT(text, parts, delimiters, keepEmpty);
}

template <typename CharT>
void replace(std::basic_string<CharT>& text, const typename NonDeduced<std::basic_string<CharT>>::type& what,
             const typename NonDeduced<std::basic_string<CharT>>::type& by)
{
    // An empty needle matches everywhere, including inside what was just inserted.
    if (what.empty())
        return;
    std::size_t pos = text.find(what);
    while (pos != std::basic_string<CharT>::npos) {
        text.replace(pos, what.size(), by);
        // Resumes behind the inserted text, so replacing "a" by "aa" ends instead of matching its
        // own output.
        pos = text.find(what, pos + by.size());
    }
}

template <typename CharT> std::basic_string<CharT> format(const CharT* formatText, ...)
{
    va_list args;
    va_start(args, formatText);
    std::basic_string<CharT> result = vformat(formatText, args);
    va_end(args);
    return result;
}

// For callers that already hold a va_list. vformat reads copies of it, so the matching va_end
// stays with the caller.
std::wstring _format(const wchar_t* formatText, va_list args)
{
    return vformat(formatText, args);
}

// A result above size tells the caller that the text was cut: "abcdef" into size 5 stores "abcd"
// and returns 7.
int wstringToBuff(const std::wstring& text, wchar_t* buffer, int size)
{
    const int length = static_cast<int>(text.size());
    if (buffer != nullptr && size >= 1) {
        const int copied = std::min(size - 1, length);
        std::copy_n(text.begin(), copied, buffer);
        buffer[copied] = L'\0';
    }
    return length + 1;
}

// Writes all size bytes, with zeros after the text, so buffer must really be that long. The limit
// counts UTF-8 bytes, not characters.
void wstringToChar(char* buffer, const std::wstring& text, int size)
{
    if (buffer == nullptr || size < 1)
        return;
    const std::string utf8 = text.empty() ? std::string() : Encodings::to_char(text, Encodings::ENC_UTF8);
    const std::size_t capacity = static_cast<std::size_t>(size);
    const std::size_t copied = std::min(capacity, utf8.size());
    std::copy_n(utf8.begin(), copied, buffer);
    std::fill(buffer + copied, buffer + capacity, '\0');
    // When the text fills the buffer, the last byte copied gives way to the terminator: "abcdef"
    // into size 4 ends as "abc".
    buffer[std::min(capacity - 1, utf8.size())] = '\0';
}

// Fills a buffer sized for the worst case and shrinks it to what to_chars wrote; a failed
// conversion gives empty text. 2.5 at precision 2 gives "2.50" when fixed and "2.5" otherwise.
std::string doubleText(double value, int precision, bool fixed)
{
    if (precision < 0)
        precision = 6;
    // The widest text, a fixed one of the largest double, has 309 digits before the point.
    std::string text(static_cast<std::size_t>(precision) + 330, '\0');
    const std::chars_format format = fixed ? std::chars_format::fixed : std::chars_format::general;
    const std::to_chars_result end = std::to_chars(&text[0], &text[0] + text.size(), value, format, precision);
    text.resize(end.ec == std::errc() ? static_cast<std::size_t>(end.ptr - text.data()) : 0);
    return text;
}

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Which side of a double's range a number too far out lies on: its digits before the point (or the zeros after it)
// and its exponent, counted in powers of the base that the exponent is in.
bool beyondLargest(const char* first, const char* last, bool hex)
{
    // A "p" exponent counts powers of two, and one hexadecimal digit spans four of them.
    const int digitWeight = hex ? 4 : 1;
    // "1e400" counts 1 + 400 and is too large; "0.001e-400" counts -2 - 400 and is too small.
    // readDouble asks only about numbers already found out of range, so the sign of this rough sum
    // decides.
    long long magnitude = 0;
    bool seenDigit = false;
    bool afterPoint = false;
    const char* at = first;
    for (; at != last; ++at) {
        const char c = *at;
        if (c == '.') {
            afterPoint = true;
        } else if (hex ? isHexDigit(c) : (c >= '0' && c <= '9')) {
            // Leading zeros add no size, but zeros after the first other digit do: "00100" counts
            // 3.
            if (c != '0')
                seenDigit = true;
            if (!afterPoint && seenDigit)
                magnitude += digitWeight;
            else if (afterPoint && !seenDigit)
                magnitude -= digitWeight;
            if (seenDigit && afterPoint)
                break;
        } else {
            break;
        }
    }
    const char mark = hex ? 'p' : 'e';
    while (at != last && *at != mark && *at != mark - ('a' - 'A'))
        ++at;
    long long exponent = 0;
    if (at != last) {
        ++at;
        const bool negative = at != last && *at == '-';
        if (at != last && (*at == '-' || *at == '+'))
            ++at;
        // The cap keeps a very long exponent from overflowing; what it stops at is already far
        // beyond a double's exponents.
        for (; at != last && *at >= '0' && *at <= '9' && exponent < 1000000; ++at)
            exponent = exponent * 10 + (*at - '0');
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

} // namespace

// Takes white space, sign and "0x" by hand and leaves the digits to from_chars. at moves on while
// begin stays, so used includes the skipped characters: " -2.5kg" gives -2.5 with used 5.
bool readDouble(const std::string& text, double& value, std::size_t* used)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    while (at != end && (*at == ' ' || (*at >= '\t' && *at <= '\r')))
        ++at;
    const bool negative = at != end && *at == '-';
    if (at != end && (*at == '-' || *at == '+'))
        ++at;
    // One sign only: from_chars would take a "-" of its own.
    if (at != end && (*at == '-' || *at == '+'))
        return false;
    // from_chars takes neither a sign nor the "0x" of a hexadecimal number.
    const bool hex = end - at > 2 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X') &&
                     (isHexDigit(at[2]) || (at[2] == '.' && end - at > 3 && isHexDigit(at[3])));
    if (hex)
        at += 2;
    double read = 0.0;
    const std::from_chars_result result =
        std::from_chars(at, end, read, hex ? std::chars_format::hex : std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return false;
    // The scan takes the "x" after a 0 before it sees that no hexadecimal digit follows, and then fails.
    if (!hex && result.ptr - at == 1 && *at == '0' && result.ptr != end && (*result.ptr == 'x' || *result.ptr == 'X'))
        return false;
    // from_chars leaves read unchanged here but still sets ptr past the whole number, so its text
    // can be judged for size.
    if (result.ec == std::errc::result_out_of_range)
        read = beyondLargest(at, result.ptr, hex) ? HUGE_VAL : 0.0;
    // The sign is applied last, so "-0" gives -0.0 and a huge negative number gives negative
    // infinity.
    value = negative ? -read : read;
    if (used)
        *used = static_cast<std::size_t>(result.ptr - begin);
    return true;
}

// Swaps the point after formatting, so the digits come from doubleText alone: 1.5 at precision 2,
// fixed, with ',' gives "1,50".
template <typename CharT>
std::basic_string<CharT> doubleToStrT(double value, int precision, CharT decimalPoint, bool fixed)
{
    const std::string text = doubleText(value, precision, fixed);
    std::basic_string<CharT> converted(text.begin(), text.end());
    std::replace(converted.begin(), converted.end(), CharT('.'), decimalPoint);
    return converted;
}

std::string doubleToStr(double value, int precision, char decimalPoint, bool fixed)
{
    return doubleToStrT(value, precision, decimalPoint, fixed);
}

std::wstring doubleToStr(double value, int precision, wchar_t decimalPoint, bool fixed)
{
    return doubleToStrT(value, precision, decimalPoint, fixed);
}

// The header only declares these templates, so other sources link to the instances created here; a
// further character type needs its own line.
template std::string alignT<char>(std::string, int, StringTextAlign, char);
template std::wstring alignT<wchar_t>(std::wstring, int, StringTextAlign, wchar_t);
template std::string fitT<char>(const std::string&, int, char, StringTextAlign);
template std::wstring fitT<wchar_t>(const std::wstring&, int, wchar_t, StringTextAlign);
template std::string trimT<char>(const std::string&, bool, bool, const std::string&);
template std::wstring trimT<wchar_t>(const std::wstring&, bool, bool, const std::wstring&);
template void splitT<char>(const std::string&, std::vector<std::string>&, const std::string&, bool);
template void splitT<wchar_t>(const std::wstring&, std::vector<std::wstring>&, const std::wstring&, bool);
template void replace<wchar_t>(std::wstring&, const std::wstring&, const std::wstring&);
template std::string format<char>(const char*, ...);
template std::wstring format<wchar_t>(const wchar_t*, ...);
template std::string doubleToStrT<char>(double, int, char, bool);
template std::wstring doubleToStrT<wchar_t>(double, int, wchar_t, bool);

} // namespace String
} // namespace Utils
} // namespace Lum
