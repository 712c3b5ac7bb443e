#include "link/protocol/verk20_protocol.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>

#include "foundation/error.h"
#include "foundation/log.h"
#include "link/ports/abstract_io_device.h"
#include "link/protocol/abstract_scanner_event_handler.h"
#include "link/protocol/verk20_dialogue.h"
#include "link/tunnel/verk_sorn_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const int DefaultTimeouts[8] = {500, 5000, 500, 500, 10000, 500, 500, 1000};

// Flags of query.
const int RaiseDeviceError = 1;
const int ReceiveOnly = 2;

const unsigned char ScannerAnswer = 0xFE;
const unsigned char TunnelAnswer = 0xE3;
const unsigned char TunnelPoll = 0xE2;

// The pause of a reconnection (close, a fresh port, this pause, open).
const int ReconnectPauseMs = 5000;

// The mode password of a mode entry (0x56 [mode] [password: BCD 4]) never reaches the log.
int modePasswordLength(const CmdBuf& command)
{
    return command.size() > 2 && command[0] == 0x56 ? std::min(4, command.size() - 2) : 0;
}

// The last four digits of the packed-BCD password, high byte first.
void passwordBytes(int password, unsigned char out[2])
{
    out[0] = static_cast<unsigned char>((password >> 8) & 0xFF);
    out[1] = static_cast<unsigned char>(password & 0xFF);
}

int escapedLength(const unsigned char* data, int size)
{
    int n = size;
    for (int i = 0; i < size; ++i)
        n += data[i] == Verk20Protocol::ETX || data[i] == Verk20Protocol::DLE;
    return n;
}

// The command bytes {first, count} that the sender marked secret on this thread (a password field).
std::pair<int, int> secretField(const CmdBuf& command)
{
    return ScopedSecretFields::commandPart(command.const_data(), command.size());
}

// Where the secret part of the command's answer starts; beyond any answer when it has none.
int secretAnswerFrom(const CmdBuf& command)
{
    const int from = ScopedSecretFields::answerFrom(command.const_data(), command.size());
    return from >= 0 ? from : Verk20Protocol::BeyondAnyAnswer;
}

// Whether the register on a line may still announce an answer no call took, kept for the process: a link made anew
// on a line (a driver object recreated, a device opened again, the line by another name) knows what the links before
// it left there. A line first used in this process may owe anything: the program may have restarted while an answer
// was owed.
struct Lines {
    std::mutex mutex;
    std::map<std::wstring, std::shared_ptr<std::atomic<bool>>> answerLeft;
};

Lines& lines()
{
    static Lines lines;
    return lines;
}

std::shared_ptr<std::atomic<bool>> answerLeftOnLine(const std::wstring& line)
{
    std::lock_guard<std::mutex> lock(lines().mutex);
    std::shared_ptr<std::atomic<bool>>& left = lines().answerLeft[line];
    if (!left)
        left = std::make_shared<std::atomic<bool>>(true);
    return left;
}

} // namespace

Verk20Protocol::Verk20Protocol()
{
    restoreTimeouts();
    m_thread = AbstractThread::create(this, true);
}

Verk20Protocol::~Verk20Protocol()
{
    // A running query finishes first.
    m_lock->enter();
    m_lock->leave();
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_thread->request_stop();
        m_pauseWake.notify_all();
    }
    m_thread->stop_thread();
    delete m_thread;
}

void Verk20Protocol::setTimeout(int n, int ms)
{
    if (n >= 1 && n <= 8)
        m_t[n - 1] = ms;
}

void Verk20Protocol::restoreTimeouts()
{
    std::copy(DefaultTimeouts, DefaultTimeouts + 8, m_t);
}

int Verk20Protocol::timeoutValue(int n) const
{
    return n >= 1 && n <= 8 ? m_t[n - 1] : 0;
}

void Verk20Protocol::init(const Settings& settings)
{
    CriticalSectionLocker locker(m_lock);
    VerkProtocol::init(settings);
    setLine(settings, portType() == PortClsid::Serial);
}

void Verk20Protocol::onLineKnown(const std::wstring& line)
{
    std::shared_ptr<std::atomic<bool>> left = answerLeftOnLine(line);
    if (left == m_answerLeft)
        return;
    // A link that has talked to the register knows something of what it owes, whatever name the line had then: an
    // answer it may have left stays owed here. One that has not takes what the process knows of the line.
    if (m_queried && m_answerLeft->load())
        left->store(true);
    m_answerLeft = std::move(left);
}

