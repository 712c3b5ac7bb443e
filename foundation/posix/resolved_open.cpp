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
    const int openError = errno;
    ::close(named);
    if (reopened < 0) {
        error = openError;
        return openError == ENOENT ? ResolvedOpen::NoProc : ResolvedOpen::Failed;
    }
    // A /proc that is no proc file system could hand out anything under that entry.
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
