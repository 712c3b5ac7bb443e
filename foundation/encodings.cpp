/*
 * Converts text between wide strings and bytes in a chosen encoding. to_char and to_wchar pick the
 * route by encoding number: a 128-entry table for bytes from 0x80 up, a 256-entry table for all
 * bytes, UTF-8, or the platform's own converter. Decoding indexes the table by the byte, and
 * encoding searches the same table for the character, so one table serves both directions. The
 * UTF-8 string routines check their input before they use the library's unchecked calls, while the
 * one-character helpers leave validation to the caller.
 */
#include "foundation/encodings.h"

#include <clocale>
#include <cstdint>
#include <iterator>

#include <utf8.h>

namespace Lum {
namespace Utils {
namespace Encodings {

namespace {

// The 256-entry tables are indexed by the byte itself, so the order of the rows is the encoding.
const wchar_t kCp437Glyphs[256] = {
#include "foundation/code_pages/cp437_glyphs.def"
};
const wchar_t kKatakana[256] = {
#include "foundation/code_pages/katakana.def"
};
const wchar_t kCp866Swapped[256] = {
#include "foundation/code_pages/cp866_swapped.def"
};

// The 128-entry tables start at byte 0x80: row 0 belongs to 0x80 and row 127 to 0xFF.
const wchar_t kCp858[128] = {
#include "foundation/code_pages/cp858.def"
};
const wchar_t kCp852[128] = {
#include "foundation/code_pages/cp852.def"
};
const wchar_t kCp860[128] = {
#include "foundation/code_pages/cp860.def"
};
const wchar_t kCp863[128] = {
#include "foundation/code_pages/cp863.def"
};
const wchar_t kCp865[128] = {
#include "foundation/code_pages/cp865.def"
};
const wchar_t kCp866[128] = {
#include "foundation/code_pages/cp866.def"
};
const wchar_t kCp1252[128] = {
#include "foundation/code_pages/cp1252.def"
};
const wchar_t kCp850[128] = {
#include "foundation/code_pages/cp850.def"
};
const wchar_t kCp1251[128] = {
#include "foundation/code_pages/cp1251.def"
};
const wchar_t kKoi8R[128] = {
#include "foundation/code_pages/koi8_r.def"
};
const wchar_t kIso8859_1[128] = {
#include "foundation/code_pages/iso8859_1.def"
};

// Null means that the encoding has no table of this kind, which sends to_char and to_wchar on to
// their next test.
const wchar_t* upperTable(Encoding e)
{
    switch (e) {
    case ENC_CP858:
        return kCp858;
    case ENC_CP852:
        return kCp852;
    case ENC_CP860:
        return kCp860;
    case ENC_CP863:
        return kCp863;
    case ENC_CP865:
        return kCp865;
    case ENC_CP866:
        return kCp866;
    case ENC_CP1252:
        return kCp1252;
    case ENC_CP850:
        return kCp850;
    case ENC_CP1251:
        return kCp1251;
    case ENC_KOI8R:
        return kKoi8R;
    case ENC_ISO8859_1:
        return kIso8859_1;
    default:
        return nullptr;
    }
}

const wchar_t* fullTable(Encoding e)
{
    switch (e) {
    case ENC_CP437_GLYPHS:
        return kCp437Glyphs;
    case ENC_KATAKANA:
        return kKatakana;
    case ENC_CP866_SWAPPED:
        return kCp866Swapped;
    default:
        return nullptr;
    }
}

bool isUtf8(Encoding e)
{
    return e == ENC_UTF8;
}

// Surrogates are excluded because they are halves of a UTF-16 pair and not characters of their
// own.
bool isScalarValue(std::uint32_t cp)
{
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

} // namespace

std::string to_char(const std::wstring& text, Encoding e)
{
    if (text.empty())
        return std::string();
    if (const wchar_t* table = upperTable(e))
        return wstr_to_char_table(text, table);
    // The count of -1 cuts the text at an embedded U+0000, whereas the 128-entry route above
    // converts the whole string.
    if (const wchar_t* table = fullTable(e))
        return wstr_to_char_table_ex(text.c_str(), table, -1);
    if (isUtf8(e))
        return wstr_to_utf8(text);
    if (e == ENC_SYSTEM)
        return system_to_char(text);
    // Numbers outside the enumeration, which the int overloads let through, end here with an empty
    // result and no error.
    return std::string();
}

std::wstring to_wchar(const std::string& bytes, Encoding e)
{
    if (bytes.empty())
        return std::wstring();
    if (const wchar_t* table = upperTable(e))
        return char_table_to_wstr(bytes, table);
    if (const wchar_t* table = fullTable(e))
        return char_table_to_wstr_ex(bytes, table);
    if (isUtf8(e))
        return utf8_to_wstr(bytes);
    if (e == ENC_SYSTEM)
        return system_to_wchar(bytes);
    return std::wstring();
}

char wchar_to_char(wchar_t c, const wchar_t* upperTable)
{
    // The unsigned cast keeps a negative value, possible where wchar_t is signed, from passing as
    // ASCII.
    if (static_cast<std::uint32_t>(c) <= 0x7F)
        return static_cast<char>(c);
    // The lowest matching byte wins if a table holds a character twice.
    for (int i = 0; i < 128; ++i) {
        if (upperTable[i] == c)
            return static_cast<char>(0x80 + i);
    }
    // A character the code page lacks becomes a space, so the output keeps one byte for each wide
    // unit.
    return ' ';
}

std::string wstr_to_char_table(const std::wstring& text, const wchar_t* upperTable)
{
    std::string result;
    result.reserve(text.size());
    for (wchar_t c : text)
        result.push_back(wchar_to_char(c, upperTable));
    return result;
}

std::wstring char_table_to_wstr(const std::string& bytes, const wchar_t* upperTable)
{
    std::wstring result;
    result.reserve(bytes.size());
    for (char ch : bytes) {
        // Where char is signed, bytes from 0x80 up are negative and would index before the table;
        // as unsigned, 0xC0 reads row 64.
        const unsigned char b = static_cast<unsigned char>(ch);
        result.push_back(b < 0x80 ? static_cast<wchar_t>(b) : upperTable[b - 0x80]);
    }
    return result;
}

char wchar_to_char_ex(wchar_t c, const wchar_t* fullTable)
{
    if (fullTable[0] == c)
        return 0;
    // ASCII gets no shortcut here, since a full table may give low bytes other characters.
    for (int i = 1; i < 256; ++i) {
        if (fullTable[i] == c)
            return static_cast<char>(i);
    }
    return ' ';
}

std::string wstr_to_char_table_ex(const wchar_t* text, const wchar_t* fullTable, int count)
{
    std::string result;
    if (text == nullptr)
        return result;
    // With any count but -1, U+0000 is converted like other characters and the caller must supply
    // that many; a count of 0 gives an empty result.
    for (int i = 0; count == -1 ? text[i] != L'\0' : i < count; ++i)
        result.push_back(wchar_to_char_ex(text[i], fullTable));
    return result;
}

std::wstring char_table_to_wstr_ex(const std::string& bytes, const wchar_t* fullTable)
{
    std::wstring result;
    result.reserve(bytes.size());
    for (char ch : bytes)
        result.push_back(fullTable[static_cast<unsigned char>(ch)]);
    return result;
}

std::string wstr_to_utf8(const std::wstring& text)
{
    std::string result;
    auto out = std::back_inserter(result);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = static_cast<std::uint32_t>(text[i]);
        // A 16-bit wide text carries a character above the basic plane as a surrogate pair.
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries 10 bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                // The low half is consumed here; otherwise the next round would meet it alone and
                // end the conversion.
                ++i;
            }
        }
        // The append below does not validate, so an unpaired surrogate must stop the loop first;
        // what was converted before it is returned.
        if (!isScalarValue(cp))
            break;
        out = utf8::unchecked::append(cp, out);
    }
    return result;
}

std::wstring utf8_to_wstr(const std::string& bytes)
{
    auto begin = bytes.begin();
    // A lone BOM is kept as U+FEFF: it may be the whole text.
    if (bytes.size() >= 4 && utf8::starts_with_bom(begin, bytes.end()))
        begin += 3;
    // Decoding stops at the first invalid sequence, which is what lets the loop use the unchecked
    // next().
    const auto end = utf8::find_invalid(begin, bytes.end());
    std::wstring result;
    // The byte count is an upper bound: even a 4-byte sequence yields at most two wide units.
    result.reserve(static_cast<std::size_t>(end - begin));
    while (begin != end) {
        const std::uint32_t cp = utf8::unchecked::next(begin);
        if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
            // The reverse of the pairing in wstr_to_utf8: 0x1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give 0xD83D and lower bits 0x200 give 0xDE00.
            result.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
            result.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            result.push_back(static_cast<wchar_t>(cp));
        }
    }
    return result;
}

