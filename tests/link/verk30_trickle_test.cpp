// A 3.0 register, or a noisy line, that sends a start and a length and then a byte now and then, each within the byte
// wait: the query's budget (what a silent register costs) ends it no later than a silent register, and the protocol
// thread reading such a packet of the register's own does not hold a disable. A register that stalls after the first
// bytes of its packets costs no more than a silent one either. Sound answers that come in pieces, each within its
// byte's wait, arrive whole: a long answer at the pace of a slow serial line, or one that a slow network brings in
// pieces up to 1.9 s apart. Packets on the wire are written out here or built by the emulator's packet code, never by
// the library.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/platform.h"
#include "link/ports/abstract_io_device.h"
#include "link/protocol/abstract_scanner_event_handler.h"
#include "link/protocol/verk30_protocol.h"
#include "tests/link/verk30_line.h"
#include "tests/link/verk30_serial_link.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/verk30_packet.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paced_bytes.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/scanner_recorder.h"

using namespace SornTest;
using Emu::Bytes;
using Emu::hex;
using Lum::Sorn::Verk::Verk30Protocol;

namespace {

// One step of the register's answer: after delayMs, these bytes.
struct Step {
    int delayMs;
    Bytes bytes;
};
using Answer = std::vector<Step>;

const int Pace = 1900;

// The header at once, then each byte of the body and the check byte at the pace.
Answer bodyByteByByte(const Bytes& header, int bodyBytes, unsigned char byte = 0xA2)
{
    Answer answer{{0, header}};
    for (int i = 0; i < bodyBytes; ++i)
        answer.push_back({Pace, {byte}});
    return answer;
}

Answer eachByteAtThePace(const Bytes& bytes, int firstDelayMs = 0)
{
    Answer answer;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        answer.push_back({i == 0 ? firstDelayMs : Pace, {bytes[i]}});
    return answer;
}

// The register's end of the line: every packet the link writes makes the register drop what it was still sending
// and start its answer to that packet anew; its bytes come out on the process clock.
class TrickleWire {
public:
    using AnswerTo = std::function<Answer(const Bytes& written)>;

    explicit TrickleWire(Answer answer) : m_answerTo([answer](const Bytes&) { return answer; }) {}
    explicit TrickleWire(AnswerTo answerTo) : m_answerTo(std::move(answerTo)) {}

    int connections() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }
    int packetsWritten() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }

private:
    friend class TricklingPort;

    // Called with m_mutex held.
    void startAnswer(const Bytes& written)
    {
        m_input.clear();
        unsigned long at = Lum::Utils::get_tick_count();
        for (const Step& step : m_answerTo(written)) {
            at += static_cast<unsigned long>(step.delayMs);
            for (unsigned char b : step.bytes)
                m_input.emplace_back(at, b);
        }
        m_changed.notify_all();
    }
    bool due(unsigned long now) const
    {
        return !m_input.empty() && static_cast<long>(now - m_input.front().first) >= 0;
    }

    const AnswerTo m_answerTo;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<unsigned long, unsigned char>> m_input;
    int m_connections = 0;
    int m_writes = 0;
};

class TricklingPort : public AbstractIODevice {
public:
    explicit TricklingPort(std::shared_ptr<TrickleWire> wire) : m_wire(std::move(wire)) {}

    int init(const Settings&) override { return 0; }
    int open() override
    {
        std::lock_guard<std::mutex> lock(m_wire->m_mutex);
        ++m_wire->m_connections;
        m_wire->m_input.clear();
        m_open = true;
        return 0;
    }
    int close() override
    {
        m_open = false;
        return 0;
    }
    bool enabled() const override { return m_open; }
    int clsid() const override { return PortClsid::TcpIp; }
    int setTimeouts(int timeout, int, int) override
    {
        m_timeout = timeout;
        return 0;
    }

    int write(const void* data, int size) override
    {
        std::lock_guard<std::mutex> lock(m_wire->m_mutex);
        if (!m_open)
            return -1;
        ++m_wire->m_writes;
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        m_wire->startAnswer(Bytes(bytes, bytes + std::max(0, size)));
        return size;
    }

    int read(void* buffer, int size) override
    {
        unsigned char* out = static_cast<unsigned char*>(buffer);
        std::unique_lock<std::mutex> lock(m_wire->m_mutex);
        if (!m_open)
            return -1;
        const unsigned long start = Lum::Utils::get_tick_count();
        const unsigned long limit = static_cast<unsigned long>(std::max(0, m_timeout));
        int got = 0;
        for (;;) {
            const unsigned long now = Lum::Utils::get_tick_count();
            while (got < size && m_wire->due(now)) {
                out[got++] = m_wire->m_input.front().second;
                m_wire->m_input.pop_front();
            }
            if (got >= size)
                return got;
            const unsigned long elapsed = (now - start) & 0xFFFFFFFFUL;
            if (elapsed >= limit)
                return got;
            unsigned long wait = limit - elapsed;
            if (!m_wire->m_input.empty())
                wait = std::min(wait, std::max(1UL, m_wire->m_input.front().first - now));
            Lum::Utils::clock().waitFor(m_wire->m_changed, lock, static_cast<int>(wait),
                                        [&] { return m_wire->due(Lum::Utils::get_tick_count()); });
        }
    }

private:
    std::shared_ptr<TrickleWire> m_wire;
    bool m_open = false;
    int m_timeout = 0;
};

