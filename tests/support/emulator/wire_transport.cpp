/*
 * Carries bytes between the emulator's thread and a host over TCP, an in-process socket pair, UDP
 * or a pseudo-terminal. Each wait() polls the link together with the caller's wake descriptor,
 * under one deadline for the whole call, and returns a single event; send() then answers the
 * current client or the last sender. wait(), send() and drop() touch the client or peer without a
 * lock, so they belong to one thread. Calls meant for other threads pass their changes to wait()
 * through atomics or, for the socket pair, a mutex.
 */
#include "tests/support/emulator/wire_transport.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/emulator/pseudo_terminal_use.h"

namespace SornTest::Emu {

namespace {

// Reads errno, so it must directly follow the failed call; where a descriptor is closed first, the
// callers save errno and put it back, because close() may overwrite it.
[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Milliseconds left of a wait; -1 stays "no limit".
class Deadline {
public:
    explicit Deadline(int timeoutMs)
        : m_infinite(timeoutMs < 0),
          m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs))
    {
    }
    int remaining() const
    {
        if (m_infinite)
            return -1;
        // The cast cuts off fractions: with 0.6 ms left the result is 0, and poll then only checks
        // without blocking. An expired deadline also gives 0, never a negative number that poll
        // would take as no limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

private:
    bool m_infinite;
    std::chrono::steady_clock::time_point m_end;
};

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Asks the system for the port in use, which is the only way to learn it when the socket was bound
// to port 0.
int boundPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        fail("getsockname");
    return ntohs(addr.sin_port);
}

// Poll over the wake descriptor and the given ones, restarted after signals; returns the poll result.
int pollFor(pollfd* fds, int count, const Deadline& deadline)
{
    for (;;) {
        // The remaining time is worked out anew on each pass, so repeated signals cannot stretch
        // the wait.
        int r = ::poll(fds, static_cast<nfds_t>(count), deadline.remaining());
        if (r >= 0)
            return r;
        if (errno != EINTR)
            fail("poll");
    }
}

} // namespace

TcpTransport::TcpTransport(int port)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        fail("socket");
    // Lets a fixed port be bound again while connections of an earlier run still linger in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback(port);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0) {
        int saved = errno;
        ::close(m_listen);
        errno = saved;
        fail("bind/listen");
    }
    m_port = boundPort(m_listen);
}

TcpTransport::~TcpTransport()
{
    drop();
    for (int fd : m_fillers)
        ::close(fd);
    ::close(m_listen);
}

bool TcpTransport::takeNoNewConnections()
{
    // Set before the queue is filled, so that wait() leaves the fillers in the queue instead of
    // accepting them as hosts.
    m_takingNone = true;
    const sockaddr_in addr = loopback(m_port);
    // Connections the system completes take up the queue; the first that it leaves waiting shows the queue full.
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        m_fillers.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            continue;
        if (errno != EINPROGRESS)
            return false;
        pollfd done{fd, POLLOUT, 0};
        // A filler that becomes writable has finished its connect, with or without success, and
        // the loop goes on to the next; one still pending after 300 ms is the sign of a full
        // queue. The 64 tries are well above the backlog of 8 given to listen().
        if (::poll(&done, 1, 300) == 0)
            return true;
    }
    return false;
}

Transport::Event TcpTransport::wait(int timeoutMs, int wakeFd, Bytes& received)
{
    Deadline deadline(timeoutMs);
    for (;;) {
        pollfd fds[3] = {{m_client, POLLIN, 0}, {wakeFd, POLLIN, 0}, {m_takingNone ? -1 : m_listen, POLLIN, 0}};
        // A negative descriptor is skipped by poll, so the slot of a missing client costs nothing.
        if (pollFor(fds, 3, deadline) == 0)
            return Event::Timeout;
        // The current client comes first: bytes it already sent are delivered before a new
        // connection may replace it. The wake descriptor comes next, and a waiting connection
        // stays queued until a later call.
        if (m_client >= 0 && fds[0].revents) {
            std::uint8_t buf[4096];
            ssize_t got = ::recv(m_client, buf, sizeof buf, 0);
            if (got > 0) {
                received.assign(buf, buf + got);
                return Event::Data;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero bytes mean that the host closed its side; other errors end the connection the
            // same way.
            drop();
            return Event::Disconnected;
        }
        // The wake descriptor is not read here, so the caller must drain it or the next wait
        // returns Woken at once.
        if (fds[1].revents)
            return Event::Woken;
        // Told to take none while it waited: the listener is left out of the next wait.
        if (fds[2].revents && !m_takingNone) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Turns off Nagle's algorithm, so that small answers leave at once instead of waiting
            // for earlier data to be acknowledged.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            bool replaced = m_client >= 0;
            drop();
            m_client = fd;
            ++m_connections;
            // After a replacement the new client is already in place although the event says
            // Disconnected; the caller should drop its state for the old host but can send to the
            // new one.
            return replaced ? Event::Disconnected : Event::Connected;
        }
    }
}

