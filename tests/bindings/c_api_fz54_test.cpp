// A host of the C API sells on the emulated 54-FZ register (model 61): the positions with the fiscal storage's
// command sets, the refusals of that driver, its text attribute and system operation, the FFD register and the relay
// to the fiscal data operator that the driver starts and stops with the device.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"

using namespace SornTest;
using Strings = std::vector<std::string>;

namespace {

const std::uint8_t ErrBadPrice = 0x08; // -3803

std::string repeated(const std::string& byte, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " " : "") + byte;
    return text;
}

// The commands that begin with one of these codes.
Strings withCodes(const Strings& commands, const std::vector<std::string>& codes)
{
    Strings out;
    for (const std::string& c : commands) {
        for (const std::string& code : codes) {
            if (c.compare(0, code.size(), code) == 0) {
                out.push_back(c);
                break;
            }
        }
    }
    return out;
}

// What a test and a registration of milk() send: the begin and the position, each in test mode first.
Strings saleOfMilk()
{
    // Price 12.34, quantity 1.000, position sum 12.34, tax 1 as 5, tax sum 0, department 1, subject 1, payment
    // method 4, Summ above 0 and 12.34, two zero bytes, the name.
    const std::string single = "00 00 00 00 00 12 34 00 00 00 10 00 00 00 00 00 00 12 34 05 " + repeated("00", 7) +
                               " 01 01 04 00 00 00 00 00 00 12 34 00 00 4D 69 6C 6B";
    return Strings{"EA 01 01 00", "EB 01 " + single, "EA 00 01 00", "EB 00 " + single};
}

class CApiFz54 : public CApiFiscalStorageFixture {
protected:
    // "Protocol" 0 puts model 61 on the 3.0 transport, 1 on the 2.x link.
    explicit CApiFz54(int protocol = 0) : CApiFiscalStorageFixture(options(protocol)), protocol(protocol) {}

    static Emu::EmulatorOptions options(int protocol)
    {
        Emu::EmulatorOptions o = registerTransports[1].emulatorOptions();
        if (protocol == 1)
            o.protocol = Emu::Protocol::Verk20;
        return o;
    }

    void SetUp() override
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        emulator.model().update([&](Emu::RegisterState& s) {
            s.identity.model = 61;
            s.mode = 1;
            s.shift.open = true;
            // FFD 1.05: the alternative tax numbering.
            s.fiscalStorage.deviceFfd = 2;
        });
    }

    void configure(const wchar_t* ofdPort = L"NONE")
    {
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", 61), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", protocol), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"OfdPort", ofdPort), 0);
        ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);
    }

    void enabled()
    {
        configure();
        ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
        emulator.clearLog();
    }

    Strings positions() const { return withCodes(commandsOf(emulator), {"E6", "E7", "E8", "EA", "EB"}); }

    std::size_t relayRequests() const { return commandsOf(emulator, 0xDA).size(); }

    int protocol;
};

class CApiFz54OverVerk20 : public CApiFz54 {
protected:
    CApiFz54OverVerk20() : CApiFz54(1) {}
};

// Issue acceptance: the position bytes of a sale on a register of FFD 1.05.
TEST_F(CApiFz54, SaleInAnOpenReceiptGoesAsBeginAndPosition)
{
    enabled();
    openReceipt();
    milk();

    ASSERT_EQ(SORN_C(Registration)(object), 0);

    EXPECT_EQ(positions(), saleOfMilk());
    const Emu::RegisterState s = emulator.model().state();
    ASSERT_EQ(s.fiscalStorage.positions.size(), 1u);
    EXPECT_EQ(s.receipt.sum, 1234u);
}

TEST_F(CApiFz54OverVerk20, SaleInAnOpenReceiptGoesAsBeginAndPosition)
{
    enabled();
    openReceipt();
    milk();

    ASSERT_EQ(SORN_C(Registration)(object), 0);

    EXPECT_EQ(positions(), saleOfMilk());
    EXPECT_EQ(emulator.model().state().receipt.sum, 1234u);
}
// Issue acceptance: 0xEA answered 0x7A.
TEST_F(CApiFz54, RegisterWithoutTheNewerCommandsTakesTheOlderOnes)
{
    emulator.model().update([](Emu::RegisterState& s) { s.fiscalStorage.newPositionCommands = false; });
    enabled();
    openReceipt();
    milk();
    ASSERT_EQ(SORN_C(put_Price)(object, 100), 0);
    ASSERT_EQ(SORN_C(put_Quantity)(object, 2), 0);
    ASSERT_EQ(SORN_C(put_PositionSum)(object, 190), 0);

    ASSERT_EQ(SORN_C(Registration)(object), 0);
    Strings sent = positions();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "EA 01 01 00");
    EXPECT_EQ(sent[1].substr(0, 5), "E6 01");
    EXPECT_EQ(sent[2].substr(0, 5), "E6 00");
    // The difference of 10.00 to price × quantity.
    EXPECT_EQ(sent[2].substr(78 * 3, 7 * 3 - 1), "00 00 00 00 00 10 00");

    emulator.clearLog();
    ASSERT_EQ(SORN_C(Registration)(object), 0);
    sent = positions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, 5), "E6 00");
    EXPECT_EQ(emulator.model().state().receipt.sum, 38000u);
}

