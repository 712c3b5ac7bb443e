// libsorn1c.so of this build as 1C:Enterprise drives it, over libsorn.so, against the register emulator on loopback
// over TCP, on the 2.x link and on the 3.0 transport.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/addin1c/addin_host.h"
#include "tests/support/emulator/connection_waits.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

// Loads the library under test on first use and keeps that one copy for the whole run, so the
// tests share it while each has its own host object.
AddinLibrary& addin()
{
    static AddinLibrary library(SORN1C_LIBRARY_PATH);
    return library;
}

// A loopback TCP port on which nothing listens: that of an emulator already gone.
int closedPort()
{
    // The port is read before the emulator is destroyed on return, so the caller gets a number
    // whose listener has just closed.
    Emu::RegisterEmulator gone;
    return gone.port();
}

// One emulator and one add-in object per test, run for each transport. The constructor prepares
// the register before anything connects; a test then calls configure() and Open.
class AddinRegister : public ::testing::TestWithParam<RegisterTransport> {
protected:
    AddinRegister() : emulator(GetParam().emulatorOptions())
    {
        emulator.model().update([&](Emu::RegisterState& s) {
            s.identity.model = static_cast<std::uint8_t>(GetParam().model);
            // Eight decimal digits packed two to a byte fill the four bytes. With the version
            // fields and the build, this is what DeviceTest must report as №12345678 and 3.1.4321.
            s.identity.serialNumber = Emu::bcd(12345678, 4);
            s.identity.versionHigh = 3;
            s.identity.versionLow = 1;
            s.identity.build = 4321;
            s.fiscal = true;
        });
    }

    void SetUp() override { ASSERT_TRUE(host.create()); }

    // What 1C's settings form hands back for a register of this transport on this TCP port.
    void configure(int port) { configure(AddinHost::integer(port)); }
    // Takes the port as a ready variant so that a test can choose its type, integer or double. The
    // settings take effect at the next Open or DeviceTest.
    void configure(const tVariant& port)
    {
        set("Model", AddinHost::integer(GetParam().model));
        set("Protocol", host.string("0"));
        set("Port", host.string("TCPIP"));
        set("IPAddress", host.string("127.0.0.1"));
        set("IPPort", port);
        set("AccessPassword", host.string("30"));
    }

    void set(const std::string& name, const tVariant& value)
    {
        const Call call = host.call("SetParameter", {host.string(name), value});
        // Two separate answers: whether the platform call itself returned true, and whether the
        // method's own result is true.
        ASSERT_TRUE(call.returned) << name;
        ASSERT_TRUE(call.result.boolValue) << name;
    }

    // Returns the error code, which is the method's result, with the text it puts into its first
    // argument.
    std::pair<int, std::u16string> lastError()
    {
        const Call call = host.call("GetLastError");
        EXPECT_TRUE(call.returned);
        return {call.result.intValue, call.params.at(0).text};
    }

    Emu::RegisterEmulator emulator;
    // Declared after the emulator and so destroyed before it: the add-in lets its connections go
    // while the register still listens.
    AddinHost host{addin()};
};

