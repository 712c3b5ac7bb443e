#include "link/tunnel/verk_sorn_pin_pad_port.h"

#include "foundation/platform.h"

namespace Lum {
namespace Sorn {
namespace Verk {

VerkSornPinPadPort::VerkSornPinPadPort(AbstractSornChannelDriver* driver) : VerkSornPort(driver)
{
}

int VerkSornPinPadPort::open()
{
    driver()->enablePort(true, port());
    return driver()->openExternalSerialPort();
}

int VerkSornPinPadPort::close()
{
    return driver()->closeExternalSerialPort();
}

bool VerkSornPinPadPort::waitForWrited()
{
    // The register reports no buffer level for its serial port; a short pause lets it pass the bytes on.
    Lum::Utils::sleep_msec(100);
    return true;
}

int VerkSornPinPadPort::maxBlockSize() const
{
    return 1024;
}

int VerkSornPinPadPort::port()
{
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
