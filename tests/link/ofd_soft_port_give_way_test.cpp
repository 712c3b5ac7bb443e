// The relay's channel through the register link when the relay is stopped in the middle of a write: a write made
// under a YieldingCaller gives way once its flag is set, whether it waits for a silent register (2.x or 3.0), for the
// protocol lock another query holds, or in the link's or the port's reconnection to a register that takes no new
// connection, and reports nothing as sent; the link is left as a failed connect leaves it.

#include "link/tunnel/verk_ofd_soft_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/give_way.h"
#include "foundation/platform.h"
#include "link/protocol/verk20_protocol.h"
#include "link/protocol/verk30_protocol.h"
#include "link/protocol/yielding_caller.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/capturing_logcat.h"
#include "tests/support/emulator/register_emulator.h"

using namespace SornTest;
using Lum::Sorn::Verk::Verk20Protocol;
using Lum::Sorn::Verk::Verk30Protocol;
using Lum::Sorn::Verk::VerkAsyncProtocol;
using Lum::Sorn::Verk::VerkOfdSoftPort;
using Lum::Sorn::Verk::YieldingCaller;

namespace {

using ms = std::chrono::milliseconds;

// The writes here would wait several seconds for the register, the lock or a connect without giving way.
const ms GiveWayBound = ms(2000);

// A link whose protocol lock a test can hold, as a query of another thread does.
template <typename Base> class HoldableLink : public Base {
public:
    void hold() { this->m_lock->enter(); }
    void release() { this->m_lock->leave(); }
};

enum class Wait {
    SilentRegister,
    LockOfAnotherQuery,
    // The register fell silent: the link's reconnection, after its requests for the task, pauses before it connects.
    ReconnectionPause,
    // The register dropped the connection and takes no new one: the port's pause before it connects again.
    PortReconnectPause,
    // The same, in the connect that follows the pause.
    PortReconnectConnect,
};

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
    {"Verk30ReconnectionPause", Emu::Protocol::Verk30, Wait::ReconnectionPause},
    {"Verk30PortReconnectPause", Emu::Protocol::Verk30, Wait::PortReconnectPause},
    {"Verk30PortReconnectConnect", Emu::Protocol::Verk30, Wait::PortReconnectConnect},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

int logged(const CapturingLogcat& logcat, const std::string& piece)
{
    int lines = 0;
    for (const CapturingLogcat::Entry& entry : logcat.entries())
        if (entry.text.find(piece) != std::string::npos)
            ++lines;
    return lines;
}

// The link asks for a task three times after its answer's time-out of five seconds before it reconnects.
bool eventually(const std::function<bool()>& done, ms limit = ms(15000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(ms(5));
    }
    return true;
}

// The relay's write on a thread of its own. However the test ends, the write is asked to give way, the lock a test
// holds is let go, and the thread is joined.
class RelayWrite {
public:
    RelayWrite(VerkOfdSoftPort& port, std::function<void()> release)
        : m_release(std::move(release)), m_result(m_written.get_future()), m_thread([this, &port] {
              const YieldingCaller scope(m_giveWay);
              const unsigned char message[] = {0x01, 0x00};
              m_written.set_value(port.write(message, sizeof message));
          })
    {
    }
    ~RelayWrite()
    {
        m_giveWay.set();
        releaseLock();
        m_thread.join();
    }
    RelayWrite(const RelayWrite&) = delete;
    RelayWrite& operator=(const RelayWrite&) = delete;

    bool pending() { return m_result.wait_for(ms(0)) == std::future_status::timeout; }
    // Asks it to give way; true when it ended within the bound.
    bool giveWay(ms bound)
    {
        m_giveWay.set();
        return m_result.wait_for(bound) == std::future_status::ready;
    }
    void releaseLock()
    {
        if (m_release)
            m_release();
        m_release = nullptr;
    }
    int result() { return m_result.get(); }

private:
    Lum::Utils::GiveWayFlag m_giveWay;
    std::function<void()> m_release;
    std::promise<int> m_written;
    std::future<int> m_result;
    std::thread m_thread;
};

class OfdSoftPortGiveWay : public ::testing::TestWithParam<Case> {};

TEST_P(OfdSoftPortGiveWay, AWriteGivesWayOnceAskedAndReportsNothingSent)
{
    const Case& c = GetParam();
    CapturingLogcat logcat;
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

    const bool portReconnects = c.wait == Wait::PortReconnectPause || c.wait == Wait::PortReconnectConnect;
    if (c.wait == Wait::LockOfAnotherQuery)
        hold();
    else if (c.protocol == Emu::Protocol::Verk20)
        emulator.replyToEnq(std::vector<Emu::StepReply>(200, Emu::StepReply::silence()));
    else
        emulator.ignorePackets(1 << 20);
    const std::size_t receivedBefore = emulator.received().size();

    RelayWrite relay(port, c.wait == Wait::LockOfAnotherQuery ? release : nullptr);
    if (c.wait != Wait::LockOfAnotherQuery) {
        ASSERT_TRUE(emulator.waitForReceived(receivedBefore + 1));
    }
    if (c.wait == Wait::ReconnectionPause) {
        ASSERT_TRUE(eventually([&] { return logged(logcat, "] req (") >= 3; }));
    }
    if (portReconnects) {
        // The link's connection is taken already: its write came.
        if (!emulator.takeNoNewConnections())
            GTEST_SKIP() << "this system does not leave a connect to a full accept queue waiting";
        logcat.clear();
        emulator.dropConnection();
        // The port sees the connection end, and the write's next read makes it reconnect.
        ASSERT_TRUE(eventually([&] { return logged(logcat, "tcp read returns 0") > 0; }));
        if (c.wait == Wait::PortReconnectConnect) {
            ASSERT_TRUE(eventually([&] { return logged(logcat, "try 127.0.0.1:") > 0; }));
        }
    }
    // The write is inside its wait (the reconnection's pause comes when the last request's wait of 500 ms ended).
    std::this_thread::sleep_for(ms(c.wait == Wait::ReconnectionPause ? 1000 : 300));
    EXPECT_TRUE(relay.pending());

    const bool ended = relay.giveWay(GiveWayBound);
    relay.releaseLock();
    ASSERT_TRUE(ended);
    EXPECT_EQ(relay.result(), -1);
    if (c.wait == Wait::LockOfAnotherQuery) {
        // It never reached the register.
        std::this_thread::sleep_for(ms(100));
        EXPECT_EQ(emulator.received().size(), receivedBefore);
    }
    if (c.protocol == Emu::Protocol::Verk30) {
        // The link is left as a connect that failed leaves it: a query that only collects what the register sends
        // (the protocol thread's) ends within its short wait, without a reconnection of its own.
        const unsigned long start = Lum::Utils::get_tick_count();
        try {
            link->query(CmdBuf(), 5, 0x3);
        } catch (const Lum::Exception&) {
        }
        EXPECT_LT((Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL,
                  static_cast<unsigned long>(GiveWayBound.count()));
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, OfdSoftPortGiveWay, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
