/*
 * Runs the register's small service operations: sounds, cash drawer, paper cutting and the clock.
 * The methods share one pattern: require an enabled device, read the arguments from the
 * properties, make a single driver call and return 0. They store no results, so a failure shows as
 * an exception from the driver or from the enabled check.
 */
#include "driver/abstract_sorn_driver.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

namespace {

// The 0 is the fallback for a property that gives no number, so an unset argument reaches the
// driver as 0 and not as an error here.
int intOf(Properties& p, unsigned long id)
{
    return p(id).toInt(0);
}

} // namespace

// The register driver checks the ranges of these operations itself; the facade passes the properties as they are.

int Sorn::Beep()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->beep(properties);
        return 0;
    });
}

int Sorn::Sound()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->sound(intOf(properties, PropertyId::Frequency), intOf(properties, PropertyId::Duration), properties);
        return 0;
    });
}

int Sorn::OpenDrawer()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->openDrawer(properties);
        return 0;
    });
}

int Sorn::AdvancedOpenDrawer()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->advancedOpenDrawer(properties);
        return 0;
    });
}

int Sorn::FullCut()
{
    return operation(__func__, [&] {
        requireEnabled();
        // The first argument selects the kind of cut: 0 for full, 1 for partial.
        driver->cut(0, properties);
        return 0;
    });
}

int Sorn::PartialCut()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->cut(1, properties);
        return 0;
    });
}

int Sorn::SetTime()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->setTime(intOf(properties, PropertyId::Time_Hour), intOf(properties, PropertyId::Time_Minute),
                        intOf(properties, PropertyId::Time_Second), properties);
        return 0;
    });
}

int Sorn::SetDate()
{
    return operation(__func__, [&] {
        requireEnabled();
        // Day, month, year: all are plain integers, so a swapped pair would still compile. The
        // last day of December goes as 31, 12 and then the year.
        driver->setDate(intOf(properties, PropertyId::Date_Day), intOf(properties, PropertyId::Date_Month),
                        intOf(properties, PropertyId::Date_Year), properties);
        return 0;
    });
}

int Sorn::SetDateTime()
{
    return operation(__func__, [&] {
        requireEnabled();
        // Date and time go in one driver call, date first and then hour, minute, second, so the
        // host needs no separate SetDate and SetTime.
        driver->setDateTime(intOf(properties, PropertyId::Date_Day), intOf(properties, PropertyId::Date_Month),
                            intOf(properties, PropertyId::Date_Year), intOf(properties, PropertyId::Time_Hour),
                            intOf(properties, PropertyId::Time_Minute), intOf(properties, PropertyId::Time_Second),
                            properties);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
