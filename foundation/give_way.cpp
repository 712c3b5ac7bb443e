/*
 * Ends a thread's waits early on request from another thread. A scope puts its flag in a
 * thread-local pointer, where waits started on that thread find it. Setting the flag runs the
 * wakes registered with it, and the sleep's wake notifies its condition variable.
 */
#include "foundation/give_way.h"

#include <condition_variable>
#include <utility>

#include "foundation/platform.h"

namespace Lum {
namespace Utils {

namespace {

thread_local GiveWayFlag* currentFlag = nullptr;

} // namespace

void GiveWayFlag::set()
{
    // Set before the wakes run: a wait looks at the flag under its own lock, which its wake takes too.
    m_set = true;
    std::lock_guard<std::mutex> lock(m_wakesMutex);
    for (const std::function<void()>* wake : m_wakes)
        (*wake)();
}

GiveWayScope::GiveWayScope(GiveWayFlag& flag) : m_previous(currentFlag)
{
    currentFlag = &flag;
}

GiveWayScope::~GiveWayScope()
{
    // Scopes must end on their own thread, innermost first, or a dead flag could be restored.
    currentFlag = m_previous;
}

GiveWayFlag* GiveWayScope::current()
{
    return currentFlag;
}

GiveWayWake::GiveWayWake(std::function<void()> wake) : m_flag(currentFlag), m_wake(std::move(wake))
{
    if (!m_flag)
        return;
    std::lock_guard<std::mutex> lock(m_flag->m_wakesMutex);
    // List iterators survive other insertions and erasures, so the destructor can erase exactly
    // this entry.
    m_at = m_flag->m_wakes.insert(m_flag->m_wakes.end(), &m_wake);
}

GiveWayWake::~GiveWayWake()
{
    if (!m_flag)
        return;
    std::lock_guard<std::mutex> lock(m_flag->m_wakesMutex);
    m_flag->m_wakes.erase(m_at);
}

bool giveWayAsked()
{
    return currentFlag && currentFlag->isSet();
}

bool sleepUnlessAsked(int ms)
{
    GiveWayFlag* const flag = currentFlag;
    if (!flag) {
        sleep_msec(ms);
        return true;
    }
    std::mutex mutex;
    std::condition_variable woken;
    // Registered before the mutex is locked and removed after it is released: set() takes the
    // list's mutex first, then this one, so the opposite order could deadlock.
    const GiveWayWake wake([&] {
        std::lock_guard<std::mutex> lock(mutex);
        woken.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    return !clock().waitFor(woken, lock, ms, [flag] { return flag->isSet(); });
}

} // namespace Utils
} // namespace Lum