CmdBuf Verk20Protocol::query(const CmdBuf& command, int timeout, int flags)
{
    QueryLock lock(*this);
    ScoppedErrorHandlerHelper guard(this);

    if (!isEnabled()) {
        if (flags & ReceiveOnly)
            return CmdBuf();
        raiseError(-1);
    }
    lookForLine();
    m_queried = true;
    // The port may connect anew inside the call (a TCP port's reads and writes do) and reach another line: what the
    // call left on the register goes with that line at once, before another link binds it.
    struct LookAgain {
        Verk20Protocol& link;
        ~LookAgain()
        {
            try {
                link.lookForLine();
            } catch (const std::bad_alloc&) {
                // The mark in use stays until the next call looks.
            }
        }
    } lookAgain{*this};

    // Nothing goes to the register in a call that only receives.
    BudgetScope budget(*this, flags & ReceiveOnly ? m_budget.answerMs(timeout) : m_budget.queryMs(timeout));

    int delivery = 1;
    auto run = [&]() {
        if (!(flags & ReceiveOnly))
            return doQuery(command, delivery, timeout, flags);
        CmdBuf answer;
        do {
            answer = doQuery(command, delivery, timeout, flags);
        } while (!answer.is_empty() && answer[0] == TunnelAnswer && answer.size() >= 3 && answer[2] == 1);
        return answer;
    };

    try {
        CmdBuf answer = run();
        // The register went on after the ACK of its answer until the budget ran out.
        if (m_budget.spent())
            resetAfterBudget();
        return answer;
    } catch (const Lum::Exception& e) {
        const int code = e.code();
        if (m_budget.spent()) {
            resetAfterBudget();
            throw;
        }
        if (code != -1 && code != -3 && code != -20 && code != -21)
            throw;
        if (!delivery) {
            if (!(flags & ReceiveOnly))
                log()->write_log(2, L"Данные были отправлены, не повторяем");
            throw;
        }
        log()->write_log(2, L"Данные не были отправлены, повторяем");
    }
    m_budget.restartForRepeat(timeout);
    reconnectToDevice();
    try {
        CmdBuf answer = doQuery(command, delivery, timeout, flags);
        if (m_budget.spent())
            resetAfterBudget();
        return answer;
    } catch (const Lum::Exception&) {
        if (m_budget.spent())
            resetAfterBudget();
        throw;
    }
}

namespace {

int clampBudget(long long ms)
{
    return static_cast<int>(std::min<long long>(std::max<long long>(ms, 1), 0x7FFFFFFF));
}

} // namespace

int Verk20Protocol::Budget::queryMs(int timeout) const
{
    const long long T1 = m_link.m_t[0], T3 = m_link.m_t[2], T6 = m_link.m_t[5];
    // Five ENQs each NAKed at the end of T1 and followed by T1's pause; or four of them, an ACK at the end of T1 and
    // ten frames each left without a reply for T3.
    const long long commandWay = std::max(10 * T1, 9 * T1 + 10 * T3);
    return clampBudget(std::max(commandWay + T6, static_cast<long long>(answerMs(timeout))));
}

int Verk20Protocol::Budget::answerMs(int timeout) const
{
    const int* t = m_link.m_t;
    const long long answer = timeout < 1 ? t[4] : timeout;
    const long long neverAnswered = 5LL * t[0];
    const long long answeredLate = static_cast<long long>(t[0]) + t[2] + answer + t[1];
    return clampBudget(std::max(neverAnswered, answeredLate) + t[5]);
}

int Verk20Protocol::Budget::left() const
{
    return m_link.budgetLeft();
}

void Verk20Protocol::Budget::beginLineRun()
{
    m_link.beginLineRun();
}

void Verk20Protocol::Budget::keepLineRun()
{
    m_link.keepLineRun();
}

void Verk20Protocol::Budget::earnLineTime(long long bytes)
{
    m_link.budgetLineBytes(bytes);
}

void Verk20Protocol::Budget::commandTaken(int timeout, long long stillToCome)
{
    const long long commandWayExtra = static_cast<long long>(queryMs(timeout)) - answerMs(timeout);
    m_link.restartBudget(std::max(m_link.budgetLeft() - commandWayExtra, stillToCome));
}

