#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/platform.h"

namespace SornTest {

// Sleeps of the thread that installed it advance the time instead of waiting (stretched by a factor, so a test can
// cover a long phase in few polls); every other wait and sleep is real, so a link's waits on the wire stay as they
// are. The time each real exchange takes also counts, so a loaded machine fits fewer polls into a wait, never more.
class SkippingClock : public Lum::Utils::AbstractClock {
public:
    SkippingClock() : m_owner(std::this_thread::get_id()) { m_real = Lum::Utils::setClock(this); }
    ~SkippingClock() override { Lum::Utils::setClock(m_real); }
    SkippingClock(const SkippingClock&) = delete;
    SkippingClock& operator=(const SkippingClock&) = delete;

    unsigned long tickCount() override { return (m_real->tickCount() + m_skipped.load()) & 0xFFFFFFFFUL; }
    void sleep(int ms) override
    {
        if (std::this_thread::get_id() != m_owner) {
            m_real->sleep(ms);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sleeps.push_back(ms);
        }
        m_skipped += static_cast<unsigned long>(ms) * m_stretch;
    }
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                 const std::function<bool()>& ready) override
    {
        return m_real->waitFor(cv, lock, ms, ready);
    }

    void stretch(unsigned long factor) { m_stretch = factor; }
    std::vector<int> sleeps() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }
    void clearSleeps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.clear();
    }

private:
    Lum::Utils::AbstractClock* m_real;
    std::thread::id m_owner;
    std::atomic<unsigned long> m_skipped{0};
    std::atomic<unsigned long> m_stretch{1};
    mutable std::mutex m_mutex;
    std::vector<int> m_sleeps;
};

} // namespace SornTest
