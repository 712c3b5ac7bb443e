#include "tests/support/flock_rule.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statfs.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace {

std::atomic<int> g_rule{static_cast<int>(SornTest::FlockRule::System)};
std::atomic<bool> g_hookArmed{false};
std::mutex g_hookLock;
std::function<bool(int)> g_hook;

} // namespace

namespace SornTest {

void setFlockRule(FlockRule rule)
{
    g_rule = static_cast<int>(rule);
}

void beforeFstatfs(std::function<bool(int fd)> hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_hook = std::move(hook);
    g_hookArmed = static_cast<bool>(g_hook);
}

} // namespace SornTest

// The system's flock, under the rule set.
extern "C" int flock(int fd, int operation)
{
    using Flock = int (*)(int, int);
    static const auto next = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    const auto rule = static_cast<SornTest::FlockRule>(g_rule.load());
    const int wanted = operation & (LOCK_SH | LOCK_EX);
    if (rule == SornTest::FlockRule::NoLocks && wanted != 0) {
        errno = ENOLCK;
        return -1;
    }
    if (rule == SornTest::FlockRule::NfsNolockMount)
        return 0;
    if (rule == SornTest::FlockRule::NfsClient && wanted != 0) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0)
            return -1;
        const int access = flags & O_ACCMODE;
        if (wanted == LOCK_SH ? access == O_WRONLY : access == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
    }
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, operation);
}

// The system's fstatfs; under the NFS rules the file system is told to be NFS, as those rules stand for it.
extern "C" int fstatfs(int fd, struct statfs* info)
{
    using Fstatfs = int (*)(int, struct statfs*);
    static const auto next = reinterpret_cast<Fstatfs>(dlsym(RTLD_NEXT, "fstatfs"));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    if (g_hookArmed) {
        std::lock_guard<std::mutex> lock(g_hookLock);
        if (g_hook && g_hook(fd)) {
            g_hook = nullptr;
            g_hookArmed = false;
        }
    }
    const int got = next(fd, info);
    if (got == 0 && static_cast<SornTest::FlockRule>(g_rule.load()) != SornTest::FlockRule::System)
        info->f_type = 0x6969; // NFS
    return got;
}