bool TcpTransport::send(const Bytes& data)
{
    std::size_t done = 0;
    while (m_client >= 0 && done < data.size()) {
        // A stream socket may take only part of the data, hence the loop from done. MSG_NOSIGNAL
        // turns a write to a closed connection into an error instead of a SIGPIPE that would end
        // the process.
        ssize_t n = ::send(m_client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            drop();
        }
    }
    return m_client >= 0;
}

void TcpTransport::drop()
{
    // The descriptor is set to -1 afterwards, which makes a second call harmless and keeps poll
    // from watching a closed number.
    if (m_client >= 0) {
        ::shutdown(m_client, SHUT_RDWR);
        ::close(m_client);
        m_client = -1;
    }
}

LocalTransport::~LocalTransport()
{
    drop();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending >= 0)
        ::close(m_pending);
}

int LocalTransport::connect()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    // An end that the emulator never took up is closed, so the host holding its other end sees the
    // stream end.
    if (m_pending >= 0)
        ::close(m_pending);
    m_pending = fds[0];
    // Counted when the host connects, not when wait() takes the connection up.
    ++m_connections;
    return fds[1];
}

Transport::Event LocalTransport::wait(int timeoutMs, int wakeFd, Bytes& received)
{
    Deadline deadline(timeoutMs);
    for (;;) {
        {
            // Looked at on every pass before polling, since a pending end is not itself among the
            // polled descriptors. The lock is released before poll, so connect() is not blocked
            // for the length of a wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending >= 0) {
                const bool replaced = m_client >= 0;
                drop();
                m_client = m_pending;
                m_pending = -1;
                return replaced ? Event::Disconnected : Event::Connected;
            }
        }
        pollfd fds[2] = {{m_client, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (pollFor(fds, 2, deadline) == 0)
            return Event::Timeout;
        if (m_client >= 0 && fds[0].revents) {
            std::uint8_t buf[4096];
            ssize_t got = ::recv(m_client, buf, sizeof buf, 0);
            if (got > 0) {
                received.assign(buf, buf + got);
                return Event::Data;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            drop();
            return Event::Disconnected;
        }
        if (fds[1].revents)
            return Event::Woken;
    }
}

bool LocalTransport::send(const Bytes& data)
{
    std::size_t done = 0;
    while (m_client >= 0 && done < data.size()) {
        ssize_t n = ::send(m_client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            drop();
    }
    return m_client >= 0;
}

void LocalTransport::drop()
{
    if (m_client >= 0) {
        ::shutdown(m_client, SHUT_RDWR);
        ::close(m_client);
        m_client = -1;
    }
}

UdpTransport::UdpTransport(int port)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        fail("socket");
    sockaddr_in addr = loopback(port);
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int saved = errno;
        ::close(m_socket);
        errno = saved;
        fail("bind");
    }
    m_port = boundPort(m_socket);
}

UdpTransport::~UdpTransport()
{
    ::close(m_socket);
}

Transport::Event UdpTransport::wait(int timeoutMs, int wakeFd, Bytes& received)
{
    Deadline deadline(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (pollFor(fds, 2, deadline) == 0)
            return Event::Timeout;
        if (fds[0].revents) {
            // Larger than any UDP payload over IPv4, so a datagram is not cut short.
            std::uint8_t buf[65536];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t got = ::recvfrom(m_socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (got < 0)
                continue;
            // Every datagram moves the peer, even an empty one, which is not reported as Data but
            // still makes its sender the target of the next send().
            m_peer = from;
            m_hasPeer = true;
            if (got == 0)
                continue;
            received.assign(buf, buf + got);
            return Event::Data;
        }
        if (fds[1].revents)
            return Event::Woken;
    }
}

bool UdpTransport::send(const Bytes& data)
{
    if (!m_hasPeer)
        return false;
    ssize_t n =
        ::sendto(m_socket, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&m_peer), sizeof m_peer);
    return n == static_cast<ssize_t>(data.size());
}

PtyTransport::PtyTransport(bool raw)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        fail("posix_openpt");
    char name[128];
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof name) != 0) {
        int saved = errno;
        ::close(m_master);
        errno = saved;
        fail("pseudo-terminal set-up");
    }
    m_slavePath = name;
    firstUseOfPseudoTerminal(m_slavePath);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        int saved = errno;
        ::close(m_master);
        errno = saved;
        fail("open pseudo-terminal slave");
    }
    // Raw mode switches off echo, line editing and newline translation, which would otherwise
    // alter binary data or send it back.
    if (raw) {
        termios t{};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave, TCSANOW, &t);
    }
    // A host that stops reading must not block the emulator's thread for good.
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyTransport::~PtyTransport()
{
    ::close(m_slave);
    ::close(m_master);
}

