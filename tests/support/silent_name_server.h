#pragma once

// A name server that takes every query and answers none, as a shop's resolver does when its way out is down and its
// LAN is up. For as long as it lives, the link's name lookups ask it alone (the lookup's seam: a target that includes
// this builds link/ports/name_lookup.cpp with SORN_TEST_SEAMS).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "link/ports/name_lookup.h"

namespace SornTest {

class SilentNameServer {
public:
    SilentNameServer() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        Lum::Ports::setNameServersForTests("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    }
    ~SilentNameServer()
    {
        Lum::Ports::setNameServersForTests("");
        ::close(m_fd);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // True once a query has come, within ms; the queries stay unread.
    bool queried(int ms = 10000) const
    {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }

private:
    int m_fd;
};

} // namespace SornTest
