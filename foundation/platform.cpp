#include "foundation/platform.h"

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <stdexcept>

std::wstring int_as_hex(int value, int pos)
{
    wchar_t text[16];
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%X", static_cast<unsigned int>(value));
    return std::wstring(text).substr(static_cast<size_t>(pos));
}

namespace Lum {
namespace Utils {

namespace {
std::atomic<AbstractVmAttacher*> g_vmAttacher{nullptr};
}

unsigned long DateTime::tickCount()
{
    return clock().tickCount();
}

unsigned long get_tick_count()
{
    return DateTime::tickCount();
}

bool stop_wait(unsigned long start, unsigned long timeout)
{
    // The tick wraps at 32 bits, so the elapsed time is the 32-bit difference; the plain distance between the two
    // values would end every wait that spans the wrap at once.
    const unsigned long elapsed = (get_tick_count() - start) & 0xFFFFFFFFUL;
    return timeout > elapsed;
}

int sleep_msec(int ms)
{
    clock().sleep(ms);
    return 0;
}

AbstractVmAttacher* setVmAttacher(AbstractVmAttacher* attacher)
{
    return g_vmAttacher.exchange(attacher);
}

AbstractVmAttacher* vmAttacher()
{
    return g_vmAttacher.load();
}

// The clock texts of the log lines, the same on every platform.
std::string datetime_text(const DateTime& value)
{
    char text[96];
    std::snprintf(text, sizeof(text), "%d.%02d.%02d %02d:%02d:%02d+%03d", value.year, value.month, value.day,
                  value.hour, value.minute, value.second, value.millisecond);
    return text;
}

std::string time_text(const DateTime& value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d+%03d", value.hour, value.minute, value.second, value.millisecond);
    return text;
}

std::string get_datetime(unsigned long* tick)
{
    return datetime_text(DateTime::localDateTime(tick));
}

std::string& get_datetime(std::string& out)
{
    out = get_datetime(nullptr);
    return out;
}

std::string get_time(unsigned long* tick)
{
    return time_text(DateTime::localDateTime(tick));
}

std::string& get_time(std::string& out)
{
    out = get_time(nullptr);
    return out;
}

} // namespace Utils
} // namespace Lum
