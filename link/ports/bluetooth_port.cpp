#include "link/ports/bluetooth_port.h"

#include "foundation/log.h"

namespace Lum {
namespace Ports {

int BluetoothPort::clsid() const
{
    return PortClsid::Bluetooth;
}

#ifndef SORN_JNI
namespace {

// Without the host application there is no Bluetooth transport; the default settings still name one, so a driver
// object must be able to make the port and take its settings. It answers as the Java-backed port does when no
// Android context is stored.
class UnavailableBluetoothPort : public BluetoothPort {
public:
    int read(void*, int) override { return -1; }
    int init(const Settings&) override { return 0; }
    int open() override
    {
        log()->write_log(2, L"Bluetooth-порт недоступен в этой сборке");
        return -1;
    }
    int close() override { return 0; }
    bool enabled() const override { return false; }
    int setTimeouts(int, int, int) override { return -1; }
    bool isConnectionLost() override { return true; }
    int write(const void*, int) override { return -1; }
};

} // namespace

BluetoothPort* BluetoothPort::create()
{
    return new UnavailableBluetoothPort();
}
#endif

} // namespace Ports
} // namespace Lum
