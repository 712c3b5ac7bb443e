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

// The line of a port that cannot tell it: the settings its kind reaches the register by, and no others (a setting left
// over from another kind names no other line).
std::wstring lineFromSettings(int kind, const Settings& settings)
{
    static const wchar_t* const Serial[] = {L"Port", L"TTYSuffix", nullptr};
    static const wchar_t* const Network[] = {L"IPAddress", L"IPPort", nullptr};
    static const wchar_t* const Usb[] = {L"Port", L"Vid", L"Pid", L"Interface", nullptr};
    static const wchar_t* const Bluetooth[] = {L"MACAddress", nullptr};
    static const wchar_t* const Other[] = {L"Port", nullptr};
    std::wstring line;
    const wchar_t* const* names = Other;
    switch (kind) {
    case PortClsid::Serial:
        line = L"serial settings";
        names = Serial;
        break;
    case PortClsid::TcpIp:
        line = L"tcp settings";
        names = Network;
        break;
    case PortClsid::Udp:
        line = L"udp settings";
        names = Network;
        break;
    case PortClsid::Usb:
        line = L"usb settings";
        names = Usb;
        break;
    case PortClsid::Bluetooth:
        line = L"bluetooth settings";
        names = Bluetooth;
        break;
    default:
        line = L"port " + std::to_wstring(kind) + L" settings";
        break;
    }
    for (; *names; ++names) {
        line += L'\n';
        line += *names;
        line += L'=';
        line += settings.value(*names).toWString(L"");
    }
    return line;
}

} // namespace

VerkProtocol::VerkProtocol() = default;

VerkProtocol::~VerkProtocol() = default;

int VerkProtocol::open()
{
    if (!m_port)
        raiseError(-22);
    raiseError(openResult(m_port->open()));
    {
        CriticalSectionLocker locker(m_lock);
        bindLine();
    }
    m_enabled = true;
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
    // Until the new port tells it.
    m_lineName.clear();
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

void VerkProtocol::lookForLine()
{
    const ::LineIdentity* line = portLine();
    if (m_lineLookedOn == portsSet() && (!line || line->lineChanges() == m_lineChangesSeen))
        return;
    bindLine();
}

void VerkProtocol::bindLine()
{
    m_lineLookedOn = portsSet();
    if (const ::LineIdentity* line = portLine()) {
        m_lineChangesSeen = line->lineChanges();
        // A port that connects later (an open past its bound) tells its line at a later query's start.
        if (line->lineName().empty())
            return;
        m_lineName = line->lineName();
    } else if (m_port) {
        m_lineName = lineFromSettings(m_port->clsid(), m_settings);
    } else {
        return;
    }
    onLineKnown(m_lineName);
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
