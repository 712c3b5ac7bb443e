/*
 * Plays the answering side of a UDP discovery. The constructor binds a socket and starts a thread
 * that records each datagram and sends the scripted replies back to its sender, until the
 * destructor wakes it through a pipe. The script and the recorded requests are shared with the
 * test's thread under one mutex.
 */
#include "tests/support/discovery_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SornTest {

namespace {

// Gives the address in host byte order; on text that is not a dotted IPv4 address it returns false
// and leaves the target untouched.
bool addressOf(const std::string& text, std::uint32_t* address)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

} // namespace

DiscoveryResponder::DiscoveryResponder(const std::string& bindAddress, int port)
{
    std::uint32_t address = 0;
    if (!addressOf(bindAddress, &address) || ::pipe(m_wake) != 0)
        return;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof local;
    // getsockname reads the port back, since with port 0 the system picks it during bind.
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(s);
        return;
    }
    // Set before the thread starts, because run() reads the socket without a lock.
    m_socket = s;
    m_port = ntohs(local.sin_port);
    m_thread = std::thread([this] { run(); });
}

DiscoveryResponder::~DiscoveryResponder()
{
    // The thread waits in poll without a time limit, so a byte in the pipe ends it; the
    // descriptors are closed only after the join.
    if (m_thread.joinable()) {
        const char stop = 0;
        (void)!::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    for (int fd : {m_socket, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void DiscoveryResponder::answerWith(const std::string& source, const std::string& address, std::uint16_t port,
                                    const Bytes& name)
{
    std::uint32_t value = 0;
    addressOf(address, &value);
    Bytes tail = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                  static_cast<std::uint8_t>(value >> 8),  static_cast<std::uint8_t>(value),
                  static_cast<std::uint8_t>(port & 0xFF), static_cast<std::uint8_t>(port >> 8)};
    tail.insert(tail.end(), name.begin(), name.end());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.push_back(Reply{source, true, tail});
}

void DiscoveryResponder::answerRaw(const std::string& source, const Bytes& datagram)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.push_back(Reply{source, false, datagram});
}

std::vector<DiscoveryResponder::Bytes> DiscoveryResponder::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void DiscoveryResponder::run()
{
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // Larger than any UDP datagram, so none is cut short.
        Bytes request(65536);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            ::recvfrom(m_socket, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0)
            continue;
        request.resize(static_cast<std::size_t>(got));
        {
            // Recorded before the answer goes out, so a client that has a reply also finds its
            // request in requests().
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        answer(request, &from, fromLength);
    }
}

void DiscoveryResponder::answer(const Bytes& request, const void* to, unsigned toLength)
{
    std::vector<Reply> replies;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Works on a copy, so the mutex is not held while sending.
        replies = m_replies;
    }
    for (const Reply& reply : replies) {
        std::uint32_t source = 0;
        if (!addressOf(reply.source, &source))
            continue;
        // Each reply gets its own socket, as the bound address is what the receiver sees as the
        // sender; the port is left to the system.
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            continue;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(source);
        Bytes datagram = reply.echo ? request : Bytes();
        datagram.insert(datagram.end(), reply.bytes.begin(), reply.bytes.end());
        if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
            ::sendto(s, datagram.data(), datagram.size(), 0, static_cast<const sockaddr*>(to), toLength);
        ::close(s);
    }
}

} // namespace SornTest
