// What one GetStatus costs the host's thread in waits, over TCP on each link: system calls counted, not time, so that
// a wait that polls, or a look at the line for every byte, fails on any machine however fast or busy.

#include <cstddef>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"
#include "tests/support/call_count.h"

using namespace SornTest;

namespace {

class CApiCallCost : public CApiRegisterFixture<::testing::TestWithParam<RegisterTransport>> {
protected:
    CApiCallCost() : CApiRegisterFixture(GetParam().emulatorOptions()) {}

    void SetUp() override
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", GetParam().model), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", 0), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
        ASSERT_NO_FATAL_FAILURE(enable());
        // The first query after enabling learns the register (and over 3.0 aborts a task first): not the one counted.
        ASSERT_EQ(SORN_C(GetStatus)(object), 0);
        emulator.clearLog();
    }
};

INSTANTIATE_TEST_SUITE_P(Transport, CApiCallCost, ::testing::ValuesIn(registerTransports), transportName);

// The register answers at once. A 2.x command has the host wait five times for the register (the ACK of its ENQ, the
// ACK of its frame, the register's ENQ, the answer frame, its EOT); a 3.0 command once, for the answer to its add
// (the acknowledgement of the task before goes out with it, unanswered). One wait more a command is allowed for a
// busy machine, where a reply can come in two pieces and wake the host twice; a look at the line per byte (some 23
// a 2.x command) is far above that. Nothing needs a look at a queue's length or a pause: a wait that polls makes at
// least one a command, which the bound on them (half that) refuses. Each of those replies answers what the host sent
// just before it (on 2.x the ACKs answer the host's ENQ and frame, the register's ENQ follows the host's EOT, its frame
// the ACK of that ENQ, its EOT the ACK of the frame; on 3.0 the answer follows the add), so none of them is there
// before the host waits for it: a wait this count does not see (moved to the port's reader thread, or into a socket
// time-out) leaves it far short of one a reply, which the lower bound refuses. It allows for half of them taken by the
// TCP port's reader thread, which reads for a caller held off the line for longer than its 200 ms on a busy machine.
TEST_P(CApiCallCost, GetStatusWaitsForEachReplyOnceAndNeverPolls)
{
    const std::size_t commandCount = 6;
    const std::size_t waitsPerCommand = GetParam().verk30() ? 1 : 5;
    for (int round = 0; round < 3; ++round) {
        CallCounts counts;
        {
            ScopedCallCount counting;
            ASSERT_EQ(SORN_C(GetStatus)(object), 0);
            counts = counting.counts();
        }
        ASSERT_EQ(commands().size(), commandCount);
        EXPECT_GE(counts.polls, waitsPerCommand * commandCount / 2) << "poll, ppoll and select calls";
        EXPECT_LE(counts.polls, (waitsPerCommand + 1) * commandCount) << "poll, ppoll and select calls";
        EXPECT_LE(counts.ioctls + counts.sleeps, commandCount / 2)
            << counts.ioctls << " ioctl calls, " << counts.sleeps << " sleeps";
        emulator.clearLog();
    }
}

} // namespace
