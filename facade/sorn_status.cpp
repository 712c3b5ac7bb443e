/*
 * Sends queries to the register driver and leaves the answers in the property bag, where the host
 * reads them. Each body runs inside operation and calls requireEnabled before it touches the
 * driver. GetLastSummary alone computes its property here, from a whole count that the driver
 * returns.
 */
#include <cmath>

#include "driver/abstract_sorn_driver.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

// The register driver writes the results of these queries into the property bag itself.

int Sorn::GetDeviceMetrics()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->deviceMetrics(properties);
        return 0;
    });
}

int Sorn::GetCurrentMode()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->currentMode(properties);
        return 0;
    });
}

int Sorn::GetCurrentStatus()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->currentStatus(properties);
        return 0;
    });
}

int Sorn::GetLastSummary()
{
    return operation(__func__, [&] {
        requireEnabled();
        const long long count = driver->lastSummary();
        const int pointPosition = properties(PropertyId::SummPointPosition).toInt(0);
        // SummPointPosition is the number of decimals: a count of 12345 with position 2 gives
        // about 123.45, with position 0 the count itself.
        properties(PropertyId::Summ) = std::pow(0.1, pointPosition) * static_cast<double>(count);
        return 0;
    });
}

int Sorn::EKLZGetKPK()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->eklzKpk(properties);
        return 0;
    });
}

int Sorn::GetUnitVersion()
{
    return operation(__func__, [&] {
        requireEnabled();
        // UnitType is an input and has to be in the bag before the call.
        driver->getUnitVersion(properties(PropertyId::UnitType).toInt(0), properties);
        return 0;
    });
}

int Sorn::GetRange()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->fiscalRange(properties);
        return 0;
    });
}

int Sorn::ContinuePrint()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->continuePrint(properties);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
