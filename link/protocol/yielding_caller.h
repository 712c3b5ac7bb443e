#pragma once

#include <atomic>

namespace Lum {
namespace Sorn {
namespace Verk {

// Marks the calls a thread makes into the register link, for as long as it lives, as calls that give way: once the
// flag is set, a query made on this thread ends at its next wait (for the protocol lock, for the register, in a
// reconnection's pause) instead of waiting for the register. A helper thread whose stop must never wait for the
// register (the relay to the fiscal data operator) runs under one.
class YieldingCaller {
public:
    // Waits of a caller that gives way are cut into slices of this length, so that it sees its flag.
    static constexpr int SliceMs = 50;

    explicit YieldingCaller(const std::atomic<bool>& giveWay);
    ~YieldingCaller();
    YieldingCaller(const YieldingCaller&) = delete;
    YieldingCaller& operator=(const YieldingCaller&) = delete;

    // This thread runs under a scope: its waits look at the flag.
    static bool active();
    // The flag of this thread's scope is set.
    static bool asked();
    // Raises -5 when asked.
    static void giveWayIfAsked();
    // Sleeps ms; a caller that gives way sleeps in slices and raises -5 once asked.
    static void pause(int ms);

private:
    const std::atomic<bool>* m_previous;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
