#include "link/protocol/verk_async_protocol.h"

#include <algorithm>

#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "link/ports/abstract_error_handler.h"
#include "link/ports/serial_line_options.h"
#include "link/protocol/yielding_caller.h"
#include "link/tunnel/verk_sorn_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const int RaiseDeviceError = 0x1;
const int ReceiveOnly = 0x2;
const int AnswerWanted = 0x4;
const int NoAnswerCommand = 0x47;
const int TunnelPoll = 0xE2;
const unsigned char AnswerCode = 0x55;
const unsigned char ScannerData = 0xFE;
const unsigned char TunnelData = 0xE3;

// The first byte of an answer of the command: 0x55 but for the commands that answer with a code of their own.
bool isOwnAnswer(int commandCode, const CmdBuf& answer)
{
    // A poll of a tunnelled channel answered too short for data has none to give.
    if (commandCode == TunnelPoll && answer.size() < 2)
        return true;
    if (answer.size() < 2)
        return false;
    const unsigned char first = answer[0];
    switch (commandCode) {
    case 0xA5:
        // Its data start with 0; any other first byte is its error byte, or 0x55 with the error byte after it, but for
        // the first bytes of the data the register sends on its own.
        return first != ScannerData && first != TunnelData;
    case 0x3F:
        return first == 0x44 || first == AnswerCode;
    case 0x4D:
        return first == 0x4D || first == AnswerCode;
    case 0x74:
        return first == 0x4C || first == AnswerCode;
    default:
        return first == AnswerCode;
    }
}

} // namespace

VerkAsyncProtocol::QueryLock::QueryLock(VerkAsyncProtocol& protocol) : m_protocol(protocol)
{
    // Another query may hold the lock for as long as its register makes it wait: a caller that gives way waits its
    // turn like any other, and leaves once asked.
    if (!m_protocol.m_lock->enterUnlessAsked())
        YieldingCaller::giveWay();
    if (m_protocol.m_lockDepth++ == 0)
        m_protocol.m_lockOwner = std::this_thread::get_id();
}

VerkAsyncProtocol::QueryLock::~QueryLock()
{
    if (--m_protocol.m_lockDepth == 0)
        m_protocol.m_lockOwner = std::thread::id();
    m_protocol.m_lock->leave();
}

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

bool VerkAsyncProtocol::answerErrorCode(int commandCode, const CmdBuf& answer, int& code) const
{
    if (answer.size() < 2) {
        m_lastDeviceError = 0;
        return false;
    }
    const unsigned char first = answer[0];
    // Answers without an error byte.
    if ((commandCode == 0x4D && first == 0x4D) || (commandCode == 0x3F && first == 0x44) ||
        (commandCode == 0x45 && !(answer[1] & 0x08)) || (commandCode == 0x74 && first == 0x4C) ||
        (commandCode == 0xA5 && first == 0x00))
        return false;

    int position = 1;
    if (commandCode == 0xA5 && first != 0x55)
        position = 0;
    code = answer[position];
    if (code > 245 && position + 1 < answer.size())
        code += 256 * answer[position + 1];
    return true;
}

void VerkAsyncProtocol::requireOwnAnswer(int commandCode, const CmdBuf& answer, int flags) const
{
    if ((flags & (RaiseDeviceError | ReceiveOnly | AnswerWanted)) != (RaiseDeviceError | AnswerWanted) ||
        commandCode == NoAnswerCommand || isOwnAnswer(commandCode, answer))
        return;
    m_lastDeviceError = 0;
    raiseError(-15);
}

void VerkAsyncProtocol::feedChannel(VerkSornPort* port, const CmdBuf& data, const wchar_t* dumpTitle)
{
    if (data.is_empty() || !port)
        return;
    if (dumpTitle)
        write_dmp(2, dumpTitle, data.const_data(), data.size(), data.size());
    port->addData(data.const_data(), data.size());
}

VerkAsyncProtocol::BudgetScope::BudgetScope(VerkAsyncProtocol& protocol, int budgetMs)
    : m_protocol(protocol), m_start(protocol.m_budgetStart), m_ms(protocol.m_budgetMs), m_spent(protocol.m_budgetSpent),
      m_lineRun(protocol.m_lineRun), m_lineRunStart(protocol.m_lineRunStart), m_lineRunBytes(protocol.m_lineRunBytes),
      m_lineRunMs(protocol.m_lineRunMs)
{
    protocol.restartBudget(budgetMs);
    protocol.m_budgetSpent = false;
}

