// The modem's reset and GPRS session through a real 2.x link against the register emulator. Sleeps of the test's thread
// pass at once through the clock seam.

#include "driver/verk_drv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/settings.h"
#include "link/protocol/verk20_protocol.h"
#include "tests/driver/emulator_link_settings.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/skipping_clock.h"

using Lum::Sorn::Verk::Verk20Protocol;
using Lum::Sorn::Verk::VerkDrv;
using namespace SornTest::Emu;
using Strings = std::vector<std::string>;

namespace {

// Returns 0 when the call raises nothing; only Lum::Exception is caught.
int raisedCode(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Lum::Exception& e) {
        return e.code();
    }
    return 0;
}

// The tests set and read the modem's state through emu.model(), so the register model has to be
// switched on.
EmulatorOptions withModel()
{
    EmulatorOptions options;
    options.registerModel = true;
    return options;
}

class VerkDrvModemSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test keeps a plain pointer to set up and open the protocol after the driver has
        // received it. Nothing here deletes it.
        protocol = new Verk20Protocol();
        drv.reset(new VerkDrv(protocol));
        protocol->init(SornTest::emulatorLinkSettings(emu.port()));
        protocol->setErrorHandler(nullptr);
        protocol->open();
        emu.model().update([](RegisterState& s) {
            // Each test starts with a powered modem on channel 1 in state 7, the one that a GPRS
            // opening leads to; tests that need another state overwrite it.
            s.channels.channel[1].powered = true;
            s.channels.channel[1].state = 7;
        });
    }

    Strings commands() const
    {
        Strings texts;
        for (const CommandRecord& c : emu.commands())
            texts.push_back(toHex(c.command));
        return texts;
    }

    // Sum of the recorded sleeps in milliseconds, before any stretching of the clock is counted.
    long slept() const
    {
        long total = 0;
        for (int ms : clock.sleeps())
            total += ms;
        return total;
    }

    SornTest::SkippingClock clock;
    RegisterEmulator emu{withModel()};
    Verk20Protocol* protocol = nullptr;
    std::unique_ptr<VerkDrv> drv;
};

TEST_F(VerkDrvModemSession, ResetSwitchesTheModemOffAndOnHalfASecondApart)
{
    EXPECT_EQ(drv->resetModem(), 0);
    // The last byte switches the power: 00 off, 01 on. The single recorded sleep of 500 ms is the
    // pause between them.
    EXPECT_EQ(commands(), (Strings{"E0 01 00", "E0 01 01"}));
    EXPECT_EQ(clock.sleeps(), std::vector<int>{500});
}

TEST_F(VerkDrvModemSession, GprsCloseWaitsForTheInitialisedState)
{
    emu.model().update([](RegisterState& s) { s.channels.channel[1].state = 2; });
    EXPECT_EQ(drv->openModemGPRSConnection(), 0);
    EXPECT_EQ(emu.model().state().channels.channel[1].state, 7);
    EXPECT_EQ(drv->closeModemGPRSConnection(), 0);
    // E4 01 03 opens and E4 01 04 closes the session. E5 01 00 reads the modem's state, and as the
    // first read already shows it settled, no sleep follows.
    EXPECT_EQ(commands(), (Strings{"E4 01 03", "E4 01 04", "E5 01 00"}));
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(VerkDrvModemSession, GprsCloseEndsAfterNinetySecondsWhenTheModemNeverSettles)
{
    // Closing leaves the modem in its GPRS state.
    emu.model().update([](RegisterState& s) { s.channels.channel[1].closedState = 7; });
    // Each recorded sleep of 500 ms now counts as 5000 ms of waiting, so ninety seconds take about
    // 18 polls instead of 180.
    clock.stretch(10);
    EXPECT_EQ(drv->closeModemGPRSConnection(), 0);
    const long waited = slept() * 10;
    // The wait may overrun by one stretched sleep, up to 95000 ms, and may fall short by a fifth,
    // down to 72000 ms. With 5000 ms a poll that allows 15 to 19 sleeps.
    EXPECT_LE(waited, 90000 + 5000);
    EXPECT_GE(waited, 90000 * 8 / 10);
    for (int ms : clock.sleeps())
        EXPECT_EQ(ms, 500);
}

TEST_F(VerkDrvModemSession, ARefusedGprsCloseIsReportedAfterItsWait)
{
    // The refusal of the close is held back while the driver polls. Two scripted reads still show
    // state 7, which costs two sleeps; the third read comes from the model, shows state 2 and ends
    // the wait, and only then is -3810 raised.
    emu.once({0xE4, 0x01, 0x04}, Reply::error(0x73));
    // The modem leaves its session all the same, after a few polls.
    emu.once({0xE5, 0x01, 0x00}, Reply::with({0x55, 0x00, 0x07}));
    emu.once({0xE5, 0x01, 0x00}, Reply::with({0x55, 0x00, 0x07}));
    emu.model().update([](RegisterState& s) { s.channels.channel[1].state = 2; });
    EXPECT_EQ(raisedCode([&] { drv->closeModemGPRSConnection(); }), -3810);
    EXPECT_EQ(commands(), (Strings{"E4 01 04", "E5 01 00", "E5 01 00", "E5 01 00"}));
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{500, 500}));

    // A modem that switches off: still the refusal, which came first.
    emu.once({0xE4, 0x01, 0x04}, Reply::error(0x73));
    // State 0 is a switched-off modem, which is an error of its own, so this checks which of the
    // two errors wins.
    emu.model().update([](RegisterState& s) { s.channels.channel[1].state = 0; });
    EXPECT_EQ(raisedCode([&] { drv->closeModemGPRSConnection(); }), -3810);
    // Without a refusal the switched-off modem is the failure.
    EXPECT_EQ(raisedCode([&] { drv->closeModemGPRSConnection(); }), -4103);
}

} // namespace
