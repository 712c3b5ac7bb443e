/*
 * Opens, feeds and closes the register's tunnelled channels, and passes settings, modes and event
 * handlers on to the protocol. Opening a channel rejects mode 0, then sends a connect command; for
 * the modem and Wi-Fi the state the register reports is then polled until it is connected, off or
 * out of time. Once the channel is up, its port is marked opened and the asynchronous wait
 * started. Closing runs the other way: the port is marked closed before the command goes out. The
 * pin pad has no state polling, so the outcome of its command decides.
 */
#include "driver/verk_drv.h"

#include <initializer_list>

#include "driver/verk_defaults.h"
#include "driver/verk_query_codes.h"
#include "foundation/error.h"
#include "foundation/platform.h"
#include "link/protocol/verk_protocol.h"
#include "link/tunnel/verk_sorn_modem_port.h"
#include "link/tunnel/verk_sorn_pin_pad_port.h"
#include "link/tunnel/verk_sorn_wifi_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

// Milliseconds. Channel open, close and status commands wait 5 s for the register; data writes get
// 10 s.
const int ChannelCommandTimeoutMs = 5000;
const int WriteTimeoutMs = 10000;

const int PinPadChannel = 0;
const int ModemChannel = 1;
const int WiFiChannel = 2;

const int StatusState = 0;

// How long each polling phase may last in all, in milliseconds, as opposed to the time-outs of
// single commands above. The connect phase and the wait phase after it are timed separately, so
// opening the modem can take up to about 80 s, plus the commands still running when a phase ends.
const unsigned long ConnectPhaseMs = 20000;
const unsigned long ModemWaitPhaseMs = 60000;
const unsigned long WiFiWaitPhaseMs = 10000;
const unsigned long ClosePhaseMs = 10000;
const int StatePollMs = 100;
const int BusyPauseMs = 500;

// Connection states the register reports; the Wi-Fi unit shares 0, 2 (joined to its access point) and 4.
const int StateOff = 0;
const int StateInitialised = 2;
const int StateConnected = 4;
// The modem also counts as closed in this state, not just in state 2.
const int StateInitialisedGprs = 7;

const int ErrorPreviousOperationPending = -3926;
const int ErrorModemOff = -4103;
const int ErrorCloseTimedOut = -4104;
const int ErrorConnectFailed = -4105;
const int ParamModemMode = -206;
const int ParamPinPadMode = -207;

// The register's open command carries 1 when it is to push the channel's data by itself.
unsigned char asyncFlag(int mode)
{
    return mode == 2 ? 1 : 0;
}

// A braced list refuses narrowing, so int variables are cast at the call, while constants that fit
// a byte, such as PinPadChannel, go in as they are.
CmdBuf command(std::initializer_list<unsigned char> bytes)
{
    CmdBuf buf;
    for (unsigned char b : bytes) {
        buf.push_back(b);
    }
    return buf;
}

} // namespace

// The ports receive this before m_protocol is set, since members are initialised in declaration
// order. Their constructors must therefore not call back into the driver's protocol.
VerkDrv::VerkDrv(Model model, int flags, const Tables* tables, VerkProtocol* protocol)
    : m_tables(tables), m_model(model), m_flags(flags), m_pinPadPort(new VerkSornPinPadPort(this)),
      m_modemPort(new VerkSornModemPort(this)), m_wiFiPort(new VerkSornWiFiPort(this)), m_protocol(protocol),
      m_modePassword(DefaultUserPassword)
{
    // The protocol gets plain pointers; the driver stays the owner of the ports.
    m_protocol->setPinPadDevice(m_pinPadPort.get());
    m_protocol->setModemDevice(m_modemPort.get());
    m_protocol->setWiFiDevice(m_wiFiPort.get());
    m_protocol->setDriverType(DriverTypeVerk);
}

// With flags 0 every isFlag() test is false, so isFZ54() and usesJournal() are false for such a
// driver.
VerkDrv::VerkDrv(VerkProtocol* protocol) : VerkDrv(0, 0, nullptr, protocol)
{
}

// Defined here, where the port and protocol headers are included: the driver's header only
// forward-declares these types, and unique_ptr needs them complete to delete them.
VerkDrv::~VerkDrv() = default;

std::wstring VerkDrv::enabledProtocols() const
{
    Settings protocols;
    protocols.set(L"1", L"ВЭРК 2");
    protocols.set(L"2", L"ВЭРК 3");
    return protocols.toMapping();
}

int VerkDrv::setErrorHandler(Lum::AbstractErrorHandler* handler)
{
    m_protocol->setErrorHandler(handler);
    return 0;
}

int VerkDrv::setScannerEventHandler(Lum::AbstractScannerEventHandler* handler)
{
    m_scannerHandler = handler;
    m_protocol->setScannerEventHandler(handler);
    return 0;
}

