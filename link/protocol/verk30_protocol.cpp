#include "link/protocol/verk30_protocol.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "link/ports/abstract_io_device.h"
#include "link/ports/verk_ofd_proxy.h"
#include "link/protocol/abstract_scanner_event_handler.h"
#include "link/protocol/yielding_caller.h"
#include "link/tunnel/verk_sorn_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

const int NotSent = 0x04;
const int AsyncDataMet = 0x10;

const int MaxTaskId = 220;
const unsigned char FirstAsyncTask = 0xDE;
const unsigned char SecondAsyncTask = 0xDF;
const unsigned char AsyncAddFlags = 0x05;

const unsigned char ScannerData = 0xFE;
const unsigned char TunnelData = 0xE3;
const unsigned char OfdData = 0xDA;
const unsigned char TunnelPoll = 0xE2;

const int ReqTimeoutMs = 500;
const int BusyPauseMs = 500;
const int StoppedCheckMs = 500;
const int RecoveryReadMs = 1000;
const int RecoveryAttempts = 3;
const int ThreadPauseMs = 20;
const int ThreadIdleReqMs = 5000;
const int ReceiveTimeoutMs = 5;
const int PollTimeoutMs = 1000;
// How often a wait for an add's answer looks whether the link broke.
const int LinkWatchMs = 500;
// The pause of a reconnection (close, a fresh port, this pause, open).
const int ReconnectPauseMs = 5000;
// What the writes after a query's outcome (the abort a register error calls for, the re-arming) may wait for room in
// all: a byte's wait inside a packet.
const int AfterOutcomeWriteMs = 2000;

static_assert(Verk30OwedAnswers::IdCycle == Verk30Transport::IdCycle, "one cycle of packet ids");

// Bytes of the add command before the register command: C1, flags, task id, password high, password low.
const int AddHeaderSize = 5;
const int PasswordOffset = 3;

std::atomic<int> lastTaskId{-1};

// The mode password of a mode entry (0x56 [mode] [password: BCD 4]) never reaches the log.
int modePasswordLength(const CmdBuf& command)
{
    return command.size() > 2 && command[0] == 0x56 ? std::min(4, command.size() - 2) : 0;
}

// Titles of level-4 packet dumps; not formatted when no level-4 line is wanted.
std::wstring title(const wchar_t* format, int id)
{
    if (!log()->isLineWanted(4))
        return std::wstring();
    return Lum::Utils::String::format(format, id);
}

std::wstring describe(const Lum::Exception& e)
{
    Lum::SornError error;
    error.init(e);
    return error.codeDescription();
}

bool isLinkLoss(int code)
{
    return code == -21 || code == -1;
}

// The protocol thread's query gave way to a stop or a close (nothing else raises this code there): nothing went wrong
// with the link; the polls give way as well and the run ends with its pause, which a stop cuts short.
bool gaveWay(int code)
{
    return code == -5;
}

// Sets a value for a scope and puts back the one before.
template <typename T> class ScopedValue {
public:
    ScopedValue(T& value, T scoped) : m_value(value), m_before(value) { value = std::move(scoped); }
    ~ScopedValue() { m_value = m_before; }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& m_value;
    const T m_before;
};

} // namespace

Verk30Protocol::Verk30Protocol() : m_thread(AbstractThread::create(this, true))
{
}

Verk30Protocol::~Verk30Protocol()
{
    // A running query finishes first; one of the protocol thread's gives way at once.
    requestStop();
    m_lock->enter();
    m_lock->leave();
    m_thread->stop_thread();
    delete m_thread;
}

void Verk30Protocol::setPort(AbstractIODevice* port)
{
    ProtocolBase::setPort(port);
    Verk30Transport::setPort(port);
    // What the register owed on another connection never comes on this one. A line without connections still
    // answers what it took: its record stays until the new port tells its line.
    if (transportConnections())
        owedOnANewConnection();
}

void Verk30Protocol::owedOnANewConnection()
{
    m_owed = std::make_shared<Verk30OwedAnswers>();
    m_owedOn = 0;
}

void Verk30Protocol::onLineKnown(const std::wstring& line)
{
    if (!transportConnections())
        m_owed = Verk30OwedAnswers::lineRecord(line);
}

int Verk30Protocol::open()
{
    // Set first, so that not even the protocol thread's first query skips the abort.
    m_abortOnNextQuery = true;
    return VerkProtocol::open();
}

int Verk30Protocol::close()
{
    // The protocol thread may be reading a packet that comes a byte at a time, or reconnecting to a register that
    // takes no connection: it gives the lock up at once.
    struct Closing {
        Verk30Protocol& protocol;
        explicit Closing(Verk30Protocol& p) : protocol(p)
        {
            protocol.m_closing = true;
            std::lock_guard<std::mutex> lock(protocol.m_pauseMutex);
            protocol.m_giveWay.set();
        }
        ~Closing()
        {
            protocol.m_closing = false;
            // A stop asked meanwhile keeps its flag.
            std::lock_guard<std::mutex> lock(protocol.m_pauseMutex);
            if (!protocol.m_stopping)
                protocol.m_giveWay.clear();
        }
    } closing(*this);
    return VerkProtocol::close();
}

int Verk30Protocol::callTimeLeft() const
{
    return m_budgetMs > 0 ? budgetLeft() : -1;
}

int Verk30Protocol::writeTimeLeft() const
{
    const int callLeft = callTimeLeft();
    int windowMs = -1;
    if (m_writes.outcomeTaken)
        windowMs = AfterOutcomeWriteMs;
    else if (m_writes.stallMs >= 0 && !transportProgress())
        windowMs = m_writes.stallMs;
    if (windowMs < 0)
        return callLeft;
    const unsigned long spent = (Lum::Utils::get_tick_count() - m_writes.from) & 0xFFFFFFFFUL;
    const int windowLeft = spent >= static_cast<unsigned long>(windowMs) ? 0 : windowMs - static_cast<int>(spent);
    return callLeft < 0 ? windowLeft : std::min(callLeft, windowLeft);
}

int Verk30Protocol::writeStallMs() const
{
    return m_writes.outcomeTaken ? -1 : m_writes.stallMs;
}

void Verk30Protocol::stallWrites(int ms)
{
    m_writes.from = Lum::Utils::get_tick_count();
    m_writes.stallMs = ms;
}

void Verk30Protocol::outcomeTaken()
{
    if (m_writes.outcomeTaken)
        return;
    m_writes.outcomeTaken = true;
    m_writes.from = Lum::Utils::get_tick_count();
    m_writes.stallMs = -1;
}

