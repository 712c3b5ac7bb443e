#pragma once

namespace Lum {
namespace Utils {

// True when the C library reads and writes numbers with "." as their decimal point in the current locale. One body
// per platform; safe to call from several threads at once.
bool decimalPointIsDot();

} // namespace Utils
} // namespace Lum