void Verk20Protocol::Budget::restartForRepeat(int timeout)
{
    m_link.restartBudget(static_cast<long long>(ReconnectPauseMs) + queryMs(timeout));
}

void Verk20Protocol::Budget::spend()
{
    m_link.spendBudget();
}

bool Verk20Protocol::Budget::spent() const
{
    return m_link.m_budgetSpent;
}

void Verk20Protocol::OwedSecret::owe(int secretFrom)
{
    if (secretFrom < BeyondAnyAnswer)
        m_from = m_from < 0 ? secretFrom : std::min(m_from, secretFrom);
}

void Verk20Protocol::resetAfterBudget()
{
    try {
        reopenPort();
    } catch (const Lum::Exception& e) {
        // The next query reconnects again; the caller learns of the time-out.
        log()->write_log(2, L"Переподключение к ККТ не удалось (%d)", e.code());
    }
}

std::vector<unsigned char> Verk20Protocol::buildFrame(const CmdBuf& command) const
{
    // Escaping at most doubles every byte.
    std::vector<unsigned char> frame(1 + 2 * 2 + 2 * static_cast<std::size_t>(command.size()) + 2);
    int n = 0;
    frame[n++] = STX;
    if (m_password >= 0) {
        unsigned char password[2];
        passwordBytes(m_password, password);
        n += makeDLESeq(&frame[n], password, 2);
    }
    if (command.size() > 0)
        n += makeDLESeq(&frame[n], command.const_data(), command.size());
    frame[n++] = ETX;
    frame[n] = crc(&frame[1], n - 1);
    ++n;
    if (n > MaxFrameSize)
        raiseError(-6);
    frame.resize(n);
    return frame;
}

std::pair<int, int> Verk20Protocol::secretSpan(const CmdBuf& command) const
{
    const int secret = modePasswordLength(command);
    // In the frame the access password follows STX; the mode password comes a few bytes later, so one span
    // covers both.
    int start = 1;
    int end = 1;
    if (m_password >= 0) {
        unsigned char password[2];
        passwordBytes(m_password, password);
        end += escapedLength(password, 2);
    }
    if (secret > 0) {
        const int secretStart = end + escapedLength(command.const_data(), 2);
        if (m_password < 0)
            start = secretStart;
        end = secretStart + escapedLength(command.const_data() + 2, secret);
    }
    return {start, end};
}

std::pair<int, int> Verk20Protocol::secretFieldSpan(const CmdBuf& command) const
{
    const std::pair<int, int> field = secretField(command);
    if (field.second == 0)
        return {0, 0};
    int start = 1;
    if (m_password >= 0) {
        unsigned char password[2];
        passwordBytes(m_password, password);
        start += escapedLength(password, 2);
    }
    start += escapedLength(command.const_data(), field.first);
    return {start, start + escapedLength(command.const_data() + field.first, field.second)};
}

WireSpans Verk20Protocol::hiddenSpans(const CmdBuf& command, const std::vector<unsigned char>& frame) const
{
    WireSpans spans;
    for (const std::pair<int, int>& span : {secretSpan(command), secretFieldSpan(command)})
        if (span.second > span.first)
            spans.push_back(span);
    // The check byte is the XOR of the frame: it would tell the XOR of the hidden bytes.
    if (!spans.empty())
        spans.emplace_back(static_cast<int>(frame.size()) - 1, static_cast<int>(frame.size()));
    return spans;
}

CmdBuf Verk20Protocol::doQuery(const CmdBuf& command, int& delivery, int timeout, int flags)
{
    const bool receiveOnly = (flags & ReceiveOnly) != 0;
    delivery = 1;

    std::vector<unsigned char> frame;
    WireSpans hidden;
    int commandCode = 0;
    if (!receiveOnly) {
        const std::pair<int, int> field = secretField(command);
        const ScopedSecretBytes secret(command.const_data() + field.first, field.second);
        write_dmp_masked(3, L"send", command.const_data(), command.size(), command.size(), 2,
                         modePasswordLength(command));
        frame = buildFrame(command);
        hidden = hiddenSpans(command, frame);
        dumpSecretFrame(4, L"frame", frame.data(), static_cast<int>(frame.size()), hidden, DLE);
        commandCode = command.size() > 0 ? command[0] : 0;
    }
    if (!isEnabled())
        raiseError(-11);
    if (timeout < 1)
        timeout = m_t[4];

    Verk20Dialogue dialogue(*this, m_budget, m_owedSecret, frame, hidden, commandCode, secretAnswerFrom(command),
                            timeout, flags, delivery, *m_answerLeft);
    if (!dialogue.run())
        return CmdBuf();
    m_owedSecret.settle();
    return routeAnswer(commandCode, dialogue.answer(), flags, dialogue.answerSecretFrom());
}

