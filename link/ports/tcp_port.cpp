#include "link/ports/tcp_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/give_way.h"
#include "foundation/log.h"
#include "foundation/posix/give_way_signal.h"
#include "foundation/posix/poll_wait.h"
#include "link/ports/name_lookup.h"

namespace {

const int kReceiveBlock = 2048;
// The longest answer of any link is a 3.0 packet with every byte of its 16383 payload bytes escaped, about 32 KiB; a
// peer that gets this far ahead of its reader is not answering but flooding.
const int kQueueLimit = 4 * 32 * 1024;
const int kConnectWaitMs = 5000;
// The port's time-out when its link asks for the default, and for a write before any time-out was set.
const int kDefaultTimeoutMs = 20000;
const int kReceivePollMs = PortTcpIp::ReceiveTimeoutMs;
const int kReconnectPauseMs = 1000;

using Lum::Utils::Encodings::to_char;
using Lum::Utils::Encodings::to_wchar;

// Milliseconds from now until when, rounded up; negative once it has passed.
long long msUntil(std::chrono::steady_clock::time_point when)
{
    return std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
}

void setQuickAck(int socket)
{
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
}

std::wstring dotted(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return to_wchar(text, Lum::Utils::Encodings::ENC_UTF8);
}

// A connected socket to one candidate within waitMs, or -1; also -1 as soon as interruptFd is signalled or the caller
// is asked to give way.
int connectTo(const in_addr& address, int port, int interruptFd, int waitMs)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    const int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr = address;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        if (errno != EINPROGRESS) {
            tcpip_close(s);
            return -1;
        }
        // A signal is no failure of the connect: the wait goes on for what is left of its time. Descriptors of -1
        // are not watched.
        const Lum::Utils::GiveWaySignal giveWay;
        pollfd waiters[3] = {{s, POLLOUT, 0}, {interruptFd, POLLIN, 0}, {giveWay.fd(), POLLIN, 0}};
        const int ready = Lum::Utils::giveWayAsked() ? 0 : Lum::Utils::pollFor(waiters, 3, waitMs);
        if (ready < 1 || waiters[0].revents == 0 || (waiters[1].revents & POLLIN) || (waiters[2].revents & POLLIN)) {
            tcpip_close(s);
            return -1;
        }
        int pending = 0;
        socklen_t length = sizeof(pending);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
            tcpip_close(s);
            return -1;
        }
    }
    fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    return s;
}

// A receive or send that found nothing to do or was cut short by a signal: the link is as it was.
bool nothingHappened(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The read's dump of the bytes it hands out. The transport reads a byte at a time and level 5 is rarely on, so the
// level is looked at before the dump's title is.
void dumpRead(const unsigned char* data, int size)
{
    if (log()->isLineWanted(5))
        write_dmp(5, L"tcpip read:", data, size, -1);
}

} // namespace

int tcpip_write(int socket, const void* data, int size, int flags)
{
    setQuickAck(socket);
    // A peer that has gone must fail the send, not end the host process.
    return static_cast<int>(send(socket, data, static_cast<size_t>(size), flags | MSG_NOSIGNAL));
}

int tcpip_read(int socket, void* buffer, int size)
{
    setQuickAck(socket);
    return static_cast<int>(recv(socket, buffer, static_cast<size_t>(size), 0));
}

int tcpip_close(int socket)
{
    return ::close(socket);
}

int tcpip_error()
{
    return errno;
}

