#pragma once

// The register the tests talk to: a loopback server speaking the register's 2.x link or its 3.0 transport and task
// layer, one per test (RAII: the constructor starts its thread, the destructor stops it).
//
// Scripting it:
// - Protocol: EmulatorOptions::protocol picks the 2.x link (Protocol::Verk20) or the 3.0 transport
//   (Protocol::Verk30, verk30_register_link.h tells how it runs tasks). Script, register model and records serve
//   both unchanged: the 3.0 side hands the command of each add to the same script and wraps the answer in a task
//   state.
// - Wire: EmulatorOptions::wire picks TCP (port()), UDP (port(); answers the last sender), a pseudo-terminal
//   (ptyPath(), ptyName() for "Port" "TTY" with "TTYSuffix", ptyTermios() to read the line settings the host made)
//   or an in-process socket pair (Wire::Local: connectLocal() gives a test's own port object its end).
// - Password: passwordBytes is how many bytes of access password the register expects before the command
//   (2; 0 when the host sends none). Commands are recorded with the password split off.
// - Timing: EmulatorOptions::timings holds the register's own 2.x waits and repeats; Verk20Timings{}.scaled(n) runs
//   the same dialogue n times faster. verk30.timings holds its wait between the bytes of a 3.0 packet.
// - Answers: on(prefix, reply[, times]) / once(prefix, reply) match the command bytes by prefix, first rule added
//   first; on(prefix, handler) computes the reply; setDefault(handler) answers the rest (else Reply::success());
//   adjust(prefix, change[, times]) changes the reply whoever gave it (delay or spoil the register model's answer).
// - A reply: Reply::with(bytes) is framed by the register; Reply::rawBytes(bytes) goes out as it is in place of the
//   whole answer phase; Reply::none() never answers; Reply::dropped() closes the connection; .after(ms) delays;
//   .push(bytes) queues unsolicited data right after the answer. An over-long answer is simply a long one.
// - Answer-phase faults (Reply::withFaults(AnswerFaults)): stray bytes before the ENQ or before STX, extra ENQs,
//   no frame, bad check bytes on the first copies, repeated frames, no EOT.
// - Host-side steps (2.x): replyToEnq({...}) and replyToFrame({...}) script the register's reply to the host's next
//   ENQs and command frames: StepReply::nak(), silence(), enq() (a conflict), bytes(...) (stray), drop(); normal()
//   = ACK; for a frame also ackLost(...) (taken, its ACK lost, the answer phase replying to the frame's next copy).
// - 3.0 only: Reply::throughStates({0xA1, ...}) forces the task states of a command (B1 busy, B3 unknown, B4
//   invalid, A5 stopped, A8 wait...); Reply::withPacketFaults({...}) spoils its answer packets in turn (wrong check
//   byte, bad escape, empty payload, lost, another packet id, split in two writes, cut in half); after(ms) answers
//   A1 and sends the result that much later on its own.
//   onPacket(packet, reply) answers one exact packet of the host with raw bytes; ignorePackets(n) leaves the host's
//   next packets unheard; Verk30Options::serveTasks off answers nothing but those rules. Pushes other than raw wait
//   until the host arms the asynchronous task, then go out as its result.
// - Unsolicited data, sent when the line is next idle: push(answer), pushScanner(data) (0xFE ...),
//   pushTunnelled(port, more, data) (0xE3 ...), pushRaw(bytes) (not framed); dropConnection() breaks the link;
//   flood(n) sends n zero bytes as fast as the host takes them.
// - Record: received()/sent() (every byte each way), events() (with connects), frames() (every 2.x command frame
//   read), packets() (every 3.0 packet read), commands() (accepted commands with their passwords), pushes();
//   waitFor...() block until something happened; waitQuiet(n) until the register took in n bytes and fell idle;
//   receivedAt(n) tells when it took in the n-th byte.
// - Register model (EmulatorOptions::registerModel): a stateful register (modes and their passwords, shift,
//   receipt, clock, registers, service commands, printing; register_model.h lists them) answers what no rule
//   matched, before setDefault's handler. model() reads and changes its state and injects faults: an error byte or
//   busy (0x76) for the next commands, no answer, a dropped connection, paper out, a lost link, a command accepted
//   but recorded as refused in register 0x37 (recordRefusal). model().printLog() has the lines printed so far.

