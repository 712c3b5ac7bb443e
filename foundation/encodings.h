#pragma once

#include <string>

namespace Lum {
namespace Utils {
namespace Encodings {

// The numbers are part of the interface: callers store and pass them as plain integers.
enum Encoding {
    ENC_SYSTEM = -1,      // the platform's own byte text: UTF-8 on POSIX
    ENC_CP437_GLYPHS = 1, // IBM 437 with the PC display glyphs for the control codes
    ENC_KATAKANA = 2,     // half-width katakana, 7 bits
    ENC_CP858 = 4,
    ENC_CP852 = 5,
    ENC_CP860 = 6,
    ENC_CP863 = 8,
    ENC_CP865 = 9,
    ENC_CP866 = 10,
    ENC_CP1252 = 22,
    ENC_CP850 = 41,
    ENC_CP1251 = 100,
    ENC_UTF8 = 101,
    ENC_KOI8R = 102,
    ENC_ISO8859_1 = 103,
    ENC_CP866_SWAPPED = 201 // IBM 866 with '$' and U+2116 exchanged
};

std::string to_char(const std::wstring& text, Encoding e);
std::wstring to_wchar(const std::string& bytes, Encoding e);

// Encoding numbers often arrive as plain ints (settings, register answers).
inline std::string to_char(const std::wstring& text, int e)
{
    return to_char(text, static_cast<Encoding>(e));
}
inline std::wstring to_wchar(const std::string& bytes, int e)
{
    return to_wchar(bytes, static_cast<Encoding>(e));
}

// Upper-128 tables: entries for bytes 0x80..0xFF; lower bytes are ASCII.
char wchar_to_char(wchar_t c, const wchar_t* upperTable);
std::string wstr_to_char_table(const std::wstring& text, const wchar_t* upperTable);
std::wstring char_table_to_wstr(const std::string& bytes, const wchar_t* upperTable);

// 256-entry tables: one entry for every byte. A count of -1 stops at the first U+0000.
char wchar_to_char_ex(wchar_t c, const wchar_t* fullTable);
std::string wstr_to_char_table_ex(const wchar_t* text, const wchar_t* fullTable, int count);
std::wstring char_table_to_wstr_ex(const std::string& bytes, const wchar_t* fullTable);

// A character UTF-8 cannot carry, or an invalid sequence, ends the conversion quietly.
std::string wstr_to_utf8(const std::wstring& text);
std::wstring utf8_to_wstr(const std::string& bytes);

// Encoding -1, one body per platform: UTF-8 on POSIX; on Windows code page 1251 written and UTF-8 read through the
// system's converter.
std::string system_to_char(const std::wstring& text);
std::wstring system_to_wchar(const std::string& bytes);

// Unvalidated helpers for byte-wise scanners; out needs room for 4 bytes.
int wchar_to_utf8(char* out, wchar_t c);
int utf8_size(char lead);
wchar_t utf8_to_wchar(const char* p, int size);

// Sets the character-type locale to UTF-8 before any other code of the library runs.
class localizer {
public:
    localizer();
    virtual ~localizer();
};

static localizer s_localizer;

} // namespace Encodings
} // namespace Utils
} // namespace Lum