// Issue acceptance: 0xEA answered 0x08.
TEST_F(CApiFz54, OtherRefusalOfThePositionBeginIsTheHostsError)
{
    enabled();
    openReceipt();
    milk();
    emulator.once({0xEA}, Emu::Reply::error(ErrBadPrice));

    expectRefused(SORN_C(Registration)(object), -3803);
    EXPECT_EQ(positions(), Strings{"EA 01 01 00"});
}

// Issue acceptance: SummTax to the last position.
TEST_F(CApiFz54, TaxOnTheLastPositionIsNotSupported)
{
    enabled();
    openReceipt();
    ASSERT_EQ(SORN_C(put_Destination)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_TaxNumber)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_Summ)(object, 1), 0);

    expectRefused(SORN_C(SummTax)(object), -12);
    EXPECT_EQ(commandsOf(emulator, 0xB8), Strings{});

    ASSERT_EQ(SORN_C(put_Destination)(object, 0), 0);
    ASSERT_EQ(SORN_C(SummTax)(object), 0);
    EXPECT_EQ(commandsOf(emulator, 0xB8), Strings{"B8 00 00 05 00 00 00 00 00 01 00"});
}

// Issue acceptance: CheckAttributeNumber 1192 with an empty Caption.
TEST_F(CApiFz54, FormattedTextAttributeCarriesItsTagNumber)
{
    enabled();
    openReceipt();
    ASSERT_EQ(SORN_C(put_CheckAttributeNumber)(object, 1192), 0);
    ASSERT_EQ(SORN_C(put_Caption)(object, L""), 0);
    ASSERT_EQ(SORN_C(put_ReceiptFont)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_ReceiptFontHeight)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_ReceiptLinespacing)(object, 2), 0);
    ASSERT_EQ(SORN_C(put_ReceiptBrightness)(object, 3), 0);

    ASSERT_EQ(SORN_C(AddFormattedTextAttribute)(object), 0);

    EXPECT_EQ(commandsOf(emulator, 0x87), Strings{"87 00 04 01 01 02 03 01 01 00 A8 04 20"});
}

// Issue acceptance: system operation 1 with "01 02", and an unknown type.
TEST_F(CApiFz54, SystemOperationWritesItsDataPadded)
{
    enabled();
    ASSERT_EQ(SORN_C(put_SystemOperationType)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_SystemOperationData)(object, L"01 02"), 0);
    ASSERT_EQ(SORN_C(ExecSystemOperation)(object), 0);
    EXPECT_EQ(commandsOf(emulator, 0xEF), Strings{"EF 04 01 02 " + repeated("00", 99)});

    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_SystemOperationType)(object, 4), 0);
    expectRefused(SORN_C(ExecSystemOperation)(object), -12);
    EXPECT_EQ(commandsOf(emulator), Strings{});
}

// Issue acceptance: register 54 answered -3901.
TEST_F(CApiFz54, RegisterWithoutFfdVersionsReadsAsFfd100Of2000)
{
    emulator.model().update([](Emu::RegisterState& s) { s.fiscalStorage.ffdRegister = false; });
    enabled();
    ASSERT_EQ(SORN_C(put_RegisterNumber)(object, 54), 0);

    ASSERT_EQ(SORN_C(GetRegister)(object), 0);

    int value = 0;
    for (auto get : {&SORN_C(get_DeviceFfdVersion), &SORN_C(get_FNFfdVersion), &SORN_C(get_FfdVersion)}) {
        value = 0;
        get(object, &value);
        EXPECT_EQ(value, 100);
    }
    int day = 0;
    int month = 0;
    int year = 0;
    SORN_C(get_Date)(object, &day, &month, &year);
    EXPECT_EQ(day, 1);
    EXPECT_EQ(month, 1);
    EXPECT_EQ(year, 2000);
    EXPECT_EQ(resultCode(), 0);
}

// Issue acceptance: "OfdPort" "PROTO" carries the relay through the register link while the device is enabled.
TEST_F(CApiFz54, RelayThroughTheLinkRunsWhileTheDeviceIsEnabled)
{
    configure(L"PROTO");
    EXPECT_EQ(relayRequests(), 0u);
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);

    // The relay asks the register for its protocol version first.
    ASSERT_TRUE(emulator.waitForCommands(1, std::chrono::milliseconds(10000)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (relayRequests() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(relayRequests(), 0u);
    EXPECT_EQ(commandsOf(emulator, 0xDA).front(), "DA 01 00");

    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    const std::size_t afterStop = relayRequests();
    // The relay asks again every second while unanswered; stopped, it asks no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(relayRequests(), afterStop);

    // Enabled again and released while enabled: the relay and its port go cleanly.
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
    SORN_C(ReleaseSornInterface)(&object);
    EXPECT_EQ(object, nullptr);
}

TEST_F(CApiFz54, NoRelayWithoutAnOfdPort)
{
    enabled();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(relayRequests(), 0u);
}

} // namespace
