#include <cmath>

#include "facade/sorn.h"
#include "facade/sorn_log_text.h"
#include "facade/sorn_property_ids.h"
#include "foundation/byte_codecs.h"

namespace Lum {
namespace Sorn {

namespace {

const double SummLimit = 99999999.99;
// Ten digits at the point position.
const double CountLimit = 9999999999.0;
const int BadAmount = -3803;
const int BadQuantity = -3804;

// The highest amount at the point position kept in that slot (0 when it is no number).
double highestAt(Properties& properties, unsigned long pointPosition)
{
    return CountLimit * std::pow(0.1, properties(pointPosition).toDouble(0.0));
}

// Checked on the value as passed, before storing rounds it to six decimals. NaN and infinities are refused outright:
// a point position far out of its range can make the limit infinite or NaN and let them through the comparison.
void store(Value& slot, double value, double lowest, double highest, int code)
{
    if (!std::isfinite(value) || !is_double_in_range(value, lowest, highest))
        Lum::raiseError(code);
    slot = value;
}

} // namespace

int Sorn::put_Summ(double value)
{
    const auto argumentText = [&] { return argText(value); };
    return shownSetter(__func__, argumentText, [&] {
        store(properties(PropertyId::Summ), value, -SummLimit, SummLimit, BadAmount);
        return 0;
    });
}

int Sorn::put_Price(double value)
{
    const auto argumentText = [&] { return argText(value); };
    return shownSetter(__func__, argumentText, [&] {
        store(properties(PropertyId::Price), value, 0.0, highestAt(properties, PropertyId::SummPointPosition),
              BadAmount);
        return 0;
    });
}

int Sorn::put_Quantity(double value)
{
    const auto argumentText = [&] { return argText(value); };
    return shownSetter(__func__, argumentText, [&] {
        store(properties(PropertyId::Quantity), value, 0.0, highestAt(properties, PropertyId::QuantityPointPosition),
              BadQuantity);
        return 0;
    });
}

int Sorn::put_PositionSum(double value)
{
    const auto argumentText = [&] { return argText(value); };
    return shownSetter(__func__, argumentText, [&] {
        store(properties(PropertyId::PositionSum), value, 0.0, highestAt(properties, PropertyId::SummPointPosition),
              BadAmount);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
