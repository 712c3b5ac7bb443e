#include "link/ports/tcp_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"

namespace {

const int kReceiveBlock = 2048;
const int kConnectWaitMs = 5000;
const int kReceivePollMs = 200;
const int kReconnectPauseMs = 1000;

using Lum::Utils::Encodings::to_char;
using Lum::Utils::Encodings::to_wchar;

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

// A connected socket to one candidate, or -1.
int connectTo(const in_addr& address, int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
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
        pollfd waiter{s, POLLOUT, 0};
        if (poll(&waiter, 1, kConnectWaitMs) != 1) {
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

} // namespace

int tcpip_write(int socket, const void* data, int size)
{
    setQuickAck(socket);
    // A peer that has gone must fail the send, not end the host process.
    return static_cast<int>(send(socket, data, static_cast<size_t>(size), MSG_NOSIGNAL));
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

PortTcpIp::PortTcpIp() : m_thread(AbstractThread::create(this, true)), m_queueLock(AbstractCriticalSection::create())
{
}

PortTcpIp::~PortTcpIp()
{
    disconnect();
    m_thread.reset();
    m_queueLock.reset();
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
        m_readTimeout = 20000;
    else if (timeout <= 0)
        m_readTimeout = 1;
    else
        m_readTimeout = timeout;
    return 0;
}

int PortTcpIp::open()
{
    m_open = true;
    return internalOpen();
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
    m_handler = handler;
}

bool PortTcpIp::isConnectionLost()
{
    return m_connectionLost;
}

bool PortTcpIp::internalEnabled() const
{
    return m_socket != -1;
}

int PortTcpIp::internalOpen()
{
    if (internalEnabled())
        return 0;
    clearData();
    m_connectionLost = false;

    const std::string host = to_char(m_host, Lum::Utils::Encodings::ENC_UTF8);
    std::vector<in_addr> candidates;
    in_addr literal{};
    if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
        candidates.push_back(literal);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (rc != 0) {
            log()->write_log(3, L"getaddrinfo error %d %ls", rc,
                             to_wchar(gai_strerror(rc), Lum::Utils::Encodings::ENC_UTF8).c_str());
            Lum::raiseError(-1);
        }
        for (addrinfo* a = found; a; a = a->ai_next) {
            if (a->ai_family == AF_INET && a->ai_addr)
                candidates.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
        }
        freeaddrinfo(found);
    }
    if (candidates.empty())
        Lum::raiseError(-1);

    int connected = -1;
    for (const in_addr& candidate : candidates) {
        log()->write_log(3, L"try %ls:%d...", dotted(candidate).c_str(), m_port);
        connected = connectTo(candidate, m_port);
        if (connected != -1)
            break;
    }
    if (connected == -1)
        Lum::raiseError(-1);

    const int on = 1;
    setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    timeval receiveTimeout{0, kReceivePollMs * 1000};
    setsockopt(connected, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof(receiveTimeout));
    m_socket = connected;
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
    shutdown(m_socket, SHUT_RDWR);
    m_thread->stop_thread();
    tcpip_close(m_socket);
    m_socket = -1;
    m_closing = false;
    return 0;
}

bool PortTcpIp::reconnect()
{
    close();
    Lum::Utils::sleep_msec(kReconnectPauseMs);
    open();
    return true;
}

void PortTcpIp::raiseError(int code)
{
    if (code == -21)
        m_connectionLost = true;
    if (Lum::AbstractErrorHandler* handler = m_handler.load())
        handler->onErrorOccurred(code);
}

bool PortTcpIp::hasData()
{
    CriticalSectionLocker locker(m_queueLock.get());
    return !m_queue.is_empty();
}

CmdBuf PortTcpIp::getData(int max)
{
    CriticalSectionLocker locker(m_queueLock.get());
    const int n = std::min(max, m_queue.size());
    if (n <= 0)
        return CmdBuf();
    CmdBuf taken = m_queue.mid(0, n);
    m_queue.remove(0, n);
    return taken;
}

void PortTcpIp::addData(const CmdBuf& data)
{
    {
        CriticalSectionLocker locker(m_queueLock.get());
        m_queue.append(data);
    }
    // Taking the mutex orders this with a reader that has just found the queue empty and is about to wait.
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_dataArrived.notify_all();
}

void PortTcpIp::clearData()
{
    CriticalSectionLocker locker(m_queueLock.get());
    m_queue.clear();
}

void PortTcpIp::waitForData(int ms)
{
    std::unique_lock<std::mutex> lock(m_dataMutex);
    Lum::Utils::clock().waitFor(m_dataArrived, lock, ms, [this] { return hasData(); });
}

void PortTcpIp::thread_routine()
{
    unsigned char block[kReceiveBlock];
    const int received = tcpip_read(m_socket, block, kReceiveBlock);
    if (received > 0) {
        addData(CmdBuf(block, received));
        return;
    }
    const int error = tcpip_error();
    if (m_closing) {
        m_thread->request_stop();
        return;
    }
    if (received == 0) {
        log()->write_log(3, L"tcp read returns 0");
        m_thread->request_stop();
        raiseError(-21);
    } else if (error != EAGAIN) {
        log()->write_log(3, L"tcp read error - %d %d", received, error);
        m_thread->request_stop();
        raiseError(-21);
    }
}

int PortTcpIp::read(void* buffer, int size)
{
    if (!m_open)
        return -1;
    // What arrived before the break is handed out before the port reconnects (reconnecting empties the queue).
    if (m_connectionLost && !hasData())
        reconnect();

    unsigned char* out = static_cast<unsigned char*>(buffer);
    const unsigned long start = Lum::Utils::get_tick_count();
    const unsigned long timeout = static_cast<unsigned long>(m_readTimeout < 0 ? 0 : m_readTimeout);
    int got = 0;
    for (;;) {
        const CmdBuf chunk = getData(size - got);
        if (chunk.is_empty()) {
            const unsigned long elapsed = (Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL;
            const int remaining = elapsed < timeout ? static_cast<int>(timeout - elapsed) : 0;
            waitForData(std::max(1, remaining));
        } else {
            write_dmp(5, L"tcpip read:", chunk.const_data(), chunk.size(), -1);
            std::memcpy(out + got, chunk.const_data(), static_cast<size_t>(chunk.size()));
            got += chunk.size();
        }
        if (got >= size || !Lum::Utils::stop_wait(start, timeout))
            break;
    }
    return got;
}

int PortTcpIp::write(const void* data, int size)
{
    if (!m_open)
        return -1;
    // Any negative value means never, -1 being the usual one.
    if (m_reconnectTo >= 0 && !Lum::Utils::stop_wait(m_lastActivity, static_cast<unsigned long>(m_reconnectTo))) {
        internalClose();
        internalOpen();
    }
    if (size < 1) {
        m_lastActivity = Lum::Utils::get_tick_count();
        return 0;
    }

    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int sent = 0;
    int retries = 0;
    while (sent < size) {
        const int result = tcpip_write(m_socket, bytes + sent, size - sent);
        const int error = tcpip_error();
        write_dmp(5, L"tcpip write:", bytes + sent, result, size - sent);
        if (result > 0) {
            sent += result;
            retries = 0;
            continue;
        }
        log()->write_log(3, L"tcpip write error - %d", error);
        reconnect();
        if (retries >= m_retryCount) {
            m_lastActivity = Lum::Utils::get_tick_count();
            return result;
        }
        ++retries;
    }
    m_lastActivity = Lum::Utils::get_tick_count();
    return sent;
}
