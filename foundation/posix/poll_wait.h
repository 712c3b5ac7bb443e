#pragma once

#include <poll.h>

namespace Lum {
namespace Utils {

// poll for at most ms milliseconds from now (negative: without limit). A signal does not end the wait: the poll goes
// on with what is left of the same time. Returns what poll returns: the number of ready descriptors, 0 when the time
// has passed, -1 on any other failure (errno tells).
int pollFor(pollfd* fds, nfds_t count, int ms);

} // namespace Utils
} // namespace Lum