bool VerkDrv::isFlag(int mask) const
{
    return (m_flags & mask) != 0;
}

bool VerkDrv::usesJournal() const
{
    return isFlag(0x400) && m_settings.value(L"UseJournal").toInt(0) != 0;
}

bool VerkDrv::isModel(int id) const
{
    return m_model == id;
}

bool VerkDrv::canPrintTextDblWidth() const
{
    return true;
}

// A negative state asks and changes nothing: 1 for open, 0 for closed. A positive one opens the
// link unless it is open already, and gives the result of open(). Zero closes it and stops the
// asynchronous wait, even if the link was closed before.
int VerkDrv::enable(int state)
{
    if (state < 0) {
        return isEnable() ? 1 : 0;
    }
    if (state > 0) {
        return isEnable() ? 0 : m_protocol->open();
    }
    m_protocol->close();
    m_protocol->stopWaitAsync();
    return 0;
}

bool VerkDrv::isEnable() const
{
    return m_protocol->isEnabled();
}

int VerkDrv::setSettings(const Settings& settings)
{
    // The copy is what usesJournal() and settings() read later; the protocol is set up from the
    // same values.
    m_settings = settings;
    m_protocol->init(m_settings);
    return 0;
}

std::wstring VerkDrv::newSpeed() const
{
    return m_newSpeed;
}

int VerkDrv::setScannerMode(int mode)
{
    m_protocol->setScannerMode(mode);
    return 0;
}

int VerkDrv::setPinPadMode(int mode)
{
    m_protocol->setPinPadMode(mode);
    return 0;
}

int VerkDrv::setModemMode(int mode)
{
    m_protocol->setModemMode(mode);
    return 0;
}

int VerkDrv::setWiFiMode(int mode)
{
    m_protocol->setWiFiMode(mode);
    return 0;
}

// Fiscal tags, text attributes and system operations are the 54-FZ driver's.
int VerkDrv::writeFiscalProperty(Properties&)
{
    return Lum::raiseError(ErrorNotSupported);
}

int VerkDrv::readFiscalProperty(Properties&)
{
    return Lum::raiseError(ErrorNotSupported);
}

int VerkDrv::runFNCommand(const std::wstring&, std::wstring&, Properties&)
{
    return Lum::raiseError(ErrorNotSupported);
}

int VerkDrv::addFiscalProperty(Properties&)
{
    return Lum::raiseError(ErrorNotSupported);
}

int VerkDrv::resetFiscalProperties(Properties&)
{
    return Lum::raiseError(ErrorNotSupported);
}

int VerkDrv::addTextAttribute(Properties&)
{
    return Lum::raiseError(ErrorNotSupported);
}

int VerkDrv::addFormattedTextAttribute(Properties&)
{
    return Lum::raiseError(ErrorNotSupported);
}

int VerkDrv::systemOperation(Properties&)
{
    return Lum::raiseError(ErrorNotSupported);
}

int VerkDrv::getOFDExchangeStatus(Properties&)
{
    return Lum::raiseError(ErrorNotSupported);
}

int VerkDrv::modemMode() const
{
    return static_cast<int>(m_protocol->modemMode());
}

int VerkDrv::pinPadMode() const
{
    return static_cast<int>(m_protocol->pinPadMode());
}

int VerkDrv::wiFiMode() const
{
    return static_cast<int>(m_protocol->wifiMode());
}

AbstractSornPort* VerkDrv::pinPadDevice()
{
    return m_pinPadPort.get();
}

AbstractSornPort* VerkDrv::modemDevice()
{
    return m_modemPort.get();
}

AbstractSornPort* VerkDrv::wiFiDevice()
{
    return m_wiFiPort.get();
}

int VerkDrv::enablePort(bool enable, int port)
{
    query(command({0xE0, static_cast<unsigned char>(port), static_cast<unsigned char>(enable ? 1 : 0)}), FlagsDefault,
          DefaultTimeout);
    return 0;
}

// Empty or null data sends nothing and gives 0. Otherwise the result is the caller's own size, not
// a count read from the register, so it doesn't show how much the register took.
int VerkDrv::writeToSornPort(int port, const void* data, int size, int blockType, bool wait)
{
    if (size < 1 || !data) {
        return 0;
    }
    CmdBuf cmd = command({0xE1, static_cast<unsigned char>(port), static_cast<unsigned char>(blockType)});
    cmd.append(static_cast<const unsigned char*>(data), static_cast<unsigned int>(size));
    query(cmd, wait ? FlagsDefault : FlagsNoAnswer, WriteTimeoutMs);
    return size;
}

