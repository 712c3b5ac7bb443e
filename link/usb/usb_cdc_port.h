#pragma once

#include "link/usb/usb_serial_adapter.h"

namespace Lum {
namespace Ports {

// A register whose USB function is a CDC-ACM serial port.
class UsbCdcPort : public UsbSerialAdapter {
public:
    UsbCdcPort();
    ~UsbCdcPort() override;

    // Opens the device, sends the line coding (115200 8N1), sets the configuration again and starts the reader.
    int open() override;
    int close() override;
    // The configuration read and set again.
    int resetDevice() override;
    // The CDC data interface.
    bool checkInterface(const libusb_interface* interface) override;
    // size when every byte went out, else 0; a failed transfer reconnects and sends again, five failures at most.
    int write(const void* data, int size) override;
};

} // namespace Ports
} // namespace Lum
