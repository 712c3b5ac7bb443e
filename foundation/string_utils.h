#pragma once

#include <cstdarg>
#include <cstddef>
#include <locale>
#include <set>
#include <string>
#include <vector>

namespace Lum {
namespace Utils {
namespace String {

// Plain enum: any other value arriving as an int places the text as left does.
enum StringTextAlign { AlignLeft = 0, AlignCenter = 1, AlignRight = 2 };

template <typename CharT> class SymbolSet {
public:
    explicit SymbolSet(const std::basic_string<CharT>& symbols) : m_symbols(symbols.begin(), symbols.end()) {}
    virtual ~SymbolSet() {}

    bool contains(CharT c) const { return m_symbols.count(c) != 0; }

private:
    std::set<CharT> m_symbols;
};

// Decimal point chosen per call of doubleToStr; grouping stays that of the base facet (none).
template <typename CharT> class custom_numpunct : public std::numpunct<CharT> {
public:
    static CharT m_dec_pt;

protected:
    CharT do_decimal_point() const override { return m_dec_pt; }
};

template <typename CharT> CharT custom_numpunct<CharT>::m_dec_pt = CharT('.');

std::string stretch(const std::string& left, const std::string& right, int width, char fill);
std::wstring stretch(const std::wstring& left, const std::wstring& right, int width, wchar_t fill);

std::string cut(const std::string& text, int width);
std::wstring cut(const std::wstring& text, int width);

template <typename CharT>
std::basic_string<CharT> alignT(std::basic_string<CharT> text, int width, StringTextAlign align, CharT fill);
std::string align(std::string text, int width, StringTextAlign align, char fill);
std::wstring align(std::wstring text, int width, StringTextAlign align, wchar_t fill);

template <typename CharT>
std::basic_string<CharT> fitT(const std::basic_string<CharT>& text, int width, CharT fill, StringTextAlign align);
std::string fit(const std::string& text, int width, char fill, StringTextAlign align);
std::wstring fit(const std::wstring& text, int width, wchar_t fill, StringTextAlign align);

template <typename CharT>
std::basic_string<CharT> trimT(const std::basic_string<CharT>& text, bool left, bool right,
                               const std::basic_string<CharT>& symbols);
std::string trim(const std::string& text, bool left, bool right, const std::string& symbols);
std::wstring trim(const std::wstring& text, bool left, bool right, const std::wstring& symbols);

std::string filter(const std::string& text, const std::string& symbols);
std::wstring filter(const std::wstring& text, const std::wstring& symbols);

bool isOnlySetSymbols(const std::string& text, const std::string& symbols);
bool isOnlySetSymbols(const std::wstring& text, const std::wstring& symbols);

template <typename CharT>
void splitT(const std::basic_string<CharT>& text, std::vector<std::basic_string<CharT>>& parts,
            const std::basic_string<CharT>& delimiters, bool keepEmpty);
void split(const std::string& text, std::vector<std::string>& parts, const std::string& delimiters, bool keepEmpty);
void split(const std::wstring& text, std::vector<std::wstring>& parts, const std::wstring& delimiters, bool keepEmpty);

template <typename T> struct NonDeduced {
    using type = T;
};

// Only the wide instance exists. An empty text to find leaves the text unchanged.
template <typename CharT>
void replace(std::basic_string<CharT>& text, const typename NonDeduced<std::basic_string<CharT>>::type& what,
             const typename NonDeduced<std::basic_string<CharT>>::type& by);

// printf-style; a failure no buffer size can cure (an encoding error) gives the empty text.
template <typename CharT> std::basic_string<CharT> format(const CharT* formatText, ...);
std::wstring _format(const wchar_t* formatText, va_list args);

// Copies at most size - 1 characters and a terminator; a null buffer, or a size below 1, only measures.
// Returns the text's length plus one.
int wstringToBuff(const std::wstring& text, wchar_t* buffer, int size);
// UTF-8 into at most size - 1 bytes and a terminator; a size below 1 writes nothing.
void wstringToChar(char* buffer, const std::wstring& text, int size);

// What printf writes with "%.<precision>f" (fixed) or "%.<precision>g" in the "C" locale; the process's locale is
// neither read nor set, so threads and hosts that change it do not matter. A negative precision counts as 6.
std::string doubleText(double value, int precision, bool fixed);
// What the "C" locale's scanf "%lf" reads at the start of text (white space, a sign, decimal or "0x" digits, an
// exponent, "inf", "nan"), without the process's locale. False, value untouched, when it reads no number; used gets the
// characters read. A value beyond a double's range reads as an infinity, one below as zero, each with its sign.
bool readDouble(const std::string& text, double& value, std::size_t* used = nullptr);

template <typename CharT>
std::basic_string<CharT> doubleToStrT(double value, int precision, CharT decimalPoint, bool fixed);
std::string doubleToStr(double value, int precision, char decimalPoint, bool fixed);
std::wstring doubleToStr(double value, int precision, wchar_t decimalPoint, bool fixed);

extern template void replace<wchar_t>(std::wstring&, const std::wstring&, const std::wstring&);
extern template std::string format<char>(const char*, ...);
extern template std::wstring format<wchar_t>(const wchar_t*, ...);

} // namespace String
} // namespace Utils
} // namespace Lum
