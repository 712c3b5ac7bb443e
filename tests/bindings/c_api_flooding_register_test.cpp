// A host of the C API whose register, or whoever answers in its place on the network, sends without end while the
// object is enabled and idle: the library holds a bounded amount of it, cuts the sender off, and the next command is
// answered as usual over a new connection; over both transports.

#include <chrono>
#include <cstddef>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/register_transports.h"

using namespace SornTest;

namespace {

class CApiFloodingRegister : public CApiRegisterFixture<::testing::TestWithParam<RegisterTransport>> {
protected:
    CApiFloodingRegister() : CApiRegisterFixture(GetParam().emulatorOptions()) {}

    void SetUp() override
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", GetParam().model), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"OfdPort", L"NONE"), 0);
        ASSERT_NO_FATAL_FAILURE(enable());
    }
};

INSTANTIATE_TEST_SUITE_P(Transport, CApiFloodingRegister, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(CApiFloodingRegister, FloodWhileIdleKeepsMemoryBoundedAndTheNextCommandIsAnswered)
{
    ASSERT_EQ(SORN_C(GetStatus)(object), 0);
    const long before = residentKb();

    emulator.flood(std::size_t{300} << 20);
    ASSERT_TRUE(emulator.waitForPushes(1, std::chrono::seconds(60)));
    EXPECT_LT(residentKb() - before, 8 * 1024);
    EXPECT_FALSE(emulator.pushes().front().delivered) << "the library took in all of it";

    EXPECT_EQ(SORN_C(GetStatus)(object), 0);
    EXPECT_EQ(resultCode(), 0);
    EXPECT_EQ(emulator.connections(), 2);
}

} // namespace
