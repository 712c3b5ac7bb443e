/*
 * Converts bytes to upper-case hexadecimal text and back, for narrow text, wide text and byte
 * vectors. Overloads forward to one template per direction. Encoding masks each character to its
 * low 8 bits; decoding first cuts the text into parts and then demands two digits of each. The
 * vector overloads pass through a wide string that holds one byte per character, while bcd reads
 * raw memory and prints it through format.
 */
#include "foundation/text_conversions.h"

#include "foundation/byte_codecs.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Utils {
namespace String {

namespace {

// Specialized per character type, because the format literal must have the same type as the text
// being built.
template <typename CharT> const CharT* bcdByteFormat();
template <> const char* bcdByteFormat<char>()
{
    return "%02X";
}
template <> const wchar_t* bcdByteFormat<wchar_t>()
{
    return L"%02X";
}

// Empty parts are dropped with separators; without them the text goes in pairs and an odd tail stays single.
template <typename CharT>
std::vector<std::basic_string<CharT>> hexParts(const std::basic_string<CharT>& text,
                                               const std::basic_string<CharT>& separators)
{
    std::vector<std::basic_string<CharT>> parts;
    if (!separators.empty()) {
        split(text, parts, separators, false);
        return parts;
    }
    // "0A0B1" yields "0A", "0B" and "1"; hexStringToBuffT then rejects the single tail.
    for (std::size_t pos = 0; pos < text.size(); pos += 2)
        parts.push_back(text.substr(pos, 2));
    return parts;
}

} // namespace

template <typename CharT>
int buffToHexStringT(const std::basic_string<CharT>& bytes, std::basic_string<CharT>& out,
                     const std::basic_string<CharT>& separator)
{
    std::basic_string<CharT> text;
    text.reserve(bytes.size() * (2 + separator.size()));
    for (CharT c : bytes) {
        // Masking undoes the sign of a narrow character: 0xFF held as -1 becomes 255 again and
        // gives the indexes 15 and 15.
        const int byte = static_cast<int>(static_cast<unsigned long>(c) & 0xFF);
        text += static_cast<CharT>(hex_symbols[byte >> 4]);
        text += static_cast<CharT>(hex_symbols[byte & 0xF]);
        text += separator;
    }
    // Drops the separator after the last byte.
    if (separator.size() < text.size())
        text.erase(text.size() - separator.size());
    // Assigned last, so out may be the same object as bytes.
    out = text;
    return static_cast<int>(out.size());
}

int buffToHexString(const std::string& bytes, std::string& out, const std::string& separator)
{
    return buffToHexStringT(bytes, out, separator);
}

int buffToHexString(const std::wstring& bytes, std::wstring& out, const std::wstring& separator)
{
    return buffToHexStringT(bytes, out, separator);
}

int buffToHexString(const std::vector<unsigned char>& bytes, std::wstring& out, const std::wstring& separator)
{
    return buffToHexStringT(std::wstring(bytes.begin(), bytes.end()), out, separator);
}

template <typename CharT>
int hexStringToBuffT(const std::basic_string<CharT>& text, std::basic_string<CharT>& out,
                     const std::basic_string<CharT>& separators)
{
    // The parts are copies, so text may be the same object as out, which is cleared next.
    const std::vector<std::basic_string<CharT>> parts = hexParts(text, separators);
    out.clear();
    for (const std::basic_string<CharT>& part : parts) {
        // Stays 0 for a part that is not two characters long, so the check below rejects it
        // without hex_as_int being called.
        int used = 0;
        const int byte = part.size() == 2 ? hex_as_int(part.c_str(), &used, 2) : 0;
        if (used != 2)
            return -1;
        out += static_cast<CharT>(byte);
    }
    return static_cast<int>(out.size());
}

int hexStringToBuff(const std::string& text, std::string& out, const std::string& separators)
{
    return hexStringToBuffT(text, out, separators);
}

int hexStringToBuff(const std::wstring& text, std::wstring& out, const std::wstring& separators)
{
    return hexStringToBuffT(text, out, separators);
}

int hexStringToBuff(const std::wstring& text, std::vector<unsigned char>& bytes, const std::wstring& separators)
{
    // Decoding goes into a temporary first, so a bad part cannot leave some of the bytes appended.
    std::wstring converted;
    if (hexStringToBuffT(text, converted, separators) < 0)
        return -1;
    for (wchar_t c : converted)
        bytes.push_back(static_cast<unsigned char>(c));
    return static_cast<int>(bytes.size());
}

// Null data, or a count of zero or less, gives empty text. The bytes 0x12 and 0x05 with "-" give
// "12-05".
template <typename CharT>
std::basic_string<CharT> bcdT(const unsigned char* data, int count, const std::basic_string<CharT>& separator)
{
    std::basic_string<CharT> text;
    if (data == nullptr)
        return text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += separator;
        text += format<CharT>(bcdByteFormat<CharT>(), static_cast<unsigned int>(data[i]));
    }
    return text;
}

std::string bcd(const unsigned char* data, int count, const std::string& separator)
{
    return bcdT(data, count, separator);
}

std::wstring bcd(const unsigned char* data, int count, const std::wstring& separator)
{
    return bcdT(data, count, separator);
}

// The template bodies are not in the header, so other sources link to these instances for the two
// character types.
template int buffToHexStringT<char>(const std::string&, std::string&, const std::string&);
template int buffToHexStringT<wchar_t>(const std::wstring&, std::wstring&, const std::wstring&);
template int hexStringToBuffT<char>(const std::string&, std::string&, const std::string&);
template int hexStringToBuffT<wchar_t>(const std::wstring&, std::wstring&, const std::wstring&);
template std::string bcdT<char>(const unsigned char*, int, const std::string&);
template std::wstring bcdT<wchar_t>(const unsigned char*, int, const std::wstring&);

} // namespace String
} // namespace Utils
} // namespace Lum