PortTcpIp::PortTcpIp() : m_thread(AbstractThread::create(this, true))
{
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_interruptFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

PortTcpIp::~PortTcpIp()
{
    disconnect();
    m_thread.reset();
    if (m_wakeFd != -1)
        ::close(m_wakeFd);
    if (m_interruptFd != -1)
        ::close(m_interruptFd);
}

int PortTcpIp::init(const Settings& settings)
{
    m_host = settings.value(L"IPAddress").toWString(L"127.0.0.1");
    m_port = settings.value(L"IPPort").toInt(9100);
    m_retryCount = settings.value(L"RetryCount").toInt(1);
    m_reconnectTo = settings.value(L"ReconnectTo").toInt(-1);
    return 0;
}

int PortTcpIp::setTimeouts(int timeout, int, int)
{
    if (timeout == -1)
        m_readTimeout = kDefaultTimeoutMs;
    else if (timeout <= 0)
        m_readTimeout = 1;
    else
        m_readTimeout = timeout;
    return 0;
}

int PortTcpIp::open()
{
    m_open = true;
    if (!m_reconnectBounded)
        return internalOpen();
    // Past its caller's bound a connection serves nobody: the next read or write makes it.
    if (std::chrono::steady_clock::now() >= m_reconnectEnds) {
        internalClose();
        clearData();
        m_connectionLost = false;
        m_dropped = true;
        return 0;
    }
    connectBy(m_reconnectEnds);
    return 0;
}

int PortTcpIp::close()
{
    m_open = false;
    return internalClose();
}

int PortTcpIp::disconnect()
{
    return internalClose();
}

int PortTcpIp::connect()
{
    return internalOpen();
}

bool PortTcpIp::enabled() const
{
    return m_open;
}

int PortTcpIp::clsid() const
{
    return PortClsid::TcpIp;
}

void PortTcpIp::setErrorHandler(Lum::AbstractErrorHandler* handler)
{
    // Ordered with the marking of a break, which takes the handler that hears of it.
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_handler = handler;
}

bool PortTcpIp::isConnectionLost()
{
    return m_connectionLost;
}

void PortTcpIp::setSendTimeout(int ms)
{
    m_sendTimeout = ms;
}

void PortTcpIp::setBreakOnSendFailure(bool on)
{
    m_breakOnSendFailure = on;
}

void PortTcpIp::interrupt()
{
    std::lock_guard<std::mutex> lock(m_socketLife);
    m_interrupted = true;
    // Not a break of the link: the reader ends quietly.
    m_closing = true;
    if (m_socket != -1)
        shutdown(m_socket, SHUT_RDWR);
    const uint64_t one = 1;
    if (m_interruptFd != -1 && ::write(m_interruptFd, &one, sizeof(one)) < 0) {
        // Signalled already.
    }
}

void PortTcpIp::resume()
{
    std::lock_guard<std::mutex> lock(m_socketLife);
    // A signal left behind would fail the next connect at once.
    uint64_t count = 0;
    if (m_interruptFd != -1 && ::read(m_interruptFd, &count, sizeof(count)) < 0) {
        // Nothing was signalled.
    }
    m_interrupted = false;
}

bool PortTcpIp::internalEnabled() const
{
    return m_socket != -1;
}

int PortTcpIp::internalOpen()
{
    if (internalEnabled())
        return 0;
    if (m_interrupted)
        Lum::raiseError(-1);
    clearData();
    m_connectionLost = false;
    m_dropped = false;
    // A caller asked to give way (a relay being stopped) connects no more: the port is left as after a failed connect.
    if (Lum::Utils::giveWayAsked())
        Lum::raiseError(-1);

    const std::string host = to_char(m_host, Lum::Utils::Encodings::ENC_UTF8);
    std::vector<in_addr> candidates;
    in_addr literal{};
    if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
        candidates.push_back(literal);
    } else {
        // A stop ends the lookup as it ends a connect: a resolver that answers nobody must not hold the stop. The
        // lookup takes what the resolver's schedule gives, as the system's would; each address then has its 5 s.
        // A write that reconnects ends its lookup with its own time.
        const long long writeLeft = msUntil(m_connectBy);
        Lum::Ports::NameLookup found = Lum::Ports::lookUpIPv4(
            host, m_interruptFd, m_connectBounded ? static_cast<int>(std::max(1LL, writeLeft)) : -1);
        if (found.end == Lum::Ports::NameLookup::Failed)
            log()->write_log(3, L"getaddrinfo error %d %ls", found.code, found.text.c_str());
        if (found.end != Lum::Ports::NameLookup::Found)
            Lum::raiseError(-1);
        candidates = std::move(found.addresses);
    }
    if (candidates.empty())
        Lum::raiseError(-1);

    int connected = -1;
    in_addr reached{};
    for (const in_addr& candidate : candidates) {
        if (m_interrupted || Lum::Utils::giveWayAsked())
            break;
        log()->write_log(3, L"try %ls:%d...", dotted(candidate).c_str(), m_port);
        connected = connectTo(candidate, m_port, m_interruptFd, connectWaitMs());
        if (connected != -1) {
            reached = candidate;
            break;
        }
    }
    if (connected == -1)
        Lum::raiseError(-1);

    const int on = 1;
    setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    timeval receiveTimeout{0, kReceivePollMs * 1000};
    setsockopt(connected, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof(receiveTimeout));
    if (m_sendTimeout > 0) {
        timeval sendTimeout{m_sendTimeout / 1000, static_cast<suseconds_t>(m_sendTimeout % 1000) * 1000};
        setsockopt(connected, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
    }
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_broken = false;
        m_breakPending = false;
        m_readerWatching = false;
        m_callerWaitsSeen = m_callerWaits;
    }
    {
        std::lock_guard<std::mutex> lock(m_socketLife);
        if (m_interrupted) {
            tcpip_close(connected);
            Lum::raiseError(-1);
        }
        m_socket = connected;
        m_closing = false;
    }
    ++m_connection;
    // The port number as the connect used it, cut to 16 bits.
    lineReached(L"tcp " + dotted(reached) + L":" + std::to_wstring(static_cast<uint16_t>(m_port)));
    m_refusedInARow = 0;
    m_lastActivity = Lum::Utils::get_tick_count();
    m_thread->start_thread(0, -1);
    return 0;
}

