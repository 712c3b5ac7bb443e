/*
 * Defines rename, flock and fstatfs in the test program itself, so that calls reaching them meet
 * the test's rule or hooks first and then go on to the next definition, found with
 * dlsym(RTLD_NEXT). The setters only store state in the globals, which the three wrappers read at
 * each call. Flock and fstatfs share one atomic rule, while hooks sit behind mutexes, with atomic
 * flags that let unarmed calls skip the lock.
 */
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
std::atomic<bool> g_renameArmed{false};
std::mutex g_renameLock;
std::function<void()> g_beforeRename;
std::function<void()> g_afterRename;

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
    // An empty function converts to false, so passing null disarms.
    g_hookArmed = static_cast<bool>(g_hook);
}

void aroundNextRename(std::function<void()> before, std::function<void()> after)
{
    std::lock_guard<std::mutex> lock(g_renameLock);
    g_beforeRename = std::move(before);
    g_afterRename = std::move(after);
    g_renameArmed = static_cast<bool>(g_beforeRename) || static_cast<bool>(g_afterRename);
}

} // namespace SornTest

// The system's rename, with the steps a test put around the next one.
extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    std::function<void()> before, after;
    // The exchange lets one rename alone take the hooks. Swapping them into locals frees the lock
    // before they run, so a hook may rename or arm the next pair.
    if (g_renameArmed.exchange(false)) {
        std::lock_guard<std::mutex> lock(g_renameLock);
        before.swap(g_beforeRename);
        after.swap(g_afterRename);
    }
    if (before)
        before();
    const int done = next(from, to);
    // The after hook may change errno, and the caller must see the one rename left.
    const int error = errno;
    if (after)
        after();
    errno = error;
    return done;
}

// The system's flock, under the rule set.
extern "C" int flock(int fd, int operation)
{
    using Flock = int (*)(int, int);
    static const auto next = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    const auto rule = static_cast<SornTest::FlockRule>(g_rule.load());
    // LOCK_NB is masked out and LOCK_UN gives 0, so unlocking passes the NoLocks and NfsClient
    // checks.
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
        // LOCK_SH on an O_WRONLY descriptor fails, as does LOCK_EX on O_RDONLY; O_RDWR passes
        // both.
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
        // Runs with g_hookLock held, so the hook must not call fstatfs or beforeFstatfs itself.
        // The null test covers a disarming between the flag check and the lock.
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
