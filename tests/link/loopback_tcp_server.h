#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/settings.h"

// A register's end of a TCP connection on 127.0.0.1, for the TCP port's tests and the name lookup's.
namespace SornTest {

inline sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline int boundSocket(int type, in_addr_t address = htonl(INADDR_LOOPBACK))
{
    const int s = socket(AF_INET, type, 0);
    sockaddr_in a = loopback(0);
    a.sin_addr.s_addr = address;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    return s;
}

// A loopback address (127.0.0.0/8 reaches this host) that no earlier line of the process had, in network order: a
// register listening there is on a line new to the process, as every line is to a new process. The system may give a
// listener's port again within one process, the address is not.
inline in_addr_t newLoopbackAddress()
{
    static std::atomic<unsigned> lines{0};
    const unsigned n = lines++;
    // 127.201.x.y, away from 127.0.0.1 and the few addresses other tests name.
    return htonl((127u << 24) | (201u << 16) | ((n / 254 % 256) << 8) | (n % 254 + 1));
}

inline std::wstring dottedAddress(in_addr_t address)
{
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return std::wstring(text, text + std::strlen(text));
}

inline int localPort(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

inline bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// A register stand-in on 127.0.0.1 that accepts connections as the test asks for them.
class LoopbackServer {
public:
    LoopbackServer() : m_listen(boundSocket(SOCK_STREAM)) { listen(m_listen, 8); }
    ~LoopbackServer()
    {
        for (int fd : m_clients)
            ::close(fd);
        ::close(m_listen);
    }

    int port() const { return localPort(m_listen); }
    int listeningSocket() const { return m_listen; }

    // The next connection, or -1 when none comes within ms.
    int accept(int ms = 5000)
    {
        if (!readable(m_listen, ms))
            return -1;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        m_clients.push_back(fd);
        return fd;
    }

    // Accepts every connection already made and tells how many there were.
    int acceptPending()
    {
        int n = 0;
        while (accept(50) != -1)
            ++n;
        return n;
    }

    static std::vector<unsigned char> receive(int fd, std::size_t count, int ms = 5000)
    {
        std::vector<unsigned char> got;
        while (got.size() < count && readable(fd, ms)) {
            unsigned char block[256];
            const ssize_t n = recv(fd, block, sizeof(block), 0);
            if (n <= 0)
                break;
            got.insert(got.end(), block, block + n);
        }
        return got;
    }

    // Closes one connection in order, or with a reset, after which the port's next send fails at once.
    void drop(int fd, bool reset = false)
    {
        if (reset) {
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        }
        ::close(fd);
        m_clients.erase(std::find(m_clients.begin(), m_clients.end(), fd));
    }

private:
    int m_listen;
    std::vector<int> m_clients;
};

inline Settings tcpSettings(int port)
{
    Settings s;
    s.set(L"IPAddress", L"127.0.0.1");
    s.set(L"IPPort", port);
    return s;
}

} // namespace SornTest
