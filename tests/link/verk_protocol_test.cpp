// The register link set-up shared by both wire protocols, seen through the 2.x link.

#include "link/protocol/verk_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "foundation/error.h"
#include "link/ports/abstract_io_device.h"
#include "link/protocol/verk20_protocol.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/error_of.h"

using namespace SornTest;
using namespace SornTest::Emu;
using Lum::Sorn::Verk::DriverType;
using Lum::Sorn::Verk::Verk20Protocol;

namespace {

// AccessPassword is left out, so a link set up from this gets the default password, and OfdPort
// NONE keeps the operator's documents off the link.
Settings portSettings(const wchar_t* port)
{
    Settings settings;
    settings.set(L"Port", port);
    settings.set(L"OfdPort", L"NONE");
    return settings;
}

// Counts matches that do not overlap, since the search goes on after each whole match; what must
// not be empty, or the search would never move on.
std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

} // namespace

TEST(VerkProtocol, MakesThePortNamedBySettingPort)
{
    struct Case {
        const wchar_t* port;
        DriverType driver;
        int clsid;
    };
    const DriverType verk = Lum::Sorn::Verk::DriverTypeVerk;
    const DriverType verkNew = Lum::Sorn::Verk::DriverTypeVerkNew;
    // The driver type decides for UDPIP: 5 with one, the same 3 as TCPIP with the other. The
    // suffix in USB$1-1.2 changes nothing, but case matters: usb gives 1, just as COM and an empty
    // name do.
    const Case cases[] = {
        {L"UDPIP", verk, 5}, {L"UDPIP", verkNew, 3},  {L"TCPIP", verk, 3}, {L"USB", verk, 2}, {L"USB$1-1.2", verk, 2},
        {L"usb", verk, 1},   {L"BLUETOOTH", verk, 7}, {L"COM", verk, 1},   {L"", verk, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Lum::Utils::Encodings::wstr_to_utf8(c.port));
        Verk20Protocol link;
        // Must come before init(), which makes the port and picks its class.
        link.setDriverType(c.driver);
        link.init(portSettings(c.port));
        EXPECT_EQ(link.portType(), c.clsid);
        EXPECT_FALSE(link.isEnabled());
    }
}

TEST(VerkProtocol, InitAlwaysMakesAFreshPort)
{
    Verk20Protocol link;
    link.init(portSettings(L"TCPIP"));
    // Kept for its address alone: the second init() may end this port's life, so it must not be
    // dereferenced after that.
    const AbstractIODevice* first = link.port();

    link.init(portSettings(L"TCPIP"));

    EXPECT_NE(link.port(), first);
    EXPECT_EQ(link.portType(), 3);
}

TEST(VerkProtocol, AccessPasswordIsKeptAsPackedBcd)
{
    struct Case {
        const wchar_t* setting; // null: missing
        int password;
    };
    // Each decimal digit takes four bits, so 30 becomes 0x30, and of 123456 the last four digits
    // stay, 0x3456. A missing or non-numeric setting gives the default.
    const Case cases[] = {
        {nullptr, Lum::Sorn::ProtocolBase::DefaultAccessPassword},
        {L"x", Lum::Sorn::ProtocolBase::DefaultAccessPassword},
        {L"30", 0x30},
        {L"9876", 0x9876},
        {L"123456", 0x3456},
    };
    for (const Case& c : cases) {
        Settings settings = portSettings(L"TCPIP");
        if (c.setting)
            settings.set(L"AccessPassword", c.setting);
        Verk20Protocol link;
        link.init(settings);
        EXPECT_EQ(link.password(), c.password);
    }
    Settings negative = portSettings(L"TCPIP");
    negative.set(L"AccessPassword", -5);
    Verk20Protocol link;
    link.init(negative);
    EXPECT_LT(link.password(), 0);
}

TEST(VerkProtocol, DocumentsForTheOperatorTravelThroughTheLinkUnlessOfdPortSaysOtherwise)
{
    struct Case {
        const wchar_t* ofdPort; // null: missing
        bool useOfd;
    };
    const Case cases[] = {
        {L"COM", true},  {L"BLUETOOTH", true}, {L"PROTO", true}, {L"", true},
        {nullptr, true}, {L"NONE", false},     {L"USB", false},
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.set(L"Port", L"TCPIP");
        if (c.ofdPort)
            settings.set(L"OfdPort", c.ofdPort);
        Verk20Protocol link;
        link.init(settings);
        EXPECT_EQ(link.isUseOfd(), c.useOfd) << (c.ofdPort ? Lum::Utils::Encodings::wstr_to_utf8(c.ofdPort) : "-");
    }
}