CmdBuf VerkDrv::portStatus(int port, int request)
{
    return query(command({0xE5, static_cast<unsigned char>(port), static_cast<unsigned char>(request)}), FlagsDefault,
                 ChannelCommandTimeoutMs);
}

void VerkDrv::splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks)
{
    m_protocol->splitData(data, blocks);
}

bool VerkDrv::isConnectionLost()
{
    return m_protocol->isConnectionLost();
}

// The state is the third byte of the answer, so an answer of two bytes or fewer is raised as bad
// rather than read past its end.
int VerkDrv::getChannelState(int channel)
{
    const CmdBuf answer = portStatus(channel, StatusState);
    if (answer.size() <= 2) {
        Lum::raiseError(ErrorBadAnswer);
    }
    return answer[2];
}

int VerkDrv::getModemState()
{
    return getChannelState(ModemChannel);
}

int VerkDrv::getWiFiState()
{
    return getChannelState(WiFiChannel);
}

// Sends the connect command and returns without waiting for the connection: the callers poll the
// state for that. The layout is 0xE4, channel, 0x01, asynchronous flag, type, four address bytes,
// two port bytes.
int VerkDrv::doConnect(int channel, int mode, unsigned long address, unsigned int port, int type)
{
    CmdBuf cmd =
        command({0xE4, static_cast<unsigned char>(channel), 0x01, asyncFlag(mode), static_cast<unsigned char>(type)});
    // Shifts 0, 8, 16 and 24 take the low 32 bits, so 0x0100007F goes out as 7F 00 00 01. Higher
    // bits of a 64-bit unsigned long are not sent.
    for (int shift = 0; shift < 32; shift += 8) {
        cmd.push_back(static_cast<unsigned char>((address >> shift) & 0xFF));
    }
    // Port 8080 (0x1F90) goes out as 90 1F.
    cmd.push_back(static_cast<unsigned char>(port & 0xFF));
    cmd.push_back(static_cast<unsigned char>((port >> 8) & 0xFF));
    query(cmd, FlagsDefault, ChannelCommandTimeoutMs);
    return 0;
}

int VerkDrv::doModemConnect(unsigned long address, unsigned int port, int type)
{
    return doConnect(ModemChannel, modemMode(), address, port, type);
}

int VerkDrv::doWiFiConnect(unsigned long address, unsigned int port, int type)
{
    return doConnect(WiFiChannel, wiFiMode(), address, port, type);
}

// A normal return does not mean the command was accepted: when the phase runs out, the last error
// is swallowed. Callers must poll the state afterwards.
void VerkDrv::connectWithRetries(int channel, int mode, unsigned long address, unsigned int port, int type)
{
    const unsigned long start = Lum::Utils::get_tick_count();
    for (;;) {
        try {
            doConnect(channel, mode, address, port, type);
            return;
        } catch (const Lum::Exception& e) {
            // Just this error is given a pause, for the register to finish its earlier operation.
            // Other errors repeat the command at once.
            if (e.code() == ErrorPreviousOperationPending) {
                Lum::Utils::sleep_msec(BusyPauseMs);
            }
            // Once the phase is over the state polls decide; the register may have taken an earlier attempt.
            if (!Lum::Utils::stop_wait(start, ConnectPhaseMs)) {
                return;
            }
        }
    }
}

void VerkDrv::openedChannel(VerkSornPort& port)
{
    port.setState(VerkSornPort::Opened);
    m_protocol->startWaitAsync();
}

// Runs before the close command is sent, so the port stays marked closed even if that command
// fails or the wait for it times out.
void VerkDrv::closingChannel(VerkSornPort& port)
{
    port.setState(VerkSornPort::Closed);
    m_protocol->stopWaitAsyncIfInactive();
}

void VerkDrv::sendCloseConnection(int channel)
{
    query(command({0xE4, static_cast<unsigned char>(channel), 0x02}), FlagsDefault, ChannelCommandTimeoutMs);
}

// Gives 0 once the modem reports itself connected. Mode 0 raises -6, a modem that is off -4103,
// and no connection within the wait -4105.
int VerkDrv::openModemConnection(unsigned long address, unsigned int port, int type)
{
    const int mode = modemMode();
    if (mode == 0) {
        Lum::raiseError(-6, ParamModemMode);
    }
    // An existing connection is closed first. If that close fails, its error ends the open before
    // any connect command is sent.
    if (getModemState() == StateConnected) {
        closeModemConnection();
    }
    connectWithRetries(ModemChannel, mode, address, port, type);

    const unsigned long start = Lum::Utils::get_tick_count();
    while (Lum::Utils::stop_wait(start, ModemWaitPhaseMs)) {
        const int state = getModemState();
        if (state == StateConnected) {
            openedChannel(*m_modemPort);
            return 0;
        }
        if (state == StateOff) {
            Lum::raiseError(ErrorModemOff);
        }
        // An error from this repeated command is not caught here and ends the open. Any other
        // state, such as 7, just goes on being polled.
        if (state == StateInitialised) {
            // The modem dropped back before connecting: ask again.
            doModemConnect(address, port, type);
        }
        Lum::Utils::sleep_msec(StatePollMs);
    }
    // Takes back an attempt the register may still be working on. If this close raises, the caller
    // gets its error instead of -4105.
    closeModemConnection();
    Lum::raiseError(ErrorConnectFailed);
    return -1;
}

