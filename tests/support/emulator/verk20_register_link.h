#pragma once

#include "tests/support/emulator/register_link.h"
#include "tests/support/emulator/register_script.h"
#include "tests/support/emulator/verk20_frame.h"
#include "tests/support/emulator/wire_channel.h"
#include "tests/support/emulator/wire_log.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace SornTest::Emu {

// The register's own waits and repeats in the 2.x dialogue, mirroring the host's (its T1 to T6 and repeat counts).
struct Verk20Timings {
    using ms = std::chrono::milliseconds;

    ms enqAck{500};      // for the host's ACK after the register's ENQ
    int enqTries = 5;    // ENQs sent before the register gives up an answer
    ms stx{5000};        // for the host's frame after the register ACKed its ENQ
    ms frameByte{500};   // between two bytes of the host's frame
    ms eot{500};         // for the host's EOT after the register ACKed its frame
    ms frameAck{500};    // for the host's ACK of the answer frame
    int frameTries = 10; // copies of the answer frame before the register gives up
    ms yield{5000};      // unsolicited data held back after a conflict, so the host goes first

    // Every wait divided by divisor (at least 1 ms), repeats kept: fast tests with the real dialogue.
    Verk20Timings scaled(int divisor) const;
};

// The register's reply at one step of the host's half of the dialogue (its ENQ, its command frame).
struct StepReply {
    enum class Kind {
        Normal,  // ACK (for a frame: ACK when its check is right, NAK otherwise)
        Nak,     // NAK
        Silence, // nothing; a frame is forgotten and its repeat awaited
        Enq,     // ENQ, as a register that wants to talk itself
        Stray,   // the given bytes instead of a control byte
        Drop,    // the connection is closed
        // For a frame: the register takes it, but its ACK never reaches the host (the given bytes do in its place);
        // it acts on the command once the host's next copy of the frame has come, its answer phase replying to that
        // copy.
        AckLost,
    };
    Kind kind = Kind::Normal;
    Bytes stray;

    static StepReply normal() { return {Kind::Normal, {}}; }
    static StepReply nak() { return {Kind::Nak, {}}; }
    static StepReply silence() { return {Kind::Silence, {}}; }
    static StepReply enq() { return {Kind::Enq, {}}; }
    static StepReply bytes(Bytes b) { return {Kind::Stray, std::move(b)}; }
    static StepReply drop() { return {Kind::Drop, {}}; }
    static StepReply ackLost(Bytes inPlaceOfAck = {}) { return {Kind::AckLost, std::move(inPlaceOfAck)}; }
};

// The register's side of the 2.x dialogue. The host opens with ENQ; the register ACKs, reads the command frame
// (ACK or NAK by its check byte), waits for EOT, acts on the command, then (except after command 0x47) sends ENQ,
// waits for ACK, sends the answer frame, waits for ACK, sends EOT. Data of its own goes out the same way when idle.
class Verk20RegisterLink : public RegisterLink {
public:
    struct Options {
        Verk20Timings timings;
        std::size_t passwordBytes = 2; // 0 when the host sends no password (a negative one)
    };

    Verk20RegisterLink(Channel& channel, Script& script, WireLog& log, Options options);

    void run() override;

    // Scripted replies for the host's next ENQs and next command frames, used up one per step; Normal after.
    void replyToEnq(std::vector<StepReply> replies);
    void replyToFrame(std::vector<StepReply> replies);

private:
    enum class Outcome { Delivered, Refused, Conflict };

    void serve();
    void hostDialogue();
    bool receiveCommand(); // true: the host restarted with ENQ
    std::optional<Verk20::FrameReader> readFrame();
    Verk20::CommandFrame awaitEot(Verk20::CommandFrame accepted);
    // Reads up to the end of the host's next copy of a frame, or until it has sent nothing for the wait for a frame.
    void awaitCopy();
    void execute(const Verk20::CommandFrame& frame);
    Outcome answerPhase(const Bytes& payload, const AnswerFaults& faults, bool unsolicited);
    Outcome sendEnq(bool unsolicited);
    void deliver(Push push);
    bool apply(const StepReply& reply); // writes the reply; true for Normal
    StepReply next(std::deque<StepReply>& queue);
    bool isGood(const Verk20::FrameReader& frame) const { return frame.checkOk() && !frame.overflowed(); }

    Channel& m_channel;
    Script& m_script;
    WireLog& m_log;
    Options m_options;
    std::mutex m_mutex; // guards the two reply queues
    std::deque<StepReply> m_enqReplies;
    std::deque<StepReply> m_frameReplies;
    std::chrono::steady_clock::time_point m_holdPushesUntil{};
};

} // namespace SornTest::Emu
