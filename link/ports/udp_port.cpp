#include "link/ports/udp_port.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/encodings.h"
#include "foundation/give_way.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/posix/give_way_signal.h"

namespace Lum {
namespace Ports {

namespace {
const int kDatagramLimit = 2048;
// More datagrams than the socket's receive buffer holds at once, so that a peer that keeps sending cannot hold a
// write in the drain.
const int kDrainLimit = 1024;

std::wstring dotted(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return Utils::Encodings::to_wchar(text, Utils::Encodings::ENC_UTF8);
}
} // namespace

UDPPort::UDPPort() = default;

UDPPort::~UDPPort()
{
    close();
}

int UDPPort::init(const Settings& settings)
{
    m_host = settings.value(L"IPAddress").toWString(L"127.0.0.1");
    m_port = settings.value(L"IPPort").toInt(9100);
    m_bindAddress = settings.value(L"IPBindAddress").toWString(L"127.0.0.1");
    m_bindPort = settings.value(L"IPBindPort").toInt(0);
    return 0;
}

int UDPPort::open()
{
    m_open = true;
    if (m_socket != -1) {
        ::close(m_socket);
        m_socket = -1;
    }
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        const int error = errno;
        m_socket = -1;
        log()->write_log(3, L"Ошибка создания сокета %d [%ls]", error,
                         Utils::Encodings::to_wchar(std::strerror(error), Utils::Encodings::ENC_UTF8).c_str());
        return -1;
    }
    // A dotted address only, no name resolution; anything else leaves no destination and every datagram fails.
    m_destination = sockaddr_in{};
    in_addr address{};
    if (inet_pton(AF_INET, Utils::Encodings::to_char(m_host, Utils::Encodings::ENC_CP1251).c_str(), &address) == 1) {
        m_destination.sin_family = AF_INET;
        m_destination.sin_addr = address;
        m_destination.sin_port = htons(static_cast<uint16_t>(m_port));
        lineReached(L"udp " + dotted(m_destination) + L":" + std::to_wstring(static_cast<uint16_t>(m_port)));
        // The system then takes datagrams from the register's address and port only.
        if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&m_destination), sizeof(m_destination)) != 0)
            log()->write_log(3, L"UDPPort: connect error %d", errno);
    }
    return 0;
}

int UDPPort::close()
{
    m_open = false;
    if (m_socket != -1)
        ::close(m_socket);
    m_socket = -1;
    return 0;
}

bool UDPPort::enabled() const
{
    return m_open;
}

int UDPPort::clsid() const
{
    return PortClsid::Udp;
}

int UDPPort::setTimeouts(int timeout, int, int)
{
    int ms = timeout;
    if (timeout == -1)
        ms = 20000;
    else if (timeout <= 0)
        ms = 1;
    m_timeout = ms;
    timeval value{ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
    return setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) == 0 ? 0 : -1;
}

int UDPPort::purgeIn(bool)
{
    m_received.clear();
    return 0;
}

int UDPPort::purgeOut(bool)
{
    return 0;
}

int UDPPort::read(void* buffer, int size)
{
    if (!buffer)
        return -1;
    if (m_received.is_empty()) {
        unsigned char datagram[kDatagramLimit];
        const int got = receiveFromRegister(datagram, sizeof(datagram));
        if (got <= 0)
            return got;
        m_received = CmdBuf(datagram, got);
    }
    const int n = std::max(0, std::min(size, m_received.size()));
    if (n > 0) {
        std::memcpy(buffer, m_received.const_data(), static_cast<size_t>(n));
        m_received.remove(0, n);
    }
    write_dmp(5, L"UDPPort::read():", buffer, n, -1);
    return n;
}

int UDPPort::receiveFromRegister(unsigned char* datagram, int size)
{
    const unsigned long start = Utils::get_tick_count();
    // A caller asked to give way (a relay being stopped) waits for no datagram: the read ends as at its time-out.
    Utils::GiveWayPoll giveWayPoll;
    auto waitForDatagram = [&](int ms) {
        pollfd datagram{m_socket, POLLIN, 0};
        return giveWayPoll.wait(datagram, ms) > 0;
    };
    int flags = MSG_NOSIGNAL;
    // The socket's own receive time-out knows no give-way: under one the port waits itself.
    if (Utils::GiveWayScope::current()) {
        if (!waitForDatagram(m_timeout)) {
            errno = EAGAIN;
            return -1;
        }
        flags |= MSG_DONTWAIT;
    }
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const int got = static_cast<int>(recvfrom(m_socket, datagram, static_cast<size_t>(size), flags,
                                                  reinterpret_cast<sockaddr*>(&from), &length));
        // A signal cuts the receive short (the system never restarts one with a time-out): it waits on below.
        if (got < 0 && errno != EINTR)
            return got;
        // Only datagrams that came before the socket was connected can be from elsewhere.
        if (got >= 0 && from.sin_family == AF_INET && m_destination.sin_family == AF_INET &&
            from.sin_addr.s_addr == m_destination.sin_addr.s_addr && from.sin_port == m_destination.sin_port)
            return got;
        if (got >= 0)
            log()->write_log(3, L"UDPPort: datagram from %ls:%d dropped", dotted(from).c_str(), ntohs(from.sin_port));
        // The rest of the wait is what is left of the time-out, not a new one.
        const unsigned long elapsed = (Utils::get_tick_count() - start) & 0xFFFFFFFFUL;
        const int remaining =
            elapsed < static_cast<unsigned long>(m_timeout) ? m_timeout - static_cast<int>(elapsed) : 0;
        if (remaining <= 0 || !waitForDatagram(remaining)) {
            errno = EAGAIN;
            return -1;
        }
        flags = MSG_NOSIGNAL | MSG_DONTWAIT;
    }
}

void UDPPort::drainStale()
{
    int dropped = 0;
    unsigned char datagram[kDatagramLimit];
    while (dropped < kDrainLimit && recv(m_socket, datagram, sizeof(datagram), MSG_DONTWAIT) >= 0)
        ++dropped;
    if (dropped > 0)
        log()->write_log(3, L"UDPPort: %d stale datagrams dropped", dropped);
}

int UDPPort::write(const void* data, int size)
{
    if (size < 0)
        return -1;
    // The host writes only when it has read what it waited for: whatever is still queued is not an answer to what
    // it sends now.
    if (m_socket != -1)
        drainStale();
    int result = -1;
    if (m_destination.sin_family == AF_INET) {
        // A datagram goes whole or not at all, so one cut short by a signal is simply sent again.
        do {
            result = static_cast<int>(sendto(m_socket, data, static_cast<size_t>(size), MSG_NOSIGNAL,
                                             reinterpret_cast<const sockaddr*>(&m_destination), sizeof(m_destination)));
        } while (result < 0 && errno == EINTR);
    }
    write_dmp(5, L"UDPPort::write():", data, result, size);
    return result;
}

} // namespace Ports
} // namespace Lum