using TrickleLink = LinkOnWire<TrickleWire, TricklingPort>;

// The link over TCP, or on a serial line of 1200 baud, eight data bits, no parity and one stop bit: ten bits a byte.
std::unique_ptr<TrickleLink> makeLink(const std::shared_ptr<TrickleWire>& wire, bool serial = false)
{
    Settings settings;
    if (serial) {
        settings.set(L"Port", L"TTY");
        settings.set(L"TTYSuffix", L"ttyS0");
        settings.set(L"BaudRate", 1200);
        settings.set(L"Bits", 8);
        settings.set(L"Parity", 0);
        settings.set(L"StopBits", 0);
    } else {
        settings.set(L"Port", L"TCPIP");
        settings.set(L"IPAddress", L"127.0.0.1");
        settings.set(L"IPPort", 9);
    }
    settings.set(L"AccessPassword", L"30");
    settings.set(L"OfdPort", L"NONE");
    auto link = std::make_unique<TrickleLink>(wire);
    link->init(settings);
    return link;
}

CmdBuf command4A()
{
    const unsigned char code = 0x4A;
    return CmdBuf(&code, 1);
}

unsigned long elapsedSince(unsigned long start)
{
    return (Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL;
}

// What a silent register costs a query with a time-out of 1000 ms: the wait for the answer, three requests of
// 500 ms, the reconnection pause of 5000 ms and requests for the time-out once more; the last request's read of
// 500 ms may run past its end.
const int QueryTimeoutMs = 1000;
const unsigned long SilentMs = 1000 + 3 * 500 + 5000 + 1000 + 500;

struct TrickleCase {
    const char* name;
    Answer answer;
};

void PrintTo(const TrickleCase& c, std::ostream* out)
{
    *out << c.name;
}

// A packet of 10 bytes on the wire under a packet id nobody waits for.
Bytes stalePacket()
{
    return Emu::Verk30::encodePacket(0x77, {0xA2, 0x01, 0x02, 0x03, 0x04, 0x05});
}

Answer stalePacketsByteByByte()
{
    Bytes many;
    for (int i = 0; i < 20; ++i) {
        const Bytes one = stalePacket();
        many.insert(many.end(), one.begin(), one.end());
    }
    return eachByteAtThePace(many);
}

class TrickledAnswer : public ::testing::TestWithParam<TrickleCase> {};

INSTANTIATE_TEST_SUITE_P(
    Verk30, TrickledAnswer,
    ::testing::Values(TrickleCase{"Silent", {}},
                      TrickleCase{"StartAfterStrayBytes", eachByteAtThePace(Bytes(80, 0x00))},
                      TrickleCase{"Header", eachByteAtThePace(hex("FE 3C 00 01 A2 A2 A2 A2 A2 A2 A2 A2 A2 A2 A2 A2"))},
                      TrickleCase{"Body", bodyByteByByte(hex("FE 3C 00 01"), 61)},
                      TrickleCase{"LongestLength", bodyByteByByte(hex("FE 7F 7F 01"), 80)},
                      TrickleCase{"EscapePairs", bodyByteByByte(hex("FE 3C 00 01"), 122, 0xFD)},
                      TrickleCase{"CheckByteEscaped", {{0, hex("FE 02 00 01 A2 00 FD")}, {Pace, hex("ED")}}},
                      TrickleCase{"SkippedPackets", stalePacketsByteByByte()},
                      // Every answer stalls after its first bytes: no byte comes within the body wait.
                      TrickleCase{"StallsAfterTheStart", {{0, hex("FE")}}},
                      TrickleCase{"StallsAfterTheLength", {{0, hex("FE 3C 00")}}}),
    [](const ::testing::TestParamInfo<TrickleCase>& info) { return std::string(info.param.name); });

// Whatever part of a packet comes slowly, the query ends with an error no later than against a silent register.
TEST_P(TrickledAnswer, EndsTheQueryNoLaterThanASilentRegister)
{
    FakeClock clock;
    auto wire = std::make_shared<TrickleWire>(GetParam().answer);
    auto link = makeLink(wire);
    link->open();

    const unsigned long start = Lum::Utils::get_tick_count();
    const int error = errorOf([&] { link->query(command4A(), QueryTimeoutMs, 5); });
    const unsigned long took = elapsedSince(start);

    EXPECT_TRUE(error == -1 || error == -20) << error;
    EXPECT_LE(took, SilentMs);
}

// A packet cut into pieces of about the same size, each gapMs after the one before, as a slow network brings it.
Answer inPieces(const Bytes& packet, int pieces, int gapMs)
{
    Answer answer;
    for (int i = 0; i < pieces; ++i) {
        const std::size_t from = packet.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(pieces);
        const std::size_t to = packet.size() * static_cast<std::size_t>(i + 1) / static_cast<std::size_t>(pieces);
        answer.push_back({i == 0 ? 0 : gapMs, Bytes(packet.begin() + static_cast<std::ptrdiff_t>(from),
                                                    packet.begin() + static_cast<std::ptrdiff_t>(to))});
    }
    return answer;
}

Answer inTwoPieces(const Bytes& packet, int gapMs)
{
    return inPieces(packet, 2, gapMs);
}

// A sound register behind a slow network: it answers the add of 4A (unless it is not to hear it) and every request
// for the task with the result 55 00 00 under the packet's id, in pieces; abort and ack go unanswered. Pieces 0: each
// byte apart. With addStallMs, the answer to the add comes in two pieces that far apart instead.
TrickleWire::AnswerTo splitRegister(int gapMs, bool hearsTheAdd, int pieces = 2, int addStallMs = 0)
{
    return [gapMs, hearsTheAdd, pieces, addStallMs](const Bytes& written) -> Answer {
        // Start, two length bytes, the packet id (never escaped below 0xDE) and the task command.
        if (written.size() < 5)
            return {};
        const unsigned char command = written[4];
        if (command != 0xC3 && !(command == 0xC1 && hearsTheAdd))
            return {};
        const Bytes packet = Emu::Verk30::encodePacket(written[3], {0xA3, 0x55, 0x00, 0x00});
        if (command == 0xC1 && addStallMs > 0)
            return inTwoPieces(packet, addStallMs);
        return inPieces(packet, pieces > 0 ? pieces : static_cast<int>(packet.size()), gapMs);
    };
}

struct SplitCase {
    const char* name;
    int gapMs;
    bool hearsTheAdd;
    int pieces = 2;
    // The query's time-out: its budget must hold the whole answer.
    int timeoutMs = QueryTimeoutMs;
    int addStallMs = 0;
};

void PrintTo(const SplitCase& c, std::ostream* out)
{
    *out << c.name;
}

class SplitAnswer : public ::testing::TestWithParam<SplitCase> {};

INSTANTIATE_TEST_SUITE_P(
    Verk30, SplitAnswer,
    ::testing::Values(SplitCase{"AddAnswered600Ms", 600, true}, SplitCase{"AddAnswered1500Ms", 1500, true},
                      SplitCase{"RequestAnswered600Ms", 600, false}, SplitCase{"RequestAnswered1500Ms", 1500, false},
                      SplitCase{"AddAnsweredIn3Pieces1900MsApart", 1900, true, 3},
                      SplitCase{"AddAnsweredIn5Pieces700MsApart", 700, true, 5},
                      SplitCase{"AddAnsweredEveryByte1900MsApart", 1900, true, 0, 5000},
                      SplitCase{"RequestAnsweredIn3Pieces1900MsApart", 1900, false, 3},
                      // The answer to the add stalls past its byte's wait and is given up; the answers after it
                      // still get the whole wait for each piece.
                      SplitCase{"AddStalls2500MsThenAnswersIn3Pieces1500MsApart", 1500, true, 3, QueryTimeoutMs, 2500}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Every answer of a sound register comes in pieces, each within the byte wait: the query takes it, from the add's
// wait or from the recovery's first request, and the connection stays.
TEST_P(SplitAnswer, IsTakenWithoutAReconnection)
{
    const SplitCase& c = GetParam();
    FakeClock clock;
    auto wire = std::make_shared<TrickleWire>(splitRegister(c.gapMs, c.hearsTheAdd, c.pieces, c.addStallMs));
    auto link = makeLink(wire);
    link->open();

    CmdBuf result;
    const int error = errorOf([&] { result = link->query(command4A(), c.timeoutMs, 5); });

    ASSERT_EQ(error, 0);
    EXPECT_EQ(Emu::toHex(bytesOf(result)), "55 00 00");
    EXPECT_EQ(wire->connections(), 1);
}

// A register on a serial line at 1200 baud, eight data bits, no parity, one stop bit, that answers only the last
// request of the query (sent 1000 ms before the budget's end, a silent register's time), in pieces that come at once,
// ahead of the clock's line time, and end well past the budget's end: the answer's own line time still covers each
// wait.
struct SlowLineAnswer {
    const char* name;
    // The data after the answer's status bytes.
    std::size_t dataBytes;
    // The first piece comes so long after the last request.
    int firstAfterMs;
    // The bytes of each piece, and the time from one piece to the next.
    std::size_t piece;
    int everyMs;
};

void PrintTo(const SlowLineAnswer& c, std::ostream* out)
{
    *out << c.name;
}

class AnswerOnASlowLine : public ::testing::TestWithParam<SlowLineAnswer> {};

INSTANTIATE_TEST_SUITE_P(Verk30, AnswerOnASlowLine,
                         ::testing::Values(
                             // 128 bytes in 1067 ms: ten bits a byte.
                             SlowLineAnswer{"InBurstsAtTheLinesPace", 510, 450, 128, 1067},
                             // A sender that leaves an idle bit after each byte: 128 bytes in 1174 ms.
                             SlowLineAnswer{"InBurstsWithAnIdleBitAfterEachByte", 1000, 450, 128, 1174}),
                         [](const ::testing::TestParamInfo<SlowLineAnswer>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(AnswerOnASlowLine, IsTakenThoughItEndsPastTheBudgetsEnd)
{
    const SlowLineAnswer& c = GetParam();
    FakeClock clock;
    Bytes data(c.dataBytes);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(0x20 + i % 64);
    Bytes payload = {0xA3, 0x55, 0x00};
    payload.insert(payload.end(), data.begin(), data.end());

    const unsigned long start = Lum::Utils::get_tick_count();
    auto wire = std::make_shared<TrickleWire>([&](const Bytes& written) -> Answer {
        if (written.size() < 5 || written[4] != 0xC3 || elapsedSince(start) < SilentMs - 1000)
            return {};
        const Bytes packet = Emu::Verk30::encodePacket(written[3], payload);
        Answer answer;
        for (std::size_t sent = 0; sent < packet.size(); sent += c.piece)
            answer.push_back({sent == 0 ? c.firstAfterMs : c.everyMs,
                              Bytes(packet.begin() + static_cast<std::ptrdiff_t>(sent),
                                    packet.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min<std::size_t>(sent + c.piece, packet.size())))});
        return answer;
    });
    auto link = makeLink(wire, true);
    link->open();

    CmdBuf result;
    const int error = errorOf([&] { result = link->query(command4A(), QueryTimeoutMs, 5); });

    ASSERT_EQ(error, 0);
    Bytes expected = {0x55, 0x00};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(Emu::toHex(bytesOf(result)), Emu::toHex(expected));
}

// The same register sends 3000 bytes of a packet declared far longer at once and then a byte every 1.9 s: the
// call ends no later than the budget's end plus the line time of those bytes: ten bits each and two idle bits.
TEST(TrickledAnswer, BurstThenTrickleOnASerialLineEndsWithinTheLineTimeOfItsBytes)
{
    FakeClock clock;
    const int burst = 3000;
    const unsigned long start = Lum::Utils::get_tick_count();
    auto wire = std::make_shared<TrickleWire>([&](const Bytes& written) -> Answer {
        if (written.size() < 5 || written[4] != 0xC3 || elapsedSince(start) < SilentMs - 1000)
            return {};
        // Start, a length of 16000 (its low seven bits, then the rest), the packet's id and the result status.
        Bytes first = {0xFE, 0x00, 0x7D, written[3], 0xA3};
        first.insert(first.end(), burst - first.size(), 0x31);
        Answer answer{{450, first}};
        for (int i = 0; i < 100; ++i)
            answer.push_back({Pace, {0x31}});
        return answer;
    });
    auto link = makeLink(wire, true);
    link->open();

    const int error = errorOf([&] { link->query(command4A(), QueryTimeoutMs, 5); });
    const unsigned long took = elapsedSince(start);

    EXPECT_TRUE(error == -1 || error == -20) << error;
    // The burst's line time is 30 s, each byte after it 10 ms; fourteen bits a byte would add 5 s.
    EXPECT_LE(took, SilentMs + 30000 + 1000);
}

// A packet's bytes at once but for its last hundred, which come a byte at the pace.
Answer allButTheLastHundredAtOnce(const Bytes& packet)
{
    const std::size_t atOnce = packet.size() - 100;
    Answer answer{{0, Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(atOnce))}};
    for (std::size_t i = atOnce; i < packet.size(); ++i)
        answer.push_back({Pace, {packet[i]}});
    return answer;
}

// A payload of 16000 bytes: these first, then fill.
Bytes longPayload(Bytes first, unsigned char fill)
{
    first.resize(16000, fill);
    return first;
}

// The task id of the link's add, or of its request.
unsigned char taskOf(const Bytes& written)
{
    return written[4] == 0xC1 ? written[6] : written[5];
}

struct SlippedInCase {
    const char* name;
    // What the register sends after each packet the link wrote.
    TrickleWire::AnswerTo answerTo;
};

void PrintTo(const SlippedInCase& c, std::ostream* out)
{
    *out << c.name;
}

// Sends after the link's add a long packet of the register's own that names another task: a result carrying data
// for the fiscal data operator, its data plain or bytes escaped on the wire.
TrickleWire::AnswerTo resultOfAnotherTask(unsigned char fill)
{
    return [fill](const Bytes& written) -> Answer {
        if (written.size() < 7 || written[4] != 0xC1)
            return {};
        const unsigned char another = static_cast<unsigned char>(taskOf(written) + 1);
        return allButTheLastHundredAtOnce(Emu::Verk30::encodePacket(0xF0, longPayload({0xA3, another, 0xDA}, fill)));
    };
}

// Answers the add with "running" in a long packet under the add's packet id.
Answer runningAtLength(const Bytes& written)
{
    if (written.size() < 7 || written[4] != 0xC1)
        return {};
    return allButTheLastHundredAtOnce(Emu::Verk30::encodePacket(written[3], longPayload({0xA2}, 0x31)));
}

// Answers the add with "stopped"; the request that asks after the task gets a long packet of the register's own with
// the task's result, which the wait for the answer to that request does not take.
Answer stoppedThenResultOfItsOwn(const Bytes& written)
{
    if (written.size() < 6)
        return {};
    if (written[4] == 0xC1 && written.size() >= 7)
        return {{0, Emu::Verk30::encodePacket(written[3], {0xA5, taskOf(written)})}};
    if (written[4] != 0xC3)
        return {};
    return allButTheLastHundredAtOnce(
        Emu::Verk30::encodePacket(0xF0, longPayload({0xA3, taskOf(written), 0x55, 0x00}, 0x31)));
}

class SlippedInPacketOnASerialLine : public ::testing::TestWithParam<SlippedInCase> {};

INSTANTIATE_TEST_SUITE_P(
    Verk30, SlippedInPacketOnASerialLine,
    ::testing::Values(SlippedInCase{"ResultOfAnotherTask", resultOfAnotherTask(0x31)},
                      SlippedInCase{"ResultOfAnotherTaskInEscapedBytes", resultOfAnotherTask(0xFD)},
                      SlippedInCase{"RunningStatusUnderTheAwaitedId", runningAtLength},
                      SlippedInCase{"ResultOfItsOwnTheStoppedCheckDoesNotTake", stoppedThenResultOfItsOwn}),
    [](const ::testing::TestParamInfo<SlippedInCase>& info) { return std::string(info.param.name); });

// On a serial line at 1200 baud the register slips in, where the call's answer belongs, a packet of 16000 bytes that
// is not that answer, all but its last hundred bytes at once, the rest a byte every 1.9 s: only the answer's bytes
// earn their line time, so the call ends within a silent register's time plus a second.
TEST_P(SlippedInPacketOnASerialLine, EarnsNoLineTime)
{
    FakeClock clock;
    auto wire = std::make_shared<TrickleWire>(GetParam().answerTo);
    auto link = makeLink(wire, true);
    link->open();

    const unsigned long start = Lum::Utils::get_tick_count();
    const int error = errorOf([&] { link->query(command4A(), QueryTimeoutMs, 5); });
    const unsigned long took = elapsedSince(start);

    EXPECT_TRUE(error == -1 || error == -20) << error;
    EXPECT_LE(took, SilentMs + 1000);
}

// The protocol thread's short reads take a packet of the register's own (a scanner code) that a slow network brings
// in two pieces 600 ms apart.
TEST(SplitAnswer, OwnPacketReadByTheProtocolThreadIsTaken)
{
    SkipLongSleepsClock clock;
    const Bytes own = Emu::Verk30::encodePacket(0xF0, {0xA7, 0x00, 0xFE, 0x31, 0x32, 0x33});
    auto wire = std::make_shared<TrickleWire>(inTwoPieces(own, 600));
    auto link = makeLink(wire);
    ScannerRecorder scanner;
    link->setScannerEventHandler(&scanner);
    link->open();
    link->setScannerMode(1);
    ASSERT_TRUE(link->isWaitingAsync());

    const bool came = scanner.waitForEvents(1, std::chrono::milliseconds(4000));
    link->close();
    link->stopWaitAsync();

    ASSERT_TRUE(came);
    EXPECT_EQ(Emu::toHex(scanner.data()[0]), "31 32 33");
}

// The ids the link's add of 4A with answer wanted (C1 01, its task, the password 00 30, 4A) went under.
struct AddIds {
    std::uint8_t packet;
    std::uint8_t task;
};

// Reads the packets the link writes on the master until the add of 4A comes whole and sound, within ms. The ids are
// handed out across the process, so they are taken from what the link wrote.
std::optional<AddIds> awaitAdd4A(int master, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::optional<Emu::Verk30::PacketReader> reader;
    while (std::chrono::steady_clock::now() < end) {
        pollfd readable{master, POLLIN, 0};
        if (::poll(&readable, 1, 50) != 1)
            continue;
        unsigned char block[512];
        const ssize_t n = ::read(master, block, sizeof block);
        for (ssize_t i = 0; i < n; ++i) {
            if (!reader) {
                if (block[i] == Emu::Verk30::START)
                    reader.emplace();
                continue;
            }
            const auto status = reader->feed(block[i]);
            if (status == Emu::Verk30::PacketReader::Status::NeedMore)
                continue;
            const Emu::Verk30::PacketReader whole = *reader;
            reader.reset();
            if (status == Emu::Verk30::PacketReader::Status::Restart)
                reader.emplace();
            const Bytes payload = whole.payload();
            if (status == Emu::Verk30::PacketReader::Status::Complete && whole.checkOk() && payload.size() == 6 &&
                payload[0] == 0xC1 && payload[1] == 0x01 && payload[3] == 0x00 && payload[4] == 0x30 &&
                payload[5] == 0x4A)
                return AddIds{whole.id(), payload[2]};
        }
    }
    return std::nullopt;
}

// A register on a serial line at 9600 baud that answers the add with these bytes and then one byte at a time.
struct SerialTrickleCase {
    const char* name;
    const char* header;
    bool underTheAddsId; // the header goes on with the add's packet id
    unsigned char byte;
    int intervalMs;
    int bytes;
};

void PrintTo(const SerialTrickleCase& c, std::ostream* out)
{
    *out << c.name;
}

class TrickledAnswerOnASerialLine : public ::testing::TestWithParam<SerialTrickleCase> {};

INSTANTIATE_TEST_SUITE_P(
    Verk30, TrickledAnswerOnASerialLine,
    // A length of 30 and then a byte every 1.9 s; a start alone and then 7F every 90 ms, inside
    // the inter-byte wait, which declares a packet of 16383 bytes whose line time is some 40 s.
    ::testing::Values(SerialTrickleCase{"BodyByteByByte", "FE 1E 00", true, 0xA2, Pace, 31},
                      SerialTrickleCase{"LongestLengthWithinTheByteWait", "FE", false, 0x7F, 90, 1000}),
    [](const ::testing::TestParamInfo<SerialTrickleCase>& info) { return std::string(info.param.name); });

// The query ends no later than against a silent register.
TEST_P(TrickledAnswerOnASerialLine, EndsTheQueryNoLaterThanASilentRegister)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the waits here are real, and the thread sanitizer wakes each of them late by more than a body "
                    "wait; the fake clock's test above holds the bound under it";
#endif
    const SerialTrickleCase& c = GetParam();
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    auto link = serialLink(pty, 9600);
    link->open();

    std::atomic<bool> done{false};
    std::atomic<bool> addCame{false};
    std::thread registerSide([&] {
        const std::optional<AddIds> add = awaitAdd4A(pty.master(), 5000);
        if (!add)
            return;
        addCame = true;
        Bytes header = hex(c.header);
        if (c.underTheAddsId)
            header.push_back(add->packet);
        if (::write(pty.master(), header.data(), header.size()) < 0)
            return;
        int beats = 0;
        beatPaced(
            PaceClock::now(), std::chrono::milliseconds(c.intervalMs),
            [&] { return ++beats <= c.bytes ? Bytes{c.byte} : Bytes(); },
            [&](const Bytes& bytes) {
                [[maybe_unused]] const ssize_t n = ::write(pty.master(), bytes.data(), bytes.size());
            },
            done);
    });

    const auto start = std::chrono::steady_clock::now();
    const int error = errorOf([&] { link->query(command4A(), QueryTimeoutMs, 5); });
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    done = true;
    registerSide.join();
    // Else the register never answered: the bound held against a silent one.
    EXPECT_TRUE(addCame) << "the link's add never came";

    EXPECT_TRUE(error == -1 || error == -20) << error;
    // The waits here are real: a busy machine may wake each of them late, so two seconds of slack are allowed; the
    // trickler held the query for minutes with the byte wait alone, and the exact bound is the fake clock's test above.
    // The bytes that came add their line time at 9600 baud, about a millisecond each.
    EXPECT_LE(took, static_cast<long>(SilentMs + 2000));
}

// An answer of some KiB sent at the pace of the line's 9600 baud takes seconds to come, far beyond a byte's wait:
// it still arrives whole.
TEST(TrickledAnswerOnASerialLine, LongAnswerAtTheLinesSpeedArrivesWhole)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    auto link = serialLink(pty, 9600);
    link->open();

    Bytes data(3000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    Bytes payload = {0xA3, 0x55, 0x00};
    payload.insert(payload.end(), data.begin(), data.end());

    std::thread registerSide([&] {
        const std::optional<AddIds> add = awaitAdd4A(pty.master(), 5000);
        if (!add)
            return;
        const Bytes packet = Emu::Verk30::encodePacket(add->packet, payload);
        // 9600 baud, ten bits a byte: 96 bytes every 100 ms.
        sendPaced(packet, 96, std::chrono::milliseconds(100), PaceClock::now(), [&](const Bytes& bytes) {
            [[maybe_unused]] const ssize_t n = ::write(pty.master(), bytes.data(), bytes.size());
        });
    });

    CmdBuf result;
    const int error = errorOf([&] { result = link->query(command4A(), 0, 5); });
    registerSide.join();

    ASSERT_EQ(error, 0);
    Bytes expected = {0x55, 0x00};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(Emu::toHex(Bytes(result.begin(), result.end())), Emu::toHex(expected));
}

// Writes all of bytes to a non-blocking descriptor unless stop is set first.
bool writeAll(int fd, const Bytes& bytes, const std::atomic<bool>& stop)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (stop)
            return false;
        const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, 20);
    }
    return true;
}

