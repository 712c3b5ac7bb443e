// Registers that would hold a call for ever, through ISorn against the register emulator: a 3.0 register that
// answers every task with "busy" or "no such task", and a 2.x register that NAKs every ENQ while the driver waits for
// a continued print to end. The test's own sleeps pass at once through the clock seam; the wire stays real.

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"
#include "tests/support/skipping_clock.h"

using namespace SornTest;

namespace {

SornPtr enabledSorn(const RegisterTransport& transport, const Emu::RegisterEmulator& emulator)
{
    SornPtr sorn = makeSorn();
    Settings settings = emulatorSettings(transport.model, emulator.port());
    settings.set(L"OfdPort", L"NONE");
    EXPECT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    EXPECT_EQ(sorn->put_DeviceEnabled(1), 0);
    return sorn;
}

// The emulator counts a connection once its thread has taken it up.
int connectionsOnceSettled(const Emu::RegisterEmulator& emulator, int expected)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (emulator.connections() < expected && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return emulator.connections();
}

long total(const std::vector<int>& sleeps)
{
    return std::accumulate(sleeps.begin(), sleeps.end(), 0L);
}

// The budget of a 3.0 command at the link's default time-out of 5000 ms: the time-out twice, three requests of
// 500 ms, two reconnection pauses of 5000 ms, the stopped check and the busy pause of 500 ms each.
const long Budget30Ms = 2 * 5000 + 3 * 500 + 2 * 5000 + 500 + 500;

TEST(SornBoundedWaits, ARegisterThatRefusesEveryTaskForEverEndsTheCallWithMinus20)
{
    struct Case {
        const char* what;
        std::uint8_t state;
    };
    for (const Case& c : {Case{"busy", 0xB1}, Case{"no such task", 0xB3}}) {
        SCOPED_TRACE(c.what);
        SkippingClock clock;
        Emu::RegisterEmulator emulator(registerTransports[1].emulatorOptions());
        SornPtr sorn = enabledSorn(registerTransports[1], emulator);
        // Far more refusals than the budget lets the driver ask for.
        emulator.on({0x80}, Emu::Reply::success().throughStates({c.state}), 3000);
        emulator.clearLog();
        clock.clearSleeps();

        EXPECT_EQ(sorn->OpenDrawer(), -1);
        EXPECT_EQ(resultCode(*sorn), -20);

        // The refused task goes again at most every half second, within the budget; then a reconnection (5000 ms).
        const std::vector<int> sleeps = clock.sleeps();
        EXPECT_LE(total(sleeps), Budget30Ms + 5000);
        const auto drawer = commandsOf(emulator, 0x80);
        EXPECT_GE(drawer.size(), 2u);
        EXPECT_LE(static_cast<long>(drawer.size()), Budget30Ms / 500 + 1);
        // The link starts afresh: the call gives the connection of the enabling up, and the next call makes one more.
        emulator.script().clearRules();
        EXPECT_EQ(sorn->OpenDrawer(), 0);
        EXPECT_EQ(connectionsOnceSettled(emulator, 2), 2);
    }
}

// T1 is the link's wait for the reply to its ENQ and its pause after a NAK. The polls that wait for the continued
// print to end run at the link's own T1, so a register that NAKs every ENQ costs each poll a few seconds, and the
// whole call about the minute of the wait, not five times the minute per poll.
TEST(SornBoundedWaits, PollsAfterAContinuedPrintKeepTheLinksOwnPauseAfterANak)
{
    SkippingClock clock;
    Emu::RegisterEmulator emulator(registerTransports[0].emulatorOptions());
    SornPtr sorn = enabledSorn(registerTransports[0], emulator);
    emulator.on({0xEE}, Emu::Reply::success());
    // The mode read and the continue-print command go through; every later ENQ is NAKed.
    std::vector<Emu::StepReply> replies = {Emu::StepReply::normal(), Emu::StepReply::normal()};
    replies.resize(400, Emu::StepReply::nak());
    emulator.replyToEnq(replies);
    emulator.clearLog();
    clock.clearSleeps();

    EXPECT_EQ(sorn->ContinuePrint(), -1);
    EXPECT_EQ(resultCode(*sorn), -3883);

    EXPECT_EQ(commandsOf(emulator), (std::vector<std::string>{"45", "EE"}));
    const std::vector<int> sleeps = clock.sleeps();
    ASSERT_FALSE(sleeps.empty());
    // NAK pauses and poll pauses of 500 ms, reconnections of 5000 ms; nothing near the minute of the wait.
    EXPECT_LE(*std::max_element(sleeps.begin(), sleeps.end()), 5000);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 60000), 0);
    // The wait of 60000 ms and one poll past it: ten NAKs of 500 ms and one reconnection.
    EXPECT_LE(total(sleeps), 60000 + 10 * 500 + 5000 + 500);
}

} // namespace
