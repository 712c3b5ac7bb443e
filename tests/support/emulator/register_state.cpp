/*
 * Implements the calendar arithmetic, packed BCD conversion and clock behind RegisterState, and
 * its lookup of preset registers. Dates are turned into seconds since 1970 and back, so adding
 * time carries over days, months and leap years without special cases. RegisterClock stores such a
 * count plus the steady-clock moment it was taken, and works out the current time on demand.
 */
#include "tests/support/emulator/register_state.h"

#include <ctime>

namespace SornTest::Emu {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t daysFromCivil(int year, int month, int day)
{
    // Years are counted from March, which puts the leap day last. For 29 February 2024, y is 2023,
    // era 5, yoe 23, doy 365 and doe 8765, giving day 19782.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

DateTime civilFromSeconds(std::int64_t seconds)
{
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    // Division rounds toward zero, so moments before 1970 need a borrow: -1 second becomes day -1
    // and second 86399, the last second of 1969.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing. On the last day of an era, doe 146096,
    // they give year 399, where a plain division by 365 would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    DateTime at;
    at.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Month 0 is March, so 10 and 11 are January and February, which belong to the next calendar
    // year.
    at.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    at.year = static_cast<int>(yoe + era * 400 + (at.month <= 2 ? 1 : 0));
    at.hour = static_cast<int>(rest / 3600);
    at.minute = static_cast<int>(rest / 60 % 60);
    at.second = static_cast<int>(rest % 60);
    return at;
}

std::int64_t toSeconds(const DateTime& at)
{
    return daysFromCivil(at.year, at.month, at.day) * kSecondsPerDay + at.hour * 3600 + at.minute * 60 + at.second;
}

} // namespace

DateTime secondsAfter(const DateTime& at, std::int64_t seconds)
{
    return civilFromSeconds(toSeconds(at) + seconds);
}

Bytes bcd(std::uint64_t value, std::size_t width)
{
    Bytes out(width, 0);
    // Fills from the last byte backwards: 1234 in three bytes gives 00 12 34, and 12345 in two
    // bytes gives 23 45.
    for (std::size_t i = width; i-- > 0;) {
        const auto low = static_cast<std::uint8_t>(value % 10);
        value /= 10;
        const auto high = static_cast<std::uint8_t>(value % 10);
        value /= 10;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

std::optional<std::uint64_t> bcdValue(const Bytes& bytes, std::size_t from, std::size_t width)
{
    // Written as a subtraction so that a large width cannot overflow from + width.
    if (from > bytes.size() || bytes.size() - from < width)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + width; ++i) {
        const int high = bytes[i] >> 4;
        const int low = bytes[i] & 0x0F;
        if (high > 9 || low > 9)
            return std::nullopt;
        // Each byte is two decimal digits. Up to nine bytes, 18 digits, are sure to fit in 64
        // bits; a width of 0 gives 0, not none.
        value = value * 100 + static_cast<std::uint64_t>(high * 10 + low);
    }
    return value;
}

bool isValidDate(int year, int month, int day)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup, which month indexes.
    if (month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool isValidTime(int hour, int minute, int second)
{
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

int fullYear(int twoDigits)
{
    return twoDigits <= 89 ? 2000 + twoDigits : 1900 + twoDigits;
}

RegisterClock::RegisterClock()
    : m_base(static_cast<std::int64_t>(std::time(nullptr))), m_since(std::chrono::steady_clock::now())
{
}

DateTime RegisterClock::now() const
{
    std::int64_t seconds = m_base;
    // The steady clock keeps changes to the host's own time from moving the register's.
    if (m_running)
        seconds += std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_since).count();
    return civilFromSeconds(seconds);
}

void RegisterClock::set(const DateTime& at)
{
    // Does not start a stopped clock: it then stands at the new time.
    m_base = toSeconds(at);
    m_since = std::chrono::steady_clock::now();
}

void RegisterClock::setDate(int year, int month, int day)
{
    // Goes through now() so that the time elapsed since the last set is kept. The date is not
    // validated here; callers check it first.
    DateTime at = now();
    at.year = year;
    at.month = month;
    at.day = day;
    set(at);
}

void RegisterClock::setTime(int hour, int minute, int second)
{
    DateTime at = now();
    at.hour = hour;
    at.minute = minute;
    at.second = second;
    set(at);
}

void RegisterClock::stop()
{
    if (!m_running)
        return;
    // The time has to be read while m_running is still true, or the seconds elapsed since m_since
    // would be lost.
    m_base = toSeconds(now());
    m_running = false;
}

void RegisterClock::run()
{
    if (m_running)
        return;
    // Counting restarts from here, so the time spent stopped is not added.
    m_since = std::chrono::steady_clock::now();
    m_running = true;
}

const Bytes* RegisterState::findPresetRegister(int number, int parameter1, int parameter2) const
{
    // From the most to the least specific: an entry for parameter1 alone wins over one for
    // parameter2 alone, and the entry for any parameters comes last.
    const std::array<int, 3> keys[] = {
        {number, parameter1, parameter2}, {number, parameter1, -1}, {number, -1, parameter2}, {number, -1, -1}};
    for (const auto& key : keys) {
        auto it = presetRegisters.find(key);
        if (it != presetRegisters.end())
            return &it->second;
    }
    return nullptr;
}

} // namespace SornTest::Emu
