#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "foundation/settings.h"
#include "link/ports/abstract_error_handler.h"

// Class identifiers returned by AbstractIODevice::clsid(); 4 and 6 belong to no class.
namespace PortClsid {
enum : int {
    OfdSoftPort = 0, // the relay's channel through the protocol
    Serial = 1,
    Usb = 2,
    TcpIp = 3,
    Udp = 5,
    Bluetooth = 7,
};
} // namespace PortClsid

// The reading half of a port. Never deleted through this type.
class AbstractDataSource {
public:
    virtual int read(void* buffer, int size) = 0;
    virtual int init(const Settings& settings) = 0;
    virtual int open() = 0;
    virtual int close() = 0;
    virtual bool enabled() const = 0;

protected:
    ~AbstractDataSource() = default;
};

// The writing half of a port; the customer-display sink implements only this one.
class AbstractDataDest {
public:
    virtual int write(const void* data, int size) = 0;
    virtual int init(const Settings& settings) = 0;
    virtual int open() = 0;
    virtual int close() = 0;
    virtual bool enabled() const = 0;

protected:
    ~AbstractDataDest() = default;
};

// The byte transport of one connection. read and write return the bytes moved or a negative code; open, close,
// init and setTimeouts return 0 or a negative code. The order of the virtual operations is part of the contract.
class AbstractIODevice : public AbstractDataSource, public AbstractDataDest {
public:
    int read(void* buffer, int size) override = 0;
    int init(const Settings& settings) override = 0;
    int open() override = 0;
    int close() override = 0;
    bool enabled() const override = 0;

    virtual ~AbstractIODevice() = default;

    virtual int clsid() const = 0;
    // timeout: ms for the next read or write as a whole (-1 the port's default); interByte: ms between two
    // received bytes (-1 none); reserved: always 0.
    virtual int setTimeouts(int timeout, int interByte, int reserved);
    virtual int purgeIn(bool flag);
    virtual int purgeOut(bool flag);
    virtual int setParity(int parity);
    // Only a port that can see its link break keeps the handler; the pointer is never owned.
    virtual void setErrorHandler(Lum::AbstractErrorHandler* handler);
    virtual bool isConnectionLost();
};

// A port whose read may end as soon as a caller under a GiveWayScope is asked to give way, whatever its time-out: such
// a caller may wait on it whole rather than in slices.
class ReadGivesWay {
public:
    // True when it does; a port that hands its reads on to another tells by that one.
    virtual bool readGivesWay() const { return true; }

protected:
    ~ReadGivesWay() = default;
};

// A port whose link is a connection that may break and be made anew (TCP): what was written on a connection is only
// ever answered on that connection.
class ConnectionBound {
public:
    // True when the connection is gone and nothing it received is left to read: no reply to what was written on it
    // can come any more.
    virtual bool connectionGone() = 0;
    // connectionGone as far as the port's own marks tell, with no system call: a read now would connect anew. It may
    // miss an end the system has seen and the port not yet marked; a read finds that one itself.
    virtual bool connectionMarkedGone() = 0;
    // Tells the connections apart: it changes with every connection the port makes.
    virtual unsigned long connection() const = 0;
    // Writes on the given connection only, never making one: -1 when that connection is no longer there or marked gone
    // (connectionMarkedGone: no system call), and a send that fails drops it, as a write's does.
    virtual int writeOn(unsigned long connection, const void* data, int size) = 0;

protected:
    ~ConnectionBound() = default;
};

// A port that sees its writes make progress: a write that the link goes on taking, however slowly, ends when the link
// takes nothing for a while (or at its time-out), and the bytes written that have not left the port can be counted.
class WriteProgress {
public:
    // From the next write on, a write also ends once the link has taken no byte of it for ms; negative: at its
    // time-out alone.
    virtual void setWriteStall(int ms) = 0;
    // From the next write on, the write's time-out bounds the whole write, however long its bytes take on the line: the
    // caller's time is running out, not starting. Off: the port may add the bytes' line time to the time-out.
    virtual void setWriteBounded(bool /*on*/) {}
    // The caller gave up on what it wrote: what has not left the port yet is dropped, so that it never reaches the peer
    // later (a serial line's output queue is flushed; a TCP connection that holds some is reset, and the next read or
    // write connects anew). What the peer took already stays taken.
    virtual void discardUnsent() {}
    // The bytes written that have not left the port yet (a TCP connection: those the peer has not acknowledged) on a
    // link that still carries them; 0 where the port cannot tell.
    virtual int unsent() { return 0; }
    // From now on, a read that finds its connection gone connects anew only within ms: the pause and the connect end by
    // then, and when they cannot, the read waits its time-out without a connection; a read's wait ends by then too, and
    // so does the connect of an open, which past it leaves the connection to the next read or write. Negative: no
    // bound.
    virtual void setReconnectEnds(int /*ms*/) {}
    // What is left of the bound setReconnectEnds set, in ms (0 once passed); negative: no bound.
    virtual int reconnectEndsLeft() const { return -1; }

protected:
    ~WriteProgress() = default;
};

// A port that can tell the line it reaches as the system resolves it, so that one register named two ways (a host name
// and its address, a device by two paths) is one line. Worked out when the port opens or connects: asking costs no
// system call.
class LineIdentity {
public:
    // Its kind first ("serial ", "tcp ", "udp "), then the line; empty while not known.
    const std::wstring& lineName() const { return m_lineName; }
    // Moves whenever lineName changes, and only then: a reconnection to the same line leaves it.
    unsigned long lineChanges() const { return m_lineChanges.load(std::memory_order_acquire); }

protected:
    LineIdentity() = default;
    ~LineIdentity() = default;
    // On the thread that opens or connects the port.
    void lineReached(const std::wstring& line)
    {
        if (line == m_lineName)
            return;
        m_lineName = line;
        m_lineChanges.fetch_add(1, std::memory_order_release);
    }

private:
    std::wstring m_lineName;
    std::atomic<unsigned long> m_lineChanges{0};
};

// Bounds a port's reconnections to ms from now while it lives (no port, or a negative ms: no bound); afterwards the
// bound it found is in force again, so that scopes nest.
class ScopedReconnectEnds {
public:
    ScopedReconnectEnds(WriteProgress* port, int ms)
        : m_port(ms >= 0 ? port : nullptr), m_found(m_port ? m_port->reconnectEndsLeft() : -1),
          m_start(std::chrono::steady_clock::now())
    {
        if (m_port)
            m_port->setReconnectEnds(ms);
    }
    ~ScopedReconnectEnds()
    {
        if (!m_port)
            return;
        if (m_found < 0) {
            m_port->setReconnectEnds(-1);
            return;
        }
        const long long spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
        m_port->setReconnectEnds(static_cast<int>(std::max(0LL, m_found - spent)));
    }
    ScopedReconnectEnds(const ScopedReconnectEnds&) = delete;
    ScopedReconnectEnds& operator=(const ScopedReconnectEnds&) = delete;

private:
    WriteProgress* m_port;
    int m_found;
    std::chrono::steady_clock::time_point m_start;
};
