#include "tests/support/flock_rule.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statfs.h>

#include <atomic>

namespace {

std::atomic<int> g_rule{static_cast<int>(SornTest::FlockRule::System)};

} // namespace

namespace SornTest {

void setFlockRule(FlockRule rule)
{
    g_rule = static_cast<int>(rule);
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
    const int got = next(fd, info);
    if (got == 0 && static_cast<SornTest::FlockRule>(g_rule.load()) != SornTest::FlockRule::System)
        info->f_type = 0x6969; // NFS
    return got;
}