Verk30Protocol::OutputLook Verk30Protocol::lookAtOutput()
{
    WriteProgress* progress = transportProgress();
    // A register that spoke of the task has the command.
    if (!m_output.on || !progress || m_taskSeen) {
        m_output.on = false;
        return OutputLook::Out;
    }
    const int held = progress->unsent();
    const unsigned long now = Lum::Utils::get_tick_count();
    const int before = m_output.held;
    m_output.held = held;
    if (held <= 0) {
        m_output.on = false;
        if (before <= 0)
            return OutputLook::Out;
        m_output.movedAt = now;
        return OutputLook::Leaving;
    }
    if (before >= 0 && held < before) {
        m_output.movedAt = now;
        m_output.heldSince = now;
        return OutputLook::Leaving;
    }
    // Nothing is known of the output between two looks but their counts: it has stalled once a count stayed as it was
    // for the stall, and the first look has nothing to compare with.
    if (before < 0 || held > before) {
        m_output.heldSince = now;
        return OutputLook::Held;
    }
    const unsigned long quiet = (now - m_output.heldSince) & 0xFFFFFFFFUL;
    if (m_output.stallMs < 0 || quiet < static_cast<unsigned long>(m_output.stallMs))
        return OutputLook::Held;
    return OutputLook::Stalled;
}

void Verk30Protocol::onPacketBegins()
{
    beginLineRun();
}

void Verk30Protocol::onPacketEnds()
{
    endLineRun();
}

void Verk30Protocol::onLineBytes(int bytes)
{
    budgetLineBytes(bytes);
}

bool Verk30Protocol::mayBeAnswer(bool own, const unsigned char* first, int size) const
{
    if (own)
        return m_ownPacketsOf >= 0 && takesOwnPacket(first, size, m_ownPacketsOf);
    // Any other status is the whole of what the packet has to say.
    return size >= 1 && (first[0] == StatusResult || first[0] == StatusResultKept);
}

bool Verk30Protocol::takesLateAnswer(int id, const unsigned char* first, int size) const
{
    // Asked first with the id alone, before the packet's read tells the record it came.
    if (size == 0)
        return m_addedTid >= 0 && m_owed && m_owed->nextAnswersTask(id, m_task);
    return first[0] == StatusResult || first[0] == StatusResultKept;
}

bool Verk30Protocol::mayTakeId(int id, const CmdBuf& payload) const
{
    // An ack or an abort is never answered.
    if (payload.is_empty() || (payload[0] != CmdAdd && payload[0] != CmdReq))
        return true;
    if (m_takingOwedUnder >= 0)
        return id == m_takingOwedUnder;
    if (!m_owed)
        return true;
    const bool ownRequest = payload[0] == CmdReq && payload.size() >= 2 && payload[1] == m_addedTid;
    return m_owed->owedOnlyTo(id, ownRequest ? m_task : Verk30OwedAnswers::NoTask);
}

void Verk30Protocol::onPacketWritten(int id, const CmdBuf& payload)
{
    if (payload.is_empty() || (payload[0] != CmdAdd && payload[0] != CmdReq))
        return;
    if (!m_owed)
        m_owed = std::make_shared<Verk30OwedAnswers>();
    if (ConnectionBound* connections = transportConnections()) {
        const unsigned long connection = connections->connection();
        if (connection != m_owedOn) {
            m_owed->forget();
            m_owedOn = connection;
        }
    }
    const bool ownTask = payload[0] == CmdAdd || (payload.size() >= 2 && payload[1] == m_addedTid);
    m_owed->written(id, ownTask ? m_task : Verk30OwedAnswers::NoTask);
}

void Verk30Protocol::onPacketRead(int id)
{
    if (m_owed)
        m_owed->read(id);
}

void Verk30Protocol::leaveOwedAnswers(int timeout, int& progress)
{
    if (!m_owed)
        return;
    ConnectionBound* connections = transportConnections();
    // Answers owed on a connection the port has left since never come.
    if (connections && m_owed->idsOwed() > 0 && connections->connection() != m_owedOn)
        m_owed->forget();
    if (m_owed->idsOwed() <= IdCycle - idsBeforeAdd(m_abortOnNextQuery))
        return;
    if (!connections) {
        takeOwedAnswers(timeout, progress);
        return;
    }
    log()->write_log(3, L"Ответы на прежние запросы ожидаются под всеми номерами пакетов: новое подключение");
    // The register may still hold a task of the connection left behind.
    m_abortOnNextQuery = true;
    reopenPort();
    unsetErrorHandler();
}

int Verk30Protocol::idsBeforeAdd(bool aborts) const
{
    // An abort re-arms the asynchronous task, whose request takes an id too.
    return aborts && m_asyncArmed && asyncWaitNeeded() ? 2 : 1;
}

void Verk30Protocol::takeOwedAnswers(int timeout, int& progress)
{
    log()->write_log(3, L"Ответы на прежние запросы ожидаются под всеми номерами пакетов: ждем их");
    // The abort ends whatever task the register still runs. A request is answered after everything the register
    // still owes, so its answer frees the ids of answers it will never send (lost, or forgotten in a restart): it goes
    // under the id whose first packet owed went out last, so that as much as can be is freed by it. Where the line
    // falls quiet for the answer's time with ids still owed, another request follows.
    const int asyncTid = m_asyncTid;
    sendAbort(false);
    m_abortOnNextQuery = false;
    // A short time-out or a line full of junk does not make a storm of requests: they go at the pace of their answers.
    unsigned long lastReq = 0;
    bool firstReq = true;
    while (m_owed->idsOwed() > IdCycle - idsBeforeAdd(true)) {
        if (!firstReq)
            paceFrom(lastReq, ReqTimeoutMs);
        firstReq = false;
        checkBudget();
        {
            const ScopedValue<int> under(m_takingOwedUnder, m_owed->latestFirstOwedId());
            sendReq(static_cast<unsigned char>(std::max(0, lastTaskId.load())));
        }
        lastReq = Lum::Utils::get_tick_count();
        while (m_owed->idsOwed() > IdCycle - idsBeforeAdd(true)) {
            if (readAbandoned())
                YieldingCaller::giveWay();
            const int left = budgetLeft();
            if (left <= 0)
                failBudget();
            try {
                bool unsolicited = false;
                // No id is awaited: every answer is one owed, dropped once the record has it.
                CmdBuf packet = read(std::min(left, timeout), unsolicited, -1);
                // What the register sends on its own for the asynchronous task still reaches its receiver.
                if (unsolicited && packet.size() >= 2 && (packet[1] == asyncTid || packet[0] == StatusAsyncResult)) {
                    CmdBuf data = packet.mid(2, packet.size() - 2);
                    if (!data.is_empty())
                        routeAsyncData(data, progress);
                }
            } catch (const TransportException& e) {
                if (e.code() == TransportNoStart)
                    break;
            }
        }
    }
    reinitWaitAsync(false);
}

