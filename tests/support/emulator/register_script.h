#pragma once

#include "tests/support/emulator/bytes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// What the emulated register answers: a framing-neutral script of rules, consulted by the link layer once per
// accepted command, and the queue of data the register sends on its own.
namespace SornTest::Emu {

struct Command {
    Bytes password; // as framed by the host; empty when it sent none
    Bytes bytes;    // command code first
};

// What becomes of one of the register's 3.0 answer packets.
enum class PacketFault {
    None,
    BadCheck,  // a wrong check byte
    BadEscape, // FD 00 right after the id
    Empty,     // the same id with no payload
    Lost,      // never sent
    WrongId,   // sent under the next packet id instead of its own
    Split,     // sent in two writes with a pause between them
    Cut,       // only its first half is sent
};

// Faults in the register's answer phase. A link layer applies those its framing has and ignores the others.
struct AnswerFaults {
    Bytes beforeEnq;      // stray bytes sent before the register's ENQ
    int extraEnq = 0;     // the ENQ is sent this many more times, each awaiting the host's ACK
    bool noFrame = false; // the host's ACK of the ENQ is followed by nothing
    Bytes beforeStx;      // stray bytes between the host's ACK and the frame
    int badCheck = 0;     // the first copies of the answer frame carry a wrong check byte
    int repeatFrame = 0;  // after the host's ACK the frame is sent again this many times instead of EOT
    bool noEot = false;   // the closing EOT is left out
    // 3.0: the register's answer packets about the task (to its add, to each req, the unsolicited result), in order.
    std::vector<PacketFault> packets;
};

struct Reply {
    using ms = std::chrono::milliseconds;

    Bytes answer;             // the answer's content; the link frames it
    ms delay{0};              // time before the answer phase begins
    bool silent = false;      // no answer phase at all
    std::optional<Bytes> raw; // written as they are in place of the answer phase
    bool drop = false;        // the connection is closed instead of answering
    AnswerFaults faults;
    std::vector<Bytes> thenPush; // unsolicited answers queued right after this one
    // 3.0: the task states the register gives the add and then each req of the task before its own outcome (delay,
    // answer). After a state that keeps the task (A1, A2, A8) the result follows on its own once the states are used
    // up; B1, B3 and B4 forget the task; A5 leaves it stopped; A3 and A4 carry the answer.
    std::vector<std::uint8_t> taskStates;

    // 0x55 0x00 0x00: answer code, error byte 0 (success), one spare byte.
    static Reply success() { return with({0x55, 0x00, 0x00}); }
    static Reply error(std::uint8_t code) { return with({0x55, code, 0x00}); }
    static Reply with(Bytes answer)
    {
        Reply r;
        r.answer = std::move(answer);
        return r;
    }
    static Reply rawBytes(Bytes bytes)
    {
        Reply r;
        r.raw = std::move(bytes);
        return r;
    }
    static Reply none()
    {
        Reply r;
        r.silent = true;
        return r;
    }
    static Reply dropped()
    {
        Reply r;
        r.drop = true;
        return r;
    }
    Reply& after(ms d)
    {
        delay = d;
        return *this;
    }
    Reply& withFaults(AnswerFaults f)
    {
        faults = std::move(f);
        return *this;
    }
    Reply& push(Bytes unsolicited)
    {
        thenPush.push_back(std::move(unsolicited));
        return *this;
    }
    Reply& throughStates(std::vector<std::uint8_t> states)
    {
        taskStates = std::move(states);
        return *this;
    }
    Reply& withPacketFaults(std::vector<PacketFault> f)
    {
        faults.packets = std::move(f);
        return *this;
    }
};

using Handler = std::function<Reply(const Command&)>;

// The register's own behaviour behind the scripted rules (the register model): asked for the commands no rule
// matched, before the default handler.
class Responder {
public:
    virtual ~Responder() = default;
    // Its answer to the command; none leaves the command to the default handler.
    virtual std::optional<Reply> respond(const Command& command) = 0;
    // Every command with the reply it got, whoever gave it.
    virtual void observe(const Command& command, const Reply& reply) = 0;
    // True while the register ignores the host altogether.
    virtual bool offline() const = 0;
};

// Something the register does on its own when the line is idle.
struct Push {
    enum class Kind {
        Answer, // bytes framed and sent as an answer the host did not ask for
        Raw,    // bytes written as they are
        Drop,   // the connection is closed
        Flood,  // floodBytes zero bytes written as fast as the host takes them, none of them recorded
    };
    Bytes bytes;
    Kind kind = Kind::Answer;
    std::chrono::milliseconds after{0}; // 3.0: held back this long once the register takes it up
    std::size_t floodBytes = 0;
};

// Thread-safe: tests script it while the emulator's thread consults it.
class Script {
public:
    // Rules are tried in the order they were added; the first whose prefix the command starts with answers and
    // uses up one of its times (-1: no limit). An empty prefix matches every command.
    void on(Bytes prefix, Reply reply, int times = -1);
    void on(Bytes prefix, Handler handler, int times = -1);
    void once(Bytes prefix, Reply reply) { on(std::move(prefix), std::move(reply), 1); }
    // Changes the reply to the commands that start with prefix, whoever gave it (a rule, the responder or the
    // default), e.g. to delay or spoil the register model's own answer; the first matching change applies.
    void adjust(Bytes prefix, std::function<void(Reply&)> change, int times = -1);
    // Answers commands no rule matched and the responder left; Reply::success() when none is set.
    void setDefault(Handler handler);
    void clearRules();
    // Not owned; null for none. Set before the link's thread runs.
    void setResponder(Responder* responder);
    bool offline() const;

    Reply answer(const Command& command);

    // Unsolicited data, sent when the line is next idle and a host is there.
    void push(Bytes answer);
    void pushRaw(Bytes bytes, std::chrono::milliseconds after = std::chrono::milliseconds(0));
    void pushDrop();
    void pushFlood(std::size_t bytes);
    void pushFront(Push push); // a transmission that has to wait its turn again
    std::optional<Push> takePush();
    bool hasPush() const;
    std::optional<Push::Kind> nextPushKind() const;

    // Called whenever new unsolicited data is queued, so the link's thread wakes up.
    void setNotify(std::function<void()> notify);

private:
    struct Rule {
        Bytes prefix;
        Handler handler;
        int times;
    };

    struct Change {
        Bytes prefix;
        std::function<void(Reply&)> change;
        int times;
    };

    void queued();

    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
    std::vector<Change> m_changes;
    Handler m_default;
    Responder* m_responder = nullptr;
    std::deque<Push> m_pushes;
    std::function<void()> m_notify;
};

// Unsolicited answers as the register frames their content.
Bytes scannerData(const Bytes& data);                                 // 0xFE, the scanned bytes
Bytes tunnelledData(std::uint8_t port, bool more, const Bytes& data); // 0xE3, port 0-2, more-data flag, data

// A tunnelled write (command 0xE1, channel, block type, data), parsed; none for any other command.
struct TunnelWrite {
    std::uint8_t channel = 0;
    std::uint8_t blockType = 0;
    Bytes data;
};
std::optional<TunnelWrite> parseTunnelWrite(const Bytes& command);

} // namespace SornTest::Emu
