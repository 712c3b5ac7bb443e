#include "tests/support/write_fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>

#include <atomic>
#include <mutex>
#include <utility>

namespace {

// Read before the lock, so that writes with no rule set skip the mutex.
std::atomic<bool> g_armed{false};
std::mutex g_lock;
std::function<SornTest::WriteOutcome(int, std::size_t)> g_rule;

using Write = ssize_t (*)(int, const void*, size_t);

Write systemWrite()
{
    static const auto next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    return next;
}

std::atomic<bool> g_opensArmed{false};
std::mutex g_openLock;
std::function<int(const std::string&, int)> g_openRule;

using Open = int (*)(const char*, int, ...);

Open systemOpen()
{
    static const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    return next;
}

// Looked up before main, so that no child forked from a process with other threads looks them up (the loader's lock
// may be held there).
const Write g_lookedUpEarly = systemWrite();
const Open g_openLookedUpEarly = systemOpen();

} // namespace

namespace SornTest {

void ruleWrites(std::function<WriteOutcome(int fd, std::size_t size)> rule)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_rule = std::move(rule);
    g_armed = static_cast<bool>(g_rule);
}

void ruleOpens(std::function<int(const std::string& name, int flags)> rule)
{
    std::lock_guard<std::mutex> lock(g_openLock);
    g_openRule = std::move(rule);
    g_opensArmed = static_cast<bool>(g_openRule);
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
        // Lets the whole write through if the rule is disarmed between the flag's check and the
        // lock.
        SornTest::WriteOutcome outcome{size, 0};
        {
            // The rule runs with this non-recursive mutex held, so it must not itself write or set
            // a write rule. The lock is released before the system's write, which may block.
            std::lock_guard<std::mutex> lock(g_lock);
            if (g_rule)
                outcome = g_rule(fd, size);
        }
        if (outcome.passed == 0 && size > 0) {
            errno = outcome.error;
            return -1;
        }
        // For example, 10 passed of 100 makes the system write 10 bytes and the caller see 10
        // returned.
        if (outcome.passed < size)
            size = outcome.passed;
    }
    return next(fd, data, size);
}

// The system's open, under the rule set.
extern "C" int open(const char* name, int flags, ...)
{
    mode_t mode = 0;
    // The mode argument exists only with these flags. O_TMPFILE shares bits with O_DIRECTORY, so
    // all of its bits are compared.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned int));
        va_end(args);
    }
    const Open next = systemOpen();
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    if (g_opensArmed) {
        int error = 0;
        {
            std::lock_guard<std::mutex> lock(g_openLock);
            if (g_openRule)
                error = g_openRule(name, flags);
        }
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return next(name, flags, mode);
}