bool Verk30Protocol::takesOwnPacket(const unsigned char* payload, int size, int tid) const
{
    if (size >= 2 && (payload[1] == tid || payload[1] == m_asyncTid))
        return true;
    return size >= 1 && payload[0] == StatusAsyncResult;
}

bool Verk30Protocol::readMayBeAbandoned() const
{
    return std::this_thread::get_id() == m_threadId.load() || YieldingCaller::active();
}

bool Verk30Protocol::readAbandoned() const
{
    // A caller that gives way (the relay being stopped) gives its query up as the protocol thread does its own.
    return ((m_stopping || m_closing) && std::this_thread::get_id() == m_threadId.load()) || YieldingCaller::asked();
}

void Verk30Protocol::init(const Settings& settings)
{
    CriticalSectionLocker locker(m_lock);
    VerkProtocol::init(settings);
    Verk30Transport::setPort(port());
    setLine(m_settings, portType() == PortClsid::Serial);
}

void Verk30Protocol::setTimeout(int, int)
{
}

void Verk30Protocol::restoreTimeouts()
{
}

int Verk30Protocol::nextTID()
{
    int current = lastTaskId.load();
    int next;
    do {
        next = current + 1 > MaxTaskId ? 0 : current + 1;
    } while (!lastTaskId.compare_exchange_weak(current, next));
    return next;
}

int Verk30Protocol::sendAdd(const CmdBuf& command, unsigned char tid, int flags)
{
    CmdBuf payload;
    payload.reserve(AddHeaderSize + command.size());
    payload.push_back(CmdAdd);
    payload.push_back(static_cast<unsigned char>(((flags & AnswerWanted) ? 0x01 : 0) | ((flags & AddFlag1) ? 0x02 : 0) |
                                                 ((flags & NoPacketNoAnswer) ? 0x04 : 0)));
    payload.push_back(tid);
    payload.push_back(static_cast<unsigned char>((m_password >> 8) & 0xFF));
    payload.push_back(static_cast<unsigned char>(m_password & 0xFF));
    payload += command;

    SecretSpans secrets{{PasswordOffset, 2}};
    if (const int modePassword = modePasswordLength(command))
        secrets.emplace_back(AddHeaderSize + 2, modePassword);
    const std::pair<int, int> field = ScopedSecretFields::commandPart(command.const_data(), command.size());
    if (field.second > 0)
        secrets.emplace_back(AddHeaderSize + field.first, field.second);
    // The secrets are hidden for the dump alone: nothing to hide when its line is not written.
    if (log()->isLineWanted(4)) {
        std::vector<std::unique_ptr<ScopedSecretBytes>> hidden;
        for (const auto& span : secrets)
            hidden.push_back(std::make_unique<ScopedSecretBytes>(payload.const_data() + span.first, span.second));
        write_dmp(4, title(L"add (%02X)", tid), payload.const_data(), payload.size(), payload.size());
    }
    markSecretTask(tid);
    // Set before the write: a break reported while it goes out, or already known, leaves the task in doubt.
    m_addedTid = tid;
    m_taskSeen = false;
    m_linkLostSinceAdd = isConnectionLost();
    m_task = Verk30OwedAnswers::newTask();
    const int id = writePacket(payload, false, secrets);
    m_currentTid = (flags & AnswerWanted) ? tid : -1;
    return id;
}

void Verk30Protocol::sendAck(int tid)
{
    if (tid == -1)
        tid = m_currentTid;
    if (tid < 0 || tid == m_lastAckTid)
        return;
    CmdBuf payload;
    payload.reserve(2);
    payload.push_back(CmdAck);
    payload.push_back(static_cast<unsigned char>(tid));
    write_dmp(4, title(L"ack (%02X)", tid), payload.const_data(), payload.size(), payload.size());
    write(payload, false);
    m_lastAckTid = tid;
}

int Verk30Protocol::sendReq(unsigned char tid)
{
    CmdBuf payload;
    payload.push_back(CmdReq);
    payload.push_back(tid);
    write_dmp(4, title(L"req (%02X)", tid), payload.const_data(), payload.size(), payload.size());
    return write(payload, false);
}

void Verk30Protocol::sendAbort(bool reinit)
{
    CmdBuf payload;
    payload.push_back(CmdAbort);
    write_dmp(4, L"abrt", payload.const_data(), payload.size(), payload.size());
    write(payload, false);
    m_currentTid = -1;
    m_asyncTid = -1;
    if (reinit)
        reinitWaitAsync(false);
}

int Verk30Protocol::sendAddAsync()
{
    CmdBuf payload;
    payload.push_back(CmdAdd);
    payload.push_back(AsyncAddFlags);
    payload.push_back(static_cast<unsigned char>(m_asyncTid.load()));
    write_dmp(4, title(L"add async (%02X)", m_asyncTid), payload.const_data(), payload.size(), payload.size());
    return write(payload, true);
}

void Verk30Protocol::sendAckAsync()
{
    CmdBuf payload;
    payload.push_back(CmdAck);
    payload.push_back(static_cast<unsigned char>(m_asyncTid.load()));
    write_dmp(4, title(L"ack async (%02X)", m_asyncTid), payload.const_data(), payload.size(), payload.size());
    write(payload, false);
}

void Verk30Protocol::reinitWaitAsync(bool force)
{
    // Only a wait that was started is re-armed, and only on an open link.
    if (!force && (!m_asyncArmed || !isEnabled()))
        return;
    if (!asyncWaitNeeded())
        return;
    log()->write_log(3, L"Инициализация асинхронного запроса");
    if (m_currentTid >= 0)
        sendAck(-1);
    if (m_asyncTid >= 0)
        sendAckAsync();
    m_asyncTid = m_asyncTid == FirstAsyncTask ? SecondAsyncTask : FirstAsyncTask;
    sendAddAsync();
    m_asyncReqId = sendReq(static_cast<unsigned char>(m_asyncTid.load()));
    m_asyncArmed = true;
}