#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/register_model.h"
#include "tests/support/emulator/register_script.h"
#include "tests/support/emulator/verk20_register_link.h"
#include "tests/support/emulator/verk30_register_link.h"
#include "tests/support/emulator/wire_channel.h"
#include "tests/support/emulator/wire_log.h"
#include "tests/support/emulator/wire_transport.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

namespace SornTest::Emu {

enum class Wire { Tcp, Udp, Pty, Local };
enum class Protocol { Verk20, Verk30 };

// How a test shows a wire it is run with.
inline void PrintTo(Wire wire, std::ostream* out)
{
    static const char* const names[] = {"Tcp", "Udp", "Pty", "Local"};
    *out << names[static_cast<int>(wire)];
}

struct EmulatorOptions {
    Protocol protocol = Protocol::Verk20;
    Wire wire = Wire::Tcp;
    int port = 0;                  // TCP or UDP port on 127.0.0.1; 0 picks a free one
    std::size_t passwordBytes = 2; // 2.x; a 3.0 add always carries two
    Verk20Timings timings;
    Verk30Options verk30;
    bool rawPty = false;        // start the terminal line raw instead of with the system's defaults
    bool registerModel = false; // answer from the register model; off: every command not scripted succeeds
};

class RegisterEmulator {
public:
    using ms = std::chrono::milliseconds;

    explicit RegisterEmulator(EmulatorOptions options = {});
    ~RegisterEmulator();
    RegisterEmulator(const RegisterEmulator&) = delete;
    RegisterEmulator& operator=(const RegisterEmulator&) = delete;

    int port() const;            // TCP or UDP
    std::string ptyPath() const; // "/dev/pts/N"
    std::string ptyName() const; // "pts/N"
    termios ptyTermios() const;
    // Pseudo-terminal: the register stops reading and the line towards it is filled until it takes no more byte
    // (false when the register's thread was not seen waiting so within 5 s); readLineAgain() has it drop all that
    // waits on the line and read again.
    bool stopReadingLine();
    void readLineAgain();
    int connections() const; // TCP or local connections made so far
    // TCP: the register takes no new connection from now on, its accept queue full, so that a connect to it waits (the
    // current connection stays); false where the system does not leave such a connect waiting.
    bool takeNoNewConnections();
    // Wire::Local: the host's end of a new connection (the caller closes it), replacing the current one.
    int connectLocal();
    Protocol protocol() const { return m_options.protocol; }

    Script& script() { return m_script; }
    // Throws std::logic_error when the emulator runs without the register model.
    RegisterModel& model();
    void on(Bytes prefix, Reply reply, int times = -1) { m_script.on(std::move(prefix), std::move(reply), times); }
    void on(Bytes prefix, Handler handler, int times = -1)
    {
        m_script.on(std::move(prefix), std::move(handler), times);
    }
    void once(Bytes prefix, Reply reply) { m_script.once(std::move(prefix), std::move(reply)); }
    void adjust(Bytes prefix, std::function<void(Reply&)> change, int times = -1)
    {
        m_script.adjust(std::move(prefix), std::move(change), times);
    }
    void setDefault(Handler handler) { m_script.setDefault(std::move(handler)); }
    // 2.x only (std::logic_error otherwise).
    void replyToEnq(std::vector<StepReply> replies) { verk20().replyToEnq(std::move(replies)); }
    void replyToFrame(std::vector<StepReply> replies) { verk20().replyToFrame(std::move(replies)); }
    // 3.0 only (std::logic_error otherwise).
    void onPacket(Bytes packet, Bytes reply, ms delay = ms(0), bool dropAfter = false)
    {
        verk30().onPacket(std::move(packet), std::move(reply), delay, dropAfter);
    }
    void ignorePackets(int count) { verk30().ignorePackets(count); }

