#pragma once

#include "tests/support/emulator/bytes.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
    void command(CommandRecord record);
    void push(PushRecord record);

    std::vector<WireEvent> events() const;
    Bytes received() const; // every byte from the host, in order
    Bytes sent() const;     // every byte to the host, in order
    std::vector<FrameRecord> frames() const;
    std::vector<CommandRecord> commands() const;
    std::vector<PushRecord> pushes() const;
    void clear();

    // Block until the condition over the log holds (true) or the time-out passes (false); no polling.
    bool waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForPushes(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForReceived(std::size_t byteCount, std::chrono::milliseconds timeout) const;
    bool waitForSent(std::size_t byteCount, std::chrono::milliseconds timeout) const;

private:
    void add(WireEvent::Kind kind, const Bytes& bytes);
    bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<WireEvent> m_events;
    std::vector<FrameRecord> m_frames;
    std::vector<CommandRecord> m_commands;
    std::vector<PushRecord> m_pushes;
    std::size_t m_receivedBytes = 0;
    std::size_t m_sentBytes = 0;
};

} // namespace SornTest::Emu