int PortTcpIp::internalClose()
{
    if (!internalEnabled())
        return 0;
    // The descriptor is closed only after the reader has ended, so the reader never receives on a closed (or
    // already reused) descriptor; the shutdown wakes its receive at once.
    m_closing = true;
    m_thread->request_stop();
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_readerIdle.notify_all();
    }
    shutdown(m_socket, m_resetOnClose ? SHUT_RD : SHUT_RDWR);
    m_thread->stop_thread();
    {
        std::lock_guard<std::mutex> lock(m_socketLife);
        tcpip_close(m_socket);
        m_socket = -1;
        m_closing = false;
        m_resetOnClose = false;
    }
    // A break a caller found just before the reader was stopped must still be reported once.
    std::unique_lock<std::mutex> lock(m_socketMutex);
    if (m_breakPending) {
        m_breakPending = false;
        Lum::AbstractErrorHandler* handler = m_breakHandler;
        lock.unlock();
        reportBreak(handler);
    }
    return 0;
}

bool PortTcpIp::reconnect()
{
    // No pause for a connection that would be refused anyway.
    if (m_interrupted)
        Lum::raiseError(-1);
    close();
    // A caller that gives way is woken from the pause by its stop, and its open then fails at once.
    Lum::Utils::sleepUnlessAsked(kReconnectPauseMs);
    open();
    return true;
}

bool PortTcpIp::reconnectForRead()
{
    // A connection made after the bound serves nobody: the caller has given up by then.
    if (m_reconnectBounded && !m_interrupted) {
        const long long left = msUntil(m_reconnectEnds);
        if (left <= kReconnectPauseMs) {
            const long long wait = std::min<long long>(std::max(m_readTimeout, 0), std::max(left, 0LL));
            if (wait > 0)
                Lum::Utils::sleepUnlessAsked(static_cast<int>(wait));
            return false;
        }
    }
    // The open connects within the bound.
    return reconnect();
}

