#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/platform.h"

namespace SornTest {

// A process clock whose time moves only when advanced or slept on: a sleep or a wait that is not satisfied at once
// moves the time by its whole length and returns, so long time-outs pass in no real time. Installed for its
// lifetime; the previous clock comes back on destruction.
class FakeClock : public Lum::Utils::AbstractClock {
public:
    explicit FakeClock(unsigned long start = 1000);
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    unsigned long tickCount() override;
    void sleep(int ms) override;
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                 const std::function<bool()>& ready) override;
    int waitOutside(int ms, const std::function<int(int)>& wait) override;

    void advance(unsigned long ms);
    void set(unsigned long now);
    unsigned long now() const { return m_now; }
    // Every sleep and unsatisfied wait, in milliseconds, in the order they happened.
    std::vector<int> sleeps() const;

private:
    std::atomic<unsigned long> m_now;
    mutable std::mutex m_mutex;
    std::vector<int> m_sleeps;
    Lum::Utils::AbstractClock* m_previous;
};

} // namespace SornTest
