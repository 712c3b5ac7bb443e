#pragma once

#include "link/usb/usb_serial_adapter.h"

namespace Lum {
namespace Ports {

// A register behind an FTDI FT232 adapter.
class UsbFtdiPort : public UsbSerialAdapter {
public:
    UsbFtdiPort();
    ~UsbFtdiPort() override;

    // Opens the device, sets the chip's baud rate from "BaudRate", resets the port and starts the reader.
    int open() override;
    int close() override;
    // size when every byte went out; 0 on a failed or short transfer; -1 once the connection is lost.
    int write(const void* data, int size) override;
};

} // namespace Ports
} // namespace Lum
