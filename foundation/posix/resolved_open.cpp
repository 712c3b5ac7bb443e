#include "foundation/posix/resolved_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Lum {
namespace Utils {

ResolvedOpen openResolvedOnce(const std::string& name, int flags, const std::function<bool(const struct stat&)>& accept,
                              int& fd, int& error, struct stat& opened)
{
    fd = -1;
    error = 0;
    int named;
    do {
        named = ::open(name.c_str(), O_PATH | O_CLOEXEC);
    } while (named < 0 && errno == EINTR);
    if (named < 0) {
        error = errno;
        return ResolvedOpen::NotFound;
    }
    struct stat checked {};
    if (::fstat(named, &checked) != 0 || !accept(checked)) {
        ::close(named);
        return ResolvedOpen::Refused;
    }
    // Opening the descriptor's entry in /proc opens the object it holds, without looking the name up again.
    char entry[32];
    std::snprintf(entry, sizeof(entry), "/proc/self/fd/%d", named);
    int reopened;
    do {
        reopened = ::open(entry, flags | O_CLOEXEC);
    } while (reopened < 0 && errno == EINTR);
    int openError = errno;
    if (reopened < 0 && openError == ENOENT) {
        // No /proc (a chroot, some containers): the name is opened again, and what it leads to now is kept only when
        // it is the object checked. Weaker: another object put under the name meanwhile has been opened, though it is
        // closed before anything is read or set.
        do {
            reopened = ::open(name.c_str(), flags | O_CLOEXEC);
        } while (reopened < 0 && errno == EINTR);
        openError = errno;
    }
    ::close(named);
    if (reopened < 0) {
        error = openError;
        return ResolvedOpen::Failed;
    }
    // Without /proc, or with a /proc that is no proc file system, anything could have been opened.
    if (::fstat(reopened, &opened) != 0 || opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino ||
        opened.st_rdev != checked.st_rdev || (opened.st_mode & S_IFMT) != (checked.st_mode & S_IFMT)) {
        ::close(reopened);
        return ResolvedOpen::Refused;
    }
    fd = reopened;
    return ResolvedOpen::Opened;
}

} // namespace Utils
} // namespace Lum
