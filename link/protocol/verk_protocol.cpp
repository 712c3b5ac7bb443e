#include "link/protocol/verk_protocol.h"

#include <cwchar>
#include <string>
#include <unordered_map>

#include "foundation/byte_codecs.h"
#include "foundation/error.h"
#include "foundation/give_way.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "link/ports/abstract_io_device.h"
#include "link/ports/bluetooth_port.h"
#include "link/ports/serial_port.h"
#include "link/ports/tcp_port.h"
#include "link/ports/udp_port.h"
#include "link/protocol/yielding_caller.h"
#include "link/usb/verk_usb_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const std::unordered_map<int, int>& verkErrorMap()
{
    static const std::unordered_map<int, int> map = {
#define VERK_ERROR(device, driver) {device, driver},
#include "link/protocol/verk_error_map.def"
#undef VERK_ERROR
    };
    return map;
}

const int ReconnectPauseMs = 5000;

// A port gives what the system refused as the system's error number; to the caller the port is not available.
int openResult(int result)
{
    return result > 0 ? -3 : result;
}

} // namespace

VerkProtocol::VerkProtocol() = default;

VerkProtocol::~VerkProtocol() = default;

int VerkProtocol::open()
{
    if (!m_port)
        raiseError(-22);
    raiseError(openResult(m_port->open()));
    m_enabled = true;
    bindLine();
    startWaitAsyncIfNeeded();
    return 0;
}

int VerkProtocol::close()
{
    CriticalSectionLocker locker(m_lock);
    if (!m_port)
        raiseError(-22);
    raiseError(m_port->close());
    m_enabled = false;
    return 0;
}

bool VerkProtocol::isEnabled() const
{
    return m_enabled;
}

void VerkProtocol::init(const Settings& settings)
{
    if (&settings != &m_settings)
        m_settings = settings;

    const long long password = m_settings.value(L"AccessPassword").toLongLong(DefaultAccessPassword);
    // Only the last four digits ever travel (two BCD bytes).
    m_password = password < 0 ? -1 : static_cast<int>(int_to_bcd(password % 10000));

    std::wstring portName = m_settings.value(L"Port").toWString(L"");
    if (portName == L"UDPIP" && m_driverType == DriverTypeVerkNew)
        portName = L"TCPIP";

    AbstractIODevice* port = nullptr;
    if (portName == L"UDPIP")
        port = new Lum::Ports::UDPPort();
    else if (portName == L"TCPIP")
        port = new PortTcpIp();
    else if (portName.compare(0, 3, L"USB") == 0)
        port = new VerkUsbPort();
    else if (portName == L"BLUETOOTH")
        port = Lum::Ports::BluetoothPort::create();
    else
        port = SerialPort::make_instance(1);
    setPort(port);
    if (!m_port)
        raiseError(-23);

    Settings copy(m_settings);
    raiseError(m_port->init(copy));
}

void VerkProtocol::setErrorHandler(Lum::AbstractErrorHandler* handler)
{
    m_errorHandler = handler;
    restoreErrorHandler();
}

void VerkProtocol::unsetErrorHandler()
{
    if (m_port)
        m_port->setErrorHandler(nullptr);
}

void VerkProtocol::restoreErrorHandler()
{
    if (m_port)
        m_port->setErrorHandler(m_errorHandler);
}

bool VerkProtocol::isConnectionLost()
{
    return m_port && m_port->isConnectionLost();
}

int VerkProtocol::portType() const
{
    return m_port ? m_port->clsid() : -1;
}

int VerkProtocol::errorVerkToSorn(int deviceCode) const
{
    if (deviceCode == 0)
        return 0;
    const std::unordered_map<int, int>& map = verkErrorMap();
    auto found = map.find(deviceCode);
    if (found != map.end())
        return found->second;
    log()->write_log(2, L"Неизвестная ошибка %d (%04Xh) протокола ВЭРК", deviceCode, deviceCode);
    return -199;
}

void VerkProtocol::reconnectToDevice()
{
    // A caller that gives way starts no reconnection.
    YieldingCaller::giveWayIfAsked();
    CriticalSectionLocker locker(m_lock);
    if (m_port)
        m_port->close();
    init(m_settings);
    // Asked during the pause, it still opens the new port, which then connects no more: the next query meets a link
    // whose connect failed, not a port that was never opened, which would cost it a reconnection of its own.
    const bool paused = Lum::Utils::sleepUnlessAsked(ReconnectPauseMs);
    try {
        openPortInTime();
    } catch (const Lum::Exception&) {
        // A connect cut short by the caller's stop is the caller giving way, not a register out of reach.
        YieldingCaller::giveWayIfAsked();
        throw;
    }
    if (!paused)
        YieldingCaller::giveWay();
}

void VerkProtocol::reopenPort()
{
    CriticalSectionLocker locker(m_lock);
    if (m_port)
        m_port->close();
    init(m_settings);
    openPortInTime();
}

void VerkProtocol::openPortInTime()
{
    const ScopedReconnectEnds bound(dynamic_cast<WriteProgress*>(m_port), connectTimeLeft());
    raiseError(openResult(m_port->open()));
    bindLine();
}

void VerkProtocol::bindLine()
{
    // Stand-in until the ports tell their lines.
    std::wstring line;
    for (const wchar_t* name : {L"Port", L"TTYSuffix", L"IPAddress", L"IPPort"}) {
        line += m_settings.value(name).toWString(L"");
        line += L'\n';
    }
    m_lineName = line;
    onLineKnown(line);
}

void VerkProtocol::setDriverType(DriverType type)
{
    m_driverType = type;
}

bool VerkProtocol::isUseOfd() const
{
    // Asked before every command: no copy of the name or the text.
    static const std::wstring name(L"OfdPort");
    const wchar_t* ofdPort = m_settings.value(name).toWString(L"");
    return std::wcscmp(ofdPort, L"NONE") != 0 && std::wcscmp(ofdPort, L"USB") != 0;
}

ScoppedErrorHandlerHelper::ScoppedErrorHandlerHelper(VerkProtocol* protocol) : m_protocol(protocol)
{
    m_protocol->unsetErrorHandler();
}

ScoppedErrorHandlerHelper::~ScoppedErrorHandlerHelper()
{
    m_protocol->restoreErrorHandler();
    m_protocol->raiseConnectionLostIfNeeded();
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