CmdBuf Verk30Protocol::query(const CmdBuf& command, int timeout, int flags)
{
    QueryLock lock(*this);
    ScoppedErrorHandlerHelper guard(this);
    // A port that connected only now tells its line.
    lookForLine();
    const bool receiveOnly = (flags & ReceiveOnly) != 0;

    if (!isEnabled()) {
        if (receiveOnly)
            return CmdBuf();
        raiseError(-1);
    }

    BudgetScope budget(*this, queryBudgetMs(timeout));
    // A read that finds its connection gone connects anew only within the call's bound.
    const ScopedReconnectBound reconnections(*this, callTimeLeft());
    // The writes of a query made inside this one (by a receiver) follow their own query's phases.
    const ScopedValue<Writes> writes(m_writes, Writes());
    const ScopedValue<OutputWatch> output(m_output, OutputWatch());
    // A query made inside this one (by a receiver of what the register slips in) runs a task of its own: the late
    // answers this one takes are its own task's again once that returns.
    const ScopedValue<int> addedTid(m_addedTid, -1);
    const ScopedValue<Verk30OwedAnswers::Task> task(m_task, Verk30OwedAnswers::NoTask);
    const ScopedValue<bool> taskSeen(m_taskSeen, false);
    // Until the command has gone out, its writes go on while the register takes bytes, however slowly, and end once
    // it has taken none for as long as its answer would be waited for: a command the register never takes ends, with
    // its one repeat after a reconnection, as a silent register does.
    const int sendingMs = receiveOnly ? -1 : timeout > 0 ? timeout : DefaultTimeoutMs;
    stallWrites(sendingMs);

    int progress = 0;
    try {
        CmdBuf result = doQuery(command, progress, timeout, flags);
        rearmAfterResult(progress, receiveOnly);
        return result;
    } catch (const Lum::Exception& e) {
        const int code = e.code();
        const bool retried = isRetried(code);
        if (m_budgetSpent) {
            giveUp(code, receiveOnly);
            rearmQuietly(progress);
            resetAfterBudget();
            throw;
        }
        if (!retried || !(progress & NotSent)) {
            if (retried && !receiveOnly)
                log()->write_log(3, L"Данные были отправлены, не повторяем");
            giveUp(code, receiveOnly);
            rearmQuietly(progress);
            throw;
        }
        log()->write_log(3, L"Данные не были отправлены, повторяем");
    }

    // The repeat has what is left of the call's one bound, the reconnection's pause included: a call whose command
    // never went out ends no later than one whose register stayed silent.
    try {
        if (budgetLeft() < ReconnectPauseMs)
            failBudget();
        reconnectInQuery();
        m_writes = Writes();
        stallWrites(sendingMs);
        startWaitAsyncIfNeeded();
        progress = 0;
        CmdBuf result = doQuery(command, progress, timeout, flags);
        rearmAfterResult(progress, receiveOnly);
        return result;
    } catch (const Lum::Exception& e) {
        giveUp(e.code(), receiveOnly);
        rearmQuietly(progress);
        if (m_budgetSpent)
            resetAfterBudget();
        throw;
    }
}

bool Verk30Protocol::isRetried(int code)
{
    return code == -1 || code == -20 || code == -3 || code == -21;
}

void Verk30Protocol::giveUp(int code, bool receiveOnly)
{
    // A result, or the register's own word on the task, is an outcome: the writes after it are no command given up.
    if (receiveOnly || m_writes.outcomeTaken || !isRetried(code))
        return;
    discardUnsent();
}

void Verk30Protocol::discardUnsent()
{
    if (WriteProgress* progress = transportProgress())
        progress->discardUnsent();
}

int Verk30Protocol::queryBudgetMs(int timeout)
{
    const long long answer = timeout <= 0 ? DefaultTimeoutMs : timeout;
    // The wait for an add's answer runs in slices of the link watch, the last of which may end past the time-out.
    const long long firstWait = answer <= LinkWatchMs ? answer : (answer + LinkWatchMs - 1) / LinkWatchMs * LinkWatchMs;
    // The last request after the reconnection may be sent just before the time-out ends and wait its own time.
    const long long budget = firstWait + RecoveryAttempts * ReqTimeoutMs + ReconnectPauseMs + answer + ReqTimeoutMs;
    return static_cast<int>(std::min<long long>(budget, 0x7FFFFFFF));
}

void Verk30Protocol::checkBudget()
{
    if (budgetLeft() <= 0)
        failBudget();
}

void Verk30Protocol::failBudget()
{
    spendBudget();
    raiseError(-20);
    throw Lum::Exception(-20); // raiseError has thrown already; this only tells the compiler
}

void Verk30Protocol::paceFrom(unsigned long since, int pauseMs)
{
    const unsigned long spent = (Lum::Utils::get_tick_count() - since) & 0xFFFFFFFFUL;
    if (spent < static_cast<unsigned long>(pauseMs))
        Lum::Utils::sleep_msec(std::min(pauseMs - static_cast<int>(spent), budgetLeft()));
}

void Verk30Protocol::resetAfterBudget()
{
    m_abortOnNextQuery = true;
    try {
        reopenPort();
    } catch (const Lum::Exception& e) {
        // The next query reconnects again; the caller learns of the time-out.
        log()->write_log(2, L"Переподключение к ККТ не удалось (%d)", e.code());
    }
}

void Verk30Protocol::reconnectInQuery()
{
    m_linkLostSinceAdd = true;
    reconnectToDevice();
    unsetErrorHandler();
}

void Verk30Protocol::noteLinkLoss()
{
    if (isConnectionLost())
        m_linkLostSinceAdd = true;
}

bool Verk30Protocol::mayHaveTakenTask(int tid) const
{
    return tid == m_addedTid && (m_taskSeen || m_linkLostSinceAdd);
}

int Verk30Protocol::LinkLossRecorder::onErrorOccurred(int code)
{
    if (code == -21)
        m_lost = true;
    return 0;
}

void Verk30Protocol::abortAfterResult()
{
    try {
        sendAbort(true);
    } catch (const Lum::Exception&) {
        m_abortOnNextQuery = true;
    } catch (const TransportException&) {
        m_abortOnNextQuery = true;
    }
}

void Verk30Protocol::rearmAfterResult(int progress, bool receiveOnly)
{
    outcomeTaken();
    // A command's result is taken: a link that fails the re-arming fails the next query, not this one. The protocol
    // thread, whose data has reached its receivers, learns of it at once and stops.
    if (receiveOnly) {
        if (progress & AsyncDataMet)
            reinitWaitAsync(false);
        return;
    }
    rearmQuietly(progress);
}

void Verk30Protocol::rearmQuietly(int progress)
{
    outcomeTaken();
    if (!(progress & AsyncDataMet))
        return;
    // The error on its way out matters more than a failed re-arming.
    try {
        reinitWaitAsync(false);
    } catch (const Lum::Exception&) {
    } catch (const TransportException&) {
    }
}

