#pragma once

#include "tests/support/emulator/bytes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <termios.h>

// Where the emulated register meets the host: a TCP listener, a UDP socket or the master side of a pseudo-terminal.
// Knows nothing of frames, so another framing can sit on top of it.
namespace SornTest::Emu {

class Transport {
public:
    enum class Event {
        Data,         // bytes arrived
        Timeout,      // the time given passed
        Woken,        // the wake descriptor became readable
        Connected,    // a first host connected (stream transports)
        Disconnected, // the host went away, or a new connection replaced it
    };

    virtual ~Transport() = default;

    // Waits up to timeoutMs (-1: no limit) for one of the events; received gets the bytes of a Data event.
    virtual Event wait(int timeoutMs, int wakeFd, Bytes& received) = 0;
    // All bytes to the host; false when there is no host or the write failed (the connection is then closed).
    virtual bool send(const Bytes& data) = 0;
    virtual bool hasPeer() const = 0;
    // Ends the host's connection (TCP); forgets the peer (UDP); nothing on a terminal line.
    virtual void drop() = 0;
};

// One host connection at a time on 127.0.0.1; a new connection replaces the current one.
class TcpTransport : public Transport {
public:
    explicit TcpTransport(int port = 0);
    ~TcpTransport() override;

    int port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    // From any thread: no connection is taken from now on, and the accept queue is filled, so that the system leaves
    // a further connect waiting (it drops the request). False where it does not (it answers a full queue otherwise).
    bool takeNoNewConnections();

    Event wait(int timeoutMs, int wakeFd, Bytes& received) override;
    bool send(const Bytes& data) override;
    bool hasPeer() const override { return m_client >= 0; }
    void drop() override;

private:
    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_takingNone{false};
    // The connections that fill the accept queue, kept open until the transport goes.
    std::vector<int> m_fillers;
};

// An in-process stream socket pair per connection: connect() hands the host its end, and a new connection replaces
// the current one. For tests whose own port object stands in for the library's.
class LocalTransport : public Transport {
public:
    LocalTransport() = default;
    ~LocalTransport() override;

    // The host's end of a new connection, owned by the caller; -1 when the system refuses one. The emulator's
    // thread takes up its end when it next waits, so wake it afterwards.
    int connect();
    int connections() const { return m_connections.load(); }

    Event wait(int timeoutMs, int wakeFd, Bytes& received) override;
    bool send(const Bytes& data) override;
    bool hasPeer() const override { return m_client >= 0; }
    void drop() override;

private:
    std::mutex m_mutex; // guards m_pending, set by the host's thread
    int m_pending = -1;
    int m_client = -1;
    std::atomic<int> m_connections{0};
};

// Answers the sender of the last datagram, one datagram per send.
class UdpTransport : public Transport {
public:
    explicit UdpTransport(int port = 0);
    ~UdpTransport() override;

    int port() const { return m_port; }

    Event wait(int timeoutMs, int wakeFd, Bytes& received) override;
    bool send(const Bytes& data) override;
    bool hasPeer() const override { return m_hasPeer; }
    void drop() override { m_hasPeer = false; }

private:
    int m_socket = -1;
    int m_port = 0;
    sockaddr_in m_peer{};
    bool m_hasPeer = false;
};

// The master side of a pseudo-terminal. The emulator keeps the slave open itself, so the line survives the host
// opening and closing it; the slave starts with the system's default (cooked) settings unless raw is asked for.
class PtyTransport : public Transport {
public:
    explicit PtyTransport(bool raw = false);
    ~PtyTransport() override;

    const std::string& slavePath() const { return m_slavePath; }
    // The line settings the host gave the slave.
    termios slaveTermios() const;

    Event wait(int timeoutMs, int wakeFd, Bytes& received) override;
    bool send(const Bytes& data) override;
    bool hasPeer() const override { return true; }
    void drop() override {}

    // A register that reads nothing: from the next wait on, nothing is read from the line (the waiting thread is to
    // be woken). heldWaits() counts the waits made so since.
    void hold();
    int heldWaits() const { return m_heldWaits.load(); }
    // Fills the line towards the register until it takes no more byte; the bytes it took.
    std::size_t fill();
    // Reads again, dropping first all that waits on the line (the filling, the host's cut frames).
    void release();

private:
    void dropWaiting();

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_dropWaiting{false};
    std::atomic<int> m_heldWaits{0};
};

} // namespace SornTest::Emu
