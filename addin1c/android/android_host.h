#pragma once

#include <jni.h>

#include <string>

namespace Lum {
namespace Sorn {

// The application's external files folder for "suite9", made when missing, as UTF-8; empty when the context gives
// none. Each class, method and object it looks up is logged at level 3, then the path.
std::string logPath(jobject context);

} // namespace Sorn
} // namespace Lum
