#include "foundation/encodings.h"

namespace Lum {
namespace Utils {
namespace Encodings {

std::string system_to_char(const std::wstring& text)
{
    return wstr_to_utf8(text);
}

std::wstring system_to_wchar(const std::string& bytes)
{
    return utf8_to_wstr(bytes);
}

} // namespace Encodings
} // namespace Utils
} // namespace Lum
