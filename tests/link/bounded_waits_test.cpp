// Registers that never let a query end by the rules of the dialogue alone: answering "busy" or "no such task" for
// ever, slipping asynchronous data or empty results in place of the result for ever, sending stray bytes instead of
// the announcement of the answer. Every query ends within a wall-clock budget made of its own time-outs and the
// recovery's waits. Packets are built by the emulator's own packet code, never by the library.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/error.h"
#include "foundation/platform.h"
#include "link/protocol/verk20_protocol.h"
#include "link/protocol/verk30_protocol.h"
#include "tests/link/verk30_line.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/verk30_packet.h"
#include "tests/support/error_of.h"
#include "tests/support/paced_bytes.h"

using namespace SornTest;
using Emu::Bytes;
using Lum::Sorn::Verk::Verk30Protocol;

namespace {

CmdBuf cmdOf(const Bytes& b)
{
    return CmdBuf(b.data(), static_cast<int>(b.size()));
}

// The link's clock (foundation's get_tick_count) counts whole milliseconds, the part of the current one dropped.
const std::chrono::milliseconds TickGranularity(1);

unsigned long elapsedSince(unsigned long start)
{
    return (Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL;
}

// Packet and task ids run 0 ... 220 and start again at 0.
std::uint8_t idAt(int n)
{
    return static_cast<std::uint8_t>(n % 221);
}

std::string packet(int id, const Bytes& payload)
{
    return Emu::toHex(Emu::Verk30::encodePacket(idAt(id), payload));
}

// The add of command 4A with answer wanted under task id tid, password 30.
Bytes add4A(int tid)
{
    return {0xC1, 0x01, idAt(tid), 0x00, 0x30, 0x4A};
}

// The query's time-out in these tests, and its budget: what a silent register costs at the link's waits, the time-out,
// three requests of 500 ms, the reconnection pause of 5000 ms, requests for the time-out again and the last one's
// wait of 500 ms.
const int QueryTimeoutMs = 1000;
const unsigned long BudgetMs = 1000 + 3 * 500 + 5000 + 1000 + 500;
const unsigned long ReconnectPauseMs = 5000;

const Verk30LineKind lineKinds[] = {{"Scripted", makeScriptedLine}, {"Emulator", makeEmulatorLine}};

class BoundedWaits30 : public ::testing::TestWithParam<Verk30LineKind> {
protected:
    std::unique_ptr<Verk30Line> makeLine() { return GetParam().make(Verk30Line::Time::Fake); }
};

INSTANTIATE_TEST_SUITE_P(Line, BoundedWaits30, ::testing::ValuesIn(lineKinds),
                         [](const ::testing::TestParamInfo<Verk30LineKind>& info) {
                             return std::string(info.param.name);
                         });

// Each case on each line in a process of its own: packet and task ids are process-wide.
struct RefusalCase {
    const char* name;
    std::uint8_t state;
};

struct ResultCase {
    const char* name;
    Bytes result;
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.name;
}

void PrintTo(const ResultCase& c, std::ostream* out)
{
    *out << c.name;
}

template <class Case> class OnEveryLine : public ::testing::TestWithParam<std::tuple<Verk30LineKind, Case>> {
protected:
    std::unique_ptr<Verk30Line> makeLine() { return std::get<0>(this->GetParam()).make(Verk30Line::Time::Fake); }
    const Case& thisCase() const { return std::get<1>(this->GetParam()); }
};

template <class Case> std::string caseName(const ::testing::TestParamInfo<std::tuple<Verk30LineKind, Case>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

using RefusedTasks30 = OnEveryLine<RefusalCase>;
using NeverTheRealResult30 = OnEveryLine<ResultCase>;

INSTANTIATE_TEST_SUITE_P(Line, RefusedTasks30,
                         ::testing::Combine(::testing::ValuesIn(lineKinds),
                                            ::testing::Values(RefusalCase{"Busy", 0xB1},
                                                              RefusalCase{"NoSuchTask", 0xB3})),
                         caseName<RefusalCase>);

// Scanner data, tunnelled port data, data for the fiscal data operator, an empty result.
INSTANTIATE_TEST_SUITE_P(Line, NeverTheRealResult30,
                         ::testing::Combine(::testing::ValuesIn(lineKinds),
                                            ::testing::Values(ResultCase{"Scanner", {0xFE, 0x31, 0x32}},
                                                              ResultCase{"Tunnelled", {0xE3, 0x00, 0x00, 0x41}},
                                                              ResultCase{"FiscalDataOperator", {0xDA, 0x10, 0x20}},
                                                              ResultCase{"Empty", {}})),
                         caseName<ResultCase>);

// The register forgets every task it is given and says why, for ever: the task goes again at the busy pause, each
// time under the next task id after an ack of the last, until the budget is spent; then the link starts afresh.
TEST_P(RefusedTasks30, ForEverEndTheQueryWithMinus20AtItsBudget)
{
    const RefusalCase& c = thisCase();
    auto line = makeLine();
    // Abort at id 00, then add k at id 2k+1 (task k), ack of task k-1 at id 2k.
    for (int k = 0; k < 200; ++k)
        line->onPacket(packet(2 * k + 1, add4A(k)), packet(2 * k + 1, {c.state}));
    std::unique_ptr<Verk30Protocol> link = line->makeLink();
    link->open();

    const unsigned long start = Lum::Utils::get_tick_count();
    EXPECT_EQ(errorOf([&] { link->query(cmdOf({0x4A}), QueryTimeoutMs, 5); }), -20);
    const unsigned long took = elapsedSince(start);

    EXPECT_GE(took, BudgetMs);
    // The fresh connection takes no reconnection pause: that would hold the call past its budget.
    EXPECT_LE(took, BudgetMs + 500);
    // The link starts afresh.
    EXPECT_EQ(line->connections(), 2);

    std::vector<unsigned long> adds;
    const auto written = line->written();
    for (std::size_t i = 1; i < written.size(); ++i) {
        const int k = static_cast<int>(adds.size());
        ASSERT_EQ(written[i].packet, i % 2 == 1 ? packet(2 * k + 1, add4A(k)) : packet(2 * k, {0xC2, idAt(k - 1)}))
            << "packet " << i;
        if (i % 2 == 1)
            adds.push_back(written[i].at);
    }
    // Half a second between two adds at least: no storm of adds.
    for (std::size_t i = 1; i < adds.size(); ++i)
        EXPECT_GE(adds[i] - adds[i - 1], 500u) << "add " << i;
    EXPECT_LE(adds.size(), BudgetMs / 500 + 1);
    EXPECT_GE(adds.size(), BudgetMs / 500 - 1);
}

// The register takes the task and answers it, but the result is always data of its own (scanner, a tunnelled port,
// the fiscal data operator) or empty: the query waits on for the real result, asking again after each time-out,
// until the budget is spent. The command itself went out once.
TEST_P(NeverTheRealResult30, EndsTheQueryWithMinus20AtItsBudget)
{
    const ResultCase& c = thisCase();
    Bytes answer = {0xA3};
    answer.insert(answer.end(), c.result.begin(), c.result.end());
    auto line = makeLine();
    line->onPacket(packet(1, add4A(0)), packet(1, answer));
    // Each time-out is followed by a request for task 00, from packet id 02 on.
    for (int id = 2; id < 200; ++id)
        line->onPacket(packet(id, {0xC3, 0x00}), packet(id, answer));
    std::unique_ptr<Verk30Protocol> link = line->makeLink();
    link->open();

    const unsigned long start = Lum::Utils::get_tick_count();
    EXPECT_EQ(errorOf([&] { link->query(cmdOf({0x4A}), QueryTimeoutMs, 5); }), -20);
    const unsigned long took = elapsedSince(start);

    EXPECT_GE(took, BudgetMs);
    // The fresh connection takes no reconnection pause: that would hold the call past its budget.
    EXPECT_LE(took, BudgetMs + 500);
    EXPECT_EQ(line->connections(), 2);

    const auto packets = line->packets();
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(packets[1], packet(1, add4A(0)));
    // Only requests after the add: the command is never sent again.
    for (std::size_t i = 2; i < packets.size(); ++i)
        EXPECT_EQ(packets[i], packet(static_cast<int>(i), {0xC3, 0x00})) << "packet " << i;
}

// After a query given up at its budget, the next query first aborts whatever task the register still holds, on the
// fresh connection, and then runs as usual.
TEST_P(BoundedWaits30, QueryAfterAnExhaustedBudgetAbortsTheLeftTaskFirst)
{
    auto line = makeLine();
    const Bytes empty = {0xA3};
    line->onPacket(packet(1, add4A(0)), packet(1, empty));
    int id = 2;
    for (; id < 60; ++id)
        line->onPacket(packet(id, {0xC3, 0x00}), packet(id, empty));
    std::unique_ptr<Verk30Protocol> link = line->makeLink();
    link->open();
    ASSERT_EQ(errorOf([&] { link->query(cmdOf({0x4A}), QueryTimeoutMs, 5); }), -20);

    // The requests that went out before the budget ran out decide the next ids.
    const int next = static_cast<int>(line->written().size());
    line->onPacket(packet(next + 1, add4A(1)), packet(next + 1, {0xA3, 0x55, 0x00, 0x07}));

    CmdBuf result;
    EXPECT_EQ(errorOf([&] { result = link->query(cmdOf({0x4A}), QueryTimeoutMs, 5); }), 0);
    EXPECT_EQ(Emu::toHex(Bytes(result.begin(), result.end())), "55 00 07");

    const auto written = line->written();
    ASSERT_EQ(written.size(), static_cast<std::size_t>(next) + 2);
    EXPECT_EQ(written[next].packet, packet(next, {0xC4}));
    EXPECT_EQ(written[next].connection, 2);
    // The abort ended the left task too: no ack for it, the command under the next task id.
    EXPECT_EQ(written[next + 1].packet, packet(next + 1, add4A(1)));
}

// A 2.x register that sends stray bytes instead of the ENQ that announces its answer: they do not move the deadline
// of the answer time-out, so the wait ends with -20 at that time-out, and the command, already accepted, is not sent
// again.
TEST(BoundedWaits20, StrayBytesBeforeTheAnswerDoNotExtendItsTimeOut)
{
    Emu::RegisterEmulator emulator(fastRegister());
    emulator.on({0x45}, Emu::Reply::none());
    auto link = openLink(tcpSettings(emulator));

    std::atomic<bool> done{false};
    std::thread stray([&] {
        emulator.waitForCommands(1);
        emulator.pushRaw({0x11});
        beatPaced(
            PaceClock::now(), std::chrono::milliseconds(50), [] { return Bytes{0x11}; },
            [&](Bytes bytes) { emulator.pushRaw(std::move(bytes)); }, done);
    });
    const auto start = std::chrono::steady_clock::now();
    const int error = errorOf([&] { link->query(cmdOf({0x45}), 400, 5); });
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    stray.join();

    EXPECT_EQ(error, -20);
    const double tookMs = std::chrono::duration<double, std::milli>(took).count();
    // Each stray byte restarting the wait would take 100 of them, 5 s at least.
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << tookMs << " ms";
    // The wait ends at the first tick 400 past the one it began in: begun late in that tick, it may fall short of
    // 400 ms by up to a tick, but always lasts more than 400 ms less a tick.
    EXPECT_GT(took, std::chrono::milliseconds(400) - TickGranularity) << tookMs << " ms";
    EXPECT_EQ(emulator.commands().size(), 1u);
    EXPECT_EQ(emulator.connections(), 1);
}

// A 2.x register that announces its answer and then sends a stray byte now and then instead of the frame, each
// within T2: the repeat count alone would let it hold the call for 100 × T2. The call's budget (what a register that
// falls silent at the worst point costs: T1 and T3 for the command, the answer time-out, T2 for the frame's start and
// one byte's wait T6) ends it with -20 and a fresh connection, and the command, accepted, is not sent again.
TEST(BoundedWaits20, StrayBytesInsteadOfTheAnswerFrameEndTheCallAtItsBudget)
{
    SkipLongSleepsClock clock;
    Emu::RegisterEmulator emulator(fastRegister());
    emulator.on({0x45}, Emu::Reply::rawBytes({0x05}));
    auto link = openLink(tcpSettings(emulator));
    for (int n : {1, 3, 6})
        link->setTimeout(n, 50);
    ASSERT_EQ(link->timeoutValue(2), 1000);
    const int budgetMs = 50 + 50 + 400 + 1000 + 50;

    std::atomic<bool> done{false};
    // A byte every quarter of T2, so that a busy machine's late wake-up still comes within it.
    std::thread stray([&] {
        emulator.waitForCommands(1);
        beatPaced(
            PaceClock::now(), std::chrono::milliseconds(250), [] { return Bytes{0x11}; },
            [&](Bytes bytes) { emulator.pushRaw(std::move(bytes)); }, done);
    });
    const auto start = std::chrono::steady_clock::now();
    const int error = errorOf([&] { link->query(cmdOf({0x45}), 400, 5); });
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    stray.join();

    EXPECT_EQ(error, -20);
    EXPECT_GE(took, std::chrono::milliseconds(budgetMs));
    EXPECT_LT(took, std::chrono::milliseconds(budgetMs + 3000));
    EXPECT_EQ(emulator.commands().size(), 1u);
    // The emulator counts the fresh connection once its thread has accepted it, a moment after the call made it.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         emulator.connections() < 2 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(emulator.connections(), 2);
    EXPECT_TRUE(clock.skipped().empty());
}

} // namespace
