#pragma once

namespace Lum {
namespace Utils {

// Called by the add-in's DllMain when the system detaches it: the static objects' destructors that follow run under
// the loader lock, where no library may be freed.
void markModuleDetaching();
bool moduleDetaching();
// Called by DllMain when the add-in could not pin itself, with the system's error code. Nothing is written under the
// loader lock: the first export the platform calls afterwards says so in the log, once.
void markPinFailed(unsigned long error);
void logPinFailureOnce();

} // namespace Utils
} // namespace Lum