void PortTcpIp::setReconnectEnds(int ms)
{
    m_reconnectBounded = ms >= 0;
    if (m_reconnectBounded)
        m_reconnectEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

int PortTcpIp::reconnectEndsLeft() const
{
    if (!m_reconnectBounded)
        return -1;
    return static_cast<int>(std::max(0LL, msUntil(m_reconnectEnds)));
}

void PortTcpIp::markBreak()
{
    m_broken = true;
    m_connectionLost = true;
    // Taken with the mark, which is what a caller sees: a break the caller of a link's call can meet is one marked
    // while the link had the handler away, and the link reports it itself after the call.
    m_breakHandler = m_handler.load();
    // A read waiting for the reader learns at once that nothing more will come.
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_dataArrived.notify_all();
}

void PortTcpIp::markBreakFound()
{
    markBreak();
    m_breakPending = true;
    m_readerIdle.notify_all();
    wakeReader();
}

void PortTcpIp::reportBreak(Lum::AbstractErrorHandler* handler)
{
    if (handler)
        handler->onErrorOccurred(-21);
}

bool PortTcpIp::hasData()
{
    if (queueHasData())
        return true;
    // While the reader stands aside, what arrived is still in the socket.
    if (callerMayReceive()) {
        {
            std::lock_guard<std::mutex> lock(m_socketMutex);
            if (m_readerWatching)
                return false;
        }
        receiveForCaller(0);
    }
    return queueHasData();
}

bool PortTcpIp::queueHasData()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_queueRead < static_cast<int>(m_queue.size());
}

int PortTcpIp::getData(unsigned char* out, int max)
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    const int queued = static_cast<int>(m_queue.size());
    const int n = std::min(max, queued - m_queueRead);
    if (n <= 0)
        return 0;
    std::memcpy(out, m_queue.data() + m_queueRead, static_cast<size_t>(n));
    m_queueRead += n;
    if (m_queueRead == queued) {
        m_queue.clear();
        m_queueRead = 0;
    }
    return n;
}

bool PortTcpIp::addData(const unsigned char* data, int size)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (static_cast<int>(m_queue.size()) - m_queueRead + size > kQueueLimit) {
            // What is queued belongs to a stream that is lost anyway; keeping it would only hold the memory.
            std::vector<unsigned char>().swap(m_queue);
            m_queueRead = 0;
            return false;
        }
        // A queue that is never drained drops what was handed out once that is at least as much as what waits, so
        // it stays within twice the waiting bytes and each byte is moved at most once on average.
        if (m_queueRead >= kReceiveBlock && m_queueRead >= static_cast<int>(m_queue.size()) - m_queueRead) {
            m_queue.erase(m_queue.begin(), m_queue.begin() + m_queueRead);
            m_queueRead = 0;
        }
        m_queue.insert(m_queue.end(), data, data + size);
    }
    // Taking the mutex orders this with a reader that has just found the queue empty and is about to wait.
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_dataArrived.notify_all();
    return true;
}

void PortTcpIp::clearData()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
    m_queueRead = 0;
}

void PortTcpIp::waitForData(int ms)
{
    std::unique_lock<std::mutex> lock(m_dataMutex);
    Lum::Utils::clock().waitFor(m_dataArrived, lock, ms, [this] { return queueHasData() || m_connectionLost; });
}

void PortTcpIp::wakeReader()
{
    const uint64_t one = 1;
    if (::write(m_wakeFd, &one, sizeof(one)) < 0) {
        // Already signalled (the counter is full) or no descriptor: the reader still wakes within its time-out.
    }
}

void PortTcpIp::drainWake()
{
    uint64_t count = 0;
    if (::read(m_wakeFd, &count, sizeof(count)) < 0) {
        // Nothing was pending.
    }
}

int PortTcpIp::receiveBlock(int& error)
{
    unsigned char block[kReceiveBlock];
    const int received = tcpip_read(m_socket, block, kReceiveBlock);
    error = tcpip_error();
    ++m_receives;
    if (received > 0 && !addData(block, received)) {
        resetConnection();
        error = ENOBUFS;
        return -1;
    }
    return received;
}

void PortTcpIp::resetConnection()
{
    // Dissolving the connection resets it at once, while the descriptor stays this port's until it is closed: the
    // peer's sends fail instead of waiting for a window, and so does the next write here, which then reconnects
    // instead of talking into the flood.
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    if (::connect(m_socket, &none, sizeof(none)) != 0)
        shutdown(m_socket, SHUT_RDWR);
}

void PortTcpIp::logBreak(int received, int error)
{
    if (received == 0)
        log()->write_log(3, L"tcp read returns 0");
    else if (error == ENOBUFS)
        log()->write_log(3, L"tcp receive queue overflow - more than %d bytes unread", kQueueLimit);
    else
        log()->write_log(3, L"tcp read error - %d %d", received, error);
}

