#pragma once

#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/wire_log.h"
#include "tests/support/emulator/wire_transport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>

// Byte-level access to the host for a link layer: timed single-byte reads, writes, pauses, all recorded, all cut
// short by a stop request. Framing-neutral.
namespace SornTest::Emu {

// Thrown out of a wait when the emulator is stopping.
struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("emulator stopping") {}
};

// Thrown out of a wait or write when the host's connection ended; the link starts over from idle.
struct Disconnected : std::runtime_error {
    Disconnected() : std::runtime_error("host disconnected") {}
};

// A self-pipe that wakes the emulator's thread out of its poll, for new work or for stopping.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    int fd() const { return m_read; }
    void wake();
    void requestStop();
    bool stopping() const { return m_stop.load(); }
    void drain();

private:
    int m_read = -1;
    int m_write = -1;
    std::atomic<bool> m_stop{false};
};

class Channel {
public:
    using ms = std::chrono::milliseconds;

    Channel(Transport& transport, WireLog& log, Waker& waker);

    // The next byte from the host, or none when the time-out passed first. Wakes for new work do not end the wait.
    std::optional<std::uint8_t> readByte(ms timeout);
    // Waits without limit until a byte is buffered (true) or the thread is woken or a host connects (false); the
    // wire log shows the register idle meanwhile.
    bool waitIdle();
    // The same with a limit, for a register that has something of its own due by then.
    bool waitInput(ms timeout);
    bool hasInput() const { return !m_input.empty(); }
    void discardInput() { m_input.clear(); }

    // Throws Disconnected when the bytes cannot reach the host.
    void write(const Bytes& bytes);
    void write(std::uint8_t byte) { write(Bytes{byte}); }
    // count zero bytes in large blocks, left out of the wire log; false when the host's connection ended first.
    bool flood(std::size_t count);
    // Lets the time pass; bytes from the host are queued meanwhile.
    void pause(ms duration);

    bool hasPeer() const { return m_transport.hasPeer(); }
    void drop();

private:
    Transport::Event waitOnce(int timeoutMs);

    Transport& m_transport;
    WireLog& m_log;
    Waker& m_waker;
    std::deque<std::uint8_t> m_input;
};

} // namespace SornTest::Emu
