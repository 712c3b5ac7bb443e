#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

// The message of a process log line: a format and its arguments made into text, values escaped so that none can pass
// for a line of its own, numbers in the C locale's form, and the text written into the line in UTF-8.

namespace Lum {
namespace Utils {
namespace LogFormat {

// Upper-case hex digits, for the line's numbers and a dump's bytes.
extern const char HexDigits[17];

std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

// The UTF-8 form of the text, stopping as the library's conversion does at a character UTF-8 cannot carry; false when
// it stopped there.
bool appendUtf8(std::string& out, const wchar_t* text, std::size_t length);

// As "%0<width>d" would print it.
void appendDecimal(std::string& out, int value, int width);

// As "%08X" would print it.
void appendHex8(std::string& out, unsigned int value);

// The whole message at once, unescaped, for a format formatEscaped does not follow. False on an encoding error.
bool appendWhole(std::wstring& out, std::vector<wchar_t>& scratch, const wchar_t* format, va_list args);

enum class Formatted { Done, EncodingError, Unknown };

// The message of a format and its arguments, as vswprintf makes it, but with the text and character arguments
// escaped. Unknown when the format holds a conversion this does not follow (then out is to be dropped).
Formatted formatEscaped(std::wstring& out, std::vector<wchar_t>& scratch, const wchar_t* format, va_list args);

} // namespace LogFormat
} // namespace Utils
} // namespace Lum
