#pragma once

namespace Lum {
namespace Sorn {

// value × 10^pointPosition, rounded half up. The double goes through its six-decimal text first, so 12.345 stays
// 12.345 and becomes 1235 at two decimals. A count of more than ten digits has no room in any register field: -6
// with badParam, never a silent 0.
long long moneyCount(double value, int pointPosition, int badParam);

} // namespace Sorn
} // namespace Lum