// The packet id and the task command of every packet the link wrote, read off the pseudo-terminal's master as they
// come. 0xFE is found on the wire only as a start, and the ids and task commands here are never escaped.
class LinkPackets {
public:
    explicit LinkPackets(int master) : m_master(master) {}

    // The packets whose start came since the last call: (packet id, task command).
    std::vector<std::pair<unsigned char, unsigned char>> take()
    {
        unsigned char block[512];
        for (;;) {
            const ssize_t n = ::read(m_master, block, sizeof block);
            if (n <= 0)
                break;
            m_bytes.insert(m_bytes.end(), block, block + n);
        }
        std::vector<std::pair<unsigned char, unsigned char>> packets;
        std::size_t at = 0;
        for (;;) {
            while (at < m_bytes.size() && m_bytes[at] != 0xFE)
                ++at;
            if (m_bytes.size() - at < 5)
                break;
            packets.emplace_back(m_bytes[at + 3], m_bytes[at + 4]);
            ++at;
        }
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return packets;
    }

private:
    int m_master;
    Bytes m_bytes;
};

// A register on a line at 115200 baud whose bytes come as fast as the pseudo-terminal takes them, far faster than the
// line's set speed, and that never gives a result: the call still ends within a silent register's time, which is its
// budget. The register goes quiet at the latest after StreamForMs, so that a call that would never end is reported.
const int StreamForMs = 45000;

