#pragma once

// A peer that sends far more than anybody asked for, and the memory the test process holds meanwhile.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace SornTest {

// The process's resident memory in KiB.
inline long residentKb()
{
    long size = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct FloodResult {
    std::size_t sent = 0;
    bool cutOff = false; // the other side reset or closed the connection
};

// Sends up to total zero bytes on a connected socket as fast as the other side takes them; ends early when the
// connection is cut off or when the other side took nothing for stallMs.
inline FloodResult flood(int fd, std::size_t total, int stallMs = 2000)
{
    // One block sent again and again: the flood must not cost the memory the test measures.
    static const std::vector<unsigned char> block(64 * 1024, 0);
    FloodResult result;
    while (result.sent < total) {
        const std::size_t n = std::min(block.size(), total - result.sent);
        const ssize_t sent = ::send(fd, block.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            result.sent += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, stallMs) == 0)
                return result;
            continue;
        }
        result.cutOff = true;
        return result;
    }
    return result;
}

} // namespace SornTest