INSTANTIATE_TEST_SUITE_P(Transport, AddinRegister, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(AddinRegister, OpenConnectsAndReadsTheRegisterAndCloseLetsItGo)
{
    configure(emulator.port());
    const Call opened = host.call("Open");
    ASSERT_TRUE(opened.returned);
    ASSERT_TRUE(opened.result.boolValue) << std::string(lastError().second.begin(), lastError().second.end());
    EXPECT_EQ(opened.params[0].text, u"VERK_KKT_1C83_V9#0");
    EXPECT_EQ(lastError(), std::make_pair(0, u16("Ошибок нет")));

    // The exact commands of a successful Open in order. An extra query on connecting fails here on
    // both transports.
    EXPECT_EQ(commandsOf(emulator),
              (std::vector<std::string>{"A5", "45", "3F", "91 16 00 00", "91 13 00 00", "91 18 00 00"}));
    const std::vector<std::string> units = wireUnits(emulator);
    // Guards both indexes below. On the 3.0 transport another unit precedes the first command,
    // hence index 1 there and 0 on the 2.x link.
    ASSERT_GE(units.size(), 2u);
    if (GetParam().verk30())
        EXPECT_EQ(units[1], "FE 06 00 01 C1 01 00 00 30 A5 2C");
    else
        EXPECT_EQ(units[0], "02 00 30 A5 03 96");

    const Call closed = host.call("Close", {host.string("VERK_KKT_1C83_V9#0")});
    EXPECT_TRUE(closed.returned);
    EXPECT_TRUE(closed.result.boolValue);
    // The emulator notices the closed connection on its own time, so the test waits for it and
    // does not look just once.
    EXPECT_TRUE(waitForDisconnections(emulator, 1));

    const Call again = host.call("Open");
    EXPECT_TRUE(again.result.boolValue);
    // The number goes on to 1 although device 0 is closed, so an old identifier cannot come to
    // mean a new device.
    EXPECT_EQ(again.params[0].text, u"VERK_KKT_1C83_V9#1");
}

TEST_P(AddinRegister, PortGivenAsA1CNumberReachesTheDriver)
{
    // The platform passes a Number of the form as a double.
    configure(AddinHost::real(emulator.port()));
    const Call opened = host.call("Open");
    ASSERT_TRUE(opened.returned);
    EXPECT_TRUE(opened.result.boolValue) << std::string(lastError().second.begin(), lastError().second.end());
    // Commands at the emulator prove the double was turned into the right port.
    EXPECT_FALSE(commandsOf(emulator).empty());
}

TEST_P(AddinRegister, DeviceTestDescribesTheRegisterAndKeepsNoDevice)
{
    configure(emulator.port());
    const Call call = host.call("DeviceTest");
    ASSERT_TRUE(call.returned);
    EXPECT_TRUE(call.result.boolValue);
    EXPECT_EQ(call.params[0].text, u16("VERK EMU, №12345678, версия: 3.1.4321, ФИСК"));
    EXPECT_TRUE(call.params[1].nullText);
    EXPECT_TRUE(waitForDisconnections(emulator, 1)) << "the temporary object lets the register go";

    // The test took no number, so the first real Open still gets 0.
    EXPECT_EQ(host.call("Open").params[0].text, u"VERK_KKT_1C83_V9#0");
}

TEST_P(AddinRegister, PortWithoutARegisterFailsOpenAndDeviceTestWithTheDriversError)
{
    configure(closedPort());
    const Call opened = host.call("Open");
    EXPECT_TRUE(opened.returned);
    EXPECT_EQ(opened.result.vt, VTYPE_BOOL);
    EXPECT_FALSE(opened.result.boolValue);
    // Kept now because DeviceTest sets the last error again, and the two are compared below.
    const auto openError = lastError();
    EXPECT_LT(openError.first, 0);
    EXPECT_FALSE(openError.second.empty());

    const Call tested = host.call("DeviceTest");
    EXPECT_TRUE(tested.returned);
    EXPECT_FALSE(tested.result.boolValue);
    const auto testError = lastError();
    EXPECT_EQ(testError, openError);
    const std::string code = std::to_string(testError.first);
    // The description of a failed test is the error code in square brackets, a space and the
    // driver's text.
    EXPECT_EQ(tested.params[0].text, u16("[" + code + "] ") + testError.second);

    // The same object recovers once the port is right, and the failed Open has used up no
    // identifier.
    configure(emulator.port());
    EXPECT_EQ(host.call("Open").params[0].text, u"VERK_KKT_1C83_V9#0");
}

TEST_P(AddinRegister, DestroyingTheObjectLetsEveryRegisterGo)
{
    Emu::RegisterEmulator second(GetParam().emulatorOptions());
    second.model().update(
        [&](Emu::RegisterState& s) { s.identity.model = static_cast<std::uint8_t>(GetParam().model); });
    configure(emulator.port());
    ASSERT_TRUE(host.call("Open").result.boolValue);
    // Changing the port affects only the next Open. The first device keeps its connection, so two
    // registers are held at once.
    configure(second.port());
    ASSERT_TRUE(host.call("Open").result.boolValue);

    // No Close is called for either device, so the disconnections below can come only from
    // destroying the object.
    host.destroy();
    EXPECT_TRUE(waitForDisconnections(emulator, 1));
    EXPECT_TRUE(waitForDisconnections(second, 1));
}

TEST(AddinLinkedDriver, ExportsThePlatformsFourNamesOnly)
{
    // Lists the dynamic symbols that the library itself defines. The path is quoted for the shell
    // in case it contains spaces.
    const std::string command = std::string(SORN_NM) + " -D --defined-only '" + SORN1C_LIBRARY_PATH + "'";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A defined symbol is printed as address, kind and name; a line with fewer fields is
        // passed over.
        if (fields >> address >> kind >> name)
            names.insert(name);
    }
    pclose(pipe);
    // Compared as a whole set, so a missing entry point fails as well as an internal symbol that
    // slips into the exports.
    EXPECT_EQ(names,
              (std::set<std::string>{"GetClassNames", "GetClassObject", "DestroyObject", "SetPlatformCapabilities"}));
}

TEST(AddinLinkedDriver, DescriptionReportsTheDriverInstalled)
{
    // No settings are made and no register is running: the description has to work on a freshly
    // created object.
    AddinHost host(addin());
    ASSERT_TRUE(host.create());
    const Call call = host.call("GetDescription");
    ASSERT_TRUE(call.returned);
    EXPECT_TRUE(call.params[5].boolValue);
    EXPECT_EQ(call.params[0].text, u"VERK: Fiscal Printer Driver 9.x");
}

} // namespace
