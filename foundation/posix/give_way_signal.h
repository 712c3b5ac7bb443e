#pragma once

#include <poll.h>

#include <optional>

#include "foundation/give_way.h"

namespace Lum {
namespace Utils {

// Under a GiveWayScope, a descriptor that becomes readable when the caller is asked to give way, for a wait that polls
// descriptors; -1 outside one, or when the system gives no descriptor. A wait polls it besides its own and looks at
// giveWayAsked() once it is made, for a flag set before.
class GiveWaySignal {
public:
    GiveWaySignal();
    GiveWaySignal(const GiveWaySignal&) = delete;
    GiveWaySignal& operator=(const GiveWaySignal&) = delete;

    int fd() const { return m_descriptor.fd; }

private:
    // Closed only after the wake is gone, so that a stop never writes to a descriptor reused meanwhile.
    struct Descriptor {
        int fd;
        ~Descriptor();
    };
    const Descriptor m_descriptor;
    const GiveWayWake m_wake;
};

// The waits of one operation on one descriptor, each ended once the caller is asked to give way; the signal is made at
// the first wait and serves the rest.
class GiveWayPoll {
public:
    // Polls watched (its revents set) for at most ms, not at all when the caller is asked already; a signal does not
    // end the wait. What pollFor returns, 0 also when the caller was asked to give way and watched is not ready.
    int wait(pollfd& watched, int ms);

private:
    std::optional<GiveWaySignal> m_signal;
};

} // namespace Utils
} // namespace Lum
