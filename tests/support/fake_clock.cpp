/*
 * Replaces the process clock with one whose time is a number, so code that sleeps or waits runs
 * through its time-outs at once. The constructor installs it and the destructor restores the
 * earlier clock, so nested instances must go in reverse order. Sleeps and unsatisfied waits are
 * recorded and then advance the time.
 */
#include "tests/support/fake_clock.h"

namespace SornTest {

FakeClock::FakeClock(unsigned long start) : m_now(start & 0xFFFFFFFFUL)
{
    m_previous = Lum::Utils::setClock(this);
}

FakeClock::~FakeClock()
{
    Lum::Utils::setClock(m_previous);
}

unsigned long FakeClock::tickCount()
{
    return m_now;
}

void FakeClock::sleep(int ms)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.push_back(ms);
    }
    // A negative length is recorded as given but moves the time by 0.
    advance(static_cast<unsigned long>(ms < 0 ? 0 : ms));
}

bool FakeClock::waitFor(std::condition_variable&, std::unique_lock<std::mutex>&, int ms,
                        const std::function<bool()>& ready)
{
    if (ready())
        return true;
    sleep(ms);
    return ready();
}

int FakeClock::waitOutside(int ms, const std::function<int(int)>& wait)
{
    const int ready = wait(0);
    if (ready != 0 || ms <= 0)
        return ready;
    sleep(ms);
    return wait(0);
}

void FakeClock::advance(unsigned long ms)
{
    unsigned long current = m_now.load();
    // The time wraps at 32 bits: 0xFFFFFFFF advanced by 2 gives 1. A failed exchange reloads
    // current, so concurrent advances add up.
    while (!m_now.compare_exchange_weak(current, (current + ms) & 0xFFFFFFFFUL)) {
    }
}

void FakeClock::set(unsigned long now)
{
    m_now = now & 0xFFFFFFFFUL;
}

std::vector<int> FakeClock::sleeps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
}

} // namespace SornTest
