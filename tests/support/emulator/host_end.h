#pragma once

#include "tests/support/emulator/bytes.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// The host's end of the wire for tests and benchmarks that talk to the emulator byte by byte, without the library's
// framing: what it writes goes out literally.
namespace SornTest::Emu {

class HostEnd {
public:
    using ms = std::chrono::milliseconds;

    static HostEnd tcp(int port);
    static HostEnd udp(int port);
    static HostEnd tty(const std::string& path);

    HostEnd(HostEnd&& other) noexcept;
    HostEnd& operator=(HostEnd&&) = delete;
    ~HostEnd();

    int fd() const { return m_fd; }
    // Sets TCP_QUICKACK before every send and every receive, as the library's TCP port does.
    void setQuickAckEachCall(bool on) { m_quickAck = on; }

    // Throws std::runtime_error when not every byte was written.
    void send(const Bytes& bytes);
    void send(const std::string& hexText) { send(hex(hexText)); }

    // Up to count bytes; fewer when the time-out passes or the emulator closes the connection.
    Bytes read(std::size_t count, ms timeout = ms(2000));
    std::string readHex(std::size_t count, ms timeout = ms(2000)) { return toHex(read(count, timeout)); }
    // One 2.x frame from its STX through the check byte; none when it did not come whole in time.
    std::optional<Bytes> readFrame(ms timeout = ms(2000));
    // One 3.0 packet from its start byte through the check byte, as sent; none when it did not come whole in time.
    std::optional<Bytes> readPacket(ms timeout = ms(2000));
    bool closedByEmulator();

private:
    HostEnd(int fd, bool datagrams) : m_fd(fd), m_datagrams(datagrams) {}
    // Reads what is there into the pending bytes, waiting until the deadline; false when nothing more can come.
    bool fill(std::chrono::steady_clock::time_point deadline);

    int m_fd;
    bool m_datagrams;
    Bytes m_pending;
    bool m_closed = false;
    bool m_quickAck = false;
};

} // namespace SornTest::Emu
