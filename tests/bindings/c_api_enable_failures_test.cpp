// A host of the C API whose enabling cannot work: no register driver after settings that made none, a port the system
// refuses. put_DeviceEnabled(1) says so with -1 and a driver code, never with 0 or a system error number.

#include <string>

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

} // namespace