// Waits up to 10 s for the modem to settle in state 2 or 7. A modem found off raises -4103 even
// though it was being closed.
int VerkDrv::closeModemConnection()
{
    closingChannel(*m_modemPort);
    sendCloseConnection(ModemChannel);

    const unsigned long start = Lum::Utils::get_tick_count();
    while (Lum::Utils::stop_wait(start, ClosePhaseMs)) {
        const int state = getModemState();
        if (state == StateInitialised || state == StateInitialisedGprs) {
            return 0;
        }
        if (state == StateOff) {
            Lum::raiseError(ErrorModemOff);
        }
        Lum::Utils::sleep_msec(StatePollMs);
    }
    Lum::raiseError(ErrorCloseTimedOut);
    return -1;
}

int VerkDrv::openWiFiConnection(unsigned long address, unsigned int port, int type)
{
    const int mode = wiFiMode();
    if (mode == 0) {
        Lum::raiseError(-6, ParamModemMode);
    }
    if (getWiFiState() == StateConnected) {
        closeWiFiConnection();
    }
    // May return after failed attempts too, so the loop below is what settles the outcome.
    connectWithRetries(WiFiChannel, mode, address, port, type);

    const unsigned long start = Lum::Utils::get_tick_count();
    // Unlike the modem's loop, this one doesn't repeat the connect command in state 2: for Wi-Fi
    // that means joined to the access point, and the poll simply goes on.
    while (Lum::Utils::stop_wait(start, WiFiWaitPhaseMs)) {
        const int state = getWiFiState();
        if (state == StateConnected) {
            openedChannel(*m_wiFiPort);
            return 0;
        }
        if (state == StateOff) {
            Lum::raiseError(ErrorModemOff);
        }
        Lum::Utils::sleep_msec(StatePollMs);
    }
    Lum::raiseError(ErrorConnectFailed);
    return -1;
}

int VerkDrv::closeWiFiConnection()
{
    closingChannel(*m_wiFiPort);
    sendCloseConnection(WiFiChannel);

    const unsigned long start = Lum::Utils::get_tick_count();
    while (Lum::Utils::stop_wait(start, ClosePhaseMs)) {
        const int state = getWiFiState();
        // State 2 alone ends the wait: the connection is gone while the unit is still joined to
        // its access point.
        if (state == StateInitialised) {
            return 0;
        }
        if (state == StateOff) {
            Lum::raiseError(ErrorModemOff);
        }
        Lum::Utils::sleep_msec(StatePollMs);
    }
    Lum::raiseError(ErrorCloseTimedOut);
    return -1;
}

// Tries the command twice at most, with no pause between. The mode is read again for each try, so
// one that has become 0 meanwhile raises -6 instead of sending. That check stands outside the try
// block, so its error is not retried.
int VerkDrv::openExternalSerialPort()
{
    for (int attempt = 1;; ++attempt) {
        const int mode = pinPadMode();
        if (mode == 0) {
            Lum::raiseError(-6, ParamPinPadMode);
        }
        try {
            // Carries no type, address or port, unlike the network channels' connect command.
            query(command({0xE4, PinPadChannel, 0x01, asyncFlag(mode)}), FlagsDefault, ChannelCommandTimeoutMs);
            openedChannel(*m_pinPadPort);
            return 0;
        } catch (const Lum::Exception& e) {
            if (attempt >= 2) {
                // An exception without a code is passed on unchanged; any other is raised anew
                // from its code alone.
                if (e.code() == 0) {
                    throw;
                }
                Lum::raiseError(e.code());
            }
        }
    }
}

// Returns as soon as the command succeeds, with no wait for a state. A failure is raised anew with
// its code, parameter and description, or passed on unchanged when its code is 0; the port is
// already marked closed by then.
int VerkDrv::closeExternalSerialPort()
{
    closingChannel(*m_pinPadPort);
    try {
        query(command({0xE4, PinPadChannel, 0x02}), FlagsDefault, ChannelCommandTimeoutMs);
    } catch (const Lum::Exception& e) {
        if (e.code() == 0) {
            throw;
        }
        Lum::raiseError(e.code(), e.param(), e.codeDescription());
    }
    return 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
