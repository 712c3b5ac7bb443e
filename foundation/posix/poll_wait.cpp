#include "foundation/posix/poll_wait.h"

#include <cerrno>
#include <chrono>

namespace Lum {
namespace Utils {

int pollFor(pollfd* fds, nfds_t count, int ms)
{
    using std::chrono::steady_clock;
    const steady_clock::time_point deadline = steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    int left = ms;
    for (;;) {
        const int ready = ::poll(fds, count, left);
        if (ready >= 0 || errno != EINTR)
            return ready;
        if (ms < 0)
            continue;
        // Rounded up: a wait that ended just before its time would be taken for a time-out too soon.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
        left = remaining > 0 ? static_cast<int>(remaining) : 0;
    }
}

} // namespace Utils
} // namespace Lum
