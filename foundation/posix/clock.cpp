#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>

#include "foundation/platform.h"

namespace Lum {
namespace Utils {

namespace {

class MonotonicClock : public AbstractClock {
public:
    unsigned long tickCount() override
    {
        timespec ts;
        if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
            return 0xFFFFFFFFUL;
        const unsigned long long ms = static_cast<unsigned long long>(ts.tv_sec) * 1000ULL +
                                      static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
        return static_cast<unsigned long>(ms & 0xFFFFFFFFULL);
    }

    void sleep(int ms) override
    {
        // Until a point in time, not for a span: a sleep that signals cut short goes on to the same end, and the time
        // their handlers take is not added to it.
        timespec until;
        if (ms <= 0 || clock_gettime(CLOCK_MONOTONIC, &until) != 0)
            return;
        until.tv_sec += ms / 1000;
        until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }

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

DateTime brokenDown(bool utc, unsigned long* tick)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    if (tick)
        *tick = DateTime::tickCount();
    tm parts{};
    const time_t seconds = tv.tv_sec;
    if (utc) {
        gmtime_r(&seconds, &parts);
    } else {
        // The local time of a second is kept for the next call of this thread: every log line asks, and localtime_r
        // costs more than the rest of the line's header.
        thread_local time_t cachedSecond = -1;
        thread_local tm cachedParts{};
        if (seconds != cachedSecond || seconds == -1) {
            localtime_r(&seconds, &cachedParts);
            cachedSecond = seconds;
        }
        parts = cachedParts;
    }
    DateTime result;
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = parts.tm_sec;
    result.millisecond = static_cast<int>(tv.tv_usec / 1000);
    result.dayOfWeek = parts.tm_wday;
    result.utc = utc ? 1 : 0;
    return result;
}

} // namespace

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
    return brokenDown(false, tick);
}

DateTime DateTime::utcDateTime(unsigned long* tick)
{
    return brokenDown(true, tick);
}

} // namespace Utils
} // namespace Lum
