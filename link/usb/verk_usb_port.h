#pragma once

#include <memory>

#include "foundation/settings.h"
#include "link/ports/abstract_io_device.h"
#include "link/usb/usb_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// The register's USB port. It talks to no device itself: open builds the concrete USB port (the host
// application's where there is one, else the FTDI or CDC port over the USB library) and every operation goes
// to it.
class VerkUsbPort : public AbstractIODevice, public ReadGivesWay {
public:
    VerkUsbPort();
    ~VerkUsbPort() override;
    VerkUsbPort(const VerkUsbPort&) = delete;
    VerkUsbPort& operator=(const VerkUsbPort&) = delete;

    // -1 before the first open.
    int read(void* buffer, int size) override;
    // Keeps the settings; nothing is opened.
    int init(const Settings& settings) override;
    // 0, or raises: -3 when no USB port could be opened.
    int open() override;
    int close() override;
    bool enabled() const override;
    int clsid() const override;
    int setTimeouts(int total, int interByte, int reserved) override;
    void setErrorHandler(Lum::AbstractErrorHandler* handler) override;
    bool isConnectionLost() override;
    int write(const void* data, int size) override;
    // As the port made by the last open.
    bool readGivesWay() const override;

    // The port made by the last open; null before it.
    Lum::Ports::UsbPort* port() const { return m_port.get(); }
    const Settings& settings() const { return m_settings; }

private:
    void openLibraryPort();

    std::unique_ptr<Lum::Ports::UsbPort> m_port;
    Settings m_settings;
    Lum::AbstractErrorHandler* m_errorHandler = nullptr;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
