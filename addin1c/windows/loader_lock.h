#pragma once

namespace Lum {
namespace Utils {

// Called by the add-in's DllMain when the system detaches it: the static objects' destructors that follow run under
// the loader lock, where no library may be freed.
void markModuleDetaching();
bool moduleDetaching();

} // namespace Utils
} // namespace Lum
