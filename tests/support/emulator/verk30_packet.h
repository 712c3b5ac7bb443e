#pragma once

#include "tests/support/emulator/bytes.h"

#include <cstddef>
#include <cstdint>

// The 3.0 transport's packets and the task layer's bytes as the register reads and writes them. Written apart from
// the library's transport on purpose, so that a packet fault cannot hide on both sides of the wire.
namespace SornTest::Emu::Verk30 {

constexpr std::uint8_t START = 0xFE;
constexpr std::uint8_t ESC = 0xFD;
constexpr std::uint8_t ESC_START = 0xEE; // FD EE stands for FE
constexpr std::uint8_t ESC_ESC = 0xED;   // FD ED stands for FD

// Packet id of what the register sends on its own.
constexpr std::uint8_t UnsolicitedId = 0xF0;
// Task ids of the asynchronous task; the host's ordinary task ids never reach them.
constexpr std::uint8_t AsyncTaskA = 0xDE;
constexpr std::uint8_t AsyncTaskB = 0xDF;

// Task commands, the first byte of the host's payload.
namespace TaskCommand {
constexpr std::uint8_t Add = 0xC1;           // flags, task id, password high, password low, the command
constexpr std::uint8_t Ack = 0xC2;           // task id
constexpr std::uint8_t Req = 0xC3;           // task id
constexpr std::uint8_t Abort = 0xC4;         // -
constexpr std::uint8_t AddAsyncFlags = 0x05; // C1 05 task id: arms the asynchronous task
} // namespace TaskCommand

// Add flags.
constexpr std::uint8_t AnswerWanted = 0x01;

// Task states, the first byte of every answer.
namespace State {
constexpr std::uint8_t Pending = 0xA1;
constexpr std::uint8_t InProgress = 0xA2;
constexpr std::uint8_t Done = 0xA3;
constexpr std::uint8_t DoneAgain = 0xA4;
constexpr std::uint8_t Stopped = 0xA5; // followed by the task id
constexpr std::uint8_t AsyncResult = 0xA7;
constexpr std::uint8_t Wait = 0xA8;
constexpr std::uint8_t Busy = 0xB1;
constexpr std::uint8_t UnknownTask = 0xB3;
constexpr std::uint8_t Invalid = 0xB4;

// The task stays with the register after these.
inline bool keepsTask(std::uint8_t state)
{
    return state == Pending || state == InProgress || state == Wait || state == Stopped;
}
inline bool isResult(std::uint8_t state)
{
    return state == Done || state == DoneAgain || state == AsyncResult;
}
} // namespace State

// CRC-8, polynomial 0x31, start 0xFF, not reflected, no final XOR.
std::uint8_t crc8(const Bytes& data);

// FD ED for FD, FD EE for FE.
Bytes escape(const Bytes& data);

// FE, length AND 0x7F, length >> 7, then id, payload and the CRC-8 of both, escaped. The length counts the payload.
Bytes encodePacket(std::uint8_t id, const Bytes& payload);

// Reads one packet byte by byte, starting after its FE.
class PacketReader {
public:
    enum class Status {
        NeedMore,
        Complete,
        BadEscape, // FD followed by neither ED nor EE
        Restart,   // an FE inside the packet: it starts a new one
    };

    Status feed(std::uint8_t byte);

    std::uint8_t id() const { return m_body.empty() ? 0 : m_body[0]; }
    // Payload without id and check byte; valid once Complete.
    Bytes payload() const;
    bool checkOk() const;
    std::size_t length() const { return m_length; }
    // FE and every byte fed so far.
    const Bytes& raw() const { return m_raw; }

private:
    enum class Phase { LengthLow, LengthHigh, Body, Escaped, Done };
    Phase m_phase = Phase::LengthLow;
    std::size_t m_length = 0;
    Bytes m_body; // id, payload, check byte, unescaped
    Bytes m_raw{START};
};

} // namespace SornTest::Emu::Verk30