CmdBuf Verk30Protocol::doQuery(const CmdBuf& command, int& progress, int timeout, int flags)
{
    const bool receiveOnly = (flags & ReceiveOnly) != 0;
    progress = NotSent;
    m_addedTid = -1;
    m_task = Verk30OwedAnswers::NoTask;
    m_output = OutputWatch();
    // The stall the writes have while the command goes out; the repeat after a reconnection sets it again.
    const int commandStallMs = m_writes.stallMs;
    if (!isEnabled())
        raiseError(-11);
    if (!receiveOnly) {
        const std::pair<int, int> field = ScopedSecretFields::commandPart(command.const_data(), command.size());
        const ScopedSecretBytes secret(command.const_data() + field.first, field.second);
        write_dmp_masked(3, L"send", command.const_data(), command.size(), command.size(), 2,
                         modePasswordLength(command));
    }
    const int secretFrom = receiveOnly ? -1 : ScopedSecretFields::answerFrom(command.const_data(), command.size());
    setSecretAnswerFrom(secretFrom);
    struct SecretAnswerEnd {
        Verk30Protocol& protocol;
        ~SecretAnswerEnd() { protocol.setSecretAnswerFrom(-1); }
    } secretAnswerEnd{*this};
    if (timeout <= 0)
        timeout = DefaultTimeoutMs;

    if (!receiveOnly)
        leaveOwedAnswers(timeout, progress);
    if (m_abortOnNextQuery) {
        sendAbort(true);
        m_abortOnNextQuery = false;
    }

    int awaitedId = m_asyncReqId >= 0 ? m_asyncReqId.load() : 0;
    const int commandCode = command.is_empty() ? 0 : command[0];
    if (!receiveOnly && commandCode == 0x47)
        flags &= ~AnswerWanted;

    int tid = 0;
    bool first = true;
    unsigned long lastAdd = 0;
    for (;;) {
        // A task the register refuses again and again goes again at the pace of the busy pause, and only within
        // the budget.
        if (!first) {
            paceFrom(lastAdd, BusyPauseMs);
            checkBudget();
        }
        first = false;
        lastAdd = Lum::Utils::get_tick_count();
        if (!receiveOnly) {
            try {
                tid = nextTID();
                if (m_currentTid >= 0)
                    sendAck(-1);
                awaitedId = sendAdd(command, static_cast<unsigned char>(tid), flags);
            } catch (const TransportException& e) {
                raiseError(-6, 0, Lum::Utils::Encodings::utf8_to_wstr(e.what()));
            }
            // The wait for the answer starts with the write; the port may still hold some of the command meanwhile.
            m_output.on = true;
            m_output.stallMs = commandStallMs;
            m_output.held = -1;
            m_output.movedAt = Lum::Utils::get_tick_count();
        }
        // Out: the writes of the wait for its result (requests, a new add) have the budget.
        if (progress & NotSent)
            stallWrites(-1);
        progress &= ~NotSent;

        for (bool firstWait = true;; firstWait = false) {
            // Data the register slips in instead of the result never holds the query past its budget.
            if (!firstWait)
                checkBudget();
            CmdBuf answer;
            const Outcome outcome = receiveAnswer(answer, tid, flags, timeout, awaitedId);
            if (outcome == Resend) {
                if (m_asyncReqId >= 0 && m_asyncReqId == awaitedId)
                    reinitWaitAsync(false);
                break;
            }
            switch (outcome) {
            case NoAnswer:
                m_lastDeviceError = 0;
                return CmdBuf();
            case Invalid:
                log()->write_log(3, L"EC_NOT_CONNECT irERROR");
                raiseError(-1);
                break;
            case Stopped:
                raiseError(-199);
                break;
            case Lost:
                log()->write_log(3, L"Задание %02X могло быть принято ККТ, не повторяем", tid);
                raiseError(-1);
                break;
            case NeverSent:
                // The port drops what it holds: the register cannot have the command, which the call sends again.
                discardUnsent();
                progress |= NotSent;
                checkBudget();
                raiseError(-1);
                break;
            case ResultWithTaskId:
                if (answer.size() < 2)
                    raiseError(-15);
                answer.remove(0, 2);
                break;
            default: // Result
                if (answer.is_empty())
                    raiseError(-15);
                answer.remove(0, 1);
                break;
            }

            write_dmp_masked(3, L"reply", answer.const_data(), answer.size(), answer.size(), secretFrom,
                             secretFrom >= 0 ? answer.size() - secretFrom : 0);
            if (answer.is_empty()) {
                log()->write_log(3, L"Нет данных, ждем дальше");
                continue;
            }
            if (routeAsyncData(answer, progress)) {
                if (receiveOnly)
                    return answer;
                continue;
            }
            // The result is taken: a link that fails now fails the next query, not this one.
            outcomeTaken();
            try {
                startWaitAsyncIfNeeded();
            } catch (const Lum::Exception&) {
            } catch (const TransportException&) {
            }
            processError(commandCode, answer, flags);
            return answer;
        }
    }
}

bool Verk30Protocol::routeAsyncData(CmdBuf& result, int& progress)
{
    switch (result[0]) {
    case ScannerData:
        progress |= AsyncDataMet;
        result = result.mid(1, result.size() - 1);
        processScannerData(result);
        return true;
    case TunnelData: {
        progress |= AsyncDataMet;
        const int channel = result.size() > 1 ? result[1] : -1;
        result = result.mid(3, result.size() - 3);
        if (channel == 0)
            processPinPadData(result);
        else if (channel == 1)
            processModemData(result);
        else if (channel == 2)
            processWiFiData(result);
        return true;
    }
    case OfdData:
        progress |= AsyncDataMet;
        result = result.mid(1, result.size() - 1);
        processOfdData(result);
        return true;
    default:
        return false;
    }
}

