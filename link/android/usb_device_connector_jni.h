#pragma once

#include <string>

#include "link/usb/usb_host.h"

namespace Lum {
namespace Ports {

// The host application's Java class com.verk.drivers.usb.UsbDeviceConnector, asked on the calling thread with the
// stored Android context. A class that will not load, or a member that throws, is logged as "Ошибка: %ls" and
// cleared; a missing member gives its neutral answer. Nothing here raises.
class UsbDeviceConnectorJni : public UsbDeviceConnector {
public:
    // "getFilePath"; empty without an answer.
    std::string filePath(int vid, int pid) override;
    // "hasPermission"; true when the class or the member is missing, false when the member throws.
    bool hasPermission(int vid, int pid) override;
    // "getFD" of a new connector object; -1 without an answer.
    int fileDescriptor(int vid, int pid) override;
};

} // namespace Ports
} // namespace Lum
