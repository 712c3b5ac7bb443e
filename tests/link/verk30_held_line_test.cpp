// A 3.0 register on a serial line that stops reading: its input is full (flow control while it prints), so the link's
// writes find no room. A call that has its outcome is not held by the writes after it (the abort a register error or
// a stopped task calls for), and a command the register never takes ends within the call's budget, repeat included.
// Neither is ever sent again once the register reads on. A register that reads on, however slowly, gets a long
// command and answers within the call's budget. The register's side runs on a pseudo-terminal's master and reads the
// link's packets with the emulator's packet code, never the library's.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cmd_buf.h"
#include "foundation/settings.h"
#include "link/ports/serial_port_android.h"
#include "link/protocol/verk30_protocol.h"
#include "tests/link/verk30_serial_link.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/elapsed.h"
#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/verk30_packet.h"
#include "tests/support/error_of.h"
#include "tests/support/paced_packet_reader.h"
#include "tests/support/pseudo_terminal.h"

using namespace SornTest;
using Emu::Bytes;
using Emu::hex;
using Emu::toHex;
using Lum::Sorn::Verk::Verk30Protocol;
namespace Packet30 = SornTest::Emu::Verk30;
using Clock = std::chrono::steady_clock;

namespace {

// The answer time-out of the calls here, and what a silent register costs such a call: the answer time-out, three
// requests of 500 ms, the reconnection's pause of 5 s and requests for the time-out once more, the last of them 500 ms.
const int TimeoutMs = 1000;
const long long SilentMs = 1000 + 3 * 500 + 5000 + 1000 + 500;
const long long ReconnectPauseMs = 5000;
// The writes after a call's outcome wait a byte's wait inside a packet in all.
const long long AfterOutcomeMs = 2000;
// What a busy machine may add to the waits of a call that has its outcome.
const long long SlackMs = 2000;

struct Packet {
    std::uint8_t id;
    Bytes payload;
};

// The register's end: the packets the link writes, read whole off the master as they come.
class RegisterEnd {
public:
    explicit RegisterEnd(int master) : m_master(master) {}

    // The next whole packet within ms of quiet; none when the line stayed quiet.
    std::optional<Packet> next(int ms)
    {
        for (;;) {
            while (m_at < m_bytes.size()) {
                const std::uint8_t byte = m_bytes[m_at++];
                if (!m_reader) {
                    if (byte == Packet30::START)
                        m_reader.emplace();
                    continue;
                }
                const auto status = m_reader->feed(byte);
                if (status == Packet30::PacketReader::Status::NeedMore)
                    continue;
                const Packet30::PacketReader done = *m_reader;
                m_reader.reset();
                if (status == Packet30::PacketReader::Status::Restart)
                    m_reader.emplace();
                if (status == Packet30::PacketReader::Status::Complete && done.checkOk())
                    return Packet{done.id(), done.payload()};
            }
            pollfd readable{m_master, POLLIN, 0};
            if (::poll(&readable, 1, ms) != 1)
                return std::nullopt;
            unsigned char block[512];
            const ssize_t n = ::read(m_master, block, sizeof block);
            if (n <= 0)
                return std::nullopt;
            m_bytes.assign(block, block + n);
            m_at = 0;
        }
    }

    // The next packet of this task command, those before it kept in seen; none within ms of quiet.
    std::optional<Packet> nextOf(std::uint8_t command, int ms)
    {
        for (std::optional<Packet> packet = next(ms); packet; packet = next(ms)) {
            seen.push_back(*packet);
            if (!packet->payload.empty() && packet->payload[0] == command)
                return packet;
        }
        return std::nullopt;
    }

    void send(std::uint8_t id, const std::string& payload)
    {
        const Bytes packet = Packet30::encodePacket(id, hex(payload));
        [[maybe_unused]] const ssize_t n = ::write(m_master, packet.data(), packet.size());
    }

