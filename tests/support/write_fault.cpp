#include "tests/support/write_fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace {

std::atomic<bool> g_armed{false};
std::mutex g_lock;
std::function<SornTest::WriteOutcome(int, std::size_t)> g_rule;

using Write = ssize_t (*)(int, const void*, size_t);

Write systemWrite()
{
    static const auto next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    return next;
}

// Looked up before main, so that no child forked from a process with other threads looks it up (the loader's lock may
// be held there).
const Write g_lookedUpEarly = systemWrite();

} // namespace

namespace SornTest {

void ruleWrites(std::function<WriteOutcome(int fd, std::size_t size)> rule)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_rule = std::move(rule);
    g_armed = static_cast<bool>(g_rule);
}

} // namespace SornTest

// The system's write, under the rule set.
extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    const Write next = systemWrite();
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    if (g_armed) {
        SornTest::WriteOutcome outcome{size, 0};
        {
            std::lock_guard<std::mutex> lock(g_lock);
            if (g_rule)
                outcome = g_rule(fd, size);
        }
        if (outcome.passed == 0 && size > 0) {
            errno = outcome.error;
            return -1;
        }
        if (outcome.passed < size)
            size = outcome.passed;
    }
    return next(fd, data, size);
}