Verk30Protocol::Outcome Verk30Protocol::receiveAnswer(CmdBuf& answer, int tid, int flags, int timeout, int awaitedId)
{
    if (flags & DoNotWait)
        return NoAnswer;

    // The answer to an add goes with its connection: once the link broke, the task's result is asked for at once
    // instead of waiting out a long answer time-out on a connection that will never carry it. A wait that a silence
    // ends (receive only, flag 0x20) keeps its single read.
    const bool watchLink = !(flags & (ReceiveOnly | NoPacketNoAnswer)) && tid == m_addedTid;
    // While the port still holds some of the add, the answer's time counts from when its output was last seen leaving;
    // output that stopped leaving for the writes' stall never left on a line without connections, and on a connection
    // the recovery stays with it.
    const bool watchOutput = !(flags & ReceiveOnly) && tid == m_addedTid;
    const bool connectionBound = transportConnections() != nullptr;
    const ScopedValue ownPackets(m_ownPacketsOf, tid);
    unsigned long start = Lum::Utils::get_tick_count();
    unsigned long span = static_cast<unsigned long>(timeout);
    // A look at the output; true when the wait goes on, start and span set anew where it is pushed.
    const auto waitsOnOutput = [&](bool atEnd, bool& neverSent) {
        neverSent = false;
        if (!watchOutput)
            return false;
        switch (lookAtOutput()) {
        case OutputLook::Leaving:
            start = m_output.movedAt;
            span = static_cast<unsigned long>(timeout);
            return true;
        case OutputLook::Held:
            // The next look tells whether it moved.
            if (atEnd) {
                start = Lum::Utils::get_tick_count();
                span = static_cast<unsigned long>(std::min(LinkWatchMs, timeout));
            }
            return true;
        case OutputLook::Stalled:
            neverSent = !connectionBound;
            return false;
        default:
            return false;
        }
    };
    for (;;) {
        bool neverSent = false;
        if (!Lum::Utils::stop_wait(start, span)) {
            if (waitsOnOutput(true, neverSent))
                continue;
            if (neverSent)
                return NeverSent;
            break;
        }
        if (readAbandoned())
            return NoAnswer;
        const int left = budgetLeft();
        if (left <= 0)
            failBudget();
        try {
            bool unsolicited = false;
            const int wait = watchLink ? std::min(LinkWatchMs, timeout) : timeout;
            CmdBuf packet = read(std::min(wait, left), unsolicited, awaitedId);
            if (unsolicited) {
                if (takesOwnPacket(packet.const_data(), packet.size(), tid)) {
                    answer = std::move(packet);
                    return ResultWithTaskId;
                }
                continue;
            }
            const Outcome outcome = decodeStatus(packet, tid, flags);
            if (outcome != WaitOn) {
                answer = std::move(packet);
                return outcome;
            }
        } catch (const TransportException& e) {
            switch (e.code()) {
            case TransportSkipped:
                continue;
            case TransportNoStart:
                if (flags & ReceiveOnly)
                    return NoAnswer;
                if (flags & NoPacketNoAnswer) {
                    // Its one read is where this wait ends.
                    if (waitsOnOutput(true, neverSent))
                        continue;
                    return neverSent ? NeverSent : NoAnswer;
                }
                if (watchLink) {
                    noteLinkLoss();
                    if (m_linkLostSinceAdd)
                        return processBadPacket(answer, tid, flags, timeout);
                    waitsOnOutput(false, neverSent);
                    if (neverSent)
                        return NeverSent;
                }
                continue;
            case TransportReadFailed:
                // A wait that only collects what the register sends gives a packet that never came whole up as a
                // silence: recovering the link there would hold the lock far longer than a silent register does.
                if (e.pastDeadline() && (flags & ReceiveOnly))
                    return NoAnswer;
                return processBadPacket(answer, tid, flags, timeout);
            case TransportEmptyAwaited:
                return processBadPacket(answer, tid, flags, timeout);
            default:
                log()->write_log(3, L"%ls (%d)", L"Нет связи", e.code());
                return processBadPacket(answer, tid, flags, timeout);
            }
        } catch (const Lum::Exception&) {
            break;
        }
    }
    if (flags & ReceiveOnly)
        return NoAnswer;
    checkBudget();
    return processBadPacket(answer, tid, flags, timeout);
}

Verk30Protocol::Outcome Verk30Protocol::decodeStatus(CmdBuf& answer, int tid, int flags)
{
    if (answer.is_empty())
        return WaitOn;
    const bool wanted = (flags & AnswerWanted) != 0;
    const bool ownTask = tid == m_addedTid;
    switch (answer[0]) {
    case StatusAccepted:
    case StatusRunning:
        m_taskSeen = m_taskSeen || ownTask;
        return wanted ? WaitOn : NoAnswer;
    case StatusResult:
    case StatusResultKept:
        m_taskSeen = m_taskSeen || ownTask;
        return wanted ? Result : NoAnswer;
    case StatusStopped:
        return processStopped(answer, tid, flags);
    case StatusWait:
        m_taskSeen = m_taskSeen || ownTask;
        return WaitOn;
    case StatusBusy:
        // Asked for a task the register may be running, "busy" is no refusal of it.
        if (mayHaveTakenTask(tid))
            return Lost;
        Lum::Utils::sleep_msec(std::min(BusyPauseMs, budgetLeft()));
        return Resend;
    case StatusNoTask:
        log()->write_log(4, L"Не найден Task ID = %02X", tid);
        // A register that had the task, or may have had it before the link broke, has lost its result: it may
        // have run the command already.
        return mayHaveTakenTask(tid) ? Lost : Resend;
    case StatusInvalid:
        if (answer.size() >= 2)
            log()->write_log(4, L"%ls (Illegal value: %d)", L"Некорректные данные от устройства", answer[1]);
        else
            log()->write_log(4, L"%ls (Unexpected status: %d)", L"Некорректные данные от устройства", answer[0]);
        return Invalid;
    default:
        log()->write_log(4, L"%ls (Unknown status)", L"Нет связи");
        return WaitOn;
    }
}

Verk30Protocol::Outcome Verk30Protocol::processStopped(CmdBuf& answer, int tid, int)
{
    const ScopedValue ownPackets(m_ownPacketsOf, -1);
    const int reqId = sendReq(static_cast<unsigned char>(tid));
    const unsigned long start = Lum::Utils::get_tick_count();
    while (Lum::Utils::stop_wait(start, StoppedCheckMs)) {
        if (readAbandoned())
            return NoAnswer;
        CmdBuf packet;
        bool unsolicited = false;
        try {
            packet = read(ReqTimeoutMs, unsolicited, reqId);
        } catch (const TransportException&) {
            continue;
        }
        if (unsolicited) {
            log()->write_log(4, L"Неожиданный асинхронный результат");
            continue;
        }
        if (packet.is_empty())
            continue;
        switch (packet[0]) {
        case StatusStopped:
            if (packet.size() >= 2 && packet[1] == tid) {
                // The register stopped this very task: that is the query's outcome, whatever its abort meets.
                outcomeTaken();
                abortAfterResult();
                return Stopped;
            }
            sendAbort(true);
            return Resend;
        case StatusResult:
        case StatusResultKept:
            answer = packet;
            outcomeTaken();
            abortAfterResult();
            return Result;
        case StatusNoTask:
            log()->write_log(4, L"TaskID не найден");
            return Resend;
        default:
            break;
        }
    }
    return Resend;
}

Verk30Protocol::Outcome Verk30Protocol::processBadPacket(CmdBuf& answer, int tid, int flags, int timeout)
{
    noteLinkLoss();
    Outcome outcome = Invalid;
    if (requestAtOnce(answer, tid, flags, outcome))
        return outcome;
    if (readAbandoned())
        return NoAnswer;
    const bool reconnected = reconnectToRecover();
    // Without the reconnection the requests have the rest of the budget.
    return requestPaced(answer, tid, flags, reconnected ? timeout : budgetLeft(), reconnected);
}

