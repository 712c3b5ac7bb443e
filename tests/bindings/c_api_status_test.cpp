// A host of the C API: libsorn.so of this build loaded at run time, set up for the register emulator over TCP, the
// register's status read into its properties and its scanner codes received, over the 2.x link and over the 3.0
// transport. Only the library's exported C functions are called.

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bindings/sorn_api.h"
#include "tests/bindings/sorn_library.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

std::wstring textFrom(int (*get)(void*, wchar_t*, int), void* object)
{
    wchar_t buffer[512] = {};
    get(object, buffer, 512);
    return buffer;
}

// An object made, configured for the emulator over TCP with the model of the transport and "Protocol" 0, and
// enabled; null (with a failure recorded) when a step fails.
SornInterface* enabledObject(const SornLibrary& library, const Emu::RegisterEmulator& emulator, int model)
{
    SornInterface* object = SORN_C(CreateSornInterface)(15);
    EXPECT_NE(object, nullptr);
    if (!object)
        return nullptr;
    const bool configured = SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", model) == 0 &&
                            SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", 0) == 0 &&
                            SORN_C(put_DeviceSingleSettingAsBuff)(object, L"Port", L"TCPIP") == 0 &&
                            SORN_C(put_DeviceSingleSettingAsBuff)(object, L"IPAddress", L"127.0.0.1") == 0 &&
                            SORN_C(put_DeviceSingleSettingAsInt)(object, L"IPPort", emulator.port()) == 0 &&
                            SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30") == 0 &&
                            SORN_C(ApplySingleSettings)(object) == 0 && SORN_C(put_DeviceEnabled)(object, 1) == 0;
    EXPECT_TRUE(configured);
    if (!configured)
        SORN_C(ReleaseSornInterface)(&object);
    return object;
}

// Releases the object however the test ends, so no thread of it outlives the test.
struct Released {
    const SornLibrary& library;
    SornInterface*& object;
    ~Released()
    {
        if (object)
            SORN_C(ReleaseSornInterface)(&object);
    }
};

int resultCode(const SornLibrary& library, SornInterface* object)
{
    int code = 1;
    SORN_C(get_ResultCode)(object, &code);
    return code;
}

class CApiStatus : public ::testing::TestWithParam<RegisterTransport> {};

