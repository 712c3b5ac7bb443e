#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>

namespace Lum {
namespace Utils {

// A request, made from another thread, that the waits of a thread running under it (a GiveWayScope) end early: a
// helper thread whose stop must not wait for a peer. Setting it wakes the waits that registered a GiveWayWake, so
// that none of them has to look at it again and again.
class GiveWayFlag {
public:
    GiveWayFlag() = default;
    GiveWayFlag(const GiveWayFlag&) = delete;
    GiveWayFlag& operator=(const GiveWayFlag&) = delete;

    void set();
    void clear() { m_set = false; }
    bool isSet() const { return m_set.load(); }
    explicit operator bool() const { return isSet(); }

private:
    friend class GiveWayWake;

    std::atomic<bool> m_set{false};
    // Held while the wakes run, so that a wait that ends never has its wake called after it.
    std::mutex m_wakesMutex;
    std::list<const std::function<void()>*> m_wakes;
};

// For its lifetime the waits of this thread give way to the flag; the innermost of nested scopes counts.
class GiveWayScope {
public:
    explicit GiveWayScope(GiveWayFlag& flag);
    ~GiveWayScope();
    GiveWayScope(const GiveWayScope&) = delete;
    GiveWayScope& operator=(const GiveWayScope&) = delete;

    // The flag of this thread's scope; null outside any.
    static GiveWayFlag* current();

private:
    GiveWayFlag* m_previous;
};

// While it lives, setting the flag of this thread's scope calls wake on the setting thread; outside any scope it does
// nothing. A wait registers one before it looks at the flag under the lock that wake takes, so no setting is missed.
// wake must not make or end a GiveWayWake of the same flag.
class GiveWayWake {
public:
    explicit GiveWayWake(std::function<void()> wake);
    ~GiveWayWake();
    GiveWayWake(const GiveWayWake&) = delete;
    GiveWayWake& operator=(const GiveWayWake&) = delete;

private:
    GiveWayFlag* m_flag;
    std::function<void()> m_wake;
    std::list<const std::function<void()>*>::iterator m_at;
};

// This thread runs under a scope whose flag is set.
bool giveWayAsked();
// Sleeps ms through the process clock; under a scope the sleep ends as soon as the flag is set. False when it is.
bool sleepUnlessAsked(int ms);

} // namespace Utils
} // namespace Lum
