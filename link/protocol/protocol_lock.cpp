#include "link/protocol/protocol_lock.h"

#include "foundation/give_way.h"

namespace Lum {
namespace Sorn {

int ProtocolLock::enter()
{
    take(nullptr);
    return 0;
}

bool ProtocolLock::enterUnlessAsked()
{
    const Utils::GiveWayFlag* flag = Utils::GiveWayScope::current();
    if (!flag)
        return take(nullptr);
    const Utils::GiveWayWake wake([this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_turn.notify_all();
    });
    return take(flag);
}

bool ProtocolLock::take(const Utils::GiveWayFlag* flag)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_depth > 0 && m_owner == self) {
        ++m_depth;
        return true;
    }
    if (flag && flag->isSet())
        return false;
    const Ticket ticket = m_nextTicket++;
    m_turn.wait(lock, [&] { return m_serving == ticket || (flag && flag->isSet()); });
    // Whether the caller is in turn decides, not a second look at the flag: clearing the flag takes no lock, and a
    // caller woken by a flag cleared since would take the lock out of turn, leaving the turn on its ticket for ever.
    if (m_serving != ticket) {
        // Whoever comes after does not wait for a caller that has gone.
        m_givenUp.insert(ticket);
        return false;
    }
    if (flag && flag->isSet()) {
        passTurn();
        return false;
    }
    m_owner = self;
    m_depth = 1;
    return true;
}

int ProtocolLock::leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_depth < 1 || --m_depth > 0)
        return 0;
    m_owner = std::thread::id();
    passTurn();
    return 0;
}

bool ProtocolLock::tryEnter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_depth > 0) {
        if (m_owner != std::this_thread::get_id())
            return false;
        ++m_depth;
        return true;
    }
    if (m_serving != m_nextTicket)
        return false;
    ++m_nextTicket;
    m_owner = std::this_thread::get_id();
    m_depth = 1;
    return true;
}

void ProtocolLock::passTurn()
{
    ++m_serving;
    while (m_givenUp.erase(m_serving) > 0)
        ++m_serving;
    m_turn.notify_all();
}

} // namespace Sorn
} // namespace Lum
