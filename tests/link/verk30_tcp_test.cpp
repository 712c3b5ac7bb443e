// The 3.0 link over a real TCP connection to a register that is slow to read what it is sent. Packets the register
// sends, and the packet it is expected to receive, are built by the emulator's packet code, never by the library.

#include "link/protocol/verk30_protocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cmd_buf.h"
#include "foundation/settings.h"
#include "link/protocol/abstract_scanner_event_handler.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/verk30_packet.h"
#include "tests/support/error_of.h"
#include "tests/support/paced_packet_reader.h"
#include "tests/support/scanner_recorder.h"

using namespace SornTest;
using Emu::Bytes;
using Emu::operator+;
using Lum::Sorn::Verk::Verk30Protocol;
namespace Packet30 = SornTest::Emu::Verk30;
using Clock = std::chrono::steady_clock;

namespace {

// The register reads a long packet only this long after its start came.
const auto ReadLate = std::chrono::milliseconds(300);
// A packet with a longer payload is the long one.
const std::size_t LongPayload = 1000;
// No wait of the register runs longer.
const int QuietLimitMs = 10000;

// A listener on the loopback with segments of 400 bytes and the given receive buffer, which its connections take
// over; port gets its port.
int smallListener(int receiveBuffer, int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int segment = 400;
    setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

// Opens the link on the register's port on the loopback.
void openOn(Verk30Protocol& link, int port)
{
    link.init(loopbackLinkSettings(port));
    ASSERT_EQ(link.open(), 0);
}

// A print line (8E) whose dot bytes are all escaped on the wire: with the add's five bytes, the largest payload of a
// packet, some 32 KiB on the wire.
Bytes escapedPrintLine()
{
    Bytes command{0x8E, 0x01, 0x00, 0x01, 0x00, 0x00};
    while (command.size() < 16382 - 5)
        command.push_back(command.size() % 2 ? 0xFE : 0xFD);
    return command;
}

// A print line (8E) of some 16 KiB that needs no escaping.
Bytes plainPrintLine()
{
    Bytes command{0x8E, 0x01, 0x00, 0x01, 0x00, 0x00};
    while (command.size() < 16000)
        command.push_back(0x20);
    return command;
}

// The register's end of the connection: it reads every packet at once, but a long one only from 300 ms after its start
// came; it sends a scanner code once the link armed its asynchronous task, and answers the long packet's add with a
// result. It serves the first connection only. Its segments of 400 bytes and its smallest receive buffer leave the
// link's socket with its smallest send buffer and too few segments in flight to let it grow: the connection holds some
// 23 KiB while the register reads nothing, less than a packet near the 3.0 maximum with every byte escaped.
class SlowReadingRegister {
public:
    struct Received {
        Bytes raw; // as it came, from its start byte; cut short where the connection ended inside it
        std::uint8_t id;
        Bytes payload;
        bool whole;
    };

    SlowReadingRegister()
    {
        m_listen = smallListener(1024, m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~SlowReadingRegister()
    {
        finish();
        ::close(m_listen);
    }

    int port() const { return m_port; }

    // Waits for the register to see its connection end.
    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // After finish(): what came on the first connection, and the connections the link made in all.
    const std::vector<Received>& received() const { return m_received; }
    int connections()
    {
        int made = m_accepted ? 1 : 0;
        for (pollfd waiting{m_listen, POLLIN, 0}; ::poll(&waiting, 1, 0) == 1; ++made)
            ::close(::accept(m_listen, nullptr, nullptr));
        return made;
    }

private:
    // A byte of the connection, at most `most` of them taken from it at a time; false once it ended or stayed quiet too
    // long.
    bool next(std::uint8_t& byte, std::size_t most)
    {
        if (m_at == m_pending.size()) {
            if (!readable(m_fd))
                return false;
            std::uint8_t block[4096];
            const ssize_t got = ::recv(m_fd, block, std::min(most, sizeof block), 0);
            if (got <= 0)
                return false;
            m_came = Clock::now();
            m_pending.assign(block, block + got);
            m_at = 0;
        }
        byte = m_pending[m_at++];
        return true;
    }

    static bool readable(int fd)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(QuietLimitMs);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd waiting{fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left));
            if (ready >= 0)
                return ready == 1;
            if (errno != EINTR)
                return false;
        }
    }

    void send(const Bytes& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    void run()
    {
        if (!readable(m_listen))
            return;
        m_fd = ::accept(m_listen, nullptr, nullptr);
        m_accepted = m_fd >= 0;
        bool armed = false;
        std::uint8_t byte = 0;
        while (next(byte, 1)) {
            if (byte != Packet30::START)
                continue;
            const Clock::time_point startCame = m_came;
            Packet30::PacketReader reader;
            Packet30::PacketReader::Status status = Packet30::PacketReader::Status::NeedMore;
            for (int fed = 0; status == Packet30::PacketReader::Status::NeedMore; ++fed) {
                // Both length bytes are in: a long packet waits.
                if (fed == 2 && reader.length() > LongPayload)
                    std::this_thread::sleep_until(startCame + ReadLate);
                // Never a byte past the packet's end: each byte on the wire is one of its bytes at most.
                const long most = fed < 2 ? 1 : std::max(1L, static_cast<long>(reader.length()) + 4 - fed);
                if (!next(byte, static_cast<std::size_t>(most)))
                    break;
                status = reader.feed(byte);
            }
            const bool whole = status == Packet30::PacketReader::Status::Complete && reader.checkOk();
            m_received.push_back({reader.raw(), reader.id(), whole ? reader.payload() : Bytes(), whole});
            if (!whole)
                return;
            const Bytes payload = reader.payload();
            if (!armed && payload.size() == 2 && payload[0] == Packet30::TaskCommand::Req) {
                // The asynchronous result of a scanner code (FE): 4601.
                armed = true;
                send(Packet30::encodePacket(Packet30::UnsolicitedId,
                                            {Packet30::State::AsyncResult, 0x00, 0xFE, 0x34, 0x36, 0x30, 0x31}));
            } else if (payload.size() > LongPayload && payload[0] == Packet30::TaskCommand::Add) {
                send(Packet30::encodePacket(reader.id(), {Packet30::State::Done, 0x55, 0x00}));
            }
        }
    }

    int m_listen = -1;
    int m_port = 0;
    int m_fd = -1;
    bool m_accepted = false;
    std::thread m_thread;
    Bytes m_pending;
    std::size_t m_at = 0;
    Clock::time_point m_came;
    std::vector<Received> m_received;
};

} // namespace

// While the protocol thread waits for the register's own packets, its reads run in short slices. A host command right
// after them, near the 3.0 maximum, is more than the connection holds: its write waits for the register to read it
// within what the call has left, not within the last slice, and goes out whole, once, on the one connection.
TEST(Verk30OverTcp, LongCommandWaitsForARegisterSlowToReadItAfterTheProtocolThreadsShortReads)
{
    SlowReadingRegister slowRegister;
    ScannerRecorder scanner;
    Verk30Protocol link;
    ASSERT_NO_FATAL_FAILURE(openOn(link, slowRegister.port()));
    link.setScannerEventHandler(&scanner);
    link.setScannerMode(1);
    ASSERT_TRUE(scanner.waitForEvents(1)) << "the protocol thread read no scanner code";

    const Bytes command = escapedPrintLine();
    CmdBuf result;
    const int error = errorOf([&] {
        result = link.query(CmdBuf(command.data(), static_cast<int>(command.size())), 5000,
                            Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
    });
    link.close();
    link.stopWaitAsync();
    slowRegister.finish();

    EXPECT_EQ(error, 0);
    EXPECT_EQ(Emu::toHex(Bytes(result.begin(), result.end())), "55 00");
    std::vector<SlowReadingRegister::Received> adds;
    for (const SlowReadingRegister::Received& packet : slowRegister.received())
        if (packet.raw.size() > LongPayload)
            adds.push_back(packet);
    ASSERT_EQ(adds.size(), 1u) << "the long packet did not come once";
    ASSERT_TRUE(adds[0].whole) << "the long packet came cut short: " << adds[0].raw.size() << " bytes";
    // Task id as the link chose it; answer wanted; password 0030.
    const Bytes payload = Bytes{Packet30::TaskCommand::Add, 0x01, adds[0].payload.at(2), 0x00, 0x30} + command;
    EXPECT_EQ(adds[0].raw, Packet30::encodePacket(adds[0].id, payload));
    EXPECT_EQ(slowRegister.connections(), 1) << "the link reconnected";
}

namespace {

// A register behind a small receive buffer that reads what it is sent at its own pace, far below what the connection
// carries, looking every tick, and answers the add of a long command with a result once it has it whole, and nothing
// else. With a stall it reads the first bytes at its pace, then nothing for a while, then takes the rest at once. It
// serves the first connection only.
class PacedRegister {
public:
    struct Stall {
        long long readFirst;
        std::chrono::milliseconds length;
    };

    explicit PacedRegister(long long bytesPerSecond, std::optional<Stall> stall = std::nullopt,
                           std::chrono::milliseconds tick = std::chrono::milliseconds(20))
        : m_rate(bytesPerSecond), m_stall(stall), m_tick(tick)
    {
        m_listen = smallListener(2048, m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~PacedRegister()
    {
        longPackets();
        if (m_fd >= 0)
            ::close(m_fd);
        ::close(m_listen);
    }

    int port() const { return m_port; }
    // From now on the register takes at once whatever the connection brings.
    void readAll() { m_rate = 1LL << 30; }
    // Waits, 10 s at most, until the register has read its connection to the end (closed or reset): nothing more of
    // it can come then.
    bool readToTheEnd() const
    {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
        while (!m_ended) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Once the call has ended: the long packets that came whole.
    std::vector<Bytes> longPackets()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_long;
    }

private:
    // How much it has read in all, at most, by elapsed after its connection came.
    long long due(Clock::duration elapsed) const
    {
        const long long rate = m_rate.load();
        if (!m_stall)
            return steadilyDue(elapsed, rate);
        if (elapsed >= std::chrono::milliseconds(m_stall->readFirst * 1000 / rate) + m_stall->length)
            return 1LL << 40;
        return std::min(m_stall->readFirst, steadilyDue(elapsed, rate));
    }

    void run()
    {
        pollfd waiting{m_listen, POLLIN, 0};
        if (::poll(&waiting, 1, QuietLimitMs) != 1)
            return;
        m_fd = ::accept(m_listen, nullptr, nullptr);
        if (m_fd < 0)
            return;
        std::atomic<long long> taken{0};
        readPacketsOnSchedule(
            [this](std::uint8_t* block, std::size_t most) {
                const ssize_t got = ::recv(m_fd, block, most, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    m_ended = true;
                return got;
            },
            [this](Clock::duration elapsed) { return due(elapsed); }, m_done, taken, LongPayload + 1,
            [this](const Packet30::PacketReader& done) {
                m_long.push_back(done.raw());
                if (done.payload()[0] == Packet30::TaskCommand::Add) {
                    const Bytes answer = Packet30::encodePacket(done.id(), {Packet30::State::Done, 0x55, 0x00});
                    ::send(m_fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            },
            m_tick);
    }

    std::atomic<long long> m_rate;
    const std::optional<Stall> m_stall;
    const std::chrono::milliseconds m_tick;
    int m_listen = -1;
    int m_port = 0;
    int m_fd = -1;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
    std::vector<Bytes> m_long;
};

} // namespace

// A register that reads a command near the 3.0 maximum steadily at 4,000 bytes a second, so that the link's write
// waits for room far longer than the answer time-out while the register goes on taking bytes: the write goes on, the
// wait for the answer starts as the write returns, its time counted from when what the connection still held of the
// command (what the register had not acknowledged) was last seen shrinking, and the call gets its answer, with the
// command sent once, whole, on the one connection.
TEST(Verk30OverTcp, RegisterReadingSteadilyFarBelowTheConnectionsPaceGetsItsCommandAndAnswers)
{
    PacedRegister steadyRegister(4000);
    Verk30Protocol link;
    ASSERT_NO_FATAL_FAILURE(openOn(link, steadyRegister.port()));

    // Some 8 s at the register's pace.
    const Bytes command = escapedPrintLine();
    CmdBuf result;
    const int error = errorOf([&] {
        result = link.query(CmdBuf(command.data(), static_cast<int>(command.size())), 2000,
                            Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
    });
    link.close();
    const std::vector<Bytes> packets = steadyRegister.longPackets();

    EXPECT_EQ(error, 0);
    EXPECT_EQ(Emu::toHex(Bytes(result.begin(), result.end())), "55 00");
    ASSERT_EQ(packets.size(), 1u) << "the long packet did not come once whole";
}

// A command that goes out whole into the connection, which the register takes at 1,000 bytes a second, too slowly for
// the call: the call gives it up, and what the connection still held of it never reaches the register, however fast
// the register reads on afterwards.
TEST(Verk30OverTcp, CommandTheCallGaveUpNeverReachesTheRegisterAfterIt)
{
    PacedRegister steadyRegister(1000);
    Verk30Protocol link;
    ASSERT_NO_FATAL_FAILURE(openOn(link, steadyRegister.port()));

    // What the connection holds while the register reads nothing is more.
    const Bytes command = plainPrintLine();
    const int error = errorOf([&] {
        link.query(CmdBuf(command.data(), static_cast<int>(command.size())), 200,
                   Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
    });
    steadyRegister.readAll();
    // Whatever the connection still holds goes before its end.
    link.close();
    const bool readToTheEnd = steadyRegister.readToTheEnd();
    const std::vector<Bytes> packets = steadyRegister.longPackets();

    EXPECT_NE(error, 0);
    ASSERT_TRUE(readToTheEnd) << "the connection never ended";
    EXPECT_TRUE(packets.empty()) << "the register got the command the call gave up";
}

// A register that stops reading in the middle of a long command for several answer time-outs and then reads the rest
// and answers at once, within the call's bound (with an answer time-out of 200 ms, 7.4 s): the write ends with the
// stall and the requests for the result queue behind the command, so the register's answer to the add comes while a
// request waits. The call takes it as its result, whether the stall begins early (time left for a reconnection, which
// would lose the command the connection still carries) or late (no time left for one, the budget far from spent).
TEST(Verk30OverTcp, RegisterThatStopsReadingAMidCommandAndGoesOnWithinTheBoundGetsItsAnswerTaken)
{
    struct Case {
        const char* name;
        long long bytesPerSecond;
        long long readFirst;
        int stallMs;
    };
    const Case cases[] = {
        {"stall at once", 1LL << 30, 3000, 2500},
        {"stall after two seconds' reading", 3000, 6000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacedRegister stallingRegister(c.bytesPerSecond,
                                       PacedRegister::Stall{c.readFirst, std::chrono::milliseconds(c.stallMs)},
                                       std::chrono::milliseconds(10));
        Verk30Protocol link;
        ASSERT_NO_FATAL_FAILURE(openOn(link, stallingRegister.port()));

        // More than the connection takes while the register reads nothing.
        const Bytes command = plainPrintLine();
        CmdBuf result;
        const int error = errorOf([&] {
            result = link.query(CmdBuf(command.data(), static_cast<int>(command.size())), 200,
                                Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
        });
        link.close();
        const std::vector<Bytes> packets = stallingRegister.longPackets();

        EXPECT_EQ(error, 0);
        EXPECT_EQ(Emu::toHex(Bytes(result.begin(), result.end())), "55 00");
        EXPECT_EQ(packets.size(), 1u) << "the long command did not come once whole";
    }
}

namespace {

// A register that takes every connection and every byte, and on each connection that brought some starts a packet it
// never ends, a byte every 50 ms; it tells apart the connections that carried bytes from those that carried none.
class TricklingRegister {
public:
    TricklingRegister()
    {
        m_listen = smallListener(65536, m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~TricklingRegister()
    {
        stop();
        ::close(m_listen);
    }

    int port() const { return m_port; }
    // Waits, 10 s at most, until the register has taken in the connection from the local port from: it has taken in
    // every connection made before it by then.
    bool tookConnectionFrom(int from) const
    {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const Connection& c : m_connections)
                    if (c.peerPort == from)
                        return true;
            }
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Takes in the connections made so far, stops, and tells how many carried no byte.
    int idleConnections()
    {
        stop();
        int idle = 0;
        for (const Connection& c : m_connections)
            idle += c.bytes == 0 ? 1 : 0;
        return idle;
    }
    std::size_t connections() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections.size();
    }

private:
    struct Connection {
        int fd;
        long long bytes;
        Clock::time_point nextByte;
        int sent;
        int peerPort;
    };

    void stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        for (Connection& c : m_connections)
            if (c.fd >= 0) {
                ::close(c.fd);
                c.fd = -1;
            }
    }

    void run()
    {
        // Looks at the listener and every connection until stopped, and once more after, so that nothing made before
        // the stop is missed.
        for (bool last = false; !last;) {
            last = m_done;
            std::vector<pollfd> watched{{m_listen, POLLIN, 0}};
            for (const Connection& c : m_connections)
                watched.push_back({c.fd, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), last ? 0 : 20) <= 0)
                continue;
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                std::uint8_t block[4096];
                const ssize_t got = ::recv(watched[i].fd, block, sizeof block, MSG_DONTWAIT);
                if (got > 0 && m_connections[i - 1].bytes == 0)
                    m_connections[i - 1].nextByte = Clock::now();
                if (got > 0)
                    m_connections[i - 1].bytes += got;
            }
            trickle();
            if (watched[0].revents & POLLIN) {
                sockaddr_in peer{};
                socklen_t size = sizeof peer;
                const int fd = ::accept(m_listen, reinterpret_cast<sockaddr*>(&peer), &size);
                if (fd >= 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_connections.push_back({fd, 0, Clock::now(), 0, ntohs(peer.sin_port)});
                }
            }
        }
    }

    // The start and the longest length, then spaces, each on its schedule however late the register wakes.
    void trickle()
    {
        for (Connection& c : m_connections) {
            while (c.bytes > 0 && Clock::now() >= c.nextByte) {
                const std::uint8_t byte = c.sent == 0 ? 0xFE : c.sent < 3 ? 0x7F : 0x20;
                if (::send(c.fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1)
                    break;
                ++c.sent;
                c.nextByte += std::chrono::milliseconds(50);
            }
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_done{false};
    // Guards the list of connections, not what each carries (the register's thread alone touches that until stopped).
    mutable std::mutex m_mutex;
    std::vector<Connection> m_connections;
    std::thread m_thread;
};

} // namespace

// A call given up at its bound leaves the line without a connection rather than making one past its bound (a register
// out of reach would hold the caller for the whole connect): every connection the link made carried its packets, and
// the next call makes its own.
TEST(Verk30OverTcp, CallGivenUpAtItsBoundMakesNoConnectionPastIt)
{
    TricklingRegister trickling;
    Verk30Protocol link;
    ASSERT_NO_FATAL_FAILURE(openOn(link, trickling.port()));

    const Bytes command{0xC8, 0x01, 0x02};
    const int error = errorOf([&] {
        link.query(CmdBuf(command.data(), static_cast<int>(command.size())), 200,
                   Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
    });
    // A connection of the test's own, made after the call: the register takes it in after every one the link made
    // before it, a connect the link started as it gave up included; it carries a byte, and is no idle one.
    const int marker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(trickling.port()));
    ASSERT_EQ(::connect(marker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::uint8_t byte = 0;
    ASSERT_EQ(::send(marker, &byte, 1, MSG_NOSIGNAL), 1);
    socklen_t size = sizeof address;
    getsockname(marker, reinterpret_cast<sockaddr*>(&address), &size);
    const bool tookMarker = trickling.tookConnectionFrom(ntohs(address.sin_port));
    const std::size_t made = trickling.connections() - 1;
    const int idle = trickling.idleConnections();
    link.close();
    ::close(marker);

    EXPECT_EQ(error, -20);
    ASSERT_TRUE(tookMarker) << "the register never took in the test's connection";
    EXPECT_GE(made, 1u);
    EXPECT_EQ(idle, 0) << "a connection made after the call gave up";
}

namespace {

// The register's end of one connection: whole packets as they come, each byte fed to a reader of the emulator's.
class PacketsIn {
public:
    explicit PacketsIn(int fd) : m_fd(fd) {}

    // The next byte within QuietLimitMs; false once the connection ended or stayed quiet.
    bool nextByte(std::uint8_t& byte)
    {
        pollfd waiting{m_fd, POLLIN, 0};
        return ::poll(&waiting, 1, QuietLimitMs) == 1 && ::recv(m_fd, &byte, 1, 0) == 1;
    }
    // Reads up to the id of the first packet longer than LongPayload, the packets before it whole; false when none
    // came.
    bool untilLongPacketId(std::uint8_t& id)
    {
        std::uint8_t byte = 0;
        while (nextByte(byte)) {
            if (!m_reader) {
                if (byte == Packet30::START)
                    m_reader.emplace();
                continue;
            }
            if (feed(byte))
                continue;
            if (m_reader && m_reader->raw().size() == 4 && m_reader->length() > LongPayload) {
                id = m_reader->id();
                return true;
            }
        }
        return false;
    }
    // Reads on until done or the connection ends; each whole packet goes to onPacket.
    template <class OnPacket> void readOn(const std::atomic<bool>& done, OnPacket onPacket)
    {
        while (!done) {
            pollfd waiting{m_fd, POLLIN, 0};
            if (::poll(&waiting, 1, 20) != 1)
                continue;
            std::uint8_t block[4096];
            const ssize_t got = ::recv(m_fd, block, sizeof block, 0);
            if (got <= 0)
                return;
            for (ssize_t i = 0; i < got; ++i) {
                if (!m_reader) {
                    if (block[i] == Packet30::START)
                        m_reader.emplace();
                } else if (feed(block[i])) {
                    onPacket(m_whole);
                }
            }
        }
    }

private:
    // Feeds a byte of the packet being read; true when it completed a sound packet (in m_whole).
    bool feed(std::uint8_t byte)
    {
        const auto status = m_reader->feed(byte);
        if (status == Packet30::PacketReader::Status::NeedMore)
            return false;
        m_whole = *m_reader;
        m_reader.reset();
        if (status == Packet30::PacketReader::Status::Restart)
            m_reader.emplace();
        return status == Packet30::PacketReader::Status::Complete && m_whole.checkOk();
    }

    int m_fd;
    std::optional<Packet30::PacketReader> m_reader;
    Packet30::PacketReader m_whole;
};

// What a connection to a listener of smallListener(2048) holds while its far end reads nothing, in all and at its far
// end: the host's part is left unacknowledged. Measured on a connection of the test's own, filled as the link writes a
// packet, whole at once.
struct HeldUnread {
    std::size_t total = 0;
    std::size_t atPeer = 0;
};

HeldUnread heldWhileUnread()
{
    HeldUnread held;
    int port = 0;
    const int listener = smallListener(2048, port);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const int peer = ::accept(listener, nullptr, nullptr);
        fcntl(client, F_SETFL, fcntl(client, F_GETFL, 0) | O_NONBLOCK);
        const Bytes block(65536, 0x20);
        for (;;) {
            const ssize_t sent = ::send(client, block.data(), block.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                held.total += static_cast<std::size_t>(sent);
                continue;
            }
            // No room comes within a while: the connection holds what it can.
            pollfd room{client, POLLOUT, 0};
            if (sent < 0 && errno != EAGAIN && errno != EINTR)
                break;
            if (::poll(&room, 1, 300) != 1)
                break;
        }
        int atPeer = 0;
        ioctl(peer, FIONREAD, &atPeer);
        held.atPeer = static_cast<std::size_t>(atPeer);
        ::close(peer);
    }
    ::close(client);
    ::close(listener);
    return held;
}

} // namespace

// A call with a long answer time-out, whose recovery stays on a connection that still carries its command, takes a
// result under the id of its add or of a request as its late answer only while that id cannot have come round: ids
// are handed out across the process, and once as many packets as there are ids have been numbered since, a result
// under it may answer another packet (the call's own requests use them all within some 52 s). Here the test numbers
// them once the add is out; the register then answers the add's broken, and after the call's first requests sends a
// result under the add's id: it is not the call's, which takes the answer to its requests.
TEST(Verk30OverTcp, ResultUnderAnIdThatCameRoundSinceTheAddIsNotTakenAsTheCallsLateAnswer)
{
    // A command the connection takes whole while the register reads nothing, with part of it left unacknowledged and
    // room for the requests behind it.
    const HeldUnread held = heldWhileUnread();
    ASSERT_GT(held.total, held.atPeer + 200) << "the connection holds nothing the far end has not acknowledged";
    int port = 0;
    const int listener = smallListener(2048, port);
    struct CloseListener {
        int fd;
        ~CloseListener() { ::close(fd); }
    } closeListener{listener};
    Verk30Protocol link;
    ASSERT_NO_FATAL_FAILURE(openOn(link, port));

    std::atomic<bool> done{false};
    std::thread registerSide([&] {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, QuietLimitMs) != 1)
            return;
        const int fd = ::accept(listener, nullptr, nullptr);
        PacketsIn in(fd);
        std::uint8_t addId = 0;
        if (in.untilLongPacketId(addId)) {
            for (int i = 0; i < 221; ++i)
                Lum::Sorn::Verk::Verk30Transport::nextID();
            // An empty answer under the add's id: the call recovers it with requests at once, then paced ones.
            const Bytes broken = Packet30::encodePacket(addId, {});
            ::send(fd, broken.data(), broken.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            // A sound answer, but not this call's.
            const Bytes stale = Packet30::encodePacket(addId, {Packet30::State::Done, 0x55, 0x00, 0x77});
            ::send(fd, stale.data(), stale.size(), MSG_NOSIGNAL);
            in.readOn(done, [fd](const Packet30::PacketReader& packet) {
                const Bytes payload = packet.payload();
                if (payload.size() == 2 && payload[0] == Packet30::TaskCommand::Req) {
                    const Bytes answer = Packet30::encodePacket(packet.id(), {Packet30::State::Done, 0x55, 0x00});
                    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            });
        }
        ::close(fd);
    });

    Bytes command = plainPrintLine();
    command.resize(std::min<std::size_t>(held.atPeer + (held.total - held.atPeer) / 2, command.size()));
    SCOPED_TRACE("the connection holds " + std::to_string(held.total) + " bytes, " + std::to_string(held.atPeer) +
                 " at the far end; the command " + std::to_string(command.size()));
    CmdBuf result;
    const int error = errorOf([&] {
        result = link.query(CmdBuf(command.data(), static_cast<int>(command.size())), 60000,
                            Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
    });
    done = true;
    registerSide.join();
    link.close();

    EXPECT_EQ(error, 0);
    EXPECT_EQ(Emu::toHex(Bytes(result.begin(), result.end())), "55 00");
}

namespace {

using Lum::Sorn::Verk::Verk30Transport;

// Hands out ids for the process until the next one handed out is id, as other links' calls do.
void driveIdsTo(std::uint8_t id)
{
    while (Verk30Transport::packetsNumbered() % Verk30Transport::IdCycle != id)
        Verk30Transport::nextID();
}

// Waits, QuietLimitMs at most, until the process has handed out count ids in all.
bool idsNumbered(unsigned long long count)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(QuietLimitMs);
    while (Verk30Transport::packetsNumbered() < count) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The task an add (C1 flags task ...) or a request (C3 task) names.
int taskOf(const Bytes& payload)
{
    if (payload.size() >= 3 && payload[0] == Packet30::TaskCommand::Add)
        return payload[2];
    if (payload.size() >= 2 && payload[0] == Packet30::TaskCommand::Req)
        return payload[1];
    return -1;
}

} // namespace

// A register that stops reading in the middle of a long command while the call's recovery, staying on the connection
// that carries it, sends requests behind it; then it reads on and answers the add and every request in turn, each with
// a result naming the task and the packet id it answers. The call takes its task's result, and the answers to its other
// requests come after it. Once the ids come round to them (other links of the process hand the ids out after the call,
// or the call's own requests come round inside it), the next call and the one after still get their own answers.
TEST(Verk30OverTcp, AnswersToAFinishedCallsRequestsAreNeverALaterCallsOnceTheIdsComeRound)
{
    struct Case {
        const char* name;
        bool roundInsideTheCall;
    };
    const Case cases[] = {
        {"the ids come round after the call", false},
        {"the call's requests come round inside it", true},
    };
    // A command the connection takes whole while the register reads nothing, with part of it left unacknowledged and
    // room for the requests behind it.
    const HeldUnread held = heldWhileUnread();
    ASSERT_GT(held.total, held.atPeer + 200) << "the connection holds nothing the far end has not acknowledged";
    Bytes command = plainPrintLine();
    command.resize(std::min<std::size_t>(held.atPeer + (held.total - held.atPeer) / 2, command.size()));
    const Bytes runCommand{0xC8, 0x01, 0x02};
    const Bytes getStatus{0x3F};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        const int listener = smallListener(2048, port);
        struct CloseListener {
            int fd;
            ~CloseListener() { ::close(fd); }
        } closeListener{listener};
        Verk30Protocol link;
        ASSERT_NO_FATAL_FAILURE(openOn(link, port));

        std::mutex mutex;
        // Id and payload of every packet from the long add on.
        std::vector<std::pair<std::uint8_t, Bytes>> received;
        std::atomic<int> longAddId{-1};
        std::atomic<bool> done{false};
        std::thread registerSide([&] {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, QuietLimitMs) != 1)
                return;
            const int fd = ::accept(listener, nullptr, nullptr);
            PacketsIn in(fd);
            std::uint8_t addId = 0;
            if (in.untilLongPacketId(addId)) {
                longAddId = addId;
                // The wait for the add's answer, the three requests at once and the first paced one, sent once the
                // recovery chose to stay on the connection, come before the register reads on.
                const unsigned long long numbered = Verk30Transport::packetsNumbered();
                const unsigned long long afterAdd =
                    numbered - (numbered - 1 + Verk30Transport::IdCycle - addId) % Verk30Transport::IdCycle;
                bool readOn = idsNumbered(afterAdd + 4);
                if (readOn && c.roundInsideTheCall) {
                    // Requests after these go under the ids before the add's, its own and those of the first requests.
                    driveIdsTo(
                        static_cast<std::uint8_t>((addId + Verk30Transport::IdCycle - 1) % Verk30Transport::IdCycle));
                    readOn = idsNumbered(Verk30Transport::packetsNumbered() + 2);
                }
                if (readOn)
                    in.readOn(done, [&](const Packet30::PacketReader& packet) {
                        const Bytes payload = packet.payload();
                        {
                            std::lock_guard<std::mutex> lock(mutex);
                            received.emplace_back(packet.id(), payload);
                        }
                        const int task = taskOf(payload);
                        if (task < 0)
                            return;
                        const Bytes answer =
                            Packet30::encodePacket(packet.id(), {Packet30::State::Done, 0x55, 0x00,
                                                                 static_cast<std::uint8_t>(task), packet.id()});
                        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                    });
            }
            ::close(fd);
        });

        const auto call = [&](const Bytes& bytes, int timeout, CmdBuf& result) {
            return errorOf([&] {
                result = link.query(CmdBuf(bytes.data(), static_cast<int>(bytes.size())), timeout,
                                    Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
            });
        };
        CmdBuf first;
        CmdBuf second;
        CmdBuf third;
        const int firstError = call(command, 200, first);
        // The next packet takes the id of the call's first request, the add after it that of the second.
        if (!c.roundInsideTheCall && longAddId >= 0)
            driveIdsTo(static_cast<std::uint8_t>((longAddId + 1) % Verk30Transport::IdCycle));
        const int secondError = call(runCommand, 2000, second);
        const int thirdError = call(getStatus, 2000, third);
        done = true;
        registerSide.join();
        link.close();

        // The adds as the register read them, and whether an id came twice among the first call's packets.
        std::vector<std::pair<std::uint8_t, Bytes>> adds;
        bool cameRound = false;
        std::vector<int> firstCallIds;
        for (const auto& packet : received) {
            if (!packet.second.empty() && packet.second[0] == Packet30::TaskCommand::Add)
                adds.push_back(packet);
            if (adds.size() == 1 && taskOf(packet.second) >= 0) {
                cameRound = cameRound || std::count(firstCallIds.begin(), firstCallIds.end(), packet.first) > 0;
                firstCallIds.push_back(packet.first);
            }
        }
        ASSERT_EQ(adds.size(), 3u) << "the register did not read the three adds";
        if (c.roundInsideTheCall) {
            ASSERT_TRUE(cameRound) << "the first call's packets never came round to an id of its own";
        }
        const auto ownAnswer = [&](std::size_t n) {
            return Emu::toHex(Bytes{0x55, 0x00, adds[n].second.at(2), adds[n].first});
        };
        EXPECT_EQ(firstError, 0);
        ASSERT_GE(first.size(), 3);
        EXPECT_EQ(first[2], adds[0].second.at(2)) << "the first call took another task's result";
        EXPECT_EQ(secondError, 0);
        EXPECT_EQ(Emu::toHex(Bytes(second.begin(), second.end())), ownAnswer(1));
        EXPECT_EQ(thirdError, 0);
        EXPECT_EQ(Emu::toHex(Bytes(third.begin(), third.end())), ownAnswer(2));
    }
}

namespace {

// A register that takes every connection and answers each add and request with a result naming its task and the packet
// id it answers (55 00, task id, packet id), and an add's also with its command's code. On the first connection it
// holds those answers until it is released; the next packet that comes there then finds them all sent before its own.
class HoldingRegister {
public:
    using Packets = std::vector<std::pair<std::uint8_t, Bytes>>;

    HoldingRegister()
    {
        m_listen = smallListener(65536, m_port);
        m_accepting = std::thread([this] { acceptAll(); });
    }
    ~HoldingRegister()
    {
        stop();
        ::close(m_listen);
    }

    int port() const { return m_port; }
    void release() { m_released = true; }
    // Stops; id and payload of the packets each connection brought, in order.
    std::vector<Packets> stop()
    {
        m_done = true;
        if (m_accepting.joinable())
            m_accepting.join();
        for (std::thread& reader : m_readers)
            if (reader.joinable())
                reader.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }

private:
    void acceptAll()
    {
        while (!m_done) {
            pollfd waiting{m_listen, POLLIN, 0};
            if (::poll(&waiting, 1, 20) != 1)
                continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_packets.emplace_back();
            m_readers.emplace_back([this, fd, n = m_packets.size() - 1] { serve(fd, n); });
        }
    }

    void serve(int fd, std::size_t n)
    {
        bool holds = n == 0;
        std::vector<Bytes> held;
        PacketsIn in(fd);
        in.readOn(m_done, [&](const Packet30::PacketReader& packet) {
            const Bytes payload = packet.payload();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_packets[n].emplace_back(packet.id(), payload);
            }
            if (holds && m_released) {
                holds = false;
                for (const Bytes& answer : held)
                    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            const int task = taskOf(payload);
            if (task < 0)
                return;
            Bytes result{Packet30::State::Done, 0x55, 0x00, static_cast<std::uint8_t>(task), packet.id()};
            if (payload[0] == Packet30::TaskCommand::Add && payload.size() > 5)
                result.push_back(payload[5]);
            Bytes answer = Packet30::encodePacket(packet.id(), result);
            if (holds)
                held.push_back(std::move(answer));
            else
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        });
        ::close(fd);
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_released{false};
    std::thread m_accepting;
    std::vector<std::thread> m_readers;
    // Guards the packets.
    std::mutex m_mutex;
    std::vector<Packets> m_packets;
};

} // namespace

// Calls that return right after their add (flag 0x40) leave the answers to their adds owed, and never wait on a
// register that holds them; once the link owes one under every packet id, the next call leaves them behind on a fresh
// connection, where it first aborts whatever task the register kept, and takes its own answer, not one of those the
// first connection then brings.
TEST(Verk30OverTcp, LinkOwedAnAnswerUnderEveryIdLeavesThemBehindOnAFreshConnection)
{
    HoldingRegister holding;
    Verk30Protocol link;
    ASSERT_NO_FATAL_FAILURE(openOn(link, holding.port()));

    const Bytes runCommand{0xC8, 0x01, 0x02};
    for (int i = 0; i < Verk30Transport::IdCycle; ++i) {
        const int error = errorOf([&] {
            link.query(CmdBuf(runCommand.data(), static_cast<int>(runCommand.size())), 2000,
                       Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted | Verk30Protocol::DoNotWait);
        });
        ASSERT_EQ(error, 0) << "call " << i;
    }
    holding.release();
    const Bytes getStatus{0x3F};
    CmdBuf result;
    const int error = errorOf([&] {
        result = link.query(CmdBuf(getStatus.data(), static_cast<int>(getStatus.size())), 2000,
                            Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
    });
    link.close();
    const std::vector<HoldingRegister::Packets> connections = holding.stop();

    // The last call's add is the last the register read, and the connection it came on.
    const std::pair<std::uint8_t, Bytes>* lastAdd = nullptr;
    std::size_t lastAddOn = 0;
    for (std::size_t n = 0; n < connections.size(); ++n)
        for (const std::pair<std::uint8_t, Bytes>& packet : connections[n])
            if (!packet.second.empty() && packet.second[0] == Packet30::TaskCommand::Add) {
                lastAdd = &packet;
                lastAddOn = n;
            }
    EXPECT_EQ(error, 0);
    ASSERT_NE(lastAdd, nullptr);
    EXPECT_EQ(Emu::toHex(Bytes(result.begin(), result.end())),
              Emu::toHex(Bytes{0x55, 0x00, lastAdd->second.at(2), lastAdd->first, getStatus[0]}));
    ASSERT_EQ(connections.size(), 2u) << "the link did not take a fresh connection";
    ASSERT_FALSE(connections[1].empty());
    EXPECT_EQ(Emu::toHex(connections[1].front().second), "C4") << "the fresh connection did not begin with an abort";
    EXPECT_EQ(lastAddOn, 1u) << "the call's add did not come on the fresh connection";
}

namespace {

// The adds of the packets a connection brought.
HoldingRegister::Packets addsOf(const HoldingRegister::Packets& packets)
{
    HoldingRegister::Packets adds;
    for (const std::pair<std::uint8_t, Bytes>& packet : packets)
        if (!packet.second.empty() && packet.second[0] == Packet30::TaskCommand::Add)
            adds.push_back(packet);
    return adds;
}

} // namespace

// Each answer read settles what the link owed the packet it answers: calls answered at once keep their one connection
// however often the packet ids come round, each takes its own answer, and the abort that opens the connection is the
// only one.
TEST(Verk30OverTcp, AnswersReadSettleWhatTheLinkOwesAsTheIdsComeRound)
{
    HoldingRegister answering;
    // Before any packet came: it answers each at once.
    answering.release();
    Verk30Protocol link;
    ASSERT_NO_FATAL_FAILURE(openOn(link, answering.port()));

    const Bytes getStatus{0x3F};
    const int calls = 2 * Verk30Transport::IdCycle + 1;
    std::vector<Bytes> results;
    for (int i = 0; i < calls; ++i) {
        CmdBuf result;
        const int error = errorOf([&] {
            result = link.query(CmdBuf(getStatus.data(), static_cast<int>(getStatus.size())), QuietLimitMs,
                                Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
        });
        ASSERT_EQ(error, 0) << "call " << i;
        results.emplace_back(result.begin(), result.end());
    }
    link.close();
    const std::vector<HoldingRegister::Packets> connections = answering.stop();

    ASSERT_EQ(connections.size(), 1u) << "the link took another connection";
    const HoldingRegister::Packets adds = addsOf(connections[0]);
    ASSERT_EQ(adds.size(), results.size());
    for (std::size_t i = 0; i < adds.size(); ++i)
        EXPECT_EQ(Emu::toHex(results[i]), Emu::toHex(Bytes{0x55, 0x00, adds[i].second.at(2), adds[i].first, 0x3F}))
            << "call " << i;
    ASSERT_FALSE(connections[0].empty());
    EXPECT_EQ(Emu::toHex(connections[0].front().second), "C4") << "the connection did not begin with an abort";
    EXPECT_EQ(std::count_if(connections[0].begin(), connections[0].end(),
                            [](const std::pair<std::uint8_t, Bytes>& packet) {
                                return packet.second == Bytes{Packet30::TaskCommand::Abort};
                            }),
              1)
        << "an abort besides the connection's first packet";
}

namespace {

// A register one answer behind: as an add comes it sends a packet of its own with a wrong check byte, and the answer to
// each add or request (a result naming its task and the packet id it answers, an add's also its command's code) only
// once the next packet comes. The segment that carries an answer thus acknowledges the packet after it too: nothing the
// link sent is left unacknowledged when it reads an answer. Its tasks stay with their connection: a request for a task
// not added on it finds none (B3), answered at once. It serves the connections one after another.
class OneBehindRegister {
public:
    OneBehindRegister()
    {
        m_listen = smallListener(65536, m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~OneBehindRegister()
    {
        stop();
        ::close(m_listen);
    }

    int port() const { return m_port; }
    // Stops; id and payload of the packets each connection brought, in order.
    std::vector<HoldingRegister::Packets> stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_packets;
    }

private:
    void run()
    {
        while (!m_done) {
            pollfd waiting{m_listen, POLLIN, 0};
            if (::poll(&waiting, 1, 20) != 1)
                continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            m_packets.emplace_back();
            serve(fd, m_packets.back());
            ::close(fd);
        }
    }

    void serve(int fd, HoldingRegister::Packets& packets)
    {
        std::set<int> tasks;
        Bytes owed;
        const auto send = [fd](const Bytes& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); };
        PacketsIn in(fd);
        in.readOn(m_done, [&](const Packet30::PacketReader& packet) {
            const Bytes payload = packet.payload();
            packets.emplace_back(packet.id(), payload);
            if (!owed.empty())
                send(owed);
            owed.clear();
            const int task = taskOf(payload);
            if (task < 0)
                return;
            const auto taskId = static_cast<std::uint8_t>(task);
            if (payload[0] == Packet30::TaskCommand::Add) {
                tasks.insert(task);
                // A result of its own for the task, with data no answer carries.
                const Bytes own{Packet30::State::Done, taskId, 0x55, 0x00, 0xBA, 0xD0};
                Bytes body = Bytes{Packet30::UnsolicitedId} + own;
                body.push_back(static_cast<std::uint8_t>(Packet30::crc8(body) ^ 0xFF));
                send(Bytes{Packet30::START, static_cast<std::uint8_t>(own.size()), 0x00} + Packet30::escape(body));
            }
            if (tasks.count(task) == 0) {
                send(Packet30::encodePacket(packet.id(), {Packet30::State::UnknownTask}));
                return;
            }
            Bytes result{Packet30::State::Done, 0x55, 0x00, taskId, packet.id()};
            if (payload[0] == Packet30::TaskCommand::Add && payload.size() > 5)
                result.push_back(payload[5]);
            owed = Packet30::encodePacket(packet.id(), result);
        });
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
    // Written by the register's thread alone until it is stopped.
    std::vector<HoldingRegister::Packets> m_packets;
};

} // namespace

// A broken packet of the register's own comes just before the add's answer, and the register answers each request
// for the task with its whole result, in turn: the recovery's first request meets the add's answer, each later one the
// answer to the request before. The call takes its task's result from them, with its command carried out once on its
// one connection, well before a reconnection's pause would have ended.
TEST(Verk30OverTcp, BrokenPacketBeforeTheAddsAnswerLeavesTheCallItsResultOnItsConnection)
{
    // The pause before a reconnection connects anew.
    const long long reconnectPauseMs = 5000;
    OneBehindRegister oneBehind;
    Verk30Protocol link;
    ASSERT_NO_FATAL_FAILURE(openOn(link, oneBehind.port()));

    const Bytes runCommand{0xC8, 0x01, 0x02};
    CmdBuf result;
    const Clock::time_point start = Clock::now();
    const int error = errorOf([&] {
        result = link.query(CmdBuf(runCommand.data(), static_cast<int>(runCommand.size())), 2000,
                            Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
    });
    const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    link.close();
    const std::vector<HoldingRegister::Packets> connections = oneBehind.stop();

    std::vector<Bytes> adds;
    for (const HoldingRegister::Packets& packets : connections)
        for (const std::pair<std::uint8_t, Bytes>& add : addsOf(packets))
            adds.push_back(add.second);
    ASSERT_EQ(adds.size(), 1u) << "the command was not carried out once";
    // The results the register owed the call's packets on the first connection: the add's, then each request's.
    const std::uint8_t task = adds[0].at(2);
    std::vector<std::string> ownResults;
    for (const std::pair<std::uint8_t, Bytes>& packet : connections.at(0))
        if (taskOf(packet.second) == task)
            ownResults.push_back(Emu::toHex(packet.second[0] == Packet30::TaskCommand::Add
                                                ? Bytes{0x55, 0x00, task, packet.first, runCommand[0]}
                                                : Bytes{0x55, 0x00, task, packet.first}));
    EXPECT_EQ(error, 0);
    const std::string taken = Emu::toHex(Bytes(result.begin(), result.end()));
    EXPECT_TRUE(std::find(ownResults.begin(), ownResults.end(), taken) != ownResults.end())
        << "the call took \"" << taken << "\", no result of its own";
    EXPECT_EQ(connections.size(), 1u) << "the link reconnected";
    EXPECT_LT(tookMs, reconnectPauseMs);
}
