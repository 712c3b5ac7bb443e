#include "foundation/posix/give_way_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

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

} // namespace Utils
} // namespace Lum
