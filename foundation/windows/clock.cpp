/*
 * Supplies tick counts, sleeps and timed waits through one replaceable clock, and reads the
 * system's date and time. clock() hands out the installed AbstractClock or, while g_clock is null,
 * the built-in one. setClock swaps the pointer atomically and takes no ownership, so an installed
 * clock must outlive its use. The date and time come straight from Windows, whichever clock is
 * installed.
 */
#include <windows.h>

#include <atomic>
#include <chrono>
#include <new>

#include "foundation/platform.h"

namespace Lum {
namespace Utils {

namespace {

class MonotonicClock : public AbstractClock {
public:
    // Keeps the low 32 bits, so the count starts again from 0 after 2^32 ms, about 49.7 days.
    unsigned long tickCount() override { return static_cast<unsigned long>(GetTickCount64() & 0xFFFFFFFFULL); }

    void sleep(int ms) override { Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                 const std::function<bool()>& ready) override
    {
        return cv.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), ready);
    }
};

// Never destroyed: a host thread may still log while the process exits, after the static objects are gone.
MonotonicClock& monotonicClock()
{
    alignas(MonotonicClock) static unsigned char storage[sizeof(MonotonicClock)];
    static MonotonicClock* const made = new (storage) MonotonicClock;
    return *made;
}

std::atomic<AbstractClock*> g_clock{nullptr};

DateTime fromSystemTime(const SYSTEMTIME& time, bool utc)
{
    DateTime result;
    result.year = time.wYear;
    result.month = time.wMonth;
    result.day = time.wDay;
    result.hour = time.wHour;
    result.minute = time.wMinute;
    result.second = time.wSecond;
    result.millisecond = time.wMilliseconds;
    result.dayOfWeek = time.wDayOfWeek;
    result.utc = utc ? 1 : 0;
    return result;
}

} // namespace

// Never returns null: with no clock installed it gives back the built-in one, and passing null
// restores that one.
AbstractClock* setClock(AbstractClock* clock)
{
    AbstractClock* previous = g_clock.exchange(clock);
    return previous ? previous : &monotonicClock();
}

AbstractClock& clock()
{
    AbstractClock* installed = g_clock.load();
    return installed ? *installed : monotonicClock();
}

DateTime DateTime::localDateTime(unsigned long* tick)
{
    SYSTEMTIME time;
    GetLocalTime(&time);
    if (tick)
        *tick = tickCount();
    return fromSystemTime(time, false);
}

DateTime DateTime::utcDateTime(unsigned long* tick)
{
    SYSTEMTIME time;
    GetSystemTime(&time);
    if (tick)
        *tick = tickCount();
    return fromSystemTime(time, true);
}

} // namespace Utils
} // namespace Lum
