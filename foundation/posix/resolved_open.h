#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace Lum {
namespace Utils {

// What openResolvedOnce came to.
enum class ResolvedOpen {
    Opened,   // fd is open on the object that was approved
    NotFound, // the name leads nowhere (error holds the system's error)
    Refused,  // accept turned the object down, or what opened was not it: nothing is left open
    Failed,   // the open itself failed (error holds the system's error)
};

// Opens what a name leads to (links followed) with flags, but only when accept approves it, and resolving the name
// once: the object is looked at on a descriptor that opens nothing (O_PATH) and then opened through that descriptor,
// so a link changed between the look and the open cannot get another object opened (a device whose opening acts by
// itself, a FIFO that would hold the opener). Without /proc the name is opened again and kept only when it opens the
// object approved (the same device and inode): what it led to meanwhile may have been opened, never read or set.
// opened gets the status of the object opened.
ResolvedOpen openResolvedOnce(const std::string& name, int flags, const std::function<bool(const struct stat&)>& accept,
                              int& fd, int& error, struct stat& opened);

} // namespace Utils
} // namespace Lum
