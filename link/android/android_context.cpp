/*
 * Hands an untyped pointer to the bridge as the process's first Android context.
 */
#include "link/android_context.h"

#include "link/android/android_bridge.h"

namespace Lum {
namespace Ports {

bool keepFirstAndroidContext(void* context)
{
    // Without the null test, storing null over null would report success.
    return context && setFirstAndroidContext(static_cast<jobject>(context));
}

} // namespace Ports
} // namespace Lum