bool Verk30Protocol::takeOwnInRecovery(CmdBuf& packet, CmdBuf& answer, int tid)
{
    if (takesOwnPacket(packet.const_data(), packet.size(), tid)) {
        answer = std::move(packet);
        return true;
    }
    log()->write_log(4, L"Неожиданный асинхронный результат");
    return false;
}

bool Verk30Protocol::requestAtOnce(CmdBuf& answer, int tid, int flags, Outcome& outcome)
{
    for (int attempt = 0; attempt < RecoveryAttempts; ++attempt) {
        // The protocol thread asked to stop does not recover the link on its way out.
        if (readAbandoned()) {
            outcome = NoAnswer;
            return true;
        }
        checkBudget();
        try {
            const int reqId = sendReq(static_cast<unsigned char>(tid));
            const unsigned long reqStart = Lum::Utils::get_tick_count();
            // A packet passed over leaves the request its answer's time: another request would only make the answer
            // to this one a stale packet.
            CmdBuf packet;
            bool unsolicited = false;
            do {
                const unsigned long spent = (Lum::Utils::get_tick_count() - reqStart) & 0xFFFFFFFFUL;
                const int left =
                    spent >= static_cast<unsigned long>(ReqTimeoutMs) ? 0 : ReqTimeoutMs - static_cast<int>(spent);
                packet = read(left, unsolicited, reqId);
                if (unsolicited && takeOwnInRecovery(packet, answer, tid)) {
                    outcome = ResultWithTaskId;
                    return true;
                }
            } while (unsolicited);
            const Outcome decoded = decodeStatus(packet, tid, flags);
            if (decoded != WaitOn) {
                answer = packet;
                outcome = decoded;
                return true;
            }
        } catch (const TransportException&) {
            noteLinkLoss();
        } catch (const Lum::Exception&) {
            noteLinkLoss();
        }
    }
    return false;
}

bool Verk30Protocol::reconnectToRecover()
{
    // The reconnection's pause must fit the budget: the call would otherwise end past it, later than a silent
    // register's. Where it does not, or while the connection still carries what the register has not taken (the
    // requests wait behind the command, and a new connection would lose it), the requests go on over the link as it is
    // for the rest of the budget: a register still reading a long command answers there once it has it.
    WriteProgress* progress = transportProgress();
    const bool carrying = transportConnections() && progress && progress->unsent() > 0;
    const bool reconnects = budgetLeft() >= ReconnectPauseMs && !carrying;
    if (!reconnects)
        return false;
    // The answer goes with its connection: what a TCP connection closed has not delivered of the command would reach
    // the register after this call stopped listening there, and perhaps after it gave up. A serial line keeps its
    // output across the reconnection, still the call's to drop should it give up: the register may be reading it.
    if (transportConnections())
        discardUnsent();
    reconnectInQuery();
    return true;
}

Verk30Protocol::Outcome Verk30Protocol::requestPaced(CmdBuf& answer, int tid, int flags, int timeout, bool reconnected)
{
    const unsigned long start = Lum::Utils::get_tick_count();
    // Garbage at once after each request does not make a storm of requests.
    unsigned long reqStart = start;
    bool firstReq = true;
    while (Lum::Utils::stop_wait(start, static_cast<unsigned long>(timeout))) {
        if (!firstReq)
            paceFrom(reqStart, ReqTimeoutMs);
        firstReq = false;
        if (readAbandoned())
            return NoAnswer;
        // Past its budget the call ends here as a silent register's ends at the time-out.
        if (budgetLeft() <= 0)
            break;
        const int reqId = sendReq(static_cast<unsigned char>(tid));
        reqStart = Lum::Utils::get_tick_count();
        while (Lum::Utils::stop_wait(reqStart, RecoveryReadMs)) {
            try {
                bool unsolicited = false;
                CmdBuf packet = read(ReqTimeoutMs, unsolicited, reqId);
                if (unsolicited) {
                    if (takeOwnInRecovery(packet, answer, tid))
                        return ResultWithTaskId;
                    continue;
                }
                const Outcome outcome = decodeStatus(packet, tid, flags);
                if (outcome != WaitOn) {
                    answer = packet;
                    return outcome;
                }
            } catch (const TransportException& e) {
                if (e.code() != TransportSkipped)
                    break;
            }
        }
    }
    // Without the reconnection the requests had the rest of the budget, and it is spent.
    if (!reconnected)
        failBudget();
    log()->write_log(3, L"EC_NOT_CONNECT %02X %d %d", tid, flags, RecoveryAttempts);
    raiseError(-1);
    return Invalid;
}

void Verk30Protocol::processError(int commandCode, const CmdBuf& result, int flags)
{
    requireOwnAnswer(commandCode, result, flags);
    int code = 0;
    if (!answerErrorCode(commandCode, result, code))
        return;
    const int mapped = errorVerkToSorn(code);
    if (mapped != 0)
        abortAfterResult();
    if (flags & RaiseDeviceError)
        raiseError(mapped);
}

void Verk30Protocol::processScannerData(const CmdBuf& data)
{
    Lum::AbstractScannerEventHandler* handler = m_scannerHandler;
    if (data.is_empty() || m_scannerMode != 1 || !handler)
        return;
    write_dmp(2, L"Данные сканера: ", data.const_data(), data.size(), data.size());
    handler->on_data_event(data.const_data(), data.size());
}

void Verk30Protocol::processPinPadData(const CmdBuf& data)
{
    feedChannel(m_pinPadPort, data, L"Данные пинпада: ");
}

void Verk30Protocol::processModemData(const CmdBuf& data)
{
    feedChannel(m_modemPort, data, L"Данные модема: ");
}

void Verk30Protocol::processWiFiData(const CmdBuf& data)
{
    feedChannel(m_wifiPort, data, L"Данные Wi-Fi: ");
}

void Verk30Protocol::processOfdData(const CmdBuf& data)
{
    IVerkOfdProxy* proxy = m_ofdProxy;
    if (data.is_empty() || !proxy)
        return;
    write_dmp(2, L"Данные ОФД: ", data.const_data(), data.size(), data.size());
    proxy->sendDataToOfd(data);
}

void Verk30Protocol::splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks)
{
    blocks.clear();
    CmdBuf block;
    int counted = 0;
    for (unsigned char byte : data) {
        const bool escaped = byte == StartByte || byte == EscapeByte;
        if (escaped && counted <= 234) {
            counted += 2;
        } else if (counted > 235) {
            blocks.push_back(block);
            block.clear();
            counted = escaped ? 2 : 1;
        } else {
            counted += 1;
        }
        block.push_back(byte);
    }
    if (!block.is_empty())
        blocks.push_back(block);
}

void Verk30Protocol::unsetErrorHandler()
{
    Verk30Transport::setErrorHandler(&m_lossRecorder);
}

