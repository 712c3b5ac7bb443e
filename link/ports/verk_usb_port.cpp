/*
 * Keeps the settings it is given but carries no traffic: open logs a message and fails, reads and
 * writes return -1, and close has nothing to release.
 */
#include "link/ports/verk_usb_port.h"

#include "foundation/log.h"

namespace Lum {
namespace Sorn {
namespace Verk {

int VerkUsbPort::read(void*, int)
{
    return -1;
}

int VerkUsbPort::init(const Settings& settings)
{
    // Nothing to copy when given its own stored settings.
    if (&settings != &m_settings)
        m_settings = settings;
    return 0;
}

int VerkUsbPort::open()
{
    log()->write_log(2, L"USB-порт недоступен в этой сборке");
    return -3;
}

int VerkUsbPort::close()
{
    return 0;
}

bool VerkUsbPort::enabled() const
{
    return false;
}

int VerkUsbPort::clsid() const
{
    return PortClsid::Usb;
}

int VerkUsbPort::write(const void*, int)
{
    return -1;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