bool PortTcpIp::reportPendingBreak(std::unique_lock<std::mutex>& lock)
{
    if (!m_breakPending)
        return false;
    m_breakPending = false;
    Lum::AbstractErrorHandler* handler = m_breakHandler;
    lock.unlock();
    m_thread->request_stop();
    reportBreak(handler);
    return true;
}

void PortTcpIp::thread_routine()
{
    std::unique_lock<std::mutex> lock(m_socketMutex);
    if (reportPendingBreak(lock))
        return;
    if (m_closing || m_broken) {
        m_thread->request_stop();
        return;
    }
    // A second waiter on the socket would be woken by every answer too, so while callers are receiving, and for one
    // receive time-out after the last of them, the reader leaves the socket to them; what arrives meanwhile stays
    // in the socket, in order, for the next caller or for the reader.
    if (m_callersInside > 0 || m_callerWaits != m_callerWaitsSeen) {
        m_callerWaitsSeen = m_callerWaits;
        m_readerIdle.wait_for(lock, std::chrono::milliseconds(kReceivePollMs),
                              [this] { return m_breakPending || m_closing; });
        reportPendingBreak(lock);
        return;
    }
    const unsigned long receives = m_receives;
    m_readerWatching = true;
    lock.unlock();

    pollfd watched[2] = {{m_socket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    const int ready = Lum::Utils::pollFor(watched, 2, kReceivePollMs);
    const bool pollFailed = ready < 0;
    if (watched[1].revents & POLLIN)
        drainWake();

    lock.lock();
    m_readerWatching = false;
    if (reportPendingBreak(lock))
        return;
    // A failed poll falls back to the plain receive, which waits no longer than the receive time-out.
    if (!pollFailed && (ready <= 0 || watched[0].revents == 0))
        return;
    if (m_callersInside > 0 || m_receives != receives)
        return;
    int error = 0;
    const int received = receiveBlock(error);
    if (received > 0)
        return;
    if (m_closing) {
        m_thread->request_stop();
        return;
    }
    if (received < 0 && nothingHappened(error))
        return;
    markBreak();
    Lum::AbstractErrorHandler* handler = m_breakHandler;
    lock.unlock();
    logBreak(received, error);
    m_thread->request_stop();
    reportBreak(handler);
}

int PortTcpIp::waitToSend(std::chrono::steady_clock::time_point deadline, Lum::Utils::GiveWayPoll& giveWayPoll)
{
    const long long left = msUntil(deadline);
    // What the system's own send time-out reports.
    if (left <= 0)
        return EAGAIN;
    // A signal is no failure of the wait: it goes on for what is left of its time.
    pollfd room{m_socket, POLLOUT, 0};
    const int ready = giveWayPoll.wait(room, static_cast<int>(left));
    if (ready < 0)
        return errno;
    if (Lum::Utils::giveWayAsked())
        return ECANCELED;
    return ready == 0 ? EAGAIN : 0;
}

bool PortTcpIp::linkBroken()
{
    // Set with the connection-lost flag, before the break is reported; read without the lock, as every read looks.
    return m_broken;
}

void PortTcpIp::breakOnSend()
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    // Found before by the reader or a caller, and reported by them.
    if (m_broken)
        return;
    // Remembered at once, so that the next write sends nothing.
    markBreakFound();
}

bool PortTcpIp::callerMayReceive() const
{
    // Without a way to take the reader off the socket, two waiters would race for every answer.
    return m_wakeFd != -1;
}

bool PortTcpIp::receiveForCaller(int ms)
{
    std::unique_lock<std::mutex> lock(m_socketMutex);
    if (m_broken || m_socket == -1)
        return false;
    if (queueHasData())
        return true;
    ++m_callersInside;
    ++m_callerWaits;
    const unsigned long receives = m_receives;
    if (m_readerWatching)
        wakeReader();
    lock.unlock();

    // The peer's end is asked for with the bytes: one that comes with the last of them is known at once, at no cost.
    pollfd watched{m_socket, POLLIN | POLLRDHUP, 0};
    const int ready = Lum::Utils::clock().waitOutside(ms, [&watched](int realMs) {
        watched.revents = 0;
        return Lum::Utils::pollFor(&watched, 1, realMs);
    });

    lock.lock();
    --m_callersInside;
    if (ready < 0)
        return false;
    if (ready <= 0 || m_receives != receives)
        return true;
    int error = 0;
    const int received = receiveBlock(error);
    // A short block took all the peer sent before its end: the break is the caller's to find after these bytes.
    const bool endedAfter = received > 0 && received < kReceiveBlock && (watched.revents & POLLRDHUP);
    if ((received > 0 && !endedAfter) || (received < 0 && nothingHappened(error)))
        return true;
    // Remembered at once, so that the register link sees the break right after this read; the handler is called
    // by the reader, like for every other break.
    markBreakFound();
    lock.unlock();
    if (endedAfter)
        log()->write_log(3, L"tcp connection ended by the peer");
    else
        logBreak(received, error);
    return true;
}

int PortTcpIp::read(void* buffer, int size)
{
    if (!m_open)
        return -1;
    // What arrived before the break is handed out before the port reconnects (reconnecting empties the queue).
    if ((m_connectionLost || m_dropped) && !hasData() && !reconnectForRead())
        return 0;

    unsigned char* out = static_cast<unsigned char*>(buffer);
    // An answer is read a byte or a few at a time: what is queued already is handed out without the clock.
    int got = getData(out, size);
    if (got > 0)
        dumpRead(out, got);
    if (got >= size)
        return got;

    const unsigned long start = Lum::Utils::get_tick_count();
    unsigned long timeout = static_cast<unsigned long>(m_readTimeout < 0 ? 0 : m_readTimeout);
    // A reconnection took some of the caller's time: the wait ends with its bound all the same.
    if (m_reconnectBounded) {
        const long long left = msUntil(m_reconnectEnds);
        timeout = std::min<unsigned long>(timeout, static_cast<unsigned long>(std::max(left, 0LL)));
    }
    // The caller waits on the socket itself, which saves a thread hand-off per answer.
    const bool direct = callerMayReceive();
    // The first wait takes the whole time-out: the clock was read just now.
    bool first = true;
    for (;;) {
        // Looked at before the queue: what came before a break is queued before the break is marked.
        const bool broken = m_connectionLost || linkBroken();
        const int taken = getData(out + got, size - got);
        if (taken == 0) {
            // Nothing more comes on a connection that broke: the read ends with what it has.
            if (broken)
                break;
            const unsigned long elapsed = first ? 0 : (Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL;
            const int remaining = elapsed < timeout ? static_cast<int>(timeout - elapsed) : 0;
            if (!direct || !receiveForCaller(std::max(1, remaining)))
                waitForData(std::max(1, remaining));
        } else {
            dumpRead(out + got, taken);
            got += taken;
        }
        first = false;
        if (got >= size || !Lum::Utils::stop_wait(start, timeout))
            break;
    }
    return got;
}

int PortTcpIp::connectWaitMs() const
{
    if (!m_connectBounded)
        return kConnectWaitMs;
    const long long left = msUntil(m_connectBy);
    return static_cast<int>(std::max(1LL, std::min(left, static_cast<long long>(kConnectWaitMs))));
}

void PortTcpIp::connectBy(std::chrono::steady_clock::time_point deadline)
{
    struct Bound {
        PortTcpIp& port;
        ~Bound() { port.m_connectBounded = false; }
    } bound{*this};
    m_connectBy = deadline;
    m_connectBounded = true;
    internalOpen();
}

int PortTcpIp::sendAll(const unsigned char* bytes, int size, std::chrono::steady_clock::time_point writeEnds,
                       Lum::Utils::GiveWayPoll& giveWayPoll, int& error)
{
    int sent = 0;
    // A session's send time-out runs from the last byte that went out; the register link's write waits within the
    // time-out its link set, out of the call's budget, from the write's start, and with a stall set no longer than
    // that without a byte taken: a peer that reads slowly but steadily gets a long frame whole.
    std::chrono::steady_clock::time_point stalledSince = std::chrono::steady_clock::now();
    while (sent < size) {
        const int result = tcpip_write(m_socket, bytes + sent, size - sent, MSG_DONTWAIT);
        error = tcpip_error();
        if (result < 0 && nothingHappened(error)) {
            std::chrono::steady_clock::time_point deadline = writeEnds;
            if (m_sendTimeout > 0)
                deadline = stalledSince + std::chrono::milliseconds(m_sendTimeout);
            else if (m_writeStall >= 0)
                deadline = std::min(deadline, stalledSince + std::chrono::milliseconds(m_writeStall));
            error = waitToSend(deadline, giveWayPoll);
            if (error == 0)
                continue;
        }
        write_dmp(5, L"tcpip write:", bytes + sent, result, size - sent);
        if (result <= 0)
            return result;
        sent += result;
        stalledSince = std::chrono::steady_clock::now();
    }
    return sent;
}

void PortTcpIp::setWriteStall(int ms)
{
    m_writeStall = ms;
}

int PortTcpIp::unacknowledged() const
{
    int queued = 0;
    return m_socket >= 0 && ioctl(m_socket, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

void PortTcpIp::discardUnsent()
{
    if (!internalEnabled())
        return;
    const int queued = unacknowledged();
    if (queued <= 0)
        return;
    log()->write_log(3, L"tcp connection reset - %d bytes not taken", queued);
    dropWithReset();
}

void PortTcpIp::dropWithReset()
{
    // Closed with a linger of 0, the connection is reset and the system drops what it still holds: a graceful close
    // would go on delivering it to the register after the call has given it up.
    const linger reset{1, 0};
    setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    m_resetOnClose = true;
    dropConnection();
}

int PortTcpIp::unsent()
{
    return internalEnabled() && !m_connectionLost && !linkBroken() && !peerEnded() ? unacknowledged() : 0;
}

int PortTcpIp::write(const void* data, int size)
{
    if (!m_open)
        return -1;
    // The rest of a broken session has nowhere to go: a new connection would take it as the start of another.
    if (m_breakOnSendFailure && (!internalEnabled() || linkBroken()))
        return -1;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    const auto writeEnds = started + std::chrono::milliseconds(m_readTimeout > 0 ? m_readTimeout : kDefaultTimeoutMs);
    // Any negative value means never, -1 being the usual one.
    const bool reconnectDue =
        m_reconnectTo >= 0 && !Lum::Utils::stop_wait(m_lastActivity, static_cast<unsigned long>(m_reconnectTo));
    // What is sent on a connection known broken never reaches the register: the bytes start a new one.
    if (reconnectDue || (internalEnabled() && linkBroken()))
        dropConnection();
    if (size < 1) {
        const bool connected = !reconnectDue || connectForWrite(writeEnds);
        m_lastActivity = Lum::Utils::get_tick_count();
        return connected ? 0 : -1;
    }

    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // The port waits for room itself: a blocking send cut short by a signal and made again would wait its whole time
    // anew. One give-way signal serves every wait of the write.
    Lum::Utils::GiveWayPoll giveWayPoll;
    int retries = 0;
    for (;;) {
        int result = -1;
        bool stalled = false;
        // An earlier write dropped its connection, or a connect failed: the frame starts a new one. A connect refused
        // is a try like a send that fails.
        if (internalEnabled() || connectForWrite(writeEnds)) {
            int error = 0;
            result = sendAll(bytes, size, writeEnds, giveWayPoll, error);
            if (result == size)
                break;
            // A caller that gives way (a relay being stopped) sends no more and does not reconnect for the rest.
            if (error == ECANCELED) {
                m_lastActivity = Lum::Utils::get_tick_count();
                return -1;
            }
            log()->write_log(3, L"tcpip write error - %d", error);
            // A peer that took nothing for the write's time is not reached by a new connection sooner.
            stalled = nothingHappened(error);
            if (m_breakOnSendFailure) {
                breakOnSend();
                m_lastActivity = Lum::Utils::get_tick_count();
                return result;
            }
            // A new connection is a new stream: the register would read the rest of the frame with no start, so the
            // frame goes out again whole, and the connection that holds its first part is dropped, whatever comes
            // next. What it still holds is reset with it: the call may fail here, and its command must not reach the
            // register afterwards.
            if (unacknowledged() > 0)
                dropWithReset();
            else
                dropConnection();
        }
        const long long left = msUntil(writeEnds);
        // Connects refused one after another are the tries of one write: once a write has had them all, the writes
        // after it try once each, without a pause, until a connect gets through.
        const bool refusedOut = m_refusedInARow > m_retryCount;
        if (stalled || retries >= m_retryCount || left <= kReconnectPauseMs || refusedOut) {
            m_lastActivity = Lum::Utils::get_tick_count();
            return result;
        }
        ++retries;
        if (m_interrupted)
            Lum::raiseError(-1);
        // A caller that gives way is woken from the pause by its stop, and its connect then fails at once.
        Lum::Utils::sleepUnlessAsked(kReconnectPauseMs);
    }
    m_lastActivity = Lum::Utils::get_tick_count();
    return size;
}

bool PortTcpIp::connectForWrite(std::chrono::steady_clock::time_point deadline)
{
    try {
        connectBy(deadline);
        return true;
    } catch (const Lum::Exception&) {
        // A caller that gives way, or a port interrupted, is done with the write: no further try.
        if (m_interrupted || Lum::Utils::giveWayAsked())
            throw;
        log()->write_log(3, L"tcpip write: no connection");
        m_dropped = true;
        ++m_refusedInARow;
        return false;
    }
}

void PortTcpIp::dropConnection()
{
    internalClose();
    clearData();
    m_dropped = true;
}

bool PortTcpIp::connectionGone()
{
    // A break is marked only once what came before it is queued: the flags first, then the queue.
    const bool gone = !internalEnabled() || m_dropped || m_connectionLost || linkBroken() || peerEndedFound();
    return gone && !hasData();
}

bool PortTcpIp::connectionMarkedGone()
{
    const bool gone = !internalEnabled() || m_dropped || m_connectionLost;
    return gone && !queueHasData();
}

bool PortTcpIp::peerEnded()
{
    if (!internalEnabled())
        return false;
    // The peer's FIN or RST shows here before anyone has received the end of the stream.
    pollfd end{m_socket, POLLRDHUP, 0};
    if (poll(&end, 1, 0) != 1 || !(end.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return false;
    int unread = 0;
    return ioctl(m_socket, FIONREAD, &unread) != 0 || unread == 0;
}

bool PortTcpIp::peerEndedFound()
{
    if (!peerEnded())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        // Found before, or the port's own close of the connection.
        if (m_broken || m_closing)
            return true;
        // A caller that acts on the end has met the break as one that received it would have.
        markBreakFound();
    }
    log()->write_log(3, L"tcp connection ended by the peer");
    return true;
}

unsigned long PortTcpIp::connection() const
{
    return m_connection;
}

int PortTcpIp::writeOn(unsigned long connection, const void* data, int size)
{
    // Only the port's own marks of the connection's end: asking the system would cost every frame a system call. A
    // frame that meets an end they miss gets no reply, which the read after it finds.
    if (!m_open || connection != m_connection || !internalEnabled() || m_dropped || m_connectionLost || linkBroken())
        return -1;
    if (size < 1)
        return 0;
    const auto writeEnds = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(m_readTimeout > 0 ? m_readTimeout : kDefaultTimeoutMs);
    Lum::Utils::GiveWayPoll giveWayPoll;
    int error = 0;
    const int result = sendAll(static_cast<const unsigned char*>(data), size, writeEnds, giveWayPoll, error);
    m_lastActivity = Lum::Utils::get_tick_count();
    if (result == size)
        return size;
    if (error != ECANCELED)
        log()->write_log(3, L"tcpip write error - %d", error);
    // What went of the bytes is cut short on this connection: the next write starts a new one. What it still holds is
    // reset with it: a copy counted cut off must not reach the register whole afterwards.
    if (unacknowledged() > 0)
        dropWithReset();
    else
        dropConnection();
    return result < 0 ? result : -1;
}
