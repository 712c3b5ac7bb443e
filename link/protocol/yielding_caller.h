#pragma once

#include "foundation/give_way.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// Marks the calls a thread makes into the register link, for as long as it lives, as calls that give way: once the
// flag is set, a query made on this thread ends at its next wait (for the protocol lock, for the register, in a
// reconnection's pause or connect) instead of waiting for the register. A helper thread whose stop must never wait
// for the register (the relay to the fiscal data operator) runs under one.
class YieldingCaller {
public:
    // The waits of a caller that gives way that its flag cannot wake (the read of a port whose read does not give
    // way, see ReadGivesWay) are cut into slices of this length, so that it sees its flag.
    static constexpr int SliceMs = 50;

    explicit YieldingCaller(Lum::Utils::GiveWayFlag& giveWay);
    YieldingCaller(const YieldingCaller&) = delete;
    YieldingCaller& operator=(const YieldingCaller&) = delete;

    // This thread runs under a scope: a stop can come to its waits.
    static bool active();
    // The flag of this thread's scope is set.
    static bool asked();
    // Raises -5 when asked.
    static void giveWayIfAsked();
    // Raises -5.
    [[noreturn]] static void giveWay();

private:
    Lum::Utils::GiveWayScope m_scope;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
