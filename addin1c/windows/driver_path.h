#pragma once

#include <string>

namespace Lum {
namespace Utils {

// The driver folder from the registry: INSTALL_DIR of "Software\VERK\Drivers\9.0" (HKEY_LOCAL_MACHINE first, then
// HKEY_CURRENT_USER) followed by "\KKT\bin"; empty when neither gives it.
std::wstring getMainDriverPath();

} // namespace Utils
} // namespace Lum
