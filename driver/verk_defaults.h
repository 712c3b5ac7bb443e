#pragma once

namespace Lum {
namespace Sorn {
namespace Verk {

// The register's factory password of the user who enters the modes; the driver's mode password until a mode is
// entered with the property UserPassword, and the default of the setting "UserPassword".
const long long DefaultUserPassword = 30;

} // namespace Verk
} // namespace Sorn
} // namespace Lum
