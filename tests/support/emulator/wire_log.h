#pragma once

#include "tests/support/emulator/bytes.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// What crossed the wire, as the emulator saw it, for tests to assert on. Thread-safe: the emulator's thread
// writes, the test's thread reads and waits.
namespace SornTest::Emu {

struct WireEvent {
    enum class Kind { FromHost, ToHost, Connected, Disconnected };
    Kind kind;
    Bytes bytes; // empty for Connected and Disconnected
    std::chrono::steady_clock::time_point at;
};

// Every frame the register read from the host, good or bad, repeats included.
struct FrameRecord {
    Bytes raw;  // STX through the check byte, as received
    Bytes body; // unescaped content between STX and ETX
    bool checkOk = false;
};

// Every 3.0 packet the register read from the host, good or bad.
struct PacketRecord {
    Bytes raw;           // FE through the check byte, as received (as far as it came)
    std::uint8_t id = 0; // unescaped
    Bytes payload;       // unescaped, without id and check byte
    bool checkOk = false;
    bool complete = false; // false: broken off by a bad escape, an FE or silence
};

// A command the register accepted and acted on.
struct CommandRecord {
    Bytes password; // empty when the host sent none
    Bytes command;  // command code first
};

// An unsolicited answer that the register tried to hand over.
struct PushRecord {
    Bytes payload;
    bool delivered = false; // false: the host never took it within the register's repeats
};

class WireLog {
public:
    using Clock = std::chrono::steady_clock;

    void fromHost(const Bytes& bytes) { add(WireEvent::Kind::FromHost, bytes); }
    void toHost(const Bytes& bytes) { add(WireEvent::Kind::ToHost, bytes); }
    void connected() { add(WireEvent::Kind::Connected, {}); }
    void disconnected() { add(WireEvent::Kind::Disconnected, {}); }
    void frame(FrameRecord record);
    void packet(PacketRecord record);
    void command(CommandRecord record);
    void push(PushRecord record);

    std::vector<WireEvent> events() const;
    Bytes received() const; // every byte from the host, in order
    Bytes sent() const;     // every byte to the host, in order
    std::vector<FrameRecord> frames() const;
    std::vector<PacketRecord> packets() const;
    std::vector<CommandRecord> commands() const;
    std::vector<PushRecord> pushes() const;
    void clear();

    // Block until the condition over the log holds (true) or the time-out passes (false); no polling.
    bool waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForPushes(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForReceived(std::size_t byteCount, std::chrono::milliseconds timeout) const;
    bool waitForSent(std::size_t byteCount, std::chrono::milliseconds timeout) const;
    bool waitForPackets(std::size_t count, std::chrono::milliseconds timeout) const;
    // When the register took in the byteCount-th byte from the host, as the instant a test's schedule counts from; the
    // clock's epoch while it has not.
    Clock::time_point receivedAt(std::size_t byteCount) const;

    // Idleness of the link's thread: it waits for the host with nothing of its own due. Whoever gives the thread work
    // calls nudge() once the work is there to be seen; the thread reads work() before it last looks for work and
    // becomes idle only when no nudge came since (false otherwise), and leaves idleness whenever its wait ends.
    std::uint64_t work() const;
    void nudge();
    bool becomeIdle(std::uint64_t seenWork);
    void leaveIdle();
    // True once the register took in at least byteCount bytes from the host and then fell idle: all it is going to
    // say to them is on the wire.
    bool waitQuiet(std::size_t byteCount, std::chrono::milliseconds timeout) const;

private:
    void add(WireEvent::Kind kind, const Bytes& bytes);
    bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<WireEvent> m_events;
    std::vector<FrameRecord> m_frames;
    std::vector<PacketRecord> m_packets;
    std::vector<CommandRecord> m_commands;
    std::vector<PushRecord> m_pushes;
    std::size_t m_receivedBytes = 0;
    std::size_t m_sentBytes = 0;
    bool m_idle = false;
    std::uint64_t m_work = 0;
};

} // namespace SornTest::Emu
