#include "link/protocol/verk_async_protocol.h"

#include "link/ports/abstract_error_handler.h"
#include "link/tunnel/verk_sorn_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

void VerkAsyncProtocol::setScannerMode(ScannerMode mode)
{
    m_scannerMode = mode;
    if (mode != 1)
        stopWaitAsyncIfInactive();
    else if (isEnabled() && !isWaitingAsync())
        startWaitAsyncIfNeeded();
}

void VerkAsyncProtocol::setPinPadMode(PinPadMode mode)
{
    m_pinPadMode = mode;
}

void VerkAsyncProtocol::setModemMode(ModemMode mode)
{
    m_modemMode = mode;
}

void VerkAsyncProtocol::setWiFiMode(WiFiMode mode)
{
    m_wifiMode = mode;
}

ModemMode VerkAsyncProtocol::modemMode() const
{
    return m_modemMode;
}

PinPadMode VerkAsyncProtocol::pinPadMode() const
{
    return m_pinPadMode;
}

WiFiMode VerkAsyncProtocol::wifiMode() const
{
    return m_wifiMode;
}

void VerkAsyncProtocol::setPinPadDevice(VerkSornPort* port)
{
    m_pinPadPort = port;
}

void VerkAsyncProtocol::setModemDevice(VerkSornPort* port)
{
    m_modemPort = port;
}

void VerkAsyncProtocol::setWiFiDevice(VerkSornPort* port)
{
    m_wifiPort = port;
}

void VerkAsyncProtocol::setOfdProxy(IVerkOfdProxy* proxy)
{
    m_ofdProxy = proxy;
    if (proxy && isEnabled() && !isWaitingAsync())
        startWaitAsyncIfNeeded();
}

void VerkAsyncProtocol::setScannerEventHandler(Lum::AbstractScannerEventHandler* handler)
{
    m_scannerHandler = handler;
}

int VerkAsyncProtocol::lastError() const
{
    return VerkProtocol::errorVerkToSorn(m_lastDeviceError);
}

int VerkAsyncProtocol::lastDeviceError() const
{
    return m_lastDeviceError;
}

int VerkAsyncProtocol::errorVerkToSorn(int deviceCode) const
{
    m_lastDeviceError = deviceCode;
    return VerkProtocol::errorVerkToSorn(deviceCode);
}

void VerkAsyncProtocol::raiseConnectionLostIfNeeded()
{
    if (isConnectionLost() && m_errorHandler)
        m_errorHandler->onErrorOccurred(-21);
}

bool VerkAsyncProtocol::isOpenChannel(VerkSornPort* port) const
{
    return port && port->state() == VerkSornPort::Opened;
}

bool VerkAsyncProtocol::isAsyncChannel(VerkSornPort* port, int mode) const
{
    return isOpenChannel(port) && mode == 2;
}

bool VerkAsyncProtocol::isPolledChannel(VerkSornPort* port, int mode) const
{
    return isOpenChannel(port) && mode == 1;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
