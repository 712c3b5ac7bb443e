// A 3.0 register on TCP or a serial line whose documents for the fiscal data operator travel through the link
// ("OfdPort" "PROTO") falls silent, or trickles a packet of its own, while the relay waits for its answer, or takes no
// new connection while the link reconnects: disabling the device through ISorn ends at once instead of after the
// relay's query has recovered the link, and enabling again starts the relay anew.

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/platform.h"
#include "tests/facade/facade_fixture.h"
#include "tests/facade/relay_through_link.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/loopback_name_server.h"

using namespace SornTest;

namespace {

using ms = std::chrono::milliseconds;

// Far below what the relay's query takes to give up on a silent register (over ten seconds), far above what a
// disable costs when the relay is idle (some tens of milliseconds).
const unsigned long DisableBoundMs = 2000;
// The relay's first query comes a second after the start and two more after its transport opened.
const ms RelayQueryWithin = ms(10000);

// The requests for the relay's latest task: the log's "req (id)" lines after its add (command 0xDA).
int relayTaskRequests(const LogCapture& log)
{
    std::string task;
    int requests = 0;
    for (const std::string& message : log.messages()) {
        if (message.rfind("add (", 0) == 0 && message.find(" DA 01 00 ") != std::string::npos) {
            task = message.substr(5, 2);
            requests = 0;
        } else if (!task.empty() && message.rfind("req (" + task + ")", 0) == 0) {
            ++requests;
        }
    }
    return requests;
}

// The connects the link tried, the first included.
int connects(const LogCapture& log)
{
    int count = 0;
    for (const std::string& message : log.messages())
        if (message.find("try 127.0.0.1:") != std::string::npos)
            ++count;
    return count;
}

// The relay's query waits the answer's time-out of five seconds and three requests before it reconnects, after a
// pause of five seconds.
bool waitFor(const std::function<bool()>& done, ms limit = ms(30000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(ms(20));
    }
    return true;
}

class SornRelayDisable : public ::testing::TestWithParam<Emu::Wire>, protected RelayThroughLink {
protected:
    SornRelayDisable() : RelayThroughLink(GetParam()) {}

    void SetUp() override
    {
        ASSERT_TRUE(configure());
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
        // The register serves until it falls silent.
        ASSERT_EQ(sorn->GetStatus(), 0);
    }

    // The adds of the relay's command (0xDA) the register was sent, heard or not.
    std::size_t relayAdds() const
    {
        std::size_t count = 0;
        for (const Emu::PacketRecord& packet : emulator.packets())
            if (packet.payload.size() > 5 && packet.payload[0] == 0xC1 && packet.payload[5] == 0xDA)
                ++count;
        return count;
    }

    bool waitForRelayAdds(std::size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + RelayQueryWithin;
        while (relayAdds() < count) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(ms(20));
        }
        return true;
    }

