#pragma once

#include <string>

#include "link/usb/usb_port.h"

namespace Lum {
namespace Ports {

// A new, unopened USB port of the host application (the Java-backed one on Android), owned by the caller; null
// where the host offers none and the USB library is used directly.
UsbPort* createHostUsbPort();

// The host application's own way to the USB device a libusb port opens (the Java connector on Android): it names the
// device node of the device with these ids and opens it.
class UsbDeviceConnector {
public:
    virtual ~UsbDeviceConnector() = default;
    // The device node as UTF-8; empty when the host knows none.
    virtual std::string filePath(int vid, int pid) = 0;
    // False only when the host says the application may not use the device.
    virtual bool hasPermission(int vid, int pid) = 0;
    // An open descriptor of the device, or -1. It stays the host's: the port never closes it.
    virtual int fileDescriptor(int vid, int pid) = 0;
};

// The host's connector, process-wide; null where the port looks the device up on the bus itself.
UsbDeviceConnector* hostUsbDeviceConnector();

} // namespace Ports
} // namespace Lum
