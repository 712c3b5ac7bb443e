#include "foundation/posix/poll_wait.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Under a signal every millisecond the wait is neither cut short nor made longer: it ends when its time is up.
TEST(PollFor, SignalsEveryMillisecondNeitherEndNorLengthenTheWait)
{
    Pipe quiet;
    SornTest::SignalRain rain;
    pollfd waiter{quiet.readEnd(), POLLIN, 0};
    const auto start = Clock::now();
    const int ready = Lum::Utils::pollFor(&waiter, 1, 300);
    const long took = msSince(start);

    EXPECT_EQ(ready, 0);
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 1500);
    EXPECT_GT(SornTest::SignalRain::count(), 20);
}

// A signal late in the wait does not start the whole time again: the wait goes on with what is left of it.
TEST(PollFor, SignalLateInTheWaitLeavesOnlyTheRestToWait)
{
    struct sigaction counting {};
    counting.sa_handler = [](int) {};
    sigemptyset(&counting.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &counting, &previous), 0);
    Pipe quiet;
    const pthread_t waiting = pthread_self();
    std::thread signaller([waiting] {
        std::this_thread::sleep_for(300ms);
        pthread_kill(waiting, SIGUSR1);
    });
    pollfd waiter{quiet.readEnd(), POLLIN, 0};
    const auto start = Clock::now();
    const int ready = Lum::Utils::pollFor(&waiter, 1, 400);
    const long took = msSince(start);
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(ready, 0);
    EXPECT_GE(took, 400);
    EXPECT_LT(took, 650) << "the wait started over after the signal";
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
