#pragma once

#include "foundation/log.h"

namespace Lum {
namespace Utils {

// The platform's own system log sink, or null where there is none.
AbstractLogcatSink* platformLogcatSink();

} // namespace Utils
} // namespace Lum