termios PtyTransport::slaveTermios() const
{
    termios t{};
    if (::tcgetattr(m_slave, &t) != 0)
        fail("tcgetattr");
    return t;
}

void PtyTransport::hold()
{
    // Reset before the flag is set, so that no held wait is counted and then wiped.
    m_heldWaits = 0;
    m_held = true;
}

std::size_t PtyTransport::fill()
{
    // O_NONBLOCK belongs to this open of the slave, so a host that opened the line itself keeps
    // its own mode. The old flags are restored at the end.
    const int flags = ::fcntl(m_slave, F_GETFL);
    ::fcntl(m_slave, F_SETFL, flags | O_NONBLOCK);
    std::size_t total = 0;
    // The system moves what waits on to the master's own buffer a little later: filled again until that stops.
    for (;;) {
        std::size_t round = 0;
        const std::uint8_t block[4096] = {};
        // Whole blocks fill the line quickly, then single bytes use up the space too small for a
        // block.
        for (std::size_t chunk : {sizeof block, std::size_t(1)}) {
            ssize_t n = 0;
            while ((n = ::write(m_slave, block, chunk)) > 0 || (n < 0 && errno == EINTR))
                round += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        total += round;
        // A round that takes nothing ends the filling only once some bytes went in before.
        if (round == 0 && total > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::fcntl(m_slave, F_SETFL, flags);
    return total;
}

void PtyTransport::release()
{
    // Set before m_held is cleared, so that a wait which finds the line released also finds the
    // order to empty it.
    m_dropWaiting = true;
    m_held = false;
}

void PtyTransport::dropWaiting()
{
    std::uint8_t buf[4096];
    for (;;) {
        std::size_t round = 0;
        ssize_t n = 0;
        while ((n = ::read(m_master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            round += n > 0 ? static_cast<std::size_t>(n) : 0;
        // The master does not block, so a round ends when nothing is left to read. The pause after
        // a round that read something gives the system time to move up more, and only an empty
        // round ends the dropping.
        if (round == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Transport::Event PtyTransport::wait(int timeoutMs, int wakeFd, Bytes& received)
{
    Deadline deadline(timeoutMs);
    // Read once for the whole call: hold() or release() takes effect at the next wait, which is
    // why the waiting thread has to be woken.
    const bool held = m_held;
    if (held)
        ++m_heldWaits;
    else if (m_dropWaiting.exchange(false))
        dropWaiting();
    for (;;) {
        pollfd fds[2] = {{held ? -1 : m_master, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (pollFor(fds, 2, deadline) == 0)
            return Event::Timeout;
        if (fds[0].revents & POLLIN) {
            std::uint8_t buf[4096];
            ssize_t got = ::read(m_master, buf, sizeof buf);
            if (got > 0) {
                received.assign(buf, buf + got);
                return Event::Data;
            }
        }
        if (fds[1].revents)
            return Event::Woken;
        // Checked after reading, so bytes still in the line are delivered before the hang-up is
        // reported.
        if (fds[0].revents & ~POLLIN) {
            // The emulator holds the slave open, so a hang-up here means the line is gone for good.
            return Event::Disconnected;
        }
    }
}

bool PtyTransport::send(const Bytes& data)
{
    std::size_t done = 0;
    // The 2 seconds cover the whole transfer, not each write; a host that stops reading makes this
    // return false, possibly with part of the data already written.
    Deadline deadline(2000);
    while (done < data.size()) {
        ssize_t n = ::write(m_master, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd out{m_master, POLLOUT, 0};
        if (pollFor(&out, 1, deadline) == 0)
            return false;
    }
    return true;
}

} // namespace SornTest::Emu
