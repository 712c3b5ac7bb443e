/*
 * Passes bytes between two ends, over TCP or pseudo-terminals, handing one direction on at once
 * and the other in timed pieces. Each factory sets up its descriptors and starts the thread last,
 * so a relay whose setup failed has no thread and reports itself not ready. That thread loops in
 * run: what it reads from the register is gathered into an answer, schedule cuts this into the
 * queue m_toHost, and sendDue writes the pieces whose time has come. Descriptors and queue belong
 * to the thread until the destructor has joined it, so they need no lock; only the stop flag and
 * the connection count are atomic.
 */
#include "tests/support/piecewise_relay.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/emulator/pseudo_terminal_use.h"

namespace SornTest {

namespace {

using Bytes = std::vector<unsigned char>;

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

int connectTo(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    if (s >= 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Bytes pass the line as they are: nothing echoed, translated or held for a line's end.
void makeRaw(int fd)
{
    termios t{};
    // A descriptor that gives no terminal settings is left as it is.
    if (::tcgetattr(fd, &t) != 0)
        return;
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// All of the bytes within 2 s, so that a side that stopped reading cannot hold the relay for good.
bool writeAll(int fd, bool socket, const unsigned char* data, std::size_t size)
{
    // One end time serves the whole call, but it is looked at only after an attempt that took
    // nothing, so a slow reader that keeps taking bytes is not cut off.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test program. MSG_DONTWAIT is needed because the sockets are blocking; the
        // terminals are already set non-blocking.
        const ssize_t n = socket ? ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        pollfd writable{fd, POLLOUT, 0};
        ::poll(&writable, 1, 20);
    }
    return true;
}

} // namespace

PiecewiseRelay::PiecewiseRelay(Pieces pieces) : m_pieces(pieces)
{
}

std::unique_ptr<PiecewiseRelay> PiecewiseRelay::overTcp(int registerPort, Pieces pieces)
{
    std::unique_ptr<PiecewiseRelay> relay(new PiecewiseRelay(pieces));
    relay->m_registerPort = registerPort;
    relay->m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose a free port; getsockname below writes the chosen one back into
    // the same address.
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    if (relay->m_listen < 0 || ::bind(relay->m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(relay->m_listen, 4) != 0 || ::getsockname(relay->m_listen, reinterpret_cast<sockaddr*>(&a), &length))
        return relay;
    relay->m_port = ntohs(a.sin_port);
    relay->m_thread = std::thread([r = relay.get()] { r->run(); });
    return relay;
}

std::unique_ptr<PiecewiseRelay> PiecewiseRelay::overSerialLine(const std::string& registerLine, Pieces pieces)
{
    std::unique_ptr<PiecewiseRelay> relay(new PiecewiseRelay(pieces));
    relay->m_serial = true;
    relay->m_host = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (relay->m_host < 0 || ::grantpt(relay->m_host) != 0 || ::unlockpt(relay->m_host) != 0 ||
        ::ptsname_r(relay->m_host, name, sizeof name) != 0)
        return relay;
    Emu::firstUseOfPseudoTerminal(name);
    relay->m_ownLine = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    relay->m_register = ::open(registerLine.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (relay->m_ownLine < 0 || relay->m_register < 0)
        return relay;
    // The library sets its own line up when it opens it; until then nothing it is sent may echo back.
    makeRaw(relay->m_ownLine);
    makeRaw(relay->m_register);
    // The register's line was opened non-blocking, but the master was not; without this a write to
    // a full line could block past the limit in writeAll.
    setNonBlocking(relay->m_host);
    // Drops the leading "/dev/", so "/dev/pts/5" becomes "pts/5".
    relay->m_ptyName = std::string(name).substr(std::string("/dev/").size());
    relay->m_thread = std::thread([r = relay.get()] { r->run(); });
    return relay;
}

PiecewiseRelay::~PiecewiseRelay()
{
    // The order matters: the thread must have ended before its descriptors are closed, or it could
    // go on using a closed number.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_host, m_register, m_ownLine, m_listen}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void PiecewiseRelay::closePair()
{
    // A serial line stays: the library closing and opening its end changes nothing on the wire.
    if (m_serial)
        return;
    for (int* fd : {&m_host, &m_register}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    // Pieces still waiting belong to the old connection and must not reach the next one.
    m_toHost.clear();
}

void PiecewiseRelay::schedule(const Bytes& answer)
{
    const Pieces& pieces = m_pieces;
    const std::size_t count = answer.size() < pieces.shortest
                                  ? 1
                                  : std::min(answer.size(), static_cast<std::size_t>(std::max(1, pieces.count)));
    // An answer that comes while an earlier one is still on its way follows it.
    const Clock::time_point start =
        m_toHost.empty() ? Clock::now() : std::max(Clock::now(), m_toHost.back().due + pieces.gap);
    // The bounds are computed from the whole size, so the pieces join without gap or overlap: 10
    // bytes in 3 pieces are cut at 0, 3, 6 and 10. With a gap of 50 ms they fall due at start, 50
    // and 100 ms, and an answer that comes meanwhile begins at 150 ms.
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = answer.size() * i / count;
        const std::size_t to = answer.size() * (i + 1) / count;
        m_toHost.push_back(
            {start + pieces.gap * static_cast<int>(i), Bytes(answer.begin() + from, answer.begin() + to)});
    }
}

bool PiecewiseRelay::sendDue()
{
    // Due times never decrease along the queue, so looking at the front is enough.
    while (m_host >= 0 && !m_toHost.empty() && m_toHost.front().due <= Clock::now()) {
        const Bytes& piece = m_toHost.front().bytes;
        if (!writeAll(m_host, !m_serial, piece.data(), piece.size()))
            return false;
        m_toHost.pop_front();
    }
    return true;
}

void PiecewiseRelay::run()
{
    unsigned char block[4096];
    while (!m_stop) {
        std::vector<pollfd> watched;
        if (m_listen >= 0)
            watched.push_back({m_listen, POLLIN, 0});
        const std::size_t hostAt = watched.size();
        if (m_host >= 0)
            watched.push_back({m_host, POLLIN, 0});
        const std::size_t registerAt = watched.size();
        if (m_register >= 0)
            watched.push_back({m_register, POLLIN, 0});
        int timeoutMs = 20;
        if (!m_toHost.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_toHost.front().due - Clock::now()).count();
            // A piece due in 7 ms gives a wait of 7, one overdue gives 0, one due in 300 ms gives
            // 20; the cap lets the loop notice m_stop soon.
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 20));
        }
        if (::poll(watched.data(), watched.size(), timeoutMs) > 0) {
            if (m_listen >= 0 && (watched[0].revents & POLLIN)) {
                closePair();
                m_host = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                m_register = connectTo(m_registerPort);
                // Counts each connection attempt taken from the listener, even when the register's
                // side could not be reached.
                ++m_connections;
                if (m_host < 0 || m_register < 0)
                    closePair();
                // The watched list still describes the old pair, so it has to be built anew before
                // anything is read.
                continue;
            }
            const short broken = POLLHUP | POLLERR;
            if (m_host >= 0 && hostAt < watched.size() && (watched[hostAt].revents & (POLLIN | broken))) {
                const ssize_t n = ::read(m_host, block, sizeof block);
                if (n > 0 && !writeAll(m_register, !m_serial, block, static_cast<std::size_t>(n))) {
                    closePair();
                    continue;
                }
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    if (!m_serial) {
                        closePair();
                        continue;
                    }
                    // A serial line is kept after an end or error; the pause stops the loop from
                    // spinning while poll keeps reporting it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            if (m_register >= 0 && registerAt < watched.size() && (watched[registerAt].revents & (POLLIN | broken))) {
                ssize_t n = ::read(m_register, block, sizeof block);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    if (!m_serial) {
                        closePair();
                        continue;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // What the register sends within a few milliseconds is one answer.
                Bytes answer;
                // Each read waits up to 5 ms for more: blocks 3 ms apart become one answer, while
                // a pause of 8 ms normally starts another. Nothing is passed on in either
                // direction while this gathers.
                while (n > 0) {
                    answer.insert(answer.end(), block, block + n);
                    pollfd more{m_register, POLLIN, 0};
                    n = ::poll(&more, 1, 5) == 1 && (more.revents & POLLIN) ? ::read(m_register, block, sizeof block)
                                                                            : 0;
                }
                if (!answer.empty())
                    schedule(answer);
            }
        }
        // Runs after a poll that timed out as well, since that is how a waiting piece goes out on
        // a quiet line.
        if (!sendDue())
            closePair();
    }
}

} // namespace SornTest
