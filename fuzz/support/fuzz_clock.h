#pragma once

#include <atomic>

#include "foundation/platform.h"

namespace SornFuzz {

// The process clock of a fuzz run: time moves only when something sleeps, waits in vain or a port read runs out,
// by the whole length asked, so every time-out of the library passes at once.
class FuzzClock : public Lum::Utils::AbstractClock {
public:
    FuzzClock() : m_previous(Lum::Utils::setClock(this)) {}
    ~FuzzClock() override { Lum::Utils::setClock(m_previous); }
    FuzzClock(const FuzzClock&) = delete;
    FuzzClock& operator=(const FuzzClock&) = delete;

    unsigned long tickCount() override { return m_now.load() & 0xFFFFFFFFUL; }
    void sleep(int ms) override { advance(ms); }
    bool waitFor(std::condition_variable&, std::unique_lock<std::mutex>&, int ms,
                 const std::function<bool()>& ready) override
    {
        if (ready())
            return true;
        advance(ms);
        return ready();
    }
    int waitOutside(int ms, const std::function<int(int)>& wait) override
    {
        const int ready = wait(0);
        if (ready != 0)
            return ready;
        advance(ms);
        return wait(0);
    }

    // Negative lengths count as one millisecond: a wait never stands still.
    void advance(int ms) { m_now += ms > 0 ? static_cast<unsigned long>(ms) : 1UL; }
    unsigned long now() const { return m_now.load(); }

private:
    std::atomic<unsigned long> m_now{1000};
    Lum::Utils::AbstractClock* m_previous;
};

// Lines up to level 4 are formatted (the masking of secrets in them runs) and dropped; no log file is written.
void quietLog();

} // namespace SornFuzz
