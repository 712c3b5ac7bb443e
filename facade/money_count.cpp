#include "facade/money_count.h"

#include "foundation/error.h"
#include "foundation/number.h"

namespace Lum {
namespace Sorn {

long long moneyCount(double value, int pointPosition, int badParam)
{
    Number::clearStatus();
    const long long count = Number::fromDouble(value).toInt64(pointPosition);
    if ((Number::status() & DEC_Invalid_operation) != 0)
        Lum::raiseError(-6, badParam);
    return count;
}

} // namespace Sorn
} // namespace Lum
