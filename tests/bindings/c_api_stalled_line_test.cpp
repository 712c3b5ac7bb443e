// A register on a serial line that stops reading (switched off with hardware flow control held, a terminal nobody
// reads) while the line's buffer is full: the host's status call ends with an error within the link's own waits, and
// once the register reads again the next status call is answered.

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using namespace std::chrono_literals;

namespace {

class CApiStalledLine : public CApiRegisterFixture<::testing::TestWithParam<RegisterTransport>> {
protected:
    CApiStalledLine() : CApiRegisterFixture(options(GetParam())) {}

    static Emu::EmulatorOptions options(const RegisterTransport& transport)
    {
        Emu::EmulatorOptions o = transport.emulatorOptions();
        o.wire = Emu::Wire::Pty;
        return o;
    }

    void SetUp() override { ASSERT_TRUE(library.loaded()) << library.error(); }

    void enableOnTheLine()
    {
        ASSERT_NO_FATAL_FAILURE(create());
        const std::string name = emulator.ptyName();
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", GetParam().model), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"Port", L"TTY"), 0);
        ASSERT_EQ(
            SORN_C(put_DeviceSingleSettingAsBuff)(object, L"TTYSuffix", std::wstring(name.begin(), name.end()).c_str()),
            0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"OfdPort", L"NONE"), 0);
        ASSERT_NO_FATAL_FAILURE(enable());
    }
};

TEST_P(CApiStalledLine, StatusCallEndsWhileTheRegisterReadsNothingAndWorksOnceItReads)
{
    ASSERT_NO_FATAL_FAILURE(enableOnTheLine());
    ASSERT_EQ(SORN_C(GetStatus)(object), 0) << resultDescription();

    ASSERT_TRUE(emulator.stopReadingLine()) << "the line could not be filled";
    std::chrono::steady_clock::duration took{};
    std::future<int> status = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        const int result = SORN_C(GetStatus)(object);
        took = std::chrono::steady_clock::now() - start;
        return result;
    });
    // A call that waits for good is let go by the register reading again, so that the test fails rather than hangs.
    const bool ended = status.wait_for(60s) == std::future_status::ready;
    if (!ended)
        emulator.readLineAgain();
    const int result = status.get();
    ASSERT_TRUE(ended) << "the status call waited past 60 s";
    EXPECT_EQ(result, -1);
    EXPECT_NE(resultCode(), 0);
    // The link gives a command up within its exchange (the 3.0 link: twice its 5 s answer time-out and the recovery
    // waits) and a reconnection pause of 5 s; the rest is room for a busy machine.
    EXPECT_LT(took, 45s);

    emulator.readLineAgain();
    EXPECT_EQ(SORN_C(GetStatus)(object), 0) << resultDescription();
    EXPECT_EQ(resultCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, CApiStalledLine, ::testing::ValuesIn(registerTransports), transportName);

} // namespace
