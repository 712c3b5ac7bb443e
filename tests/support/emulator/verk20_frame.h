#pragma once

#include "tests/support/emulator/bytes.h"

#include <cstddef>
#include <cstdint>

// The 2.x link's frames as the register reads and writes them. Written apart from the library's framing on purpose,
// so that a framing fault cannot hide on both sides of the wire.
namespace SornTest::Emu::Verk20 {

constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ENQ = 0x05;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t NAK = 0x15;

// Longest frame content (after unescaping) that either side accepts.
constexpr std::size_t kMaxBody = 1024;

// A DLE before every ETX and DLE.
Bytes escape(const Bytes& data);

// STX, the escaped payload, ETX, then the XOR of every byte after STX up to ETX as sent.
Bytes encodeFrame(const Bytes& payload);

// Reads one frame byte by byte, starting after its STX.
class FrameReader {
public:
    enum class Status { NeedMore, Complete };

    Status feed(std::uint8_t byte);

    // Unescaped content; cut at kMaxBody, with overflowed() telling so.
    const Bytes& body() const { return m_body; }
    bool overflowed() const { return m_overflow; }
    bool checkOk() const { return m_check == m_xor; }
    // Every byte fed so far, escapes and the check byte included.
    const Bytes& raw() const { return m_raw; }

private:
    enum class State { Body, Escaped, Check, Done };
    State m_state = State::Body;
    Bytes m_body;
    Bytes m_raw;
    std::uint8_t m_xor = 0;
    std::uint8_t m_check = 0;
    bool m_overflow = false;
};

// A command frame's content: the access password (passwordBytes long, 0 when the host leaves it out), then the
// command with its code first. A content too short for a password is taken as password alone.
struct CommandFrame {
    Bytes password;
    Bytes command;
};
CommandFrame splitPassword(const Bytes& body, std::size_t passwordBytes);

} // namespace SornTest::Emu::Verk20
