#pragma once

// Peers that misbehave: one that sends far more than anybody asked for (with the memory the test process holds
// meanwhile), one that takes little and then nothing, and a server that never takes a connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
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

// Makes the connections that a listening socket accepts from now on take little at a time (small segments, a small
// receive buffer), so that when their side stops reading, the buffers on the way fill after some KiB, not MiB.
inline void takeLittle(int listening)
{
    const int segment = 536;
    setsockopt(listening, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    const int buffer = 4096;
    setsockopt(listening, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
}

// A server on 127.0.0.1 that never accepts, with its accept queue full: the system drops every further connection
// request, so a connect to it waits for its own time-out.
class FullListener {
public:
    FullListener()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 0) != 0)
            return;
        socklen_t length = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        // Connections that complete take up the queue; the first that does not shows it full.
        for (int i = 0; i < 16 && !m_full; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            m_fillers.push_back(s);
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                continue;
            pollfd done{s, POLLOUT, 0};
            m_full = errno == EINPROGRESS && ::poll(&done, 1, 300) == 0;
        }
    }
    ~FullListener()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listen);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // False where the system answers a full queue otherwise (with a reset, say).
    bool full() const { return m_full; }
    int port() const { return m_port; }

    // From now on the listener takes connections again: the queue is emptied of what it holds and what comes next is
    // a connection that the system completes (a request it dropped completes when the requester tries it again, about
    // a second after its first try). The fillers' connections are kept open until the listener goes; another one is
    // returned, or -1 when none came within ms.
    int acceptAfterFillers(int ms)
    {
        for (;;) {
            pollfd waiting{m_listen, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, ms);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready != 1)
                return -1;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const int fd = ::accept(m_listen, reinterpret_cast<sockaddr*>(&from), &length);
            if (fd < 0)
                continue;
            if (!fromFiller(from))
                return fd;
            m_fillers.push_back(fd);
        }
    }

    // True once a connection request other than the fillers' waits for the queue (/proc/net/tcp shows it sent);
    // always true where that cannot be seen.
    bool requestWaiting() const
    {
        std::FILE* table = std::fopen("/proc/net/tcp", "r");
        if (!table)
            return true;
        bool waiting = false;
        char line[512];
        while (!waiting && std::fgets(line, sizeof line, table)) {
            unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
            if (std::sscanf(line, " %*d: %x:%x %x:%x %x", &localAddress, &localPort, &remoteAddress, &remotePort,
                            &state) != 5)
                continue;
            // 2: the request is sent and unanswered.
            if (state != 2 || static_cast<int>(remotePort) != m_port)
                continue;
            sockaddr_in requester{};
            requester.sin_port = htons(static_cast<std::uint16_t>(localPort));
            waiting = !fromFiller(requester);
        }
        std::fclose(table);
        return waiting;
    }

private:
    bool fromFiller(const sockaddr_in& peer) const
    {
        for (int fd : m_fillers) {
            sockaddr_in own{};
            socklen_t length = sizeof own;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0 && own.sin_port == peer.sin_port)
                return true;
        }
        return false;
    }

    int m_listen = -1;
    int m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};

} // namespace SornTest