    unsigned long disableMs()
    {
        const unsigned long start = Lum::Utils::get_tick_count();
        EXPECT_EQ(sorn->put_DeviceEnabled(0), 0);
        return (Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL;
    }
};

TEST_P(SornRelayDisable, DisablingWhileTheRelayWaitsForASilentRegisterEndsAtOnceAndEnablingStartsTheRelayAgain)
{
    emulator.ignorePackets(1 << 20);
    ASSERT_TRUE(waitForRelayAdds(1));
    // The relay is inside its wait for the register's answer.
    std::this_thread::sleep_for(ms(300));

    EXPECT_LT(disableMs(), DisableBoundMs);
    int enabled = -1;
    sorn->get_DeviceEnabled(&enabled);
    EXPECT_EQ(enabled, 0);

    // Its next query is not given up in advance: the relay asks the register again.
    const std::size_t before = relayAdds();
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    ASSERT_TRUE(waitForRelayAdds(before + 1));
    std::this_thread::sleep_for(ms(300));
    EXPECT_LT(disableMs(), DisableBoundMs);
}

TEST_P(SornRelayDisable, DisablingWhileTheRelayReadsAPacketTheRegisterTricklesEndsAtOnce)
{
    emulator.ignorePackets(1 << 20);
    ASSERT_TRUE(waitForRelayAdds(1));
    // A packet of the register's own of 20 bytes: start, length and id at once, then a byte every 300 ms.
    emulator.pushRaw({0xFE, 0x14, 0x00, 0xF0});
    const int bodyBytes = 21;
    for (int i = 1; i <= bodyBytes; ++i)
        emulator.pushRaw({0xA2}, ms(300 * i));
    ASSERT_TRUE(emulator.waitForPushes(3));
    std::this_thread::sleep_for(ms(300));
    ASSERT_LT(emulator.pushes().size(), static_cast<std::size_t>(bodyBytes));

    EXPECT_LT(disableMs(), DisableBoundMs);
}

// What the relay's query, or the protocol thread's, waits on when the disable comes: a connect to a register that
// takes no new connection (its host gone, its accept queue full).
enum class Connecting {
    // The register fell silent: the relay's query reconnects after asking for its task three times.
    RelaysQueryReconnecting,
    // The register dropped the connection while the protocol thread waited for its data.
    ProtocolThreadReconnecting,
    // The register is busy for every task of the relay, which the query adds again until its budget is spent: then
    // the query reopens the link.
    RelaysQueryReopeningAfterItsBudget,
};

const char* nameOf(Connecting connecting)
{
    switch (connecting) {
    case Connecting::RelaysQueryReconnecting:
        return "RelaysQueryReconnecting";
    case Connecting::ProtocolThreadReconnecting:
        return "ProtocolThreadReconnecting";
    case Connecting::RelaysQueryReopeningAfterItsBudget:
        return "RelaysQueryReopeningAfterItsBudget";
    }
    return "?";
}

void PrintTo(Connecting connecting, std::ostream* out)
{
    *out << nameOf(connecting);
}

class SornRelayDisableOverTcp : public ::testing::TestWithParam<Connecting>, protected RelayThroughLink {};

// Disabling ends at once, not when the connect gives up after five seconds, nor after a query the protocol thread
// makes next on the link that failed.
TEST_P(SornRelayDisableOverTcp, DisablingWhileTheLinkConnectsToARegisterTakingNoConnectionEndsAtOnce)
{
    ASSERT_TRUE(configure());
    LogCapture log;
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    // The register serves until it falls silent; the relay's task gets an id of its own.
    ASSERT_EQ(sorn->GetStatus(), 0);

    // The connection the link has stays.
    if (!emulator.takeNoNewConnections())
        GTEST_SKIP() << "this system does not leave a connect to a full accept queue waiting";
    const int connectsBefore = connects(log);
    ms connectWithin = ms(30000);
    switch (GetParam()) {
    case Connecting::RelaysQueryReconnecting:
        emulator.ignorePackets(1 << 20);
        break;
    case Connecting::ProtocolThreadReconnecting:
        emulator.dropConnection();
        break;
    case Connecting::RelaysQueryReopeningAfterItsBudget:
        emulator.on({0xDA}, Emu::Reply::success().throughStates({0xB1}));
        // The busy register holds the relay's query for the whole of its budget.
        connectWithin = ms(45000);
        break;
    }
    ASSERT_TRUE(waitFor([&] { return connects(log) > connectsBefore; }, connectWithin));
    // The connect is the one of the case.
    if (GetParam() == Connecting::RelaysQueryReconnecting) {
        ASSERT_GE(relayTaskRequests(log), 3);
    } else if (GetParam() == Connecting::RelaysQueryReopeningAfterItsBudget) {
        ASSERT_TRUE(log.contains("не уложился"));
    }
    std::this_thread::sleep_for(ms(300));

    const unsigned long start = Lum::Utils::get_tick_count();
    EXPECT_EQ(sorn->put_DeviceEnabled(0), 0);
    EXPECT_LT((Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL, DisableBoundMs);
}

// The register asks the relay to connect to the operator by name, as it usually does, and no name server answers (the
// shop's way out is down, its LAN up): disabling the device ends at once instead of when the lookup gives up.
TEST(SornRelayDisableDuringALookup, DisablingWhileTheRelayLooksUpTheOperatorsNameEndsAtOnce)
{
    LoopbackNameServer silent;
    const NameServersInUse servers({&silent});
    RelayThroughLink relay;
    ASSERT_TRUE(relay.configure());
    ASSERT_EQ(relay.sorn->put_DeviceEnabled(1), 0);
    ASSERT_EQ(relay.sorn->GetStatus(), 0);
    // The register's messages for the relay: its version, then channel 0 to the operator's port 7515 by name.
    const std::string host = "ofd.example";
    Emu::Bytes messages = Emu::hex("DA 40 01 02 60 02 5B 1D 70");
    messages.push_back(static_cast<std::uint8_t>(host.size()));
    messages.insert(messages.end(), host.begin(), host.end());
    relay.emulator.push(messages);
    ASSERT_FALSE(silent.queries(1, RelayQueryWithin).empty());

    const unsigned long start = Lum::Utils::get_tick_count();
    EXPECT_EQ(relay.sorn->put_DeviceEnabled(0), 0);
    EXPECT_LT((Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL, 1000UL);
}

INSTANTIATE_TEST_SUITE_P(Waits, SornRelayDisableOverTcp,
                         ::testing::Values(Connecting::RelaysQueryReconnecting, Connecting::ProtocolThreadReconnecting,
                                           Connecting::RelaysQueryReopeningAfterItsBudget),
                         [](const ::testing::TestParamInfo<Connecting>& info) {
                             return std::string(nameOf(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Wires, SornRelayDisable, ::testing::Values(Emu::Wire::Tcp, Emu::Wire::Pty),
                         [](const ::testing::TestParamInfo<Emu::Wire>& info) {
                             return std::string(info.param == Emu::Wire::Tcp ? "Tcp" : "SerialLine");
                         });

} // namespace