    void push(Bytes answer) { m_script.push(std::move(answer)); }
    void pushScanner(const Bytes& data) { m_script.push(scannerData(data)); }
    void pushTunnelled(std::uint8_t port, bool more, const Bytes& data)
    {
        m_script.push(tunnelledData(port, more, data));
    }
    // 3.0 holds it back by after once taken up; 2.x sends it at once.
    void pushRaw(Bytes bytes, ms after = ms(0)) { m_script.pushRaw(std::move(bytes), after); }
    // Closes the host's connection the next time the line is idle (a link broken between commands).
    void dropConnection() { m_script.pushDrop(); }
    // Sends that many zero bytes the next time the line is idle, as fast as the host takes them; the push is recorded
    // (without its bytes) once they all went out or the host's connection ended.
    void flood(std::size_t bytes) { m_script.pushFlood(bytes); }

    const WireLog& log() const { return m_log; }
    Bytes received() const { return m_log.received(); }
    Bytes sent() const { return m_log.sent(); }
    std::vector<WireEvent> events() const { return m_log.events(); }
    std::vector<FrameRecord> frames() const { return m_log.frames(); }
    std::vector<PacketRecord> packets() const { return m_log.packets(); }
    std::vector<CommandRecord> commands() const { return m_log.commands(); }
    std::vector<PushRecord> pushes() const { return m_log.pushes(); }
    void clearLog() { m_log.clear(); }
    bool waitForCommands(std::size_t count, ms timeout = ms(5000)) const
    {
        return m_log.waitForCommands(count, timeout);
    }
    bool waitForPushes(std::size_t count, ms timeout = ms(5000)) const { return m_log.waitForPushes(count, timeout); }
    bool waitForReceived(std::size_t bytes, ms timeout = ms(5000)) const
    {
        return m_log.waitForReceived(bytes, timeout);
    }
    bool waitForSent(std::size_t bytes, ms timeout = ms(5000)) const { return m_log.waitForSent(bytes, timeout); }
    // When the register took in that many bytes from the host (the clock's epoch while it has not): the start of a
    // schedule that a test's register keeps, however late its own thread saw them.
    std::chrono::steady_clock::time_point receivedAt(std::size_t bytes) const { return m_log.receivedAt(bytes); }
    bool waitForPackets(std::size_t count, ms timeout = ms(5000)) const { return m_log.waitForPackets(count, timeout); }
    // The register took in at least that many bytes since the log was cleared and has nothing more to say to them
    // for now (a delayed answer or a held-back push still to come counts as something to say).
    bool waitQuiet(std::size_t bytes, ms timeout = ms(5000)) const { return m_log.waitQuiet(bytes, timeout); }

    // Why the emulator's thread ended early (a system call failed); empty while it serves.
    std::string failure() const;

private:
    void serve();
    Verk20RegisterLink& verk20();
    Verk30RegisterLink& verk30();

    EmulatorOptions m_options;
    std::unique_ptr<Transport> m_transport;
    TcpTransport* m_tcp = nullptr;
    UdpTransport* m_udp = nullptr;
    PtyTransport* m_pty = nullptr;
    LocalTransport* m_local = nullptr;
    WireLog m_log;
    Waker m_waker;
    Channel m_channel;
    Script m_script;
    std::unique_ptr<RegisterModel> m_model;
    std::unique_ptr<RegisterLink> m_link;
    Verk20RegisterLink* m_verk20 = nullptr;
    Verk30RegisterLink* m_verk30 = nullptr;
    mutable std::mutex m_failureMutex;
    std::string m_failure;
    std::thread m_thread;
};

} // namespace SornTest::Emu
