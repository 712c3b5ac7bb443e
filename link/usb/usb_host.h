#pragma once

#include "link/usb/usb_port.h"

namespace Lum {
namespace Ports {

// A new, unopened USB port of the host application (the Java-backed one on Android), owned by the caller; null
// where the host offers none and the USB library is used directly.
UsbPort* createHostUsbPort();

} // namespace Ports
} // namespace Lum
