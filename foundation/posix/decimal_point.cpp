#include "foundation/decimal_point.h"

#include <langinfo.h>

namespace Lum {
namespace Utils {

// nl_langinfo, unlike localeconv, writes no shared buffer, so threads may ask at the same time.
bool decimalPointIsDot()
{
    const char* point = nl_langinfo(RADIXCHAR);
    return point[0] == '.' && point[1] == '\0';
}

} // namespace Utils
} // namespace Lum
