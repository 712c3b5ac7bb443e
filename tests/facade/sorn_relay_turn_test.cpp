// A host that asks a 3.0 register for its status back to back while the relay to the fiscal data operator sends the
// register its messages through the link ("OfdPort" "PROTO"): each of the relay's queries takes the protocol lock
// after at most the host's query under way and the next, however quickly the host asks again.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/facade/relay_through_link.h"
#include "tests/support/capturing_logcat.h"

using namespace SornTest;

namespace {

using ms = std::chrono::milliseconds;

// The relay asks for the register's version about every second until the register answers it (never, here).
const std::size_t RelayQueries = 3;
// Its first query comes three seconds after the start and the next about a second apart, each as soon as it has the
// lock; the rest of this bound is for a busy machine.
const ms RelayQueriesWithin = ms(30000);
// The host's query under way when the relay asks and the next, and one more for a relay thread the system lets wait
// between its asking and its place in the queue.
const int HostQueriesBound = 3;

// The thread of a log line, from its header "[... T:pid:thread] ".
std::string threadOf(const std::string& line)
{
    const std::size_t from = line.find(" T:");
    const std::size_t to = line.find("] ");
    return from == std::string::npos || to == std::string::npos || to < from ? std::string()
                                                                             : line.substr(from, to - from);
}

// A query's command going out ("send" and its bytes), not one of the transport's packets ("send  transport").
bool isQuerySent(const std::string& line)
{
    return line.find("] send ") != std::string::npos && line.find("] send  transport") == std::string::npos;
}

// For each of the relay's queries, the host's queries sent between the relay asking for the lock (the relay logs the
// message it sends and then asks) and its own query going out.
std::vector<int> hostQueriesBeforeRelay(const std::vector<CapturingLogcat::Entry>& entries)
{
    std::vector<int> counts;
    std::string relay;
    int host = 0;
    for (const CapturingLogcat::Entry& entry : entries) {
        const std::string& line = entry.text;
        if (line.find("Ofd | Command --> U2E_TLV_RX_REQUEST_VERSION") != std::string::npos) {
            relay = threadOf(line);
            host = 0;
        } else if (!relay.empty() && isQuerySent(line)) {
            if (threadOf(line) != relay) {
                ++host;
                continue;
            }
            counts.push_back(host);
            relay.clear();
        }
    }
    return counts;
}

class SornRelayTurn : public ::testing::Test, protected RelayThroughLink {};

TEST_F(SornRelayTurn, TheRelaysQueryRunsAfterAtMostACoupleOfAHostPollingBackToBack)
{
    ASSERT_TRUE(configure());
    CapturingLogcat logcat;
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);

    std::atomic<bool> polling{true};
    std::atomic<long> statusCalls{0};
    std::thread host([&] {
        while (polling) {
            sorn->GetStatus();
            ++statusCalls;
        }
    });
    // However the test ends, the host stops before the driver goes.
    struct Stop {
        std::atomic<bool>& polling;
        std::thread& host;
        void now()
        {
            polling = false;
            if (host.joinable())
                host.join();
        }
        ~Stop() { now(); }
    } stop{polling, host};

    const auto end = std::chrono::steady_clock::now() + RelayQueriesWithin;
    std::vector<int> counts;
    while (counts.size() < RelayQueries && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(ms(100));
        counts = hostQueriesBeforeRelay(logcat.entries());
    }
    stop.now();

    ASSERT_GE(counts.size(), RelayQueries) << statusCalls << " status calls";
    for (int count : counts)
        EXPECT_LE(count, HostQueriesBound);
    // Nor is the host held up.
    EXPECT_GT(statusCalls, static_cast<long>(10 * RelayQueries));
    EXPECT_EQ(sorn->put_DeviceEnabled(0), 0);
}

} // namespace
