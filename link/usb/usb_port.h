#pragma once

#include "link/ports/abstract_io_device.h"

namespace Lum {
namespace Ports {

// A port to one USB device with bulk endpoints, whoever opens it (the USB library here, the host application on
// Android).
class UsbPort : public AbstractIODevice {
public:
    UsbPort() = default;
    ~UsbPort() override = default;

    int clsid() const override { return PortClsid::Usb; }

    // Bytes transferred, or a negative USB library error.
    virtual int controlTransfer(unsigned char requestType, unsigned char request, unsigned short value,
                                unsigned short index, unsigned char* data, unsigned short length,
                                unsigned int timeoutMs) = 0;
    // The bulk endpoint addresses; 0xFF when there is none.
    virtual unsigned char epIn() const = 0;
    virtual unsigned char epOut() const = 0;
    virtual int resetDevice() = 0;
};

} // namespace Ports
} // namespace Lum
