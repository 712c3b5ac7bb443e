/*
 * Carries the relay's bytes over a dedicated USB interface: construction fixes the interface, then
 * the inherited port does the traffic.
 */
#include "link/tunnel/verk_ofd_usb_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const int OfdInterface = 3;

} // namespace

VerkOfdUsbPort::VerkOfdUsbPort(const Settings& settings) : m_ofdSettings(settings)
{
    // Both values overwrite the caller's, and init must find them already set.
    m_ofdSettings.set(L"Interface", OfdInterface);
    m_ofdSettings.set(L"NeedPermission", true);
    VerkUsbPort::init(m_ofdSettings);
}

int VerkOfdUsbPort::onDataFromOfdReceived(const CmdBuf&)
{
    return 0;
}

int VerkOfdUsbPort::sendDataToOfd(const CmdBuf&)
{
    return 0;
}

AbstractIODevice* VerkOfdUsbPort::proxyDevice()
{
    return this;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
