#include "foundation/platform.h"

#include <atomic>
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

} // namespace Utils
} // namespace Lum
