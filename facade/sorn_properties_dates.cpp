/*
 * Moves two times and two dates between callers and the property bag, each as three integers kept
 * in slots of their own. A Triple names the slots, so one load and one store serve all four
 * properties. Getters copy whatever the bag holds, while setters check all three parts before
 * store writes the first, so a refused call leaves the old triple whole.
 */
#include "facade/sorn.h"
#include "facade/sorn_log_text.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

namespace {

// The slots of one triple, in the order the members take and give the parts.
struct Triple {
    unsigned long first;
    unsigned long second;
    unsigned long third;
};

// The order here must match the argument order of the members below, since load and store pair
// slots with arguments purely by position: hour first for times, day first for dates.
const Triple TimeParts = {PropertyId::Time_Hour, PropertyId::Time_Minute, PropertyId::Time_Second};
const Triple DateParts = {PropertyId::Date_Day, PropertyId::Date_Month, PropertyId::Date_Year};
const Triple DateEndParts = {PropertyId::DateEnd_Day, PropertyId::DateEnd_Month, PropertyId::DateEnd_Year};
const Triple TimeEndParts = {PropertyId::TimeEnd_Hour, PropertyId::TimeEnd_Minute, PropertyId::TimeEnd_Second};

const int BadValue = -6;

// Both bounds are inclusive: hour 23 passes and 24 raises -6 with -14 as its bad-parameter code.
void checkPart(int value, int lowest, int highest, int badParam)
{
    if (value < lowest || value > highest)
        Lum::raiseError(BadValue, badParam);
}

// Parts are checked from the hour down and the first bad one ends the call, so 24:60:00 reports
// the hour (-14), not the minute.
void checkTime(int hour, int minute, int second)
{
    checkPart(hour, 0, 23, -14);
    checkPart(minute, 0, 59, -13);
    checkPart(second, 0, 59, -12);
}

// The day is not weighed against the month: 31.2 passes.
void checkDate(int day, int month, int year)
{
    // The year goes first, so 0.13.1990 is reported as a bad year (-17) although all three parts
    // are out of range.
    checkPart(year, 1998, 2089, -17);
    checkPart(month, 1, 12, -16);
    checkPart(day, 1, 31, -15);
}

// A null pointer skips its part, so a caller may ask for the year alone.
void load(Properties& properties, const Triple& parts, int* first, int* second, int* third)
{
    if (first)
        *first = properties(parts.first).toInt(0);
    if (second)
        *second = properties(parts.second).toInt(0);
    if (third)
        *third = properties(parts.third).toInt(0);
}

void store(Properties& properties, const Triple& parts, int first, int second, int third)
{
    properties(parts.first) = first;
    properties(parts.second) = second;
    properties(parts.third) = third;
}

} // namespace

int Sorn::get_Time(int* hour, int* minute, int* second)
{
    return getter(__func__, [&] {
        load(properties, TimeParts, hour, minute, second);
        return 0;
    });
}

int Sorn::put_Time(int hour, int minute, int second)
{
    return setter(__func__, timeText(hour, minute, second), [&] {
        checkTime(hour, minute, second);
        store(properties, TimeParts, hour, minute, second);
        return 0;
    });
}

int Sorn::get_Date(int* day, int* month, int* year)
{
    return getter(__func__, [&] {
        load(properties, DateParts, day, month, year);
        return 0;
    });
}

int Sorn::put_Date(int day, int month, int year)
{
    // The text for the log is built from the raw arguments before the check runs, so dateText also
    // receives values that are about to be refused.
    return setter(__func__, dateText(day, month, year), [&] {
        checkDate(day, month, year);
        store(properties, DateParts, day, month, year);
        return 0;
    });
}

int Sorn::get_DateEnd(int* day, int* month, int* year)
{
    return getter(__func__, [&] {
        load(properties, DateEndParts, day, month, year);
        return 0;
    });
}

int Sorn::put_DateEnd(int day, int month, int year)
{
    return setter(__func__, dateText(day, month, year), [&] {
        checkDate(day, month, year);
        store(properties, DateEndParts, day, month, year);
        return 0;
    });
}

int Sorn::get_TimeEnd(int* hour, int* minute, int* second)
{
    return getter(__func__, [&] {
        load(properties, TimeEndParts, hour, minute, second);
        return 0;
    });
}

int Sorn::put_TimeEnd(int hour, int minute, int second)
{
    return setter(__func__, timeText(hour, minute, second), [&] {
        checkTime(hour, minute, second);
        store(properties, TimeEndParts, hour, minute, second);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