// Returns the number of bytes written and adds no terminator. U+20AC, for example, takes the
// three-byte branch and becomes E2 82 AC.
int wchar_to_utf8(char* out, wchar_t c)
{
    const std::uint32_t cp = static_cast<std::uint32_t>(c);
    if (cp <= 0x7F) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp <= 0x7FF) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp <= 0xFFFF) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

int utf8_size(char lead)
{
    const unsigned char b = static_cast<unsigned char>(lead);
    if (b <= 0x7F)
        return 1;
    // 0x80 to 0xBF are continuation bytes: 0 tells a scanner that it stands inside a character,
    // while -1 below marks a byte that starts no sequence.
    if (b <= 0xBF)
        return 0;
    if (b <= 0xDF)
        return 2;
    if (b <= 0xEF)
        return 3;
    if (b <= 0xF7)
        return 4;
    return -1;
}

wchar_t utf8_to_wchar(const char* p, int size)
{
    // Takes in the 0 and -1 of utf8_size, so its result can be passed on unchecked.
    if (size <= 0)
        return 0;
    const auto byte = [p](int i) { return static_cast<unsigned int>(static_cast<unsigned char>(p[i])); };
    // The masks strip the length and continuation marks: D0 96 gives (0x10 << 6) | 0x16 = 0x416.
    // The caller must make sure that size bytes are readable.
    if (size == 2)
        return static_cast<wchar_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F));
    if (size == 3)
        return static_cast<wchar_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F));
    return static_cast<wchar_t>(static_cast<signed char>(p[0]));
}

localizer::localizer()
{
    // glibc knows the UTF-8 character type only under its "C.UTF-8" name.
    if (std::setlocale(LC_CTYPE, "UTF-8") == nullptr)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

localizer::~localizer()
{
}

} // namespace Encodings
} // namespace Utils
} // namespace Lum
