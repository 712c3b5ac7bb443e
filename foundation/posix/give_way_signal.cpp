#include "foundation/posix/give_way_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "foundation/posix/poll_wait.h"

namespace Lum {
namespace Utils {

GiveWaySignal::GiveWaySignal()
    : m_descriptor{GiveWayScope::current() ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1},
      m_wake([fd = m_descriptor.fd] {
          const uint64_t one = 1;
          if (fd != -1 && ::write(fd, &one, sizeof(one)) < 0) {
              // Signalled already.
          }
      })
{
}

GiveWaySignal::Descriptor::~Descriptor()
{
    if (fd != -1)
        ::close(fd);
}

int GiveWayPoll::wait(pollfd& watched, int ms)
{
    if (!m_signal)
        m_signal.emplace();
    // A descriptor of -1 (no scope, or none given) is not watched; the flag is looked at once the signal is there.
    pollfd waiters[2] = {watched, {m_signal->fd(), POLLIN, 0}};
    const int ready = pollFor(waiters, 2, giveWayAsked() ? 0 : ms);
    watched.revents = waiters[0].revents;
    return ready > 0 && watched.revents == 0 ? 0 : ready;
}

} // namespace Utils
} // namespace Lum
