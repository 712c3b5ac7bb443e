#include "foundation/logcat.h"

namespace Lum {
namespace Utils {

// Windows has no system log the driver writes to.
AbstractLogcatSink* platformLogcatSink()
{
    return nullptr;
}

} // namespace Utils
} // namespace Lum
