#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "link/ports/abstract_io_device.h"

namespace Lum {
namespace Utils {
class GiveWayPoll;
} // namespace Utils
} // namespace Lum

// A TCP client. A reader thread fills the receive queue while the connection is up, so a broken link is seen and
// reported even between two reads. While a caller waits in read, the caller receives on the socket itself and the
// reader stands aside, so an answer wakes the thread that needs it directly. Its line is the address and port it
// connected to last.
class PortTcpIp : public AbstractIODevice,
                  public AbstractRoutine,
                  public ConnectionBound,
                  public WriteProgress,
                  public LineIdentity {
public:
    PortTcpIp();
    ~PortTcpIp() override;
    PortTcpIp(const PortTcpIp&) = delete;
    PortTcpIp& operator=(const PortTcpIp&) = delete;

    int read(void* buffer, int size) override;
    int init(const Settings& settings) override;
    int open() override;
    int close() override;
    bool enabled() const override;
    int clsid() const override;
    int setTimeouts(int timeout, int interByte, int reserved) override;
    void setErrorHandler(Lum::AbstractErrorHandler* handler) override;
    bool isConnectionLost() override;
    int write(const void* data, int size) override;
    void setWriteStall(int ms) override;
    // A connection that holds bytes the peer has not acknowledged is reset (the system drops them instead of delivering
    // them after the close); one that holds none stays.
    void discardUnsent() override;
    // What the peer has not acknowledged on a connection that is still there.
    int unsent() override;
    void setReconnectEnds(int ms) override;
    int reconnectEndsLeft() const override;
    // Drop and make the connection without touching the open flag.
    virtual int disconnect();
    virtual int connect();
    virtual bool hasData();
    void thread_routine() override;
    bool connectionGone() override;
    bool connectionMarkedGone() override;
    unsigned long connection() const override;
    int writeOn(unsigned long connection, const void* data, int size) override;

    // The socket's receive time-out: how long a blocked receive of the reader lasts before it looks around.
    static const int ReceiveTimeoutMs = 200;
    // A send time-out for the sockets of the connections made from now on; 0 (the default) lets a send block until
    // the peer takes the bytes.
    void setSendTimeout(int ms);
    // For a connection that carries one session of its owner's (a relay channel): a send that fails or times out
    // breaks the link, which is reported like any other break, and a write never reconnects to send the rest.
    void setBreakOnSendFailure(bool on);
    // From any thread: a connect, send or receive blocked on the connection returns at once, and the port neither
    // connects nor reconnects until resume(), so that an owner can stop the thread using it without waiting for the
    // peer.
    void interrupt();
    void resume();

private:
    int internalOpen();
    int internalClose();
    bool internalEnabled() const;
    bool reconnect();
    // A read's reconnection, within the bound set for it: false when none can be made in time (the read's time-out
    // waited instead).
    bool reconnectForRead();
    // Marks the link broken and takes the handler the break goes to, the one set now; m_socketMutex is held.
    void markBreak();
    // A caller found the break: it is marked, and the reader reports it; m_socketMutex is held.
    void markBreakFound();
    // Reports a marked break to the handler taken when it was marked.
    void reportBreak(Lum::AbstractErrorHandler* handler);
    // Moves up to max queued bytes to out; returns how many.
    int getData(unsigned char* out, int max);
    // False, with the queue emptied, when the bytes would take it past its bound.
    bool addData(const unsigned char* data, int size);
    void clearData();
    // Waits until the reader queued something or ms passed.
    void waitForData(int ms);
    bool queueHasData();
    bool callerMayReceive() const;
    // Waits up to ms on the socket for a caller of read and queues what arrives; false when the socket must not be
    // read (link broken, no socket, failed wait).
    bool receiveForCaller(int ms);
    // One receive into the queue; m_socketMutex is held. Returns the receive's result, error gets the error number.
    int receiveBlock(int& error);
    void logBreak(int received, int error);
    bool linkBroken();
    // A send failed on a link that breaks on it: the break is reported by the reader, as a break a caller finds.
    void breakOnSend();
    // Waits until the socket takes more bytes, at most until deadline; 0 when it does, EAGAIN when the time is up,
    // ECANCELED when the caller is asked to give way, else the error of the wait.
    int waitToSend(std::chrono::steady_clock::time_point deadline, Lum::Utils::GiveWayPoll& giveWayPoll);
    // Sends all size bytes on the connection as it is, waiting for room until writeEnds and, with a write stall set,
    // no longer than that after the last byte taken (a session: until its send time-out after the last byte taken).
    // size, or the failing send's result with its error.
    int sendAll(const unsigned char* bytes, int size, std::chrono::steady_clock::time_point writeEnds,
                Lum::Utils::GiveWayPoll& giveWayPoll, int& error);
    // Connects, as open does, with every connect's wait ending by deadline at the latest.
    void connectBy(std::chrono::steady_clock::time_point deadline);
    // connectBy for a write: false when no connection was made, which leaves the port as a failed write does. A caller
    // that gives way and an interrupted port still raise.
    bool connectForWrite(std::chrono::steady_clock::time_point deadline);
    // Drops the connection with the bytes it received: a new one is a new stream, and the next read or write makes it.
    void dropConnection();
    // dropConnection, with what the connection still holds dropped too instead of delivered.
    void dropWithReset();
    // How long the connect to one address may wait.
    int connectWaitMs() const;
    void resetConnection();
    // Bytes written on the connection that the peer has not acknowledged; 0 without a connection.
    int unacknowledged() const;
    // The peer ended the connection (FIN or RST) and nothing it sent is left in the socket.
    bool peerEnded();
    // peerEnded for a caller that acts on it: the break is then marked as one the caller found.
    bool peerEndedFound();
    // Reports a break found by a caller; true when there was one (the lock is then released).
    bool reportPendingBreak(std::unique_lock<std::mutex>& lock);
    void wakeReader();
    void drainWake();

    std::wstring m_host = L"127.0.0.1";
    int m_port = 9100;
    int m_socket = -1;
    bool m_open = false;
    // What setTimeouts set: the time of the next read, and of the next write's waits for room.
    int m_readTimeout = 0;
    // How many times a write whose connection failed sends its frame again, from its start, on a new one.
    int m_retryCount = 1;
    int m_reconnectTo = -1;
    unsigned long m_lastActivity = 0;
    // The receive queue: bytes before m_queueRead are handed out already. The transport takes an answer a byte at a
    // time, so the queue is not shifted per read; it is emptied when all of it is taken.
    std::vector<unsigned char> m_queue;
    int m_queueRead = 0;
    std::mutex m_queueMutex;
    std::unique_ptr<AbstractThread> m_thread;
    std::atomic<Lum::AbstractErrorHandler*> m_handler{nullptr};
    std::atomic<bool> m_connectionLost{false};
    // Set while the port itself takes the connection down, so the reader does not report that as a break.
    std::atomic<bool> m_closing{false};
    // The close to come resets the connection (SO_LINGER of 0 set): its shutdown leaves the sending side alone, so that
    // nothing more goes out before the reset.
    bool m_resetOnClose = false;
    int m_sendTimeout = 0;
    // setWriteStall: how long a write goes on without a byte taken; negative: until its time-out.
    int m_writeStall = -1;
    bool m_breakOnSendFailure = false;
    // A write that failed dropped the connection, its stream holding a frame cut short, or made no new one: the next
    // read or write makes a new one. Cleared by every connect, as the connection-lost flag is; a write whose connect
    // fails sets it again.
    bool m_dropped = false;
    // Counts the connections made; tells one from the next.
    unsigned long m_connection = 0;
    // Connects refused (or not made) one after another since the last that got through.
    int m_refusedInARow = 0;
    // Set while a write connects: its connects end with the write's time.
    bool m_connectBounded = false;
    std::chrono::steady_clock::time_point m_connectBy;
    // setReconnectEnds: a read reconnects only when the pause and a connect fit before this.
    bool m_reconnectBounded = false;
    std::chrono::steady_clock::time_point m_reconnectEnds;
    std::atomic<bool> m_interrupted{false};
    // An eventfd signalled from interrupt() until resume(): a connect in progress waits on it too.
    int m_interruptFd = -1;
    // Guards the descriptor's opening and closing against interrupt on another thread.
    std::mutex m_socketLife;
    std::mutex m_dataMutex;
    std::condition_variable m_dataArrived;

    // Held by every receive and queue append of the reader and of callers, so the queue keeps the arrival order.
    std::mutex m_socketMutex;
    // The reader parks on it while callers receive.
    std::condition_variable m_readerIdle;
    // An eventfd that takes the reader off the socket when a caller starts waiting on it.
    int m_wakeFd = -1;
    int m_callersInside = 0;
    unsigned long m_callerWaits = 0;
    unsigned long m_callerWaitsSeen = 0;
    unsigned long m_receives = 0;
    bool m_readerWatching = false;
    // The link broke: nobody receives any more until the next connect.
    std::atomic<bool> m_broken{false};
    // A caller found the break; the reader reports it.
    bool m_breakPending = false;
    // The handler set when the break was marked, the one that hears of it: a link that takes its handler away for a
    // call, and reports a break the call met itself after it, must not hear of that break from here as well once it
    // has set the handler back.
    Lum::AbstractErrorHandler* m_breakHandler = nullptr;
};

// One send of the bytes; flags are added to MSG_NOSIGNAL.
int tcpip_write(int socket, const void* data, int size, int flags = 0);
int tcpip_read(int socket, void* buffer, int size);
int tcpip_close(int socket);
int tcpip_error();
