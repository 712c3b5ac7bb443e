// A host of the C API: libsorn.so of this build loaded at run time, set up for the register emulator over TCP, the
// register's status read into its properties. Only the library's exported C functions are called.

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bindings/sorn_api.h"
#include "tests/support/emulator/register_emulator.h"

using namespace SornTest;

namespace {

std::string libraryPath()
{
    return SORN_LIBRARY_PATH;
}

class SornLibrary {
public:
    // Never unloaded: its process-wide objects (the log, the factory) live until the process ends.
    SornLibrary() : m_handle(dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            m_error = dlerror();
    }

    bool loaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }

    template <typename F> F* get(const char* name) const
    {
        F* f = reinterpret_cast<F*>(dlsym(m_handle, name));
        if (!f)
            throw std::runtime_error(std::string("no export ") + name);
        return f;
    }

private:
    void* m_handle;
    std::string m_error;
};

#define SORN_C(name) (*library.get<decltype(::name)>(#name))

std::wstring textFrom(int (*get)(void*, wchar_t*, int), void* object)
{
    wchar_t buffer[512] = {};
    get(object, buffer, 512);
    return buffer;
}

std::vector<std::string> commandsOf(const Emu::RegisterEmulator& emulator)
{
    std::vector<std::string> texts;
    for (const auto& c : emulator.commands())
        texts.push_back(Emu::toHex(c.command));
    return texts;
}

TEST(CApiStatus, StatusOfARegisterOverTcpReachesTheHost)
{
    SornLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();

    Emu::EmulatorOptions options;
    options.registerModel = true;
    Emu::RegisterEmulator emulator(options);
    emulator.model().update([](Emu::RegisterState& s) {
        s.identity.model = 61;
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

    SornInterface* object = SORN_C(CreateSornInterface)(15);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", 61), 0);
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", 1), 0);
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"Port", L"TCPIP"), 0);
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"IPAddress", L"127.0.0.1"), 0);
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"IPPort", emulator.port()), 0);
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
    ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);

    ASSERT_EQ(SORN_C(GetStatus)(object), 0);
    int code = 1;
    SORN_C(get_ResultCode)(object, &code);
    EXPECT_EQ(code, 0);

    int value = -1;
    SORN_C(get_Model)(object, &value);
    EXPECT_EQ(value, 61);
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
    // STX, access password 00 30, the command, ETX and the XOR of everything after STX.
    const std::vector<Emu::FrameRecord> frames = emulator.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Emu::toHex(frames[0].raw), "02 00 30 A5 03 96");
    EXPECT_EQ(Emu::toHex(frames[1].raw), "02 00 30 45 03 76");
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
