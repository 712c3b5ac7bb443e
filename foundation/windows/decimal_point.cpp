#include "foundation/decimal_point.h"

#include <clocale>

namespace Lum {
namespace Utils {

// The C runtime keeps its numeric conventions in one structure per locale, only read here.
bool decimalPointIsDot()
{
    const std::lconv* conventions = std::localeconv();
    const char* point = conventions ? conventions->decimal_point : nullptr;
    return point && point[0] == '.' && point[1] == '\0';
}

} // namespace Utils
} // namespace Lum