using Written = std::vector<std::pair<unsigned char, unsigned char>>;
// What the register sends now, given the packets the link wrote since it last looked.
using Streamer = std::function<Bytes(const Written& written)>;

struct StreamingCase {
    const char* name;
    std::function<Streamer()> makeRegister;
};

void PrintTo(const StreamingCase& c, std::ostream* out)
{
    *out << c.name;
}

// Busy (B1) to every add and every request, under its packet id, after 16 KiB of junk.
Streamer busyAfterJunk()
{
    return [](const Written& written) {
        Bytes out;
        for (const auto& packet : written) {
            if (packet.second != 0xC1 && packet.second != 0xC3)
                continue;
            out.insert(out.end(), 16384, 0x00);
            const Bytes busy = Emu::Verk30::encodePacket(packet.first, {0xB1});
            out.insert(out.end(), busy.begin(), busy.end());
        }
        return out;
    };
}

// Once the add came, packets of its own without end: results of the asynchronous kind (A7, whatever the task)
// carrying a scanner code of 200 bytes.
Streamer ownScannerPackets()
{
    Bytes payload = {0xA7, 0x00, 0xFE};
    payload.insert(payload.end(), 200, 0x31);
    const Bytes own = Emu::Verk30::encodePacket(0xF0, payload);
    return [own, added = false](const Written& written) mutable {
        for (const auto& packet : written)
            added = added || packet.second == 0xC1;
        Bytes out;
        for (int i = 0; added && i < 20; ++i)
            out.insert(out.end(), own.begin(), own.end());
        return out;
    };
}

