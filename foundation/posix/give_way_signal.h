#pragma once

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

} // namespace Utils
} // namespace Lum
