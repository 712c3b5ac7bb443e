#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/platform.h"

namespace Lum {
namespace Utils {
class GiveWayFlag;
} // namespace Utils

namespace Sorn {

// The protocol lock: recursive, and handed over in the order it was asked for, so that a caller waiting for it gets it
// after those who hold it or asked before it, however quickly another thread takes it again.
class ProtocolLock : public AbstractCriticalSection {
public:
    ProtocolLock() = default;
    ProtocolLock(const ProtocolLock&) = delete;
    ProtocolLock& operator=(const ProtocolLock&) = delete;

    int enter() override;
    int leave() override;
    // Only when this thread holds it already or nobody holds it or waits for it.
    bool tryEnter() override;
    // As enter; under a GiveWayScope the wait ends once the flag is set, and the lock is not taken (false).
    bool enterUnlessAsked();

private:
    using Ticket = std::uint64_t;

    // Without a flag the wait lasts until the turn comes.
    bool take(const Utils::GiveWayFlag* flag);
    // The turn goes to the next ticket still waiting.
    void passTurn();

    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::thread::id m_owner;
    int m_depth = 0;
    Ticket m_nextTicket = 0;
    // The ticket that holds the lock, or whose turn it is.
    Ticket m_serving = 0;
    // Tickets whose callers gave way before their turn came.
    std::set<Ticket> m_givenUp;
};

} // namespace Sorn
} // namespace Lum
