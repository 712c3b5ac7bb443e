#pragma once

#include "foundation/settings.h"
#include "link/ports/verk_ofd_proxy.h"
#include "link/usb/verk_usb_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// The relay's transport over the register's own USB interface for it (interface 3), a plain byte stream.
class VerkOfdUsbPort : public IVerkOfdProxy, public VerkUsbPort {
public:
    explicit VerkOfdUsbPort(const Settings& settings);

    // The stream carries the bytes both ways; nothing goes through these.
    int onDataFromOfdReceived(const CmdBuf& data) override;
    int sendDataToOfd(const CmdBuf& data) override;
    AbstractIODevice* proxyDevice() override;

    // The device settings as the port was given them.
    const Settings& ofdSettings() const { return m_ofdSettings; }

private:
    Settings m_ofdSettings;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
