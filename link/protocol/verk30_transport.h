#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "foundation/cmd_buf.h"

class AbstractIODevice;
class ConnectionBound;
class WriteProgress;

namespace Lum {

class AbstractErrorHandler;

namespace Sorn {
namespace Verk {

// Why a 3.0 packet could not be written or read.
enum TransportError : int {
    TransportBadCheck = 1,      // check byte does not match
    TransportSkipped = 2,       // empty payload under another id, an asynchronous id or an id not awaited
    TransportNoStart = 3,       // no start byte within the time-out
    TransportTooLong = 4,       // payload longer than 16382 bytes
    TransportReadFailed = 5,    // the port read failed or gave fewer bytes than asked
    TransportStartInPacket = 6, // a start byte inside a packet
    TransportBadEscape = 7,     // 0xFD followed by a byte other than 0xED or 0xEE
    TransportEmptyAwaited = 9,  // empty payload under the awaited id
};

// A failure of the packet layer; never leaves the protocol.
class TransportException : public std::exception {
public:
    explicit TransportException(int code, bool pastDeadline = false);

    int code() const { return m_code; }
    // A read failure of a packet that did not come whole: a byte did not come within its wait, the call's time ran
    // out or the read was given up.
    bool pastDeadline() const { return m_pastDeadline; }
    // "Ошибка транспортного уровня ВЭРК 3.0 (<code>)" in UTF-8.
    const char* what() const noexcept override;

private:
    int m_code;
    bool m_pastDeadline;
    std::string m_what;
};

// The packet layer of the register's 3.0 protocol: start byte, length, packet id, the escaped payload and a CRC-8.
// It writes to and reads from a port it does not own.
class Verk30Transport {
public:
    static const unsigned char StartByte = 0xFE;
    static const unsigned char EscapeByte = 0xFD;
    static const int MaxPayload = 16382;
    // The id of packets the register sends on its own.
    static const unsigned char UnsolicitedId = 0xF0;

    Verk30Transport();
    virtual ~Verk30Transport() = default;
    Verk30Transport(const Verk30Transport&) = delete;
    Verk30Transport& operator=(const Verk30Transport&) = delete;

    // The payload of the next acceptable packet; unsolicited is set for a packet the register sent on its own.
    virtual CmdBuf read(int timeout, bool& unsolicited, int awaitedId);
    // Sends one packet; returns its packet id. asynchronous: the packet arms the register's asynchronous task.
    virtual int write(const CmdBuf& payload, bool asynchronous);
    virtual void setPort(AbstractIODevice* port);
    virtual void setErrorHandler(Lum::AbstractErrorHandler* handler);

    // Escapes in place.
    static void mask(CmdBuf& buffer);
    static CmdBuf mask(unsigned char byte);
    static unsigned char calcCRC(const CmdBuf& buffer);
    // One unescaped byte of a packet, with the port's time-outs as they are.
    unsigned char readByte();

    // The process-wide packet ids: 0 ... 220 for ordinary packets, 0xDE and 0xDF in turn for arming packets.
    static unsigned char nextID();
    // How many ordinary packet ids the process has handed out: an id comes round once IdCycle more are.
    static unsigned long long packetsNumbered();
    static const int IdCycle = 221;
    static unsigned char nextAsyncID();
    static unsigned char currentAsyncID();

protected:
    // Payload bytes [first, first + count) that never show in a dump of the packet (passwords); a packet with any hides
    // its check byte too.
    using SecretSpans = std::vector<std::pair<int, int>>;
    int writePacket(const CmdBuf& payload, bool asynchronous, const SecretSpans& secrets);

    AbstractIODevice* transportPort() const { return m_device; }
    // The port's optional faces, looked up once per port: every packet and read asks for them.
    WriteProgress* transportProgress() const { return m_progress; }
    ::ConnectionBound* transportConnections() const { return m_connections; }
    // While it lives, a read that finds its connection gone connects anew only within ms from now (negative: no bound),
    // on the port in use and on every port set meanwhile (a reconnection makes a new one); afterwards the bound it
    // found is in force again. Set once for a call: every read of it would set the same.
    class ScopedReconnectBound {
    public:
        ScopedReconnectBound(Verk30Transport& transport, int ms);
        ~ScopedReconnectBound();
        ScopedReconnectBound(const ScopedReconnectBound&) = delete;
        ScopedReconnectBound& operator=(const ScopedReconnectBound&) = delete;

