#pragma once

// Texts and values between the add-in and the platform: UTF-16 strings, tVariant readers and writers, and the
// exceptions that carry an add-in method's failure to the dispatcher.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "addin1c/native_api.h"

namespace Lum {

// A call the add-in refuses without touching its error record: a value of the wrong type, a method number outside
// the table, a bad argument list, a string the platform's manager could not take.
class CriticalErrorException : public std::exception {};

// An error that ends an add-in method in its last-error record: the add-in's own, or a failed driver call.
class RegularErrorException : public std::exception {
public:
    RegularErrorException(int code, const std::wstring& text);
    ~RegularErrorException() override = default;

    // The text in UTF-8.
    const char* what() const noexcept override;
    const std::wstring& wwhat() const { return m_text; }
    int code() const { return m_code; }

private:
    int m_code;
    std::wstring m_text;
    std::string m_narrow;
};

// A device id that no Open of this object issued, or that was closed.
class DeviceNotFoundException : public RegularErrorException {
public:
    DeviceNotFoundException();
};

namespace Utils {

// Units before the first zero unit; 0 for null.
std::size_t short_get_len(const WCHAR_T* units);

// The first count characters as UTF-16 units: a character above U+FFFF becomes a surrogate pair, one that no UTF-16
// can hold becomes U+FFFD. With count 0 the text is taken up to its terminator and the terminator is included.
std::vector<WCHAR_T> wchar_to_short(const wchar_t* text, std::size_t count);
// Wide text of the first count units (count 0: up to the first zero unit); a surrogate pair becomes one character,
// a lone surrogate stays as it is. Null gives empty text.
std::wstring short_to_wchar(const WCHAR_T* units, std::size_t count);

// The platform string of text: its units and a zero unit, in a block of the platform's manager that the platform
// frees. Empty text gives null and length 0. Without a manager, or when the manager refuses, raises
// CriticalErrorException: a block from any other allocator must not reach the platform. outLength, when given,
// receives the units without the terminator.
WCHAR_T* wchar_to_short_alloc(IMemoryManager* memoryManager, const std::wstring& text, uint32_t* outLength = nullptr);
// A variant of type 22 holding wchar_to_short_alloc of text and its length.
tVariant wchar_to_short_alloc_tvariant(IMemoryManager* memoryManager, const std::wstring& text);

// Variant writers.
tVariant setString(IMemoryManager* memoryManager, const std::wstring& text);
tVariant setInt(int value);
tVariant setDouble(double value);
tVariant setBool(bool value);
tVariant setPtr(void* pointer);

// Variant readers; any type code they do not take raises CriticalErrorException.
// 8 (UTF-8 bytes; byte length 0 reads up to the first zero byte) and 22.
std::wstring getString(const tVariant& variant);
// 2, 3, 19, 4, 5, 13, 14: integers sign-extended (14 zero-extended), floating values truncated toward zero (a value
// that no int holds raises too).
int getInt(const tVariant& variant);
double getDouble(const tVariant& variant);
// 11.
bool getBool(const tVariant& variant);
// 16.
void* getPtr(const tVariant& variant);

} // namespace Utils
} // namespace Lum
