#include "foundation/posix/poll_wait.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "tests/support/elapsed.h"
#include "tests/support/signal_rain.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Pipe {
public:
    Pipe() { EXPECT_EQ(pipe(m_fds), 0); }
    ~Pipe()
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    int readEnd() const { return m_fds[0]; }
    void put() const { EXPECT_EQ(::write(m_fds[1], "x", 1), 1); }

private:
    int m_fds[2] = {-1, -1};
};

using SornTest::msSince;

// Under a signal every millisecond the wait is neither cut short nor made longer: it ends when its time is up. A busy
// machine sends fewer of them, but always some tens in a second.
TEST(PollFor, SignalsEveryMillisecondNeitherEndNorLengthenTheWait)
{
    Pipe quiet;
    SornTest::SignalRain rain;
    pollfd waiter{quiet.readEnd(), POLLIN, 0};
    const int before = SornTest::SignalRain::count();
    const auto start = Clock::now();
    const int ready = Lum::Utils::pollFor(&waiter, 1, 1000);
    const long long took = msSince(start);
    const int during = SornTest::SignalRain::count() - before;

    EXPECT_EQ(ready, 0);
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 2000);
    EXPECT_GE(during, 10) << "the signals did not come";
}

// When the signal of the test below was handled, in nanoseconds of the monotonic clock (0: not yet).
std::atomic<long long> g_signalledAtNs{0};

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// A signal late in the wait does not start the whole time again: the wait goes on with what is left of it. Started
// over, the wait would take the signal's 500 ms more. The signal must come before the wait's time is up, or the round
// shows nothing: a round whose signal came too late (a busy machine) is tried again.
TEST(PollFor, SignalLateInTheWaitLeavesOnlyTheRestToWait)
{
    struct sigaction recording {};
    recording.sa_handler = [](int) { g_signalledAtNs = monotonicNs(); };
    sigemptyset(&recording.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &recording, &previous), 0);
    Pipe quiet;
    const pthread_t waiting = pthread_self();
    bool signalledDuring = false;
    for (int round = 0; round < 5 && !signalledDuring; ++round) {
        g_signalledAtNs = 0;
        std::thread signaller([waiting] {
            std::this_thread::sleep_for(500ms);
            pthread_kill(waiting, SIGUSR1);
        });
        pollfd waiter{quiet.readEnd(), POLLIN, 0};
        const long long begun = monotonicNs();
        const auto start = Clock::now();
        const int ready = Lum::Utils::pollFor(&waiter, 1, 1000);
        const long long took = msSince(start);
        signaller.join();
        // Before the wait's time was up, whatever the wait did.
        const long long signalled = g_signalledAtNs;
        if (signalled < begun || signalled >= begun + 1000000000LL)
            continue;
        signalledDuring = true;
        EXPECT_EQ(ready, 0);
        EXPECT_GE(took, 1000);
        EXPECT_LT(took, 1400) << "the wait started over after the signal";
    }
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(signalledDuring) << "the signal never came during the wait";
}

// What becomes ready during the rain is seen.
TEST(PollFor, DescriptorReadyDuringSignalsIsSeen)
{
    Pipe line;
    SornTest::SignalRain rain;
    std::thread writer([&line] {
        std::this_thread::sleep_for(100ms);
        line.put();
    });
    pollfd waiter{line.readEnd(), POLLIN, 0};
    const int ready = Lum::Utils::pollFor(&waiter, 1, 5000);
    writer.join();

    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(waiter.revents & POLLIN);
}

} // namespace
