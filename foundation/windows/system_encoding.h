#pragma once

#include <string>

namespace Lum {
namespace Utils {
namespace Encodings {

// UTF-8 through the system's converter, up to the first NUL; invalid sequences become replacement characters.
std::wstring system_utf8_to_wstr(const std::string& utf8);

} // namespace Encodings
} // namespace Utils
} // namespace Lum
