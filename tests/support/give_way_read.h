#pragma once

// A port's read made under a GiveWayScope: it waits while nobody asks, ends once its caller is asked to give way, long
// before its time-out, and one made with the flag already set does not wait at all.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "foundation/give_way.h"

namespace SornTest {

// read: one read of the port, made by the caller under the flag's scope, returning what the port's read returns.
// letGo: sends the port something, so that a read that waits on ends and the test fails rather than waits out the
// read's time-out. nothingRead: what the port's read returns when it ended with nothing.
inline void expectReadGivesWayOnceAsked(Lum::Utils::GiveWayFlag& giveWay, const std::function<int()>& read,
                                        const std::function<void()>& letGo, int nothingRead)
{
    using namespace std::chrono_literals;
    // Far below the read's time-out, far above a wake-up on a busy machine.
    const auto bound = 2s;
    auto readUnderFlag = [&] {
        return std::async(std::launch::async, [&] {
            const Lum::Utils::GiveWayScope scope(giveWay);
            return read();
        });
    };

    std::future<int> waiting = readUnderFlag();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the read did not wait";
    giveWay.set();
    bool ended = waiting.wait_for(bound) == std::future_status::ready;
    if (!ended)
        letGo();
    ASSERT_TRUE(ended) << "the read did not give way";
    EXPECT_EQ(waiting.get(), nothingRead);

    std::future<int> asked = readUnderFlag();
    ended = asked.wait_for(bound) == std::future_status::ready;
    if (!ended)
        letGo();
    ASSERT_TRUE(ended) << "a read asked to give way waited";
    EXPECT_EQ(asked.get(), nothingRead);
}

} // namespace SornTest
