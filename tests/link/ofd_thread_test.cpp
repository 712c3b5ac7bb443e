// The relay's own thread: starting, stopping and its timing. The thread runs on the test's clock, so its waits pass
// at once; the register answers from inside the relay's own writes, as the protocol delivers data during a query.

#include "link/tunnel/ofd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/ioctl.h>

#include "tests/link/ofd_fixture.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/loopback_name_server.h"

using namespace SornTest;
using Sent = ScriptedProtocol::Sent;

namespace {

const ScriptedProtocol::Bytes VersionRequest = {0xDA, 0x01, 0x00};

class OfdThread : public ::testing::Test {
protected:
    OfdThread() { protocol.open(); }

    std::vector<Sent> versionRequests() const
    {
        std::vector<Sent> out;
        for (const Sent& sent : protocol.sent())
            if (sent.command == VersionRequest)
                out.push_back(sent);
        return out;
    }

    bool waitForVersionRequests(std::size_t count)
    {
        return eventually([&] { return versionRequests().size() >= count; });
    }

    // The relay started on a register that confirms the version and then sends these messages.
    void startWithRegisterSending(const std::string& messages)
    {
        protocol.on(VersionRequest, ScriptedProtocol::Handler([this, messages](const Sent&) {
                        softPort.sendDataToOfd(cmdOf("40 01 02 " + messages));
                        return ScriptedProtocol::Reply();
                    }),
                    1);
        relay.setTransport(&softPort);
        relay.start();
    }

    // Milliseconds the owner's stop took.
    long long stopTook()
    {
        const auto stopping = std::chrono::steady_clock::now();
        relay.stop();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping)
            .count();
    }

    FakeClock clock;
    CapturingLogcat logcat;
    ScriptedProtocol protocol;
    Lum::Sorn::Verk::VerkOfdSoftPort softPort{&protocol};
    Ofd relay;
};

// The register's side of the relay as a stream: its version answer and the messages that connect channel 0 to a
// server, then data for channel 0 without end, 255 bytes a message.
class EndlessUpload : public AbstractIODevice {
public:
    explicit EndlessUpload(const std::string& head) : m_head(Emu::hex(head))
    {
        m_message = {0x90, 0xFF};
        m_message.resize(2 + 255, 0x41);
    }

    int read(void* buffer, int size) override
    {
        unsigned char* out = static_cast<unsigned char*>(buffer);
        taken += size;
        for (int i = 0; i < size; ++i) {
            if (m_at < m_head.size()) {
                out[i] = m_head[m_at++];
            } else {
                out[i] = m_message[m_inMessage];
                m_inMessage = (m_inMessage + 1) % m_message.size();
            }
        }
        return size;
    }
    int write(const void*, int size) override { return size; }
    int init(const Settings&) override { return 0; }
    int open() override
    {
        m_open = true;
        return 0;
    }
    int close() override
    {
        m_open = false;
        return 0;
    }
    bool enabled() const override { return m_open; }
    int clsid() const override { return PortClsid::Usb; }

    // Bytes the relay has read so far.
    std::atomic<long> taken{0};

private:
    Emu::Bytes m_head;
    Emu::Bytes m_message;
    std::size_t m_at = 0;
    std::size_t m_inMessage = 0;
    std::atomic<bool> m_open{false};
};

int unreadBytes(int fd)
{
    int count = 0;
    ioctl(fd, FIONREAD, &count);
    return count;
}

} // namespace

