/*
 * Drives ISorn over loopback TCP against a register emulator and compares what the object reports
 * with what the emulator saw. The parameterised test follows the connections through configuring,
 * enabling, applying and disabling, once for each entry of registerTransports. The other test
 * sends one receipt through the first entry and reads the commands, the final receipt state and
 * the log. In both, the settings go in before the enabling, and the emulator is declared before
 * the object so that it outlives it.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/connection_waits.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

int deviceEnabled(Lum::Sorn::ISorn& sorn)
{
    // Starts at -1, which is neither state, so a getter that leaves its output unwritten fails the
    // comparison with 0 or 1.
    int enabled = -1;
    sorn.get_DeviceEnabled(&enabled);
    return enabled;
}

class SornEmulator : public ::testing::TestWithParam<RegisterTransport> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(Transport, SornEmulator, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(SornEmulator, ANetworkRegisterIsEnabledKeptEnabledAcrossAnApplyAndClosedOnDisabling)
{
    Emu::RegisterEmulator emulator(GetParam().emulatorOptions());
    SornPtr sorn = makeSorn();
    ASSERT_TRUE(sorn);
    Settings settings;
    settings.set(L"Model", GetParam().model);
    settings.set(L"Port", L"TCPIP");
    settings.set(L"IPAddress", L"127.0.0.1");
    settings.set(L"IPPort", emulator.port());
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    EXPECT_EQ(emulator.connections(), 0) << "configuring does not connect";

    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    EXPECT_EQ(deviceEnabled(*sorn), 1);
    ASSERT_TRUE(waitForConnections(emulator, 1));

    // The new name waits as a single setting until ApplySingleSettings, which replaces the driver
    // while the device is enabled; hence a second connection and the loss of the first.
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"DeviceName", L"Касса 2"), 0);
    ASSERT_EQ(sorn->ApplySingleSettings(), 0);
    EXPECT_EQ(deviceEnabled(*sorn), 1);
    ASSERT_TRUE(waitForConnections(emulator, 2)) << "the new driver connects again";
    EXPECT_TRUE(waitForDisconnections(emulator, 1)) << "the old driver's connection is closed";

    // Disabling closes the second connection, so both counts end at 2. No command was sent on the
    // way: these steps only open and close connections.
    ASSERT_EQ(sorn->put_DeviceEnabled(0), 0);
    EXPECT_EQ(deviceEnabled(*sorn), 0);
    EXPECT_TRUE(waitForDisconnections(emulator, 2));
    EXPECT_EQ(emulator.connections(), 2);
    EXPECT_TRUE(emulator.commands().empty());
}

// The base register driver keeps no fiscal tags and, without "UseJournal", no journal: a whole receipt on it meets no
// error on the way, so none is logged.
TEST(SornEmulatorBaseDriver, AReceiptMeetsNoErrorOnTheWay)
{
    const RegisterTransport& transport = registerTransports[0];
    Emu::RegisterEmulator emulator(transport.emulatorOptions());
    emulator.model().update([&](Emu::RegisterState& s) {
        s.identity.model = static_cast<std::uint8_t>(transport.model);
        s.mode = 1;
        s.shift.open = true;
        s.lineWidths.receiptChars = 42;
    });
    SornPtr sorn = makeSorn();
    ASSERT_TRUE(sorn);
    ASSERT_EQ(sorn->put_DeviceSettings(document(emulatorSettings(transport.model, emulator.port()), 5).c_str()), 0);
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    // Cleared after the enabling, so that front() below is the first command of OpenCheck and not
    // one sent while connecting.
    emulator.clearLog();
    const LogCapture log;

    ASSERT_EQ(sorn->put_CheckType(1), 0);
    EXPECT_EQ(sorn->OpenCheck(), 0);
    ASSERT_EQ(sorn->put_Price(12.34), 0);
    ASSERT_EQ(sorn->put_Quantity(1), 0);
    ASSERT_EQ(sorn->put_Department(1), 0);
    EXPECT_EQ(sorn->Registration(), 0);
    ASSERT_EQ(sorn->put_TypeClose(0), 0);
    ASSERT_EQ(sorn->put_Summ(20), 0);
    EXPECT_EQ(sorn->Payment(), 0);
    EXPECT_EQ(sorn->CloseCheck(), 0);

    const std::vector<std::string> commands = commandsOf(emulator);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "92 00 01");
    EXPECT_EQ(commands.back(), "4A 00 01 00 00 00 00 00");
    EXPECT_EQ(emulator.model().state().receipt.state, 0);
    EXPECT_FALSE(log.contains("Ошибка"));
}