INSTANTIATE_TEST_SUITE_P(Transport, CApiStatus, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(CApiStatus, StatusOfARegisterOverTcpReachesTheHost)
{
    const RegisterTransport& transport = GetParam();
    SornLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();

    Emu::RegisterEmulator emulator(transport.emulatorOptions());
    emulator.model().update([&](Emu::RegisterState& s) {
        s.identity.model = static_cast<std::uint8_t>(transport.model);
        s.identity.serialNumber = Emu::bcd(12345678, 4);
        s.identity.versionHigh = 3;
        s.identity.versionLow = 1;
        s.identity.build = 4321;
        s.clock.set(Emu::DateTime{2024, 5, 31, 12, 34, 56});
        s.clock.stop();
        s.fiscal = true;
        s.shift.open = true;
        s.shift.number = 12;
        s.receipt.number = 77;
        s.receipt.documentNumber = 890;
        s.receipt.operatorNumber = 7;
        s.lineWidths.receiptChars = 42;
    });

    SornInterface* object = enabledObject(library, emulator, transport.model);
    ASSERT_NE(object, nullptr);
    Released released{library, object};

    ASSERT_EQ(SORN_C(GetStatus)(object), 0);
    EXPECT_EQ(resultCode(library, object), 0);

    int value = -1;
    SORN_C(get_Model)(object, &value);
    EXPECT_EQ(value, transport.model);
    EXPECT_EQ(textFrom(&SORN_C(get_SerialNumber), object), L"12345678");
    EXPECT_EQ(textFrom(&SORN_C(get_DeviceDescription), object), L"VERK EMU");
    int day = 0, month = 0, year = 0;
    SORN_C(get_Date)(object, &day, &month, &year);
    EXPECT_EQ((std::vector<int>{day, month, year}), (std::vector<int>{31, 5, 2024}));
    int hour = 0, minute = 0, second = 0;
    SORN_C(get_Time)(object, &hour, &minute, &second);
    EXPECT_EQ((std::vector<int>{hour, minute, second}), (std::vector<int>{12, 34, 56}));
    SORN_C(get_Fiscal)(object, &value);
    EXPECT_EQ(value, 1);
    SORN_C(get_SessionOpened)(object, &value);
    EXPECT_EQ(value, 1);
    SORN_C(get_Session)(object, &value);
    EXPECT_EQ(value, 12);
    SORN_C(get_CheckNumber)(object, &value);
    EXPECT_EQ(value, 77);
    SORN_C(get_Operator)(object, &value);
    EXPECT_EQ(value, 7);
    SORN_C(get_CharLineLength)(object, &value);
    EXPECT_EQ(value, 42);

    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    SORN_C(ReleaseSornInterface)(&object);
    EXPECT_EQ(object, nullptr);

    EXPECT_EQ(commandsOf(emulator),
              (std::vector<std::string>{"A5", "45", "3F", "91 16 00 00", "91 13 00 00", "91 18 00 00"}));
    const std::vector<std::string> units = wireUnits(emulator);
    ASSERT_GE(units.size(), 4u);
    if (transport.verk30()) {
        // The first query aborts whatever task the register holds; then each command is added as a task with
        // answer wanted and the access password, and acknowledged before the next one.
        EXPECT_EQ(std::vector<std::string>(units.begin(), units.begin() + 4),
                  (std::vector<std::string>{"FE 01 00 00 C4 02", "FE 06 00 01 C1 01 00 00 30 A5 2C",
                                            "FE 02 00 02 C2 00 B4", "FE 06 00 03 C1 01 01 00 30 45 95"}));
    } else {
        // STX, access password 00 30, the command, ETX and the XOR of everything after STX.
        EXPECT_EQ(units[0], "02 00 30 A5 03 96");
        EXPECT_EQ(units[1], "02 00 30 45 03 76");
    }
}

TEST_P(CApiStatus, BeepAndRegisterReadsReachTheRegister)
{
    const RegisterTransport& transport = GetParam();
    SornLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    Emu::RegisterEmulator emulator(transport.emulatorOptions());
    emulator.model().update([&](Emu::RegisterState& s) {
        s.identity.model = static_cast<std::uint8_t>(transport.model);
        s.receipt.number = 15;
        s.shift.number = 4;
    });
    SornInterface* object = enabledObject(library, emulator, transport.model);
    ASSERT_NE(object, nullptr);
    Released released{library, object};

    EXPECT_EQ(SORN_C(Beep)(object), 0);
    EXPECT_EQ(SORN_C(GetDeviceMetrics)(object), 0);
    int value = -1;
    SORN_C(get_Model)(object, &value);
    EXPECT_EQ(value, transport.model);
    EXPECT_EQ(SORN_C(GetCurrentStatus)(object), 0);
    SORN_C(get_CheckNumber)(object, &value);
    EXPECT_EQ(value, 15);
    SORN_C(get_Session)(object, &value);
    EXPECT_EQ(value, 4);
    emulator.model().failNext(Emu::RegisterError::WrongPassword);
    EXPECT_EQ(SORN_C(GetCurrentStatus)(object), -1);
    EXPECT_EQ(resultCode(library, object), -3825);

    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    SORN_C(ReleaseSornInterface)(&object);
    EXPECT_EQ(commandsOf(emulator), (std::vector<std::string>{"47", "A5", "3F", "91 16 00 00", "3F"}));
    EXPECT_EQ(emulator.model().state().service.beeps, 1);
}

// What the host's scanner function received, on whichever thread the library called it.
struct ScannedCodes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> codes;

    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return codes.size() >= count; });
    }
};

ScannedCodes& scanned()
{
    static ScannedCodes codes;
    return codes;
}