    private:
        Verk30Transport& m_transport;
        bool m_foundOn;
        std::chrono::steady_clock::time_point m_foundEnds;
    };
    // Milliseconds the running call may still take; negative: the call sets no bound of its own.
    virtual int callTimeLeft() const { return -1; }
    // Milliseconds a packet's write may still wait for room; negative: the port's time-out set last.
    virtual int writeTimeLeft() const { return callTimeLeft(); }
    // Milliseconds a packet's write may go on without the link taking a byte of it, where the port sees the write's
    // progress; negative: no such bound.
    virtual int writeStallMs() const { return -1; }
    // A packet's bytes after its start begin to come (the start byte came), and the packet's read is over; between
    // the two, bytes of it that crossed the line while it may be the awaited answer (its id is awaited or the
    // register's own, and its first bytes do not tell otherwise).
    virtual void onPacketBegins() {}
    virtual void onPacketEnds() {}
    virtual void onLineBytes(int) {}
    // Whether a packet under the awaited id, or of the register's own (own), may be the answer the read waits for, by
    // its first payload bytes: the status, and in a packet of the register's own the task id after it (fewer in a
    // shorter payload).
    virtual bool mayBeAnswer(bool /*own*/, const unsigned char* /*first*/, int /*size*/) const { return true; }
    // Whether the read takes a packet under this id, not the awaited one, as the awaited answer: the late answer to an
    // earlier packet of the same wait (its first payload bytes; size 0: only the id is known yet).
    virtual bool takesLateAnswer(int /*id*/, const unsigned char* /*first*/, int /*size*/) const { return false; }
    // Whether the ordinary packet now written (payload) may go under this id; an id refused is passed over for the
    // next one, for one cycle of ids at most.
    virtual bool mayTakeId(int /*id*/, const CmdBuf& /*payload*/) const { return true; }
    // An ordinary packet went out whole under this id; and a whole packet, its check byte right, came under this id,
    // whatever the read then makes of it.
    virtual void onPacketWritten(int /*id*/, const CmdBuf& /*payload*/) {}
    virtual void onPacketRead(int /*id*/) {}
    // True where the thread reading may be asked to give its read up (waits are then cut into short slices); and
    // whether it has been asked. A read given up ends as one that met no packet.
    virtual bool readMayBeAbandoned() const { return false; }
    virtual bool readAbandoned() const { return false; }
    // The register answers read from now on are secret from this offset on (negative: none): they never show in a
    // dump, the ports' raw dumps included.
    void setSecretAnswerFrom(int offset) { m_secretAnswerFrom = offset; }
    // The task now added carries the command of the answer that setSecretAnswerFrom made secret, or, without one, no
    // secret: a result of the register's own naming it later is hidden the same way.
    void markSecretTask(unsigned char taskId) { m_secretAnswerOfTask[taskId] = m_secretAnswerFrom; }

private:
    static unsigned char idOf(unsigned long long number);
    // Gives the port in use the reads' reconnection bound, or none.
    void applyReconnectBound();
    // Raw bytes of a packet after its start, at most want and at least one: those a broken packet left are served
    // before the port is read. Each port read waits the byte wait, never past the call's bound; one that brings
    // nothing ends the packet.
    int readCarriedFirst(unsigned char* out, int want, int byteWait, bool mayAbandon);
    // One unescaped byte of a packet, its raw bytes taken one at a time from nextRaw.
    template <typename NextRaw> unsigned char unescapedByte(NextRaw nextRaw);
    // The packet read now earns its line time no more.
    void stopEarning();
    // Keeps what a broken packet's last read brought after the byte that broke it: the next packet may start there.
    void carry(const unsigned char* bytes, int size);

    AbstractIODevice* m_device = nullptr;
    WriteProgress* m_progress = nullptr;
    ::ConnectionBound* m_connections = nullptr;
    // ScopedReconnectBound: the end of the reads' reconnections, where one is set.
    bool m_reconnectBounded = false;
    std::chrono::steady_clock::time_point m_reconnectEnds;
    int m_secretAnswerFrom = -1;
    // An answer to a secret command may come late, while another command waits: where the secret part of an answer
    // starts, by the packet id the command's packets went under and by its task, until the id or task is handed out
    // again; -1 for none.
    std::array<int, 256> m_secretAnswerOfId;
    std::array<int, 256> m_secretAnswerOfTask;
    // A start byte met inside a broken packet opens the next packet; it is not searched for again.
    bool m_startPending = false;
    std::vector<unsigned char> m_carried;
    std::size_t m_carriedAt = 0;
    bool m_packetEarns = false;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
