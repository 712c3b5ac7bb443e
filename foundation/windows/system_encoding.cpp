#include <windows.h>

#include <vector>

#include "foundation/windows/system_encoding.h"

#include "foundation/encodings.h"

namespace Lum {
namespace Utils {
namespace Encodings {

std::wstring system_utf8_to_wstr(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    // The system reads up to the first NUL, as the text's C form would end there.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, buffer.data(), length) <= 0)
        return std::wstring();
    return std::wstring(buffer.data());
}

std::string system_to_char(const std::wstring& text)
{
    return to_char(text, ENC_CP1251);
}

std::wstring system_to_wchar(const std::string& bytes)
{
    return system_utf8_to_wstr(bytes);
}

} // namespace Encodings
} // namespace Utils
} // namespace Lum