CmdBuf Verk20Protocol::routeAnswer(int commandCode, const CmdBuf& answer, int flags, int secretFrom)
{
    const bool receiveOnly = (flags & ReceiveOnly) != 0;
    write_dmp_masked(3, L"reply", answer.const_data(), answer.size(), answer.size(), secretFrom,
                     answer.size() - secretFrom);
    // Data the register sent on its own still reach their receivers when they came in place of the answer.
    if (answer.is_empty()) {
        requireOwnAnswer(commandCode, answer, flags);
        return answer;
    }

    if (answer[0] == ScannerAnswer) {
        const CmdBuf data = answer.mid(1, answer.size() - 1);
        processScannerData(data);
        if (!receiveOnly) {
            requireOwnAnswer(commandCode, answer, flags);
            return answer;
        }
        processError(commandCode, data, flags);
        return data;
    }

    if (answer[0] == TunnelAnswer) {
        if (!receiveOnly && answer.size() <= 2) {
            requireOwnAnswer(commandCode, answer, flags);
            return CmdBuf();
        }
        if (receiveOnly && answer.size() < 3)
            return answer;
        const CmdBuf data = answer.size() > 3 ? answer.mid(3, answer.size() - 3) : CmdBuf();
        switch (answer[1]) {
        case 0:
            processPinPadData(data);
            break;
        case 1:
            processModemData(data);
            break;
        case 2:
            processWiFiData(data);
            break;
        default:
            requireOwnAnswer(commandCode, answer, flags);
            return answer;
        }
        requireOwnAnswer(commandCode, answer, flags);
        return receiveOnly ? answer : CmdBuf();
    }

    requireOwnAnswer(commandCode, answer, flags);
    processError(commandCode, answer, flags);
    return answer;
}

void Verk20Protocol::processError(int commandCode, const CmdBuf& answer, int flags)
{
    int code = 0;
    if (!answerErrorCode(commandCode, answer, code))
        return;
    const int mapped = errorVerkToSorn(code);
    if (flags & RaiseDeviceError)
        raiseError(mapped);
}

void Verk20Protocol::processScannerData(const CmdBuf& data)
{
    if (data.is_empty())
        return;
    Lum::AbstractScannerEventHandler* handler = m_scannerHandler;
    if (m_scannerMode == 1 && handler)
        handler->on_data_event(data.const_data(), data.size());
}

void Verk20Protocol::processPinPadData(const CmdBuf& data)
{
    feedChannel(m_pinPadPort, data, nullptr);
}

void Verk20Protocol::processModemData(const CmdBuf& data)
{
    feedChannel(m_modemPort, data, nullptr);
}

void Verk20Protocol::processWiFiData(const CmdBuf& data)
{
    feedChannel(m_wifiPort, data, nullptr);
}

unsigned char Verk20Protocol::crc(const unsigned char* data, int size)
{
    unsigned char result = 0;
    for (int i = 0; i < size; ++i)
        result ^= data[i];
    return result;
}

int Verk20Protocol::makeDLESeq(unsigned char* out, const void* data, int size)
{
    const unsigned char* in = static_cast<const unsigned char*>(data);
    int n = 0;
    for (int i = 0; i < size; ++i) {
        if (in[i] == ETX || in[i] == DLE)
            out[n++] = DLE;
        out[n++] = in[i];
    }
    return n;
}

void Verk20Protocol::splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks)
{
    blocks.clear();
    CmdBuf block;
    int counted = 0;
    for (unsigned char byte : data) {
        if (counted > 246) {
            blocks.push_back(block);
            block.clear();
            counted = 0;
        }
        counted += (byte == ETX || byte == DLE) && counted <= 245 ? 2 : 1;
        block.push_back(byte);
    }
    if (!block.is_empty())
        blocks.push_back(block);
}

