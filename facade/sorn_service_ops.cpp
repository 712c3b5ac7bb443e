#include <cmath>
#include <string>

#include "driver/abstract_sorn_driver.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

// The register driver checks what these operations write before it sends anything; the facade passes the properties
// as the host set them.

int Sorn::Fiscalization()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->fiscalization(properties);
        return 0;
    });
}

int Sorn::SetSerialNumber()
{
    return operation(__func__, [&] {
        requireEnabled();
        const std::wstring number = properties(PropertyId::SerialNumber);
        driver->setSerialNumber(number, properties);
        return 0;
    });
}

int Sorn::ResetSummary()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->resetSummary(properties);
        return 0;
    });
}

int Sorn::TechZero()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->techZero(properties);
        return 0;
    });
}

int Sorn::InitTables()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->initTables(properties);
        return 0;
    });
}

int Sorn::EKLZActivate()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->eklzActivate(properties);
        return 0;
    });
}

int Sorn::EKLZCloseArchive()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->eklzCloseArchive(properties);
        return 0;
    });
}

int Sorn::EKLZGetStatus()
{
    return operation(__func__, [&] {
        requireEnabled();
        // The driver gives the archive sum as a count of the smallest money unit; it is scaled here, once.
        long long count = 0;
        driver->eklzStatus(count, properties);
        const int pointPosition = properties(PropertyId::SummPointPosition).toInt(0);
        properties(PropertyId::Summ) = std::pow(0.1, pointPosition) * static_cast<double>(count);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
