// A host of the C API whose enabling cannot work: no register driver after settings that made none, a port the system
// refuses. put_DeviceEnabled(1) says so with -1 and a driver code, never with 0 or a system error number.

#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"

using namespace SornTest;

namespace {

class CApiEnableFailures : public CApiRegisterFixture<> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", 51), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
    }
};

TEST_F(CApiEnableFailures, WithoutARegisterDriverEnablingFails)
{
    ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);
    // No row of the model table carries this model: the settings make no driver.
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", 9999), 0);
    ASSERT_EQ(SORN_C(ApplySingleSettings)(object), -1);
    ASSERT_EQ(resultCode(), -23);

    expectRefused(SORN_C(put_DeviceEnabled)(object, 1), -23);
    EXPECT_EQ(resultDescription(), L"Ошибка инициализации");
    EXPECT_EQ(intOf(&SORN_C(get_DeviceEnabled)), 0);
    EXPECT_TRUE(emulator.received().empty());
}

TEST_F(CApiEnableFailures, PortNameTheSystemRefusesIsAnUnavailablePort)
{
    const struct {
        const char* what;
        std::wstring suffix;
    } cases[] = {
        {"a name longer than the system allows", std::wstring(300, L'x')},
        {"no such device", L"sorn-no-such-device"},
    };
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"Port", L"TTY"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"TTYSuffix", c.suffix.c_str()), 0);
        ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);

        expectRefused(SORN_C(put_DeviceEnabled)(object, 1), -3);
        EXPECT_EQ(resultDescription(), L"Порт недоступен");
        EXPECT_EQ(intOf(&SORN_C(get_DeviceEnabled)), 0);
    }
}

// What the settings name below /dev must be a terminal itself: a file another user may have put in a shared folder
// there, a link in place of the device or a device that is no terminal is refused, and never written to.
TEST_F(CApiEnableFailures, OnlyATerminalIsTakenForTheLine)
{
    const std::string name = "sorn-line-" + std::to_string(getpid());
    const std::string file = "/dev/shm/" + name;
    const std::string link = file + "-link";
    {
        std::ofstream(file) << "receipts";
    }
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const struct {
        const char* what;
        std::string suffix;
    } cases[] = {
        {"a regular file", "shm/" + name},
        {"a link", "shm/" + name + "-link"},
        {"a device that is no terminal", "null"},
    };
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"Port", L"TTY"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring suffix(c.suffix.begin(), c.suffix.end());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"TTYSuffix", suffix.c_str()), 0);
        ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);

        expectRefused(SORN_C(put_DeviceEnabled)(object, 1), -3);
        EXPECT_EQ(intOf(&SORN_C(get_DeviceEnabled)), 0);
    }
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "receipts");
    unlink(link.c_str());
    unlink(file.c_str());
}

class CApiSerialLine : public CApiRegisterFixture<> {
protected:
    CApiSerialLine() : CApiRegisterFixture(options()) {}

    static Emu::EmulatorOptions options()
    {
        Emu::EmulatorOptions o = registerTransports[0].emulatorOptions();
        o.wire = Emu::Wire::Pty;
        return o;
    }

    void pointAtLine(SornInterface* target)
    {
        const std::string name = emulator.ptyName();
        const std::wstring suffix(name.begin(), name.end());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(target, L"Model", registerTransports[0].model), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(target, L"Port", L"TTY"), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(target, L"TTYSuffix", suffix.c_str()), 0);
        ASSERT_EQ(SORN_C(ApplySingleSettings)(target), 0);
    }
};

// Two objects on one line would read each other's answers: the second is refused while the first holds the line,
// and the first keeps every answer.
TEST_F(CApiSerialLine, SecondObjectOnTheLineFindsItBusy)
{
    ASSERT_TRUE(library.loaded()) << library.error();
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_NO_FATAL_FAILURE(pointAtLine(object));
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
    SornInterface* second = SORN_C(CreateSornInterface)(15);
    ASSERT_NE(second, nullptr);
    ASSERT_NO_FATAL_FAILURE(pointAtLine(second));

    EXPECT_EQ(SORN_C(put_DeviceEnabled)(second, 1), -1);
    int code = 0;
    SORN_C(get_ResultCode)(second, &code);
    EXPECT_EQ(code, -14);
    wchar_t description[64] = {};
    SORN_C(get_ResultDescription)(second, description, 64);
    EXPECT_EQ(std::wstring(description), L"Порт занят");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(SORN_C(GetStatus)(object), 0);

    // Free again once the first lets go.
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    EXPECT_EQ(SORN_C(put_DeviceEnabled)(second, 1), 0);
    EXPECT_EQ(SORN_C(GetStatus)(second), 0);
    SORN_C(put_DeviceEnabled)(second, 0);
    SORN_C(ReleaseSornInterface)(&second);
}

} // namespace