TEST(VerkProtocol, RegisterErrorCodesBecomeSystemErrorCodes)
{
    // Several register codes may share one system code, as 24, 107 and 173 give -17. A code
    // without a mapping gives -199 and is logged in decimal and hex, 4660 as 1234h.
    const std::pair<int, int> cases[] = {
        {0, 0},       {1, -3833},    {24, -17},     {107, -17},   {173, -17},   {25, -3853},
        {170, -3853}, {122, -12},    {163, -12},    {175, -4101}, {245, -4024}, {246, -4037},
        {502, -4034}, {1014, -4035}, {1270, -4036}, {99, -199},   {4660, -199},
    };
    Verk20Protocol link;
    // Made before the conversions, since the watch returns only lines logged after its start.
    LogWatch log;
    for (const auto& c : cases)
        EXPECT_EQ(link.errorVerkToSorn(c.first), c.second) << c.first;

    const std::string text = log.text();
    EXPECT_EQ(occurrences(text, "Неизвестная ошибка 99 (0063h) протокола ВЭРК"), 1u);
    EXPECT_EQ(occurrences(text, "Неизвестная ошибка 4660 (1234h) протокола ВЭРК"), 1u);
    EXPECT_EQ(occurrences(text, "Неизвестная ошибка"), 2u);
}

TEST(VerkProtocol, OpeningOrClosingWithoutAPortRaisesMinus22)
{
    Verk20Protocol link;
    EXPECT_EQ(errorOf([&] { link.open(); }), -22);
    EXPECT_EQ(errorOf([&] { link.close(); }), -22);
    EXPECT_FALSE(link.isEnabled());
}

TEST(VerkProtocol, PortThatCannotBeOpenedRaisesItsErrorAndLeavesTheLinkDisabled)
{
    Verk20Protocol link;
    link.init(portSettings(L"BLUETOOTH"));

    // Without an Android context the Bluetooth port cannot open and answers -1.
    EXPECT_EQ(errorOf([&] { link.open(); }), -1);
    EXPECT_FALSE(link.isEnabled());
}

TEST(VerkProtocol, OpenAndCloseFollowThePort)
{
    // Declared before the link, so it outlives it, and its port is known when the settings are
    // made.
    RegisterEmulator emulator(fastRegister());
    Verk20Protocol link;
    link.init(tcpSettings(emulator));

    link.open();
    EXPECT_TRUE(link.isEnabled());
    link.close();
    EXPECT_FALSE(link.isEnabled());
}

TEST(VerkProtocol, ReconnectionMakesAFreshPortAndOpensItAfterFiveSeconds)
{
    // Installed before the link is opened, so the five-second pause is recorded rather than slept,
    // and destroyed last, which puts the system's clock back.
    SkipLongSleepsClock clock;
    RegisterEmulator emulator(fastRegister());
    auto link = openLink(tcpSettings(emulator));
    const AbstractIODevice* first = link->port();

    link->reconnectToDevice();

    EXPECT_NE(link->port(), first);
    EXPECT_EQ(clock.skipped(), std::vector<int>{5000});
    EXPECT_TRUE(link->isEnabled());
    // The reply shows that the new port carries the dialogue, not just that it is open. The
    // emulator then counts two connections, the first opening and the reconnection.
    EXPECT_EQ(toHex(bytesOf(link->query(cmd({0x45}), 1000, 5))), "55 00 00");
    EXPECT_EQ(emulator.connections(), 2);
}

TEST(VerkProtocol, ReconnectionThatCannotOpenRaisesThePortsErrorAndReleasesTheLock)
{
    SkipLongSleepsClock clock;
    int freePort = 0;
    {
        // The emulator takes a port and gives it up at the closing brace, so nothing is expected
        // to listen there and connecting fails.
        RegisterEmulator gone(fastRegister());
        freePort = gone.port();
    }
    Settings settings = portSettings(L"TCPIP");
    settings.set(L"IPAddress", L"127.0.0.1");
    settings.set(L"IPPort", freePort);
    Verk20Protocol link;
    link.init(settings);

    EXPECT_EQ(errorOf([&] { link.reconnectToDevice(); }), -1);

    // Closing runs on another thread because a lock left held might still let its own thread in
    // again. The future waits for the task when destroyed and, declared after link, goes first, so
    // link outlives the call.
    auto closing = std::async(std::launch::async, [&] { link.close(); });
    EXPECT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}
