// The protocol lock: taken again by its holder, handed over in the order it was asked for, and left by a caller that
// gives way without holding up those behind it.

#include "link/protocol/protocol_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "foundation/give_way.h"
#include "tests/support/child_wait.h"

using Lum::Sorn::ProtocolLock;

namespace {

using ms = std::chrono::milliseconds;

// Long enough for a thread that was started to be waiting for the lock; an order the lock does not keep shows at once.
const ms Settle = ms(100);
const ms Bound = ms(2000);

class Order {
public:
    void add(const std::string& who)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names.push_back(who);
    }
    std::vector<std::string> names()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_names;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_names;
};

TEST(ProtocolLock, AHolderThatLeavesAndAsksAgainGoesBehindTheOneWaiting)
{
    ProtocolLock lock;
    Order order;
    lock.enter();
    // Taken again by its holder, as a query does inside another.
    lock.enter();
    std::thread waiting([&] {
        lock.enter();
        order.add("waiting");
        lock.leave();
    });
    std::this_thread::sleep_for(Settle);
    lock.leave();
    std::this_thread::sleep_for(Settle);
    // Still held once.
    EXPECT_TRUE(order.names().empty());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.tryEnter(); }).get());

    lock.leave();
    lock.enter();
    order.add("holder again");
    lock.leave();
    waiting.join();
    EXPECT_EQ(order.names(), (std::vector<std::string>{"waiting", "holder again"}));
}

TEST(ProtocolLock, ACallerThatGivesWayLeavesTheQueueAtOnceAndTheNextOneTakesItsTurn)
{
    ProtocolLock lock;
    Order order;
    lock.enter();
    Lum::Utils::GiveWayFlag giveWay;
    std::promise<bool> took;
    std::future<bool> yielding = took.get_future();
    std::thread yielder([&] {
        const Lum::Utils::GiveWayScope scope(giveWay);
        const bool entered = lock.enterUnlessAsked();
        took.set_value(entered);
        if (entered) {
            order.add("yielder");
            lock.leave();
        }
    });
    std::this_thread::sleep_for(Settle);
    std::thread behind([&] {
        lock.enter();
        order.add("behind");
        lock.leave();
    });
    std::this_thread::sleep_for(Settle);

    // Woken by the flag while the lock is held, not when the lock comes free.
    giveWay.set();
    const bool gaveWay = yielding.wait_for(Bound) == std::future_status::ready;
    lock.leave();
    behind.join();
    yielder.join();
    EXPECT_TRUE(gaveWay);
    EXPECT_FALSE(yielding.get());
    EXPECT_EQ(order.names(), std::vector<std::string>{"behind"});
    // Nobody holds it any more, and nobody waits.
    EXPECT_TRUE(lock.tryEnter());
    lock.leave();
}

// Callers that give way, whose flags another thread sets and clears again after a random moment, beside callers that
// never do. Returns 1 when two of them held the lock at once.
int stressWithFlagsSetAndClearedAtRandom()
{
    const int yielders = 4;
    const int plain = 2;
    std::atomic<bool> enough{false};
    ProtocolLock lock;
    std::vector<std::unique_ptr<Lum::Utils::GiveWayFlag>> flags;
    for (int i = 0; i < yielders; ++i)
        flags.push_back(std::make_unique<Lum::Utils::GiveWayFlag>());
    std::atomic<int> inside{0};
    std::atomic<bool> shared{false};
    const auto hold = [&] {
        if (inside.fetch_add(1) != 0)
            shared = true;
        std::this_thread::yield();
        inside.fetch_sub(1);
    };
    std::vector<std::thread> callers;
    for (int i = 0; i < yielders; ++i) {
        callers.emplace_back([&, i] {
            const Lum::Utils::GiveWayScope scope(*flags[i]);
            while (!enough) {
                // Each round waits in the queue: a flag set already sends the caller away before it queues.
                while (flags[i]->isSet())
                    std::this_thread::yield();
                if (lock.enterUnlessAsked()) {
                    hold();
                    lock.leave();
                }
            }
        });
    }
    for (int i = 0; i < plain; ++i) {
        callers.emplace_back([&] {
            while (!enough) {
                lock.enter();
                hold();
                lock.leave();
            }
        });
    }
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        std::mt19937 random(7);
        while (!done) {
            Lum::Utils::GiveWayFlag& flag = *flags[random() % yielders];
            flag.set();
            // Cleared again about when the caller it woke looks at it.
            const auto clearAt = std::chrono::steady_clock::now() + std::chrono::nanoseconds(random() % 20000);
            while (std::chrono::steady_clock::now() < clearAt) {
            }
            flag.clear();
        }
    });
    // Long enough for the fault to show on a busy machine too.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    enough = true;
    for (std::thread& caller : callers)
        caller.join();
    done = true;
    flipper.join();
    return shared ? 1 : 0;
}

// Whoever enters holds the lock alone and every caller gets through, however the flags of those who give way come and
// go. The stress runs in a child process, ended when it hangs: a caller let in out of turn leaves the turn on a
// ticket nobody takes, and everybody after it waits for ever.
TEST(ProtocolLock, FlagsSetAndClearedAtRandomLetNobodyInOutOfTurn)
{
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
        _exit(stressWithFlagsSetAndClearedAtRandom());
    int status = 0;
    const bool ended = SornTest::endsInTime(child, status);

    EXPECT_TRUE(ended) << "callers waited for the lock for ever";
    EXPECT_TRUE(!ended || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "two callers held the lock at once";
}

} // namespace