    std::vector<Packet> seen;

private:
    int m_master;
    Bytes m_bytes;
    std::size_t m_at = 0;
    std::optional<Packet30::PacketReader> m_reader;
};

CmdBuf command(std::uint8_t code)
{
    CmdBuf out;
    out.push_back(code);
    return out;
}

std::string hexOf(const CmdBuf& buffer)
{
    return toHex(Bytes(buffer.begin(), buffer.end()));
}

// The register answers the add of the call's command 4A and, for a stopped task, the request that follows; its input
// is full right before its last answer. "TT" in an answer stands for the task the add named: ids are the process's,
// whatever test ran before in it.
struct OutcomeCase {
    const char* name;
    int baud;
    int flags;
    const char* toAdd;
    const char* toReq; // none: the answer to the add is the last
    int error;
    const char* result;
};

std::string naming(const char* answer, std::uint8_t task)
{
    std::string text = answer;
    const std::size_t at = text.find("TT");
    if (at != std::string::npos)
        text.replace(at, 2, toHex(Bytes{task}));
    return text;
}

std::uint8_t taskOf(const Packet& add)
{
    return add.payload.size() > 2 ? add.payload[2] : 0;
}

void PrintTo(const OutcomeCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegisterHoldsTheLineAfterTheOutcome : public ::testing::TestWithParam<OutcomeCase> {};

INSTANTIATE_TEST_SUITE_P(
    Verk30, RegisterHoldsTheLineAfterTheOutcome,
    ::testing::Values(OutcomeCase{"RegisterErrorRaised", 115200, 5, "A3 55 01", nullptr, -3833, ""},
                      OutcomeCase{"RegisterErrorReturnedAt9600Baud", 9600, 4, "A3 55 01", nullptr, 0, "55 01"},
                      OutcomeCase{"TaskStopped", 115200, 5, "A5 TT", "A5 TT", -199, ""},
                      OutcomeCase{"ResultOfAStoppedTaskAt9600Baud", 9600, 5, "A5 TT", "A3 55 00", 0, "55 00"}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// The abort after the outcome gets a short wait of its own, not what the call has left, and the outcome stands. The
// abort goes first with the next call, once the register reads on, and the first command never again.
TEST_P(RegisterHoldsTheLineAfterTheOutcome, OutcomeStandsWithoutWaitingForTheAbort)
{
    const OutcomeCase& c = GetParam();
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    ASSERT_TRUE(pty.openHold());
    auto link = serialLink(pty, c.baud);
    link->open();
    RegisterEnd reg(pty.master());

    std::thread registerSide([&] {
        const std::optional<Packet> add = reg.nextOf(Packet30::TaskCommand::Add, 5000);
        if (!add)
            return;
        const std::uint8_t task = taskOf(*add);
        if (!c.toReq) {
            pty.stopLinkOutput();
            reg.send(add->id, naming(c.toAdd, task));
            return;
        }
        reg.send(add->id, naming(c.toAdd, task));
        const std::optional<Packet> req = reg.nextOf(Packet30::TaskCommand::Req, 5000);
        if (!req)
            return;
        pty.stopLinkOutput();
        reg.send(req->id, naming(c.toReq, task));
    });
    CmdBuf result;
    const Clock::time_point start = Clock::now();
    const int error = errorOf([&] { result = link->query(command(0x4A), TimeoutMs, c.flags); });
    const long long took = msSince(start);
    registerSide.join();

    EXPECT_EQ(error, c.error);
    EXPECT_EQ(hexOf(result), c.result);
    EXPECT_LT(took, AfterOutcomeMs + SlackMs);

    reg.seen.clear();
    ASSERT_TRUE(pty.resumeLinkOutput());
    std::uint8_t nextTask = 0;
    std::thread nextCall([&] {
        const std::optional<Packet> add = reg.nextOf(Packet30::TaskCommand::Add, 5000);
        if (add) {
            nextTask = taskOf(*add);
            reg.send(add->id, "A3 55 00");
        }
    });
    const int nextError = errorOf([&] { result = link->query(command(0x45), TimeoutMs, 5); });
    nextCall.join();
    EXPECT_EQ(nextError, 0);
    std::vector<std::string> payloads;
    for (const Packet& packet : reg.seen)
        payloads.push_back(toHex(packet.payload));
    EXPECT_EQ(payloads, (std::vector<std::string>{"C4", "C1 01 " + toHex(Bytes{nextTask}) + " 00 30 45"}));
}

class RegisterNeverTakesTheCommand : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Verk30, RegisterNeverTakesTheCommand, ::testing::Values(115200, 9600),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Baud"; });

// A register that answered a call and then takes no byte more: the next call's command never goes out, and it ends,
// with its one repeat after a reconnection, within what a silent register costs (the reconnection's pause skipped
// here). Once the register reads on, the call after gets its command through, and the command never taken never
// reaches it.
TEST_P(RegisterNeverTakesTheCommand, EndsWithinASilentRegistersTime)
{
    SkipLongSleepsClock clock;
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    ASSERT_TRUE(pty.openHold());
    auto link = serialLink(pty, GetParam());
    link->open();
    RegisterEnd reg(pty.master());
    // The task id of the last add answered: ids are the process's, whatever test ran before in it.
    std::uint8_t answeredTask = 0;
    const auto answerNextAdd = [&reg, &answeredTask] {
        const std::optional<Packet> add = reg.nextOf(Packet30::TaskCommand::Add, 5000);
        if (add) {
            answeredTask = add->payload.size() > 2 ? add->payload[2] : 0;
            reg.send(add->id, "A3 55 00");
        }
    };

    std::thread firstCall(answerNextAdd);
    const int firstError = errorOf([&] { link->query(command(0x4A), TimeoutMs, 5); });
    firstCall.join();
    ASSERT_EQ(firstError, 0);
    const std::uint8_t firstTask = answeredTask;

    ASSERT_TRUE(pty.stopLinkOutput());
    const Clock::time_point start = Clock::now();
    const int error = errorOf([&] { link->query(command(0x45), TimeoutMs, 5); });
    const long long took = msSince(start);
    EXPECT_EQ(error, -1);
    EXPECT_LT(took, SilentMs - ReconnectPauseMs);

    reg.seen.clear();
    ASSERT_TRUE(pty.resumeLinkOutput());
    std::thread nextCall(answerNextAdd);
    CmdBuf result;
    const int nextError = errorOf([&] { result = link->query(command(0x4A), TimeoutMs, 5); });
    nextCall.join();
    EXPECT_EQ(nextError, 0);
    EXPECT_EQ(hexOf(result), "55 00");
    // The first call's task acknowledged, then the add of 4A; nothing of 45.
    ASSERT_EQ(reg.seen.size(), 2u);
    EXPECT_EQ(toHex(reg.seen[0].payload), "C2 " + toHex(Bytes{firstTask}));
    ASSERT_EQ(reg.seen[1].payload.size(), 6u);
    EXPECT_EQ(reg.seen[1].payload.back(), 0x4A);
}

} // namespace

// A register whose input is full: it reads nothing, and the line holds what it sent before (filled here through a
// descriptor of the test's own, which outlasts the link's reconnections). The call's command never goes out, and it
// ends, with its one repeat after a reconnection, within what a silent register costs (the reconnection's pause
// skipped here): the reconnection leaves the line as full as it was, so the repeat finds no room either. Once the
// register reads on, the next call gets through, and the command never taken never reaches it.
TEST(Verk30, RegisterWithItsInputFullNeverGetsTheCommandAndTheCallEndsAsOnAHeldLine)
{
    SkipLongSleepsClock clock;
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    ASSERT_TRUE(pty.openHold());
    auto link = serialLink(pty, 115200);
    link->open();
    pty.fill();

    const Clock::time_point start = Clock::now();
    const int error = errorOf([&] { link->query(command(0x45), TimeoutMs, 5); });
    const long long took = msSince(start);
    EXPECT_EQ(error, -1);
    EXPECT_LT(took, SilentMs - ReconnectPauseMs);

    RegisterEnd reg(pty.master());
    std::thread nextCall([&reg] {
        const std::optional<Packet> add = reg.nextOf(Packet30::TaskCommand::Add, 5000);
        if (add)
            reg.send(add->id, "A3 55 00");
    });
    CmdBuf result;
    const int nextError = errorOf([&] { result = link->query(command(0x4A), TimeoutMs, 5); });
    nextCall.join();
    EXPECT_EQ(nextError, 0);
    EXPECT_EQ(hexOf(result), "55 00");
    for (const Packet& packet : reg.seen)
        EXPECT_FALSE(packet.payload.size() == 6 && packet.payload.back() == 0x45) << toHex(packet.payload);
}

// A register on a line at 921,600 baud that takes what it is sent steadily at a tenth of that, under flow control: a
// command near the 3.0 maximum, all its dot bytes escaped, some 32 KiB on the wire, takes it some 3.6 s, far longer
// than the answer time-out. The link's write goes on while the line takes bytes; the wait for the answer starts as
// the write returns, and while the line's output queue still holds some of the command the answer's time counts from
// when that queue was last seen shrinking, so the call gets its answer. The pseudo-terminal stands for a serial line
// whose output queue holds what the register has not taken yet (a pseudo-terminal tells none).
TEST(Verk30, RegisterTakingTheCommandSteadilyAtATenthOfTheLinesSpeedGetsItAndAnswers)
{
    // A reconnection would leave the register nothing of the command: its pause is no time to wait for it.
    SkipLongSleepsClock clock;
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    const int flags = fcntl(pty.master(), F_GETFL, 0);
    ASSERT_EQ(fcntl(pty.master(), F_SETFL, flags | O_NONBLOCK), 0);
    std::atomic<long long> taken{0};
    setSerialOutputQueueHook([&taken](int reported, long long written) {
        return static_cast<int>(std::max<long long>(reported, written - taken.load()));
    });
    struct Unhook {
        ~Unhook() { setSerialOutputQueueHook(nullptr); }
    } unhook;
    auto link = serialLink(pty, 921600);
    link->open();

    Bytes command{0x8E, 0x01, 0x00, 0x01, 0x00, 0x00};
    while (command.size() < 16382 - 5)
        command.push_back(command.size() % 2 ? 0xFE : 0xFD);
    // 921,600 baud, ten bits a byte: a tenth is 9,216 bytes a second.
    const long long bytesPerSecond = 9216;
    std::atomic<bool> done{false};
    int longAdds = 0;
    std::thread registerSide([&] {
        readPacketsSteadily([&pty](std::uint8_t* block, std::size_t most) { return ::read(pty.master(), block, most); },
                            bytesPerSecond, done, taken, command.size(),
                            [&](const Packet30::PacketReader& whole) {
                                ++longAdds;
                                const Bytes answer = Packet30::encodePacket(whole.id(), hex("A3 55 00"));
                                [[maybe_unused]] const ssize_t n = ::write(pty.master(), answer.data(), answer.size());
                            });
    });

    CmdBuf result;
    const int error = errorOf([&] {
        result = link->query(CmdBuf(command.data(), static_cast<int>(command.size())), 500,
                             Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
    });
    done = true;
    registerSide.join();

    EXPECT_EQ(error, 0);
    EXPECT_EQ(hexOf(result), "55 00");
    EXPECT_EQ(longAdds, 1);
}

namespace {

// A register on a pseudo-terminal that reads what the link sends steadily at a rate the test may raise, and answers a
// long add once it has it whole; it counts the long packets that came whole.
class SteadyRegisterEnd {
public:
    SteadyRegisterEnd(PseudoTerminal& pty, long long bytesPerSecond, std::size_t longPayload) : m_rate(bytesPerSecond)
    {
        const int flags = fcntl(pty.master(), F_GETFL, 0);
        fcntl(pty.master(), F_SETFL, flags | O_NONBLOCK);
        m_thread = std::thread([this, &pty, longPayload] {
            readPacketsSteadily(
                [&pty](std::uint8_t* block, std::size_t most) { return ::read(pty.master(), block, most); }, m_rate,
                m_done, m_taken, 0,
                [this, &pty, longPayload](const Packet30::PacketReader& whole) {
                    const Bytes payload = whole.payload();
                    if (payload.size() >= 2 && payload[0] == Packet30::TaskCommand::Add)
                        m_lastAdded = payload.back();
                    if (payload.size() < longPayload)
                        return;
                    ++m_whole;
                    const Bytes answer = Packet30::encodePacket(whole.id(), hex("A3 55 00"));
                    [[maybe_unused]] const ssize_t n = ::write(pty.master(), answer.data(), answer.size());
                });
        });
    }
    ~SteadyRegisterEnd() { stop(); }

    // From now on the register takes at once whatever the line brings.
    void readAll() { m_rate = 1LL << 30; }
    void stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int wholeLongPackets() const { return m_whole; }
    // Waits, 10 s at most, until the register has read a whole add whose command ends with lastByte.
    bool readAddEndingWith(std::uint8_t lastByte) const
    {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
        while (m_lastAdded != lastByte) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    std::atomic<long long> m_rate;
    std::atomic<bool> m_done{false};
    std::atomic<long long> m_taken{0};
    std::atomic<int> m_whole{0};
    std::atomic<int> m_lastAdded{-1};
    std::thread m_thread;
};

// A command of `size` bytes all escaped on the wire, twice as long there.
CmdBuf escapedCommand(int size)
{
    Bytes command{0x8E, 0x01, 0x00, 0x01, 0x00, 0x00};
    while (command.size() < static_cast<std::size_t>(size))
        command.push_back(0xFE);
    return CmdBuf(command.data(), static_cast<int>(command.size()));
}

} // namespace

// A register behind a full line that reads on at 1,600 bytes a second: the line's room opens in steps of some KiB,
// each well within the answer time-out, but the register would have a long command whole only some 19 s on, past the
// call's bound, and the command's line time at 57,600 baud, near 7 s, is no time on top of that bound. The call ends
// with its bound, spent by the command's write: no repeat follows it.
TEST(Verk30, CommandTooLongForTheCallsBoundAtTheRegistersPaceEndsTheCallWithTheBound)
{
    // The answer time-out, and the call's bound: what a silent register costs such a call.
    const int timeoutMs = 3000;
    const long long boundMs = 3000 + 3 * 500 + 5000 + 3000 + 500;
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    ASSERT_TRUE(pty.openHold());
    auto link = serialLink(pty, 57600);
    link->open();
    pty.fill();
    const CmdBuf command = escapedCommand(16000);
    SteadyRegisterEnd reg(pty, 1600, 1000);

    const Clock::time_point start = Clock::now();
    const int error = errorOf([&] { link->query(command, timeoutMs, 5); });
    const long long took = msSince(start);
    reg.stop();

    EXPECT_EQ(error, -20);
    EXPECT_LT(took, boundMs + 1000);
    EXPECT_EQ(reg.wholeLongPackets(), 0);
}

// A command that goes out whole into the line, which the register takes too slowly for the call: the call gives it up,
// and what the line still held of it never reaches the register, however fast the register reads on afterwards. The
// far end of a pseudo-terminal keeps what its line discipline took in already (some 4 KiB), which no flush reaches:
// the register reads slowly enough that far more than that is left of the command when the call gives it up.
TEST(Verk30, CommandTheCallGaveUpNeverReachesTheRegisterAfterIt)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    auto link = serialLink(pty, 115200);
    link->open();
    const CmdBuf command = escapedCommand(5500);
    SteadyRegisterEnd reg(pty, 600, 1000);

    const int error = errorOf([&] { link->query(command, 200, 5); });
    reg.readAll();
    // The next command goes on the line behind whatever it still holds of the one given up: once the register has read
    // it, it has read all of that.
    const std::uint8_t marker = 0x45;
    errorOf([&] {
        link->query(CmdBuf(&marker, 1), 1000,
                    Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted | Verk30Protocol::DoNotWait);
    });
    const bool readOn = reg.readAddEndingWith(marker);
    reg.stop();

    EXPECT_NE(error, 0);
    ASSERT_TRUE(readOn) << "the next command never reached the register";
    EXPECT_EQ(reg.wholeLongPackets(), 0) << "the register got the command the call gave up";
}

// A register on a line that tells no output queue (a pseudo-terminal) reads a long command, some 12,000 bytes on the
// wire, steadily at a tenth of the line's speed: it has it whole some 5 s on, long after the answer time-out and the
// three requests queued behind it, while the link reconnects. A serial line's reconnection leaves the command to the
// register still reading it: the register gets it whole, once, carries it out and answers the request after the
// reconnection with the result. A request for a task it never got whole it answers "no such task".
TEST(Verk30, RegisterStillReadingTheCommandAtTheReconnectionGetsItWholeAndAnswersWithTheResult)
{
    // The call's bound, 8 s: the time-out, three requests, the reconnection's pause (real, the register reads on
    // meanwhile) and requests for the time-out once more, the last of them 500 ms.
    const int timeoutMs = 500;
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    const int flags = fcntl(pty.master(), F_GETFL, 0);
    ASSERT_EQ(fcntl(pty.master(), F_SETFL, flags | O_NONBLOCK), 0);
    auto link = serialLink(pty, 230400);
    link->open();
    const CmdBuf command = escapedCommand(6000);

    // 230,400 baud, ten bits a byte: a tenth is 2,304 bytes a second.
    const long long bytesPerSecond = 2304;
    std::atomic<bool> done{false};
    std::atomic<long long> taken{0};
    int wholeCommands = 0;
    std::optional<std::uint8_t> carriedOut;
    std::thread registerSide([&] {
        readPacketsSteadily([&pty](std::uint8_t* block, std::size_t most) { return ::read(pty.master(), block, most); },
                            bytesPerSecond, done, taken, 0,
                            [&](const Packet30::PacketReader& whole) {
                                const Bytes payload = whole.payload();
                                std::string answer;
                                if (payload.size() > 1000 && payload[0] == Packet30::TaskCommand::Add) {
                                    ++wholeCommands;
                                    carriedOut = payload[2];
                                    answer = "A3 55 00";
                                } else if (payload.size() == 2 && payload[0] == Packet30::TaskCommand::Req) {
                                    answer = carriedOut == payload[1] ? "A3 55 00" : "B3";
                                } else {
                                    return;
                                }
                                const Bytes packet = Packet30::encodePacket(whole.id(), hex(answer));
                                [[maybe_unused]] const ssize_t n = ::write(pty.master(), packet.data(), packet.size());
                            });
    });

    CmdBuf result;
    const int error = errorOf([&] { result = link->query(command, timeoutMs, 5); });
    done = true;
    registerSide.join();

    EXPECT_EQ(error, 0);
    EXPECT_EQ(hexOf(result), "55 00");
    EXPECT_EQ(wholeCommands, 1);
}

// A line that tells its output queue, and still reports bytes there long after the register took the command and
// answered (a line whose queue drains at its own pace, or holds bytes for a while): the answer already in is taken at
// once, whatever the queue says. The pseudo-terminal stands for such a line, its queue reporting bytes for some 20 s
// from the call's first write on.
TEST(Verk30, AnswerAlreadyInEndsTheCallAtOnceWhateverTheOutputQueueStillReports)
{
    struct Case {
        const char* name;
        int (*queue)(long long sinceMs);
    };
    const Case cases[] = {
        {"draining over 20 s", [](long long ms) { return static_cast<int>(std::max(0LL, 2000 - ms / 10)); }},
        {"holding its bytes for 20 s", [](long long ms) { return ms < 20000 ? 100 : 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ready());
        std::atomic<bool> writing{false};
        Clock::time_point firstWrite;
        setSerialOutputQueueHook([&](int, long long written) {
            if (written <= 0)
                return 0;
            if (!writing.exchange(true))
                firstWrite = Clock::now();
            return c.queue(msSince(firstWrite));
        });
        struct Unhook {
            ~Unhook() { setSerialOutputQueueHook(nullptr); }
        } unhook;
        auto link = serialLink(pty, 115200);
        link->open();
        RegisterEnd reg(pty.master());
        std::thread registerSide([&reg] {
            const std::optional<Packet> add = reg.nextOf(Packet30::TaskCommand::Add, 5000);
            if (add)
                reg.send(add->id, "A3 55 00");
        });

        const Clock::time_point start = Clock::now();
        CmdBuf result;
        const int error = errorOf([&] { result = link->query(command(0x4A), 5000, 5); });
        const long long took = msSince(start);
        registerSide.join();
        link->close();

        EXPECT_EQ(error, 0);
        EXPECT_EQ(hexOf(result), "55 00");
        EXPECT_LT(took, 5000) << "the call waited for the output queue";
    }
}

// A line that tells its output queue and never sends the command it took in (held by flow control once the write went
// into the queue): the command never left the port, so the call repeats it once after a reconnection and ends as a
// call whose command never went out, within what a silent register costs (the reconnection's pause skipped here).
TEST(Verk30, CommandHeldInTheOutputQueueEndsAsACommandThatNeverWentOut)
{
    SkipLongSleepsClock clock;
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    setSerialOutputQueueHook([](int, long long written) { return written > 0 ? 100 : 0; });
    struct Unhook {
        ~Unhook() { setSerialOutputQueueHook(nullptr); }
    } unhook;
    auto link = serialLink(pty, 115200);
    link->open();

    const Clock::time_point start = Clock::now();
    const int error = errorOf([&] { link->query(command(0x45), TimeoutMs, 5); });
    const long long took = msSince(start);
    link->close();

    EXPECT_EQ(error, -1);
    // Each of the two sends of the command waits for it to leave for the answer time-out at least.
    EXPECT_GE(took, 2 * TimeoutMs);
    EXPECT_LT(took, SilentMs - ReconnectPauseMs);
}
