#include "tests/support/emulator/wire_channel.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace SornTest::Emu {

Waker::Waker()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    m_read = fds[0];
    m_write = fds[1];
}

Waker::~Waker()
{
    ::close(m_read);
    ::close(m_write);
}

void Waker::wake()
{
    const char one = 1;
    // A full pipe already wakes the reader, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = ::write(m_write, &one, 1);
}

void Waker::requestStop()
{
    m_stop = true;
    wake();
}

void Waker::drain()
{
    char buf[64];
    while (::read(m_read, buf, sizeof buf) > 0) {
    }
}

Channel::Channel(Transport& transport, WireLog& log, Waker& waker) : m_transport(transport), m_log(log), m_waker(waker)
{
}

Transport::Event Channel::waitOnce(int timeoutMs)
{
    if (m_waker.stopping())
        throw Stopped();
    Bytes received;
    Transport::Event event = m_transport.wait(timeoutMs, m_waker.fd(), received);
    // Before the bytes are counted, so nobody sees them taken in while the register still looks idle.
    m_log.leaveIdle();
    switch (event) {
    case Transport::Event::Data:
        m_log.fromHost(received);
        m_input.insert(m_input.end(), received.begin(), received.end());
        break;
    case Transport::Event::Woken:
        m_waker.drain();
        if (m_waker.stopping())
            throw Stopped();
        break;
    case Transport::Event::Connected:
        m_log.connected();
        break;
    case Transport::Event::Disconnected:
        m_log.disconnected();
        m_input.clear();
        // A replacing connection is already up; record it so the log shows one connect per connection.
        if (m_transport.hasPeer())
            m_log.connected();
        throw Disconnected();
    case Transport::Event::Timeout:
        break;
    }
    return event;
}

std::optional<std::uint8_t> Channel::readByte(ms timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (m_input.empty()) {
        auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            left = 0;
        if (waitOnce(static_cast<int>(left)) == Transport::Event::Timeout)
            break;
    }
    if (m_input.empty())
        return std::nullopt;
    std::uint8_t b = m_input.front();
    m_input.pop_front();
    return b;
}

bool Channel::waitIdle()
{
    if (!m_input.empty())
        return true;
    // Whatever is ready already (a new connection, a wake-up for work) is taken before the thread counts as idle.
    const std::uint64_t seen = m_log.work();
    if (waitOnce(0) != Transport::Event::Timeout)
        return !m_input.empty();
    m_log.becomeIdle(seen);
    waitOnce(-1);
    return !m_input.empty();
}

bool Channel::waitInput(ms timeout)
{
    if (!m_input.empty())
        return true;
    waitOnce(static_cast<int>(std::max<long long>(0, timeout.count())));
    return !m_input.empty();
}

void Channel::write(const Bytes& bytes)
{
    if (bytes.empty())
        return;
    if (!m_transport.send(bytes)) {
        m_log.disconnected();
        m_input.clear();
        throw Disconnected();
    }
    m_log.toHost(bytes);
}

bool Channel::flood(std::size_t count)
{
    // One block, sent again and again: the flood must not cost the test process the memory it measures.
    static const Bytes block(64 * 1024, 0);
    for (std::size_t sent = 0; sent < count; sent += block.size()) {
        const Bytes* part = &block;
        Bytes last;
        if (count - sent < block.size()) {
            last.assign(count - sent, 0);
            part = &last;
        }
        if (!m_transport.send(*part)) {
            m_log.disconnected();
            m_input.clear();
            return false;
        }
    }
    return true;
}

void Channel::pause(ms duration)
{
    auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        auto left = std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        waitOnce(static_cast<int>(left));
    }
}

void Channel::drop()
{
    bool had = m_transport.hasPeer();
    m_transport.drop();
    m_input.clear();
    if (had && !m_transport.hasPeer())
        m_log.disconnected();
}

} // namespace SornTest::Emu
