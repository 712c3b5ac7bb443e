/*
 * Plays the host's side over one descriptor, whatever the wire. The factories open it, send()
 * writes straight to it, and fill() appends what arrived to m_pending, from whose front the read
 * functions cut their results. Bytes beyond a result therefore stay, in order, for the next call.
 * Once m_closed is set, reads get only what is already buffered.
 */
#include "tests/support/emulator/host_end.h"

#include "tests/support/emulator/verk20_frame.h"
#include "tests/support/emulator/verk30_packet.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SornTest::Emu {

namespace {

int connected(int type, int port)
{
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("cannot make a socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // For a datagram socket this only fixes the peer, so that plain write() works and datagrams
    // from elsewhere are not delivered.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to the emulator");
    }
    // Each control byte goes out at once, as the link sends them.
    int one = 1;
    if (type == SOCK_STREAM)
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Has to be asked for again around each call, because the kernel can go back to delayed
// acknowledgements by itself.
void quickAck(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

} // namespace

HostEnd HostEnd::tcp(int port)
{
    return HostEnd(connected(SOCK_STREAM, port), false);
}

HostEnd HostEnd::udp(int port)
{
    return HostEnd(connected(SOCK_DGRAM, port), true);
}

HostEnd HostEnd::tty(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    return HostEnd(fd, false);
}

HostEnd::HostEnd(HostEnd&& other) noexcept
    : m_fd(other.m_fd), m_datagrams(other.m_datagrams), m_pending(std::move(other.m_pending)), m_closed(other.m_closed),
      m_quickAck(other.m_quickAck)
{
    // Gives up ownership, so that the moved-from object's destructor does not close the descriptor
    // under its new owner.
    other.m_fd = -1;
}

HostEnd::~HostEnd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void HostEnd::send(const Bytes& bytes)
{
    if (m_quickAck)
        quickAck(m_fd);
    if (::write(m_fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("short write to the emulator");
}

bool HostEnd::fill(std::chrono::steady_clock::time_point deadline)
{
    if (m_closed)
        return false;
    auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
    pollfd in{m_fd, POLLIN, 0};
    // The time left is cut to whole milliseconds, so with less than 1 ms to go this gives up
    // without polling.
    if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0)
        return false;
    std::uint8_t buf[4096];
    if (m_quickAck)
        quickAck(m_fd);
    ssize_t got = m_datagrams ? ::recv(m_fd, buf, sizeof buf, 0) : ::read(m_fd, buf, sizeof buf);
    // EINTR and EAGAIN add nothing yet still return true, so callers have to loop.
    if (got > 0)
        m_pending.insert(m_pending.end(), buf, buf + got);
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        m_closed = true;
    return !m_closed;
}

Bytes HostEnd::read(std::size_t count, ms timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pending.size() < count && fill(deadline)) {
    }
    // Short after a time-out or a close: asked for 10 bytes with 4 buffered, it returns those 4.
    std::size_t n = std::min(count, m_pending.size());
    Bytes out(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// Runs a fresh reader over the whole buffer after each arrival, so a frame that comes in pieces
// needs no state kept between calls. A first byte other than STX is not skipped: no frame is
// returned and the bytes stay buffered for read().
std::optional<Bytes> HostEnd::readFrame(ms timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!m_pending.empty() && m_pending[0] == Verk20::STX) {
            Verk20::FrameReader reader;
            for (std::size_t i = 1; i < m_pending.size(); ++i) {
                if (reader.feed(m_pending[i]) == Verk20::FrameReader::Status::Complete) {
                    const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(i + 1);
                    Bytes frame(m_pending.begin(), end);
                    m_pending.erase(m_pending.begin(), end);
                    return frame;
                }
            }
        }
        if (!fill(deadline))
            return std::nullopt;
    }
}

std::optional<Bytes> HostEnd::readPacket(ms timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!m_pending.empty() && m_pending[0] == Verk30::START) {
            Verk30::PacketReader reader;
            for (std::size_t i = 1; i < m_pending.size(); ++i) {
                if (reader.feed(m_pending[i]) == Verk30::PacketReader::Status::Complete) {
                    // One past the check byte at index i; what follows belongs to the next packet
                    // and stays pending.
                    const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(i + 1);
                    Bytes packet(m_pending.begin(), end);
                    m_pending.erase(m_pending.begin(), end);
                    return packet;
                }
            }
        }
        if (!fill(deadline))
            return std::nullopt;
    }
}

// Pending bytes have to be read off first, since read(1) looks at the descriptor only when none
// are left. A byte that arrives instead of the close is consumed.
bool HostEnd::closedByEmulator()
{
    read(1);
    return m_closed;
}

} // namespace SornTest::Emu
