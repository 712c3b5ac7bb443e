// The waits of the modem and Wi-Fi opens through ISorn against the register emulator: the test's own sleeps pass at
// once through the clock seam, so a wait of a minute runs in its polls alone, while the link's waits on the wire
// stay real.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"
#include "tests/support/skipping_clock.h"

using namespace SornTest;
using Strings = std::vector<std::string>;

namespace {

class SornPeripheralWaits : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sorn);
        Settings settings = emulatorSettings(51, emulator.port());
        settings.set(L"OfdPort", L"NONE");
        ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
        emulator.model().update([](Emu::RegisterState& s) {
            for (int channel : {1, 2}) {
                s.channels.channel[channel].powered = true;
                s.channels.channel[channel].state = 2;
            }
        });
        emulator.clearLog();
        clock.clearSleeps();
    }

    void outcome(int channel, Emu::TunnelChannel::Outcome outcome)
    {
        emulator.model().update([&](Emu::RegisterState& s) { s.channels.channel[channel].outcome = outcome; });
    }

    Strings commands() const { return commandsOf(emulator); }

    // The pauses between state reads that the wait took, on the skipping clock.
    long pollTime() const
    {
        long total = 0;
        for (int ms : clock.sleeps())
            total += ms;
        return total;
    }

    SkippingClock clock;
    Emu::RegisterEmulator emulator{registerTransports[0].emulatorOptions()};
    SornPtr sorn = makeSorn();
};

// Each real exchange also counts on the clock, so the polls fill most of the wait and never more than it.
void expectWaited(long polled, long wait)
{
    EXPECT_LE(polled, wait + 200);
    EXPECT_GE(polled, wait * 8 / 10);
}

TEST_F(SornPeripheralWaits, AModemThatNeverConnectsIsClosedAndReportedAfterSixtySeconds)
{
    outcome(1, Emu::TunnelChannel::Outcome::Stall);
    ASSERT_EQ(sorn->put_ModemAddress(L"1.2.3.4"), 0);
    ASSERT_EQ(sorn->put_ModemPort(5555), 0);
    EXPECT_EQ(sorn->OpenModem(), -1);
    EXPECT_EQ(resultCode(*sorn), -4105);

    const Strings sent = commands();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[1], "E4 01 01 01 01 01 02 03 04 B3 15");
    // The close, then the state that ends it.
    EXPECT_EQ(sent[sent.size() - 2], "E4 01 02");
    EXPECT_EQ(sent.back(), "E5 01 00");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "E4 01 01 01 01 01 02 03 04 B3 15"), 1);
    expectWaited(pollTime(), 60000);
    const std::vector<int> sleeps = clock.sleeps();
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](int ms) { return ms == 100; }));
}

TEST_F(SornPeripheralWaits, AWiFiUnitThatNeverConnectsIsReportedAfterTenSecondsWithoutAClose)
{
    outcome(2, Emu::TunnelChannel::Outcome::Stall);
    ASSERT_EQ(sorn->put_WiFiAddress(L"1.2.3.4"), 0);
    ASSERT_EQ(sorn->put_WiFiPort(5555), 0);
    EXPECT_EQ(sorn->OpenWiFi(), -1);
    EXPECT_EQ(resultCode(*sorn), -4105);
    EXPECT_EQ(commandsOf(emulator, 0xE4), Strings{"E4 02 01 01 01 01 02 03 04 B3 15"});
    expectWaited(pollTime(), 10000);
}

TEST_F(SornPeripheralWaits, AModemThatFallsBackIsAskedAgainAndAWiFiUnitIsNot)
{
    outcome(1, Emu::TunnelChannel::Outcome::FallBack);
    outcome(2, Emu::TunnelChannel::Outcome::FallBack);
    // Stretched, so the minute passes in few polls.
    clock.stretch(20);
    ASSERT_EQ(sorn->put_ModemAddress(L"1.2.3.4"), 0);
    ASSERT_EQ(sorn->put_ModemPort(5555), 0);
    EXPECT_EQ(sorn->OpenModem(), -1);
    EXPECT_EQ(resultCode(*sorn), -4105);
    EXPECT_GT(emulator.model().state().channels.channel[1].connects.size(), 2u);

    ASSERT_EQ(sorn->put_WiFiAddress(L"1.2.3.4"), 0);
    ASSERT_EQ(sorn->put_WiFiPort(5555), 0);
    EXPECT_EQ(sorn->OpenWiFi(), -1);
    EXPECT_EQ(resultCode(*sorn), -4105);
    EXPECT_EQ(emulator.model().state().channels.channel[2].connects.size(), 1u);
}

TEST_F(SornPeripheralWaits, ADeviceSwitchedOffWhileConnectingEndsTheOpen)
{
    outcome(1, Emu::TunnelChannel::Outcome::SwitchOff);
    outcome(2, Emu::TunnelChannel::Outcome::SwitchOff);
    ASSERT_EQ(sorn->put_ModemAddress(L"1.2.3.4"), 0);
    ASSERT_EQ(sorn->put_ModemPort(5555), 0);
    EXPECT_EQ(sorn->OpenModem(), -1);
    EXPECT_EQ(resultCode(*sorn), -4103);
    ASSERT_EQ(sorn->put_WiFiAddress(L"1.2.3.4"), 0);
    ASSERT_EQ(sorn->put_WiFiPort(5555), 0);
    EXPECT_EQ(sorn->OpenWiFi(), -1);
    EXPECT_EQ(resultCode(*sorn), -4103);
    EXPECT_LT(pollTime(), 1000);
}

TEST_F(SornPeripheralWaits, ACloseThatNeverEndsIsReportedAfterTenSeconds)
{
    ASSERT_EQ(sorn->put_ModemAddress(L"1.2.3.4"), 0);
    ASSERT_EQ(sorn->put_ModemPort(5555), 0);
    ASSERT_EQ(sorn->OpenModem(), 0);
    // The modem stays connecting after the close command.
    emulator.model().update([](Emu::RegisterState& s) { s.channels.channel[1].closedState = 3; });
    emulator.model().update(
        [](Emu::RegisterState& s) { s.channels.channel[1].outcome = Emu::TunnelChannel::Outcome::Stall; });
    clock.clearSleeps();
    EXPECT_EQ(sorn->CloseModem(), -1);
    EXPECT_EQ(resultCode(*sorn), -4104);
    expectWaited(pollTime(), 10000);
}

} // namespace
