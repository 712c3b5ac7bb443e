#pragma once

namespace Lum {
namespace Utils {

// The size above which the process log moves aside: KLV9_LOG_ROTATION_SIZE, or 10 MiB when it is not set or not a
// number.
unsigned long readRotationSize();

} // namespace Utils
} // namespace Lum
