#pragma once

#include "tests/support/emulator/register_link.h"
#include "tests/support/emulator/register_script.h"
#include "tests/support/emulator/verk30_packet.h"
#include "tests/support/emulator/wire_channel.h"
#include "tests/support/emulator/wire_log.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace SornTest::Emu {

struct Verk30Timings {
    using ms = std::chrono::milliseconds;

    ms packetByte{500}; // between two bytes of one of the host's packets
};

struct Verk30Options {
    Verk30Timings timings;
    // Off: the register reads and records the host's packets and answers only the packet rules (onPacket), as a
    // wire a test scripts byte by byte; no task is run and nothing of the script is asked.
    bool serveTasks = true;
};

// The register's side of the 3.0 transport and task layer. Every packet the host sends is read, checked and
// recorded; a broken one (bad check byte, bad escape, cut short) is ignored. The task commands:
// - add (C1 flags task password command): the command goes to the script once; the register answers the add's
//   packet id with the task's state: A3 and the answer (the answer only when flag bit 0 asks for it) when the reply
//   has no delay, else A1 and, the delay later, an unsolicited packet (id F0) A3, task id, answer. A reply that
//   never answers leaves the task pending (A1) for good. Reply::taskStates force the states first.
// - add of the asynchronous task (C1 05 DE or DF, under packet id DE or DF): A1; from then on the next queued push
//   goes out as F0 A3, task id, data, and the task waits to be armed again.
// - req (C3 task): the task's state again (A3 with its answer, A1, A5 task), B3 for a task the register does not
//   hold, A1 for the asynchronous task.
// - ack (C2 task): the task is forgotten; abort (C4): every task is, the asynchronous one too. Neither is answered.
// Raw pushes go out whenever the line is idle.
class Verk30RegisterLink : public RegisterLink {
public:
    using ms = std::chrono::milliseconds;

    Verk30RegisterLink(Channel& channel, Script& script, WireLog& log, Verk30Options options);

    void run() override;

    // When the host next sends exactly packet (FE through the check byte, as on the wire), the register writes
    // reply as it is, delay later, instead of acting on the packet; with dropAfter it then closes the connection.
    void onPacket(Bytes packet, Bytes reply, ms delay = ms(0), bool dropAfter = false);
    // The register does not hear the host's next count packets (they are still recorded).
    void ignorePackets(int count);

private:
    struct Task {
        Bytes answer;
        bool answerWanted = false;
        bool never = false; // the reply never answers
        ms delay{0};
        std::deque<std::uint8_t> states;
        std::deque<PacketFault> faults;
        enum class Phase { Pending, Done, Stopped } phase = Phase::Pending;
        bool completionDue = false;
    };
    struct PacketRule {
        Bytes packet;
        Bytes reply;
        ms delay;
        bool dropAfter;
    };
    using Clock = std::chrono::steady_clock;

    void serve();
    void readPacket();
    void record(const Verk30::PacketReader& reader, bool complete, std::size_t rawSize);
    bool applyRule(const Bytes& raw);
    void handle(std::uint8_t packetId, const Bytes& payload);
    void add(std::uint8_t packetId, const Bytes& payload);
    void answerTask(std::uint8_t packetId, std::uint8_t taskId);
    void complete(std::uint8_t taskId);
    Bytes withAnswer(std::uint8_t state, const Task& task) const;
    PacketFault nextFault(Task& task);
    void sendPacket(std::uint8_t id, const Bytes& payload, PacketFault fault = PacketFault::None);
    bool deliverPush();
    void deliver(const Push& push);
    void schedule(ms delay, std::function<void()> action);
    void runDue();

    Channel& m_channel;
    Script& m_script;
    WireLog& m_log;
    Verk30Options m_options;

    std::mutex m_mutex; // guards the rules and the count of packets not heard, set by the tests' threads
    std::vector<PacketRule> m_rules;
    int m_ignore = 0;

    // The emulator's thread alone from here on.
    std::map<std::uint8_t, Task> m_tasks;
    std::optional<std::uint8_t> m_asyncTask;
    bool m_asyncWaiting = false; // armed and not yet used by a delivery
    std::multimap<Clock::time_point, std::function<void()>> m_timers;
};

} // namespace SornTest::Emu
