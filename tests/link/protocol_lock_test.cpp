// The protocol lock: taken again by its holder, handed over in the order it was asked for, and left by a caller that
// gives way without holding up those behind it.

#include "link/protocol/protocol_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/give_way.h"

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

} // namespace