class StreamingRegisterOnASerialLine : public ::testing::TestWithParam<StreamingCase> {};

INSTANTIATE_TEST_SUITE_P(Verk30, StreamingRegisterOnASerialLine,
                         ::testing::Values(StreamingCase{"BusyWithJunkBetweenPackets", busyAfterJunk},
                                           StreamingCase{"FloodOfItsOwnScannerPackets", ownScannerPackets}),
                         [](const ::testing::TestParamInfo<StreamingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(StreamingRegisterOnASerialLine, EndsTheQueryWithinASilentRegistersTime)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    const int flags = fcntl(pty.master(), F_GETFL, 0);
    ASSERT_EQ(fcntl(pty.master(), F_SETFL, flags | O_NONBLOCK), 0);
    auto link = serialLink(pty, 115200);
    link->open();

    std::atomic<bool> done{false};
    std::thread registerSide([&] {
        LinkPackets packets(pty.master());
        Streamer send = GetParam().makeRegister();
        const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(StreamForMs);
        while (!done && std::chrono::steady_clock::now() < quiet) {
            const Bytes out = send(packets.take());
            if (out.empty()) {
                pollfd readable{pty.master(), POLLIN, 0};
                ::poll(&readable, 1, 10);
            } else if (!writeAll(pty.master(), out, done)) {
                return;
            }
        }
        // Quiet: whatever the link writes is read and left unanswered.
        while (!done) {
            packets.take();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    const auto start = std::chrono::steady_clock::now();
    const int error = errorOf([&] { link->query(command4A(), QueryTimeoutMs, 5); });
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    done = true;
    registerSide.join();

    EXPECT_TRUE(error == -1 || error == -20) << error;
    // A busy machine wakes the waits late; the register streamed for much longer than this.
    EXPECT_LE(took, static_cast<long>(SilentMs + 5000));
}

// The register of SlippedInPacketOnASerialLine on a pseudo-terminal at 1200 baud: once the add came, a packet of its
// own of 16000 bytes for another task, all but its last hundred bytes at once, then a byte every 1.9 s.
TEST(SlippedInPacketOnASerialLine, OfAnotherTaskOnAPseudoTerminalEarnsNoLineTime)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    const int flags = fcntl(pty.master(), F_GETFL, 0);
    ASSERT_EQ(fcntl(pty.master(), F_SETFL, flags | O_NONBLOCK), 0);
    auto link = serialLink(pty, 1200);
    link->open();

    std::atomic<bool> done{false};
    std::atomic<bool> addCame{false};
    std::thread registerSide([&] {
        const std::optional<AddIds> add = awaitAdd4A(pty.master(), 5000);
        if (!add)
            return;
        addCame = true;
        // Its task is never the add's: 0x33 tasks after it.
        Bytes payload = {0xA3, static_cast<std::uint8_t>((add->task + 0x33) % 221), 0xDA};
        payload.resize(16000, 0x31);
        const Bytes packet = Emu::Verk30::encodePacket(0xF0, payload);
        const std::size_t atOnce = packet.size() - 100;
        if (!writeAll(pty.master(), Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(atOnce)), done))
            return;
        // A byte a pace from the burst on.
        const Bytes tail(packet.begin() + static_cast<std::ptrdiff_t>(atOnce), packet.end());
        sendPaced(
            tail, 1, std::chrono::milliseconds(Pace), PaceClock::now() + std::chrono::milliseconds(Pace),
            [&](const Bytes& bytes) {
                [[maybe_unused]] const ssize_t n = ::write(pty.master(), bytes.data(), bytes.size());
            },
            &done);
    });

    const auto start = std::chrono::steady_clock::now();
    const int error = errorOf([&] { link->query(command4A(), QueryTimeoutMs, 5); });
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    done = true;
    registerSide.join();
    // Else the register never answered: the bound held against a silent one.
    EXPECT_TRUE(addCame) << "the link's add never came";

    EXPECT_TRUE(error == -1 || error == -20) << error;
    // A busy machine wakes the waits late; the packet's line time is some 160 s.
    EXPECT_LE(took, static_cast<long>(SilentMs + 5000));
}

// The protocol thread reads a packet of the register's own that comes a byte every 1.9 s: closing the link and
// stopping the thread, as a disable does, ends as fast as with a silent register.
TEST(TrickledAnswer, DisablingWhileTheProtocolThreadReadsEndsAtOnce)
{
    struct Case {
        const char* name;
        Answer answer;
    };
    const Case cases[] = {
        {"silent", {}},
        {"own packet byte by byte", bodyByteByByte(hex("FE 14 00 F0"), 21, 0xA3)},
        {"own packet's escape pairs", bodyByteByByte(hex("FE 14 00 F0"), 42, 0xFD)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkipLongSleepsClock clock;
        auto wire = std::make_shared<TrickleWire>(c.answer);
        auto link = makeLink(wire);
        link->open();
        link->setScannerMode(1);
        ASSERT_TRUE(link->isWaitingAsync());
        // The arming went out and the register's slow packet is under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));

        const auto start = std::chrono::steady_clock::now();
        link->close();
        link->stopWaitAsync();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

        EXPECT_FALSE(link->isWaitingAsync());
        EXPECT_LE(took, 500);
    }
}

} // namespace
