#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bindings/sorn_api.h"
#include "tests/bindings/sorn_library.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

namespace SornTest {

// What the tests of a C API host against the register emulator share: libsorn.so loaded as a host loads it, the
// emulator, the object the host made (disabled and released after each test) and the readings of its results.
template <class Base = ::testing::Test> class CApiRegisterFixture : public Base {
protected:
    explicit CApiRegisterFixture(const Emu::EmulatorOptions& options = registerTransports[0].emulatorOptions())
        : emulator(options)
    {
    }

    void TearDown() override
    {
        if (object) {
            SORN_C(put_DeviceEnabled)(object, 0);
            SORN_C(ReleaseSornInterface)(&object);
        }
    }

    // The object made through the library; fails the test when it gave none.
    void create()
    {
        object = SORN_C(CreateSornInterface)(15);
        ASSERT_NE(object, nullptr);
    }

    // Points an object at the emulator on loopback over TCP.
    void pointAtEmulator(SornInterface* target)
    {
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(target, L"Port", L"TCPIP"), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(target, L"IPAddress", L"127.0.0.1"), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(target, L"IPPort", emulator.port()), 0);
    }

    // Applies the settings and enables the object; the emulator's log starts after the enabling.
    void enable()
    {
        ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);
        ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
        emulator.clearLog();
    }

    std::vector<std::string> commands() const { return commandsOf(emulator); }

    int resultCode() const
    {
        int code = 1;
        SORN_C(get_ResultCode)(object, &code);
        return code;
    }

    int badParam() const
    {
        int param = 1;
        SORN_C(get_BadParam)(object, &param);
        return param;
    }

    std::wstring resultDescription() const
    {
        wchar_t buffer[256] = {};
        SORN_C(get_ResultDescription)(object, buffer, 256);
        return buffer;
    }

    int intOf(int (*get)(void*, int*)) const
    {
        int value = -12345;
        get(object, &value);
        return value;
    }

    double doubleOf(int (*get)(void*, double*)) const
    {
        double value = -1;
        get(object, &value);
        return value;
    }

    // The text of the length the getter tells; the buffer is filled with '#' so that a missing terminator shows.
    std::wstring textOf(int (*get)(void*, wchar_t*, int)) const
    {
        const int length = get(object, nullptr, 0);
        if (length < 1)
            return std::wstring();
        std::vector<wchar_t> buffer(static_cast<std::size_t>(length), L'#');
        get(object, buffer.data(), length);
        return std::wstring(buffer.data());
    }

    // The call was refused with this result code and bad parameter.
    void expectRefused(int result, int code, int param = 0) const
    {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(resultCode(), code);
        EXPECT_EQ(badParam(), param);
    }

    SornLibrary library;
    Emu::RegisterEmulator emulator;
    SornInterface* object = nullptr;
};

// The same for a register with a fiscal storage, selling through its driver's positions.
class CApiFiscalStorageFixture : public CApiRegisterFixture<> {
protected:
    explicit CApiFiscalStorageFixture(const Emu::EmulatorOptions& options) : CApiRegisterFixture(options) {}

    // A sale of 12.34 × 1 named "Milk" in department 1, tax number 1, paid in full in advance.
    void milk()
    {
        ASSERT_EQ(SORN_C(put_Price)(object, 12.34), 0);
        ASSERT_EQ(SORN_C(put_Quantity)(object, 1), 0);
        ASSERT_EQ(SORN_C(put_PositionSum)(object, 12.34), 0);
        ASSERT_EQ(SORN_C(put_Summ)(object, 12.34), 0);
        ASSERT_EQ(SORN_C(put_TaxNumber)(object, 1), 0);
        ASSERT_EQ(SORN_C(put_Department)(object, 1), 0);
        ASSERT_EQ(SORN_C(put_PositionType)(object, 1), 0);
        ASSERT_EQ(SORN_C(put_PositionPaymentType)(object, 4), 0);
        ASSERT_EQ(SORN_C(put_Name)(object, L"Milk"), 0);
    }

    // A sale receipt opened; the emulator's log starts after it.
    void openReceipt()
    {
        ASSERT_EQ(SORN_C(put_CheckType)(object, 1), 0);
        ASSERT_EQ(SORN_C(OpenCheck)(object), 0);
        emulator.clearLog();
    }
};

} // namespace SornTest
