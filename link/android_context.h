#pragma once

namespace Lum {
namespace Ports {

// Keeps the host's Android context (a Java global reference, which stays the caller's) for the whole process unless
// one is kept already; a null context keeps nothing. False when nothing was kept, always so in a build without Java.
bool keepFirstAndroidContext(void* context);

} // namespace Ports
} // namespace Lum
