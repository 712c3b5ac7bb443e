#include "facade/money_count.h"

#include <cfloat>
#include <cmath>

#include "foundation/error.h"
#include "foundation/number.h"

namespace Lum {
namespace Sorn {

namespace {

// Below 2^33 half a unit in the last place of a double is under half a millionth.
const double ShortDecimalLimit = 8e9;
const long long Million = 1000000;
const long long SixteenDigits = 10000000000000000LL;
const long long LargestCount = 9999999999LL;
const int LargestShortPointPosition = 6;

// The count the decimal path gives, worked out in integers: true when the value is a decimal of at most six places
// that every step of that path holds exactly (its six-decimal text, the scaling, the rounding half up). A value
// that reads back from its nearest number of millionths is at most half a unit in its last place from it, under
// half a millionth, so that number is the one the six-decimal text shows. Anything else takes the decimal path.
bool shortDecimalCount(double value, int pointPosition, long long& count)
{
#if FLT_EVAL_METHOD == 0
    if (!(std::fabs(value) < ShortDecimalLimit) || pointPosition < 0 || pointPosition > LargestShortPointPosition)
        return false;
    const double millionths = std::nearbyint(value * 1e6);
    if (millionths / 1e6 != value)
        return false;
    long long scaled = static_cast<long long>(std::fabs(millionths));
    for (int i = 0; i < pointPosition; ++i) {
        // Sixteen digits are all a Number keeps: past them the decimal path would round first.
        if (scaled >= SixteenDigits / 10)
            return false;
        scaled *= 10;
    }
    const long long units = (scaled + Million / 2) / Million;
    if (units > LargestCount)
        return false;
    count = value < 0 ? -units : units;
    return true;
#else
    // With wider intermediate doubles the read-back test above would not be the one it proves.
    (void)value;
    (void)pointPosition;
    (void)count;
    return false;
#endif
}

} // namespace

long long moneyCount(double value, int pointPosition, int badParam)
{
    long long count = 0;
    if (shortDecimalCount(value, pointPosition, count))
        return count;
    Number::clearStatus();
    count = Number::fromDouble(value).toInt64(pointPosition);
    if ((Number::status() & DEC_Invalid_operation) != 0)
        Lum::raiseError(-6, badParam);
    return count;
}

} // namespace Sorn
} // namespace Lum
