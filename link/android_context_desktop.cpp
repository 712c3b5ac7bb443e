// Without the Java side there is no Android context to keep.
#ifndef SORN_JNI

#include "link/android_context.h"

namespace Lum {
namespace Ports {

bool keepFirstAndroidContext(void*)
{
    return false;
}

} // namespace Ports
} // namespace Lum

#endif