bool Verk20Protocol::isWaitingAsync()
{
    const int flags = m_thread->flags();
    return (flags & AbstractThread::Running) && !(flags & AbstractThread::StopRequested);
}

bool Verk20Protocol::stopRequested()
{
    return (m_thread->flags() & AbstractThread::StopRequested) != 0;
}

bool Verk20Protocol::mustNotJoin() const
{
    const std::thread::id self = std::this_thread::get_id();
    return self == m_threadId.load() || self == lockOwner();
}

void Verk20Protocol::startWaitAsync()
{
    const int flags = m_thread->flags();
    if (!(flags & AbstractThread::Running)) {
        m_thread->start_thread(0, -1);
        return;
    }
    // A run asked to stop is joined before the thread starts again. Inside a run or a query that join could wait
    // for ever, so the thread is not restarted from there.
    if ((flags & AbstractThread::StopRequested) && !mustNotJoin())
        m_thread->start_thread(0, -1);
}

void Verk20Protocol::stopWaitAsync()
{
    if (!(m_thread->flags() & AbstractThread::Running))
        return;
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_thread->request_stop();
        m_pauseWake.notify_all();
    }
    // The thread itself, or a thread holding the lock the thread may be waiting for, only asks it to stop; the
    // next start or the destructor joins it.
    if (!mustNotJoin())
        m_thread->stop_thread();
}

void Verk20Protocol::stopWaitAsyncIfInactive()
{
    if (isOpenChannel(m_modemPort) || isOpenChannel(m_wifiPort) || isOpenChannel(m_pinPadPort))
        return;
    if (m_scannerHandler.load() && m_scannerMode != 0)
        return;
    if (isUseOfd())
        return;
    stopWaitAsync();
}

void Verk20Protocol::startWaitAsyncIfNeeded()
{
    if (m_scannerMode == 1 || isUseOfd())
        startWaitAsync();
}

void Verk20Protocol::pollChannel(unsigned char channel, const wchar_t* errorFormat, int shortAnswerPause, int& pause)
{
    try {
        CmdBuf command;
        command.push_back(TunnelPoll);
        command.push_back(channel);
        const CmdBuf answer = query(command, 1000, RaiseDeviceError);
        if (answer.size() >= 2) {
            const CmdBuf data = answer.mid(2, answer.size() - 2);
            if (channel == 0)
                processPinPadData(data);
            else if (channel == 1)
                processModemData(data);
            else
                processWiFiData(data);
            pause = std::min(pause, 50);
        } else if (shortAnswerPause >= 0) {
            pause = shortAnswerPause;
        }
    } catch (const Lum::Exception& e) {
        if (e.code() != -4101)
            log()->write_log(3, errorFormat, e.codeDescription().c_str());
        pause = 300;
    }
}

void Verk20Protocol::thread_routine()
{
    m_threadId = std::this_thread::get_id();
    int pause = 100;

    if (m_scannerMode == 1 || isAsyncChannel(m_pinPadPort, m_pinPadMode) || isAsyncChannel(m_modemPort, m_modemMode) ||
        isAsyncChannel(m_wifiPort, m_wifiMode)) {
        try {
            query(CmdBuf(), 5, RaiseDeviceError | ReceiveOnly);
        } catch (const Lum::Exception& e) {
            log()->write_log(3, L"Ошибка в потоке опроса ККТ [%ls]", e.codeDescription().c_str());
        }
    }
    if (!stopRequested() && isPolledChannel(m_pinPadPort, m_pinPadMode))
        pollChannel(0, L"Ошибка запроса данных пинпада [%ls]", 500, pause);
    if (!stopRequested() && isPolledChannel(m_modemPort, m_modemMode))
        pollChannel(1, L"Ошибка запроса данных модема [%ls]", -1, pause);
    if (!stopRequested() && isPolledChannel(m_wifiPort, m_wifiMode))
        pollChannel(2, L"Ошибка запроса данных Wi-Fi [%ls]", -1, pause);

    {
        std::unique_lock<std::mutex> lock(m_pauseMutex);
        Lum::Utils::clock().waitFor(m_pauseWake, lock, pause, [this] { return stopRequested(); });
    }
    m_threadId = std::thread::id();
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
