#include "link/ports/bluetooth_port.h"

#include "foundation/log.h"

namespace Lum {
namespace Ports {

namespace {

// No Bluetooth transport is built into this library yet; the default settings still name one, so a driver object
// must be able to make the port and take its settings.
class UnavailableBluetoothPort : public BluetoothPort {
public:
    int read(void*, int) override { return -1; }
    int init(const Settings&) override { return 0; }
    int open() override
    {
        log()->write_log(2, L"Bluetooth-порт недоступен в этой сборке");
        return -3;
    }
    int close() override { return 0; }
    bool enabled() const override { return false; }
    int write(const void*, int) override { return -1; }
};

} // namespace

int BluetoothPort::clsid() const
{
    return PortClsid::Bluetooth;
}

BluetoothPort* BluetoothPort::create()
{
    return new UnavailableBluetoothPort();
}

} // namespace Ports
} // namespace Lum