// A server that stops taking bytes while the register uploads to it must not hold the owner's stop (the host's
// put_DeviceEnabled(0)) in the relay's send for as long as the server likes.
TEST_F(OfdThread, StopDoesNotWaitForAServerThatTakesNothing)
{
    OperatorServer server;
    EndlessUpload upload("40 01 02 " + server.portMessage() + " " + connectMessage("127.0.0.1"));
    relay.setTransport(&upload);
    // Every connection the relay makes is taken, none is ever read.
    std::atomic<bool> accepting{true};
    std::promise<int> firstPeer;
    std::thread acceptor([&] {
        bool first = true;
        while (accepting) {
            const int peer = server.accept(50);
            if (peer != -1 && first) {
                firstPeer.set_value(peer);
                first = false;
            }
        }
        if (first)
            firstPeer.set_value(-1);
    });
    relay.start();
    const int peer = firstPeer.get_future().get();
    // Until the relay takes nothing more from the register for a while: its send then waits for the server.
    long taken = -1;
    for (int i = 0; i < 25 && taken != upload.taken; ++i) {
        taken = upload.taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const int unread = peer != -1 ? unreadBytes(peer) : 0;

    auto stopping = std::async(std::launch::async, [&] { relay.stop(); });
    const bool stoppedInTime = stopping.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    accepting = false;
    acceptor.join();
    if (!stoppedInTime && peer != -1)
        server.drop(peer); // unread bytes make the close a reset, which ends the relay's send
    stopping.wait();

    ASSERT_NE(peer, -1);
    EXPECT_GT(unread, 0);
    EXPECT_TRUE(stoppedInTime);
    EXPECT_FALSE(upload.enabled());
}

// The owner's stop while a channel connects to a server that never answers the connect: the stop does not wait for
// the connect's time-out.
TEST_F(OfdThread, StopDuringAChannelConnectDoesNotWaitForIt)
{
    FullListener silent;
    if (!silent.full())
        GTEST_SKIP() << "this system does not leave a connect to a full accept queue waiting";
    char portMessage[32];
    std::snprintf(portMessage, sizeof portMessage, "60 02 %02X %02X ", silent.port() & 0xFF, silent.port() >> 8);
    startWithRegisterSending(portMessage + connectMessage("127.0.0.1"));
    ASSERT_TRUE(eventually([&] {
        for (const CapturingLogcat::Entry& entry : logcat.entries())
            if (entry.text.find("Ofd | Connect to") != std::string::npos)
                return true;
        return false;
    }));
    // Well inside the connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    EXPECT_LT(stopTook(), 500);
    EXPECT_FALSE(softPort.enabled());
}

// The owner's stop while a channel looks up the operator's name (the usual way the register names it) and no name
// server answers, as in a shop whose way out is down while its LAN is up: the stop does not wait for the lookup.
TEST_F(OfdThread, StopDuringALookupOfTheOperatorsNameDoesNotWaitForIt)
{
    LoopbackNameServer silent;
    const NameServersInUse servers({&silent});
    startWithRegisterSending("60 02 5B 1D " + connectMessage("ofd.example"));
    ASSERT_FALSE(silent.queries(1).empty());

    EXPECT_LT(stopTook(), 1000);
    EXPECT_FALSE(softPort.enabled());
}

TEST_F(OfdThread, StartAsksForTheVersionAfterASecondAndEverySecondUntilAnswered)
{
    struct Case {
        bool transportOpen;
        unsigned long firstAfter; // a freshly opened transport gets two more seconds
    };
    for (const Case& c : {Case{true, 1000}, Case{false, 3000}}) {
        SCOPED_TRACE(c.transportOpen);
        protocol.clear();
        if (c.transportOpen)
            softPort.open();
        relay.setTransport(&softPort);
        const unsigned long started = clock.now();

        relay.start();
        ASSERT_TRUE(waitForVersionRequests(3));
        relay.stop();

        const std::vector<Sent> requests = versionRequests();
        EXPECT_EQ(requests[0].at - started, c.firstAfter);
        // The run's second of waiting and the thread's 50 ms between runs.
        EXPECT_EQ(requests[1].at - requests[0].at, 1050u);
        EXPECT_EQ(requests[2].at - requests[1].at, 1050u);
    }
}

TEST_F(OfdThread, KeepAliveGoesOutEverySixtySeconds)
{
    protocol.on(VersionRequest, ScriptedProtocol::Handler([this](const Sent&) {
                    softPort.sendDataToOfd(cmdOf("40 01 02"));
                    return ScriptedProtocol::Reply();
                }),
                1);
    relay.setTransport(&softPort);

    relay.start();
    ASSERT_TRUE(waitForVersionRequests(3));
    relay.stop();

    const std::vector<Sent> requests = versionRequests();
    const unsigned long interval = requests[2].at - requests[1].at;
    EXPECT_GE(interval, 60000u);
    // Within one confirmed run (100 ms and the thread's 50 ms) of the minute.
    EXPECT_LE(interval, 60150u);
}

TEST_F(OfdThread, SecondStartKeepsTheOneThread)
{
    std::mutex mutex;
    std::set<std::thread::id> threads;
    protocol.on(VersionRequest, ScriptedProtocol::Handler([&](const Sent&) {
                    std::lock_guard<std::mutex> lock(mutex);
                    threads.insert(std::this_thread::get_id());
                    return ScriptedProtocol::Reply();
                }));
    relay.setTransport(&softPort);
    softPort.open();

    relay.start();
    relay.start();
    ASSERT_TRUE(waitForVersionRequests(4));
    relay.stop();

    const std::vector<Sent> requests = versionRequests();
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].at - requests[i - 1].at, 1050u) << "request " << i;
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(threads.size(), 1u);
}

TEST_F(OfdThread, StopTwiceIsHarmlessAndLeavesEverythingClosed)
{
    OperatorServer server;
    const std::string connect = server.portMessage() + " " + connectMessage("127.0.0.1");
    protocol.on(VersionRequest, ScriptedProtocol::Handler([&](const Sent&) {
                    softPort.sendDataToOfd(cmdOf("40 01 02 " + connect));
                    return ScriptedProtocol::Reply();
                }),
                1);
    relay.setTransport(&softPort);
    relay.start();
    const int peer = server.accept();
    ASSERT_NE(peer, -1);

    relay.stop();
    relay.stop();

    EXPECT_FALSE(softPort.enabled());
    EXPECT_TRUE(OperatorServer::closedByPeer(peer));
    const std::size_t sent = protocol.sent().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(protocol.sent().size(), sent);
}

TEST_F(OfdThread, WithoutATransportStartAndStopDoNothing)
{
    relay.start();
    relay.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    EXPECT_EQ(relay.port(), nullptr);
    EXPECT_TRUE(protocol.sent().empty());
}

TEST_F(OfdThread, StopFromWithinARunDoesNotWaitForItselfAndStartRunsAgain)
{
    std::atomic<bool> stopped{false};
    protocol.on(VersionRequest, ScriptedProtocol::Handler([&](const Sent&) {
                    relay.stop();
                    stopped = true;
                    return ScriptedProtocol::Reply();
                }),
                1);
    relay.setTransport(&softPort);

    relay.start();
    ASSERT_TRUE(eventually([&] { return stopped.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(versionRequests().size(), 1u) << "the thread ended after that run";
    EXPECT_FALSE(softPort.enabled());

    relay.start();
    EXPECT_TRUE(waitForVersionRequests(2));
    relay.stop();
}