void Verk30Protocol::restoreErrorHandler()
{
    Verk30Transport::setErrorHandler(m_errorHandler);
}

bool Verk30Protocol::asyncWaitNeeded() const
{
    return m_scannerMode == 1 || isAsyncChannel(m_pinPadPort, m_pinPadMode) ||
           isAsyncChannel(m_modemPort, m_modemMode) || isAsyncChannel(m_wifiPort, m_wifiMode) || isUseOfd();
}

bool Verk30Protocol::isWaitingAsync()
{
    return !(m_thread->flags() & AbstractThread::StopRequested);
}

bool Verk30Protocol::stopRequested()
{
    return m_stopping;
}

void Verk30Protocol::requestStop()
{
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    if (std::this_thread::get_id() == m_threadId.load())
        m_selfStopped = true;
    m_stopping = true;
    m_giveWay.set();
    m_thread->request_stop();
    m_pauseWake.notify_all();
}

bool Verk30Protocol::mustNotJoin() const
{
    const std::thread::id self = std::this_thread::get_id();
    if (self == m_threadId.load())
        return true;
    // A thread that stopped itself takes the lock no more, so the lock's holder may join it.
    return self == lockOwner() && !m_selfStopped;
}

void Verk30Protocol::startWaitAsync()
{
    const int flags = m_thread->flags();
    if (!(flags & AbstractThread::StopRequested))
        return;
    if (flags & AbstractThread::Running) {
        // The earlier run is joined before the thread starts again; where that join could wait for ever the
        // thread stays stopped until the next start.
        if (mustNotJoin())
            return;
        m_thread->stop_thread();
    }
    m_idleTime = 0;
    {
        QueryLock lock(*this);
        // The abort owed since open goes before the first arming: sent after it, it would end that arming and
        // the re-arming would reuse its task id, so data the register sent in between was taken for the new one.
        if (m_abortOnNextQuery) {
            sendAbort(false);
            m_abortOnNextQuery = false;
        }
        reinitWaitAsync(true);
    }
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_selfStopped = false;
        m_stopping = false;
        m_giveWay.clear();
    }
    m_thread->start_thread(0, -1);
}

void Verk30Protocol::stopWaitAsync()
{
    const bool started = (m_thread->flags() & AbstractThread::Running) != 0;
    if (started)
        requestStop();
    {
        QueryLock lock(*this);
        if (isEnabled()) {
            // Disabling must work on a dead link too.
            try {
                if (m_asyncTid >= 0)
                    sendAck(m_asyncTid);
                sendAbort(false);
            } catch (const Lum::Exception&) {
            } catch (const TransportException&) {
            }
        }
        m_asyncTid = -1;
        m_asyncArmed = false;
    }
    if (started && !mustNotJoin())
        m_thread->stop_thread();
}

void Verk30Protocol::stopWaitAsyncIfInactive()
{
    if (isOpenChannel(m_modemPort) || isOpenChannel(m_wifiPort) || isOpenChannel(m_pinPadPort))
        return;
    if (m_scannerHandler.load() && m_scannerMode != 0)
        return;
    if (isUseOfd())
        return;
    stopWaitAsync();
}

void Verk30Protocol::startWaitAsyncIfNeeded()
{
    if (m_scannerMode == 1 || isUseOfd())
        startWaitAsync();
}

bool Verk30Protocol::pollChannel(unsigned char channel, const wchar_t* errorFormat, bool emptyAnswerSlowsDown,
                                 int& pause)
{
    try {
        CmdBuf command;
        command.push_back(TunnelPoll);
        command.push_back(channel);
        const CmdBuf answer = query(command, PollTimeoutMs, RaiseDeviceError | AnswerWanted);
        if (answer.size() >= 2) {
            const CmdBuf data = answer.mid(2, answer.size() - 2);
            if (channel == 0)
                processPinPadData(data);
            else if (channel == 1)
                processModemData(data);
            else
                processWiFiData(data);
            pause = std::min(pause, 50);
        } else if (emptyAnswerSlowsDown) {
            pause = 500;
        }
    } catch (const Lum::Exception& e) {
        if (gaveWay(e.code()))
            return true;
        if (e.code() != -4101)
            log()->write_log(3, errorFormat, describe(e).c_str());
        if (isLinkLoss(e.code())) {
            requestStop();
            return false;
        }
        pause = 300;
    }
    return true;
}

void Verk30Protocol::thread_routine()
{
    m_threadId = std::this_thread::get_id();
    struct ThreadMark {
        std::atomic<std::thread::id>& id;
        ~ThreadMark() { id = std::thread::id(); }
    } mark{m_threadId};
    // A stop or a close does not wait for what the thread's query waits on.
    const YieldingCaller givesWay(m_giveWay);

    int pause = ThreadPauseMs;
    try {
        if (asyncWaitNeeded()) {
            try {
                if (m_idleTime > ThreadIdleReqMs && m_asyncTid >= 0) {
                    QueryLock lock(*this);
                    m_asyncReqId = sendReq(static_cast<unsigned char>(m_asyncTid.load()));
                    m_idleTime = 0;
                }
                const CmdBuf data = query(CmdBuf(), ReceiveTimeoutMs, RaiseDeviceError | ReceiveOnly);
                if (data.is_empty())
                    m_idleTime += pause;
                else
                    m_idleTime = 0;
            } catch (const Lum::Exception& e) {
                if (!gaveWay(e.code())) {
                    log()->write_log(3, L"Ошибка в потоке опроса ККТ [%ls]", describe(e).c_str());
                    if (isLinkLoss(e.code())) {
                        requestStop();
                        return;
                    }
                    pause = 1000;
                }
            }
        }
        if (!stopRequested() && isPolledChannel(m_pinPadPort, m_pinPadMode) &&
            !pollChannel(0, L"Ошибка запроса данных пинпада [%ls]", true, pause))
            return;
        if (!stopRequested() && isPolledChannel(m_modemPort, m_modemMode) &&
            !pollChannel(1, L"Ошибка запроса данных модема [%ls]", false, pause))
            return;
        if (!stopRequested() && isPolledChannel(m_wifiPort, m_wifiMode) &&
            !pollChannel(2, L"Ошибка запроса данных Wi-Fi [%ls]", false, pause))
            return;
    } catch (const std::exception& e) {
        // Nothing may leave the thread's body.
        log()->write_log(3, L"Ошибка в потоке опроса ККТ [%ls]", Lum::Utils::Encodings::utf8_to_wstr(e.what()).c_str());
        pause = 1000;
    }

    std::unique_lock<std::mutex> lock(m_pauseMutex);
    Lum::Utils::clock().waitFor(m_pauseWake, lock, pause, [this] { return stopRequested(); });
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
