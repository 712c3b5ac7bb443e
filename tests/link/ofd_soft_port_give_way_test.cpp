// The relay's channel through the register link when the relay is stopped in the middle of a write: a write made
// under a YieldingCaller gives way once its flag is set, whether it waits for a silent register (2.x or 3.0) or for
// the protocol lock another query holds, and reports nothing as sent.

#include "link/tunnel/verk_ofd_soft_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform.h"
#include "link/protocol/verk20_protocol.h"
#include "link/protocol/verk30_protocol.h"
#include "link/protocol/yielding_caller.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/register_emulator.h"

using namespace SornTest;
using Lum::Sorn::Verk::Verk20Protocol;
using Lum::Sorn::Verk::Verk30Protocol;
using Lum::Sorn::Verk::VerkAsyncProtocol;
using Lum::Sorn::Verk::VerkOfdSoftPort;
using Lum::Sorn::Verk::YieldingCaller;

namespace {

using ms = std::chrono::milliseconds;

// The writes here would wait over ten seconds for the register or the lock without giving way.
const ms GiveWayBound = ms(2000);

// A link whose protocol lock a test can hold, as a query of another thread does.
template <typename Base> class HoldableLink : public Base {
public:
    void hold() { this->m_lock->enter(); }
    void release() { this->m_lock->leave(); }
};

enum class Wait { SilentRegister, LockOfAnotherQuery };

struct Case {
    const char* name;
    Emu::Protocol protocol;
    Wait wait;
};

const Case Cases[] = {
    {"Verk20SilentRegister", Emu::Protocol::Verk20, Wait::SilentRegister},
    {"Verk30SilentRegister", Emu::Protocol::Verk30, Wait::SilentRegister},
    {"Verk20LockOfAnotherQuery", Emu::Protocol::Verk20, Wait::LockOfAnotherQuery},
    {"Verk30LockOfAnotherQuery", Emu::Protocol::Verk30, Wait::LockOfAnotherQuery},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class OfdSoftPortGiveWay : public ::testing::TestWithParam<Case> {};

TEST_P(OfdSoftPortGiveWay, AWriteGivesWayOnceAskedAndReportsNothingSent)
{
    const Case& c = GetParam();
    Emu::EmulatorOptions options;
    options.protocol = c.protocol;
    Emu::RegisterEmulator emulator(options);
    std::unique_ptr<VerkAsyncProtocol> link;
    std::function<void()> hold;
    std::function<void()> release;
    if (c.protocol == Emu::Protocol::Verk20) {
        auto held = std::make_unique<HoldableLink<Verk20Protocol>>();
        hold = [p = held.get()] { p->hold(); };
        release = [p = held.get()] { p->release(); };
        link = std::move(held);
    } else {
        auto held = std::make_unique<HoldableLink<Verk30Protocol>>();
        hold = [p = held.get()] { p->hold(); };
        release = [p = held.get()] { p->release(); };
        link = std::move(held);
    }
    link->init(tcpSettings(emulator));
    link->open();
    VerkOfdSoftPort port(link.get());

    if (c.wait == Wait::LockOfAnotherQuery)
        hold();
    else if (c.protocol == Emu::Protocol::Verk20)
        emulator.replyToEnq(std::vector<Emu::StepReply>(200, Emu::StepReply::silence()));
    else
        emulator.ignorePackets(1 << 20);
    const std::size_t receivedBefore = emulator.received().size();

    std::atomic<bool> giveWay{false};
    std::promise<int> written;
    std::future<int> result = written.get_future();
    std::thread relay([&] {
        const YieldingCaller scope(giveWay);
        const unsigned char message[] = {0x01, 0x00};
        written.set_value(port.write(message, sizeof message));
    });

    if (c.wait == Wait::SilentRegister)
        ASSERT_TRUE(emulator.waitForReceived(receivedBefore + 1));
    // The write is inside its wait.
    std::this_thread::sleep_for(ms(300));
    EXPECT_EQ(result.wait_for(ms(0)), std::future_status::timeout);

    giveWay = true;
    const bool ended = result.wait_for(GiveWayBound) == std::future_status::ready;
    if (c.wait == Wait::LockOfAnotherQuery)
        release();
    relay.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(result.get(), -1);
    if (c.wait == Wait::LockOfAnotherQuery) {
        // It never reached the register.
        std::this_thread::sleep_for(ms(100));
        EXPECT_EQ(emulator.received().size(), receivedBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, OfdSoftPortGiveWay, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