void receiveScan(const unsigned char* data, int size)
{
    {
        std::lock_guard<std::mutex> lock(scanned().mutex);
        scanned().codes.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    scanned().changed.notify_all();
}

TEST_P(CApiStatus, ScannerCodesTheRegisterSendsOnItsOwnReachTheHostsFunction)
{
    const RegisterTransport& transport = GetParam();
    SornLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    Emu::RegisterEmulator emulator(transport.emulatorOptions());
    SornInterface* object = enabledObject(library, emulator, transport.model);
    ASSERT_NE(object, nullptr);
    Released released{library, object};
    // A command first: over 3.0 the first query after enabling aborts whatever task the register holds, the
    // asynchronous one included.
    EXPECT_EQ(SORN_C(GetDeviceMetrics)(object), 0);
    ASSERT_EQ(SORN_C(put_ScannerEventHandlerFunc)(object, receiveScan), 0);
    ASSERT_EQ(SORN_C(put_ScannerMode)(object, 1), 0);

    emulator.pushScanner({'4', '6', '0', '1'});
    ASSERT_TRUE(scanned().waitFor(1));
    // Over 3.0 the next code waits until the host has armed the asynchronous task again.
    emulator.pushScanner({'7', '7'});
    ASSERT_TRUE(scanned().waitFor(2));

    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    EXPECT_EQ(scanned().codes, (std::vector<std::string>{"4601", "77"}));
    EXPECT_EQ(commandsOf(emulator), std::vector<std::string>{"A5"});
}

// The 3.0 task layer's recovery, end to end: the register is busy with the first command, answers the second late
// on its own, and spoils the first answer to the third; the host sees none of it.
TEST(CApiStatus, OverThe30TransportStatusSurvivesABusyRegisterLateAnswersAndASpoiltPacket)
{
    SornLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    const RegisterTransport& transport = registerTransports[1];
    ASSERT_TRUE(transport.verk30());
    Emu::RegisterEmulator emulator(transport.emulatorOptions());
    emulator.model().update([](Emu::RegisterState& s) { s.shift.number = 12; });
    auto firstTime = [&](std::uint8_t command, std::function<void(Emu::Reply&)> change) {
        emulator.adjust({command}, std::move(change), 1);
    };
    firstTime(0xA5, [](Emu::Reply& r) { r.throughStates({0xB1}); });
    firstTime(0x45, [](Emu::Reply& r) { r.after(std::chrono::milliseconds(100)); });
    firstTime(0x3F, [](Emu::Reply& r) { r.withPacketFaults({Emu::PacketFault::BadCheck}); });
    SornInterface* object = enabledObject(library, emulator, transport.model);
    ASSERT_NE(object, nullptr);
    Released released{library, object};

    ASSERT_EQ(SORN_C(GetStatus)(object), 0);
    int value = -1;
    SORN_C(get_Session)(object, &value);
    EXPECT_EQ(value, 12);

    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    SORN_C(ReleaseSornInterface)(&object);
    // The busy command went again as a new task.
    EXPECT_EQ(commandsOf(emulator),
              (std::vector<std::string>{"A5", "A5", "45", "3F", "91 16 00 00", "91 13 00 00", "91 18 00 00"}));
    const std::vector<std::string> units = wireUnits(emulator);
    ASSERT_GE(units.size(), 10u);
    // Abort; the busy add (task 00), acknowledged before the same command goes again as task 01; the add of 45
    // (task 02), answered late on its own; the add of 3F (task 03), whose spoilt answer is asked for again.
    EXPECT_EQ(
        std::vector<std::string>(units.begin(), units.begin() + 10),
        (std::vector<std::string>{"FE 01 00 00 C4 02", "FE 06 00 01 C1 01 00 00 30 A5 2C", "FE 02 00 02 C2 00 B4",
                                  "FE 06 00 03 C1 01 01 00 30 A5 54", "FE 02 00 04 C2 01 20",
                                  "FE 06 00 05 C1 01 02 00 30 45 1D", "FE 02 00 06 C2 02 FF",
                                  "FE 06 00 07 C1 01 03 00 30 3F 46", "FE 02 00 08 C3 03 CD", "FE 02 00 09 C2 03 7F"}));
}

TEST(CApiStatus, InfoLineBeforeAnyReadHoldsOnlyItsLiteralParts)
{
    SornLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    SornInterface* object = SORN_C(CreateSornInterface)(15);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", 51), 0);
    ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);

    EXPECT_EQ(textFrom(&SORN_C(get_InfoLine), object), L", №, версия: ..");
    int code = 0;
    SORN_C(get_ResultCode)(object, &code);
    EXPECT_EQ(code, -11);
    SORN_C(ReleaseSornInterface)(&object);
}

} // namespace