VerkAsyncProtocol::BudgetScope::~BudgetScope()
{
    m_protocol.m_budgetStart = m_start;
    m_protocol.m_budgetMs = m_ms;
    m_protocol.m_budgetSpent = m_spent;
    m_protocol.m_lineRun = m_lineRun;
    m_protocol.m_lineRunStart = m_lineRunStart;
    m_protocol.m_lineRunBytes = m_lineRunBytes;
    m_protocol.m_lineRunMs = m_lineRunMs;
}

int VerkAsyncProtocol::budgetLeft() const
{
    long long budget = m_budgetMs;
    // A run that began within the budget earns the whole line time of the bytes it has by the time the clock gets
    // there: a wait inside the run may last that long, though the bytes came faster than the line's pace.
    if (m_lineRun) {
        const long long runFrom = static_cast<long long>((m_lineRunStart - m_budgetStart) & 0xFFFFFFFFUL);
        if (runFrom <= budgetWithRun(0))
            budget = budgetWithRun(lineMsOf(m_lineRunBytes));
    }
    const unsigned long spent = (Lum::Utils::get_tick_count() - m_budgetStart) & 0xFFFFFFFFUL;
    return spent >= static_cast<unsigned long>(budget) ? 0 : static_cast<int>(budget - static_cast<long long>(spent));
}

void VerkAsyncProtocol::setLine(const Settings& settings, bool serial)
{
    m_lineBaud = serial ? SerialLineOptions::lineSpeed(settings.value(L"BaudRate").toInt(115200)) : 0;
    // Two idle bits a byte besides its own: a sender that writes its bytes one by one leaves gaps between them, and its
    // answer is no less sound for that.
    m_lineBitsPerByte = SerialLineOptions::bitsPerByte(settings.value(L"Bits").toInt(8), settings.value(L"Parity").toInt(0),
                                                       settings.value(L"StopBits").toInt(0)) +
                        2;
}

long long VerkAsyncProtocol::lineMsOf(long long bytes) const
{
    return m_lineBaud <= 0 ? 0 : (bytes * m_lineBitsPerByte * 1000 + m_lineBaud - 1) / m_lineBaud;
}

void VerkAsyncProtocol::spendBudget()
{
    log()->write_log(2, L"Обмен с ККТ не уложился в %d мс", m_budgetMs);
    m_budgetSpent = true;
}

void VerkAsyncProtocol::restartBudget(long long budgetMs)
{
    m_budgetStart = Lum::Utils::get_tick_count();
    m_budgetMs = static_cast<int>(std::min<long long>(std::max<long long>(budgetMs, 0), 0x7FFFFFFF));
    m_lineRun = false;
    m_lineRunBytes = 0;
    m_lineRunMs = 0;
}

void VerkAsyncProtocol::budgetLineBytes(long long bytes)
{
    if (m_lineBaud <= 0 || m_budgetMs <= 0 || bytes <= 0)
        return;
    const unsigned long now = Lum::Utils::get_tick_count();
    if (!m_lineRun) {
        m_lineRun = true;
        m_lineRunStart = now;
        m_lineRunBytes = 0;
        m_lineRunMs = 0;
    }
    m_lineRunBytes = std::min<long long>(m_lineRunBytes + bytes, 0xFFFFFFFFFFLL);
    creditLineRun(now);
}

void VerkAsyncProtocol::creditLineRun(unsigned long now)
{
    const long long took = static_cast<long long>((now - m_lineRunStart) & 0xFFFFFFFFUL);
    const long long base = budgetWithRun(0);
    m_budgetMs = static_cast<int>(budgetWithRun(std::min(lineMsOf(m_lineRunBytes), took)));
    m_lineRunMs = static_cast<int>(m_budgetMs - base);
}

long long VerkAsyncProtocol::budgetWithRun(long long runMs) const
{
    return std::min(static_cast<long long>(m_budgetMs) - m_lineRunMs + runMs, 0x7FFFFFFFLL);
}

void VerkAsyncProtocol::beginLineRun()
{
    endLineRun();
    if (m_lineBaud <= 0 || m_budgetMs <= 0)
        return;
    m_lineRun = true;
    m_lineRunStart = Lum::Utils::get_tick_count();
}

void VerkAsyncProtocol::keepLineRun()
{
    if (!m_lineRun)
        return;
    creditLineRun(Lum::Utils::get_tick_count());
    m_lineRun = false;
    m_lineRunBytes = 0;
    m_lineRunMs = 0;
}

void VerkAsyncProtocol::endLineRun()
{
    if (!m_lineRun)
        return;
    m_budgetMs -= m_lineRunMs;
    m_lineRun = false;
    m_lineRunBytes = 0;
    m_lineRunMs = 0;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
