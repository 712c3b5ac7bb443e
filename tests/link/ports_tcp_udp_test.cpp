#include "link/ports/tcp_port.h"
#include "link/ports/udp_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "foundation/error.h"
#include "foundation/give_way.h"
#include "tests/link/loopback_tcp_server.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/elapsed.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_clock.h"
#include "tests/support/give_way_read.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/signal_rain.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<unsigned char>;
using SornTest::boundSocket;
using SornTest::localPort;
using SornTest::loopback;
using SornTest::LoopbackServer;
using SornTest::readable;
using SornTest::tcpSettings;

class RecordingHandler : public Lum::AbstractErrorHandler {
public:
    int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
    int onErrorOccurred(int code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        codes.push_back(code);
        threads.push_back(std::this_thread::get_id());
        m_called.notify_all();
        return 0;
    }
    bool waitForCall(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_called.wait_for(lock, timeout, [this] { return !codes.empty(); });
    }
    std::size_t calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return codes.size();
    }

    std::vector<int> codes;
    std::vector<std::thread::id> threads;

private:
    std::mutex m_mutex;
    std::condition_variable m_called;
};

bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500 && !condition(); ++i)
        std::this_thread::sleep_for(10ms);
    return condition();
}

Bytes randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 255);
    Bytes bytes(count);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(value(random));
    return bytes;
}

// The register side of busy traffic: pieces of 1 to 64 bytes, each followed by a pause of up to 2 ms. True when all
// of it went out.
bool sendInPieces(int fd, const Bytes& bytes, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pieceSize(1, 64);
    std::uniform_int_distribution<int> pauseUs(0, 2000);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(pieceSize(random)), bytes.size() - at);
        if (send(fd, bytes.data() + at, n, 0) != static_cast<ssize_t>(n))
            return false;
        at += n;
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
    }
    return true;
}

// The descriptors of this process that a program it starts would inherit (no close-on-exec).
std::set<int> inheritedDescriptors()
{
    std::set<int> found;
    for (int fd = 0; fd < 1024; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC))
            found.insert(fd);
    }
    return found;
}

class PortTcpIpTest : public ::testing::Test {
protected:
    void openPort(const Settings& settings)
    {
        ASSERT_EQ(port.init(settings), 0);
        ASSERT_EQ(port.open(), 0);
        peer = server.accept();
        ASSERT_NE(peer, -1);
    }
    void openPort() { openPort(tcpSettings(server.port())); }

    // Without write retries, to a register that takes little at a time.
    void openWithoutRetriesToASlowReader()
    {
        Settings settings = tcpSettings(server.port());
        settings.set(L"RetryCount", 0);
        SornTest::takeLittle(server.listeningSocket());
        openPort(settings);
    }

    // A relay channel's session to a peer that takes little at a time and breaks on a failed send.
    void openSession(RecordingHandler& handler, int sendTimeoutMs)
    {
        port.setSendTimeout(sendTimeoutMs);
        port.setBreakOnSendFailure(true);
        SornTest::takeLittle(server.listeningSocket());
        openPort();
        port.setErrorHandler(&handler);
    }

    // Sends from the register side and waits until the port's reader has queued all of it.
    void sendFromRegister(const Bytes& bytes)
    {
        ASSERT_EQ(send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(eventually([this] { return port.hasData(); }));
        std::this_thread::sleep_for(50ms);
    }

    LoopbackServer server;
    PortTcpIp port;
    int peer = -1;
};

// A program the host starts gets no connection to the register: the register's socket is not handed on.
TEST_F(PortTcpIpTest, ProgramsTheHostStartsInheritNoSocketOfThePort)
{
    const std::set<int> before = inheritedDescriptors();
    openPort();
    std::set<int> after = inheritedDescriptors();
    after.erase(peer);
    EXPECT_EQ(after, before);
}

TEST_F(PortTcpIpTest, PeerCloseIsReportedOnReaderThreadAndRemembered)
{
    RecordingHandler handler;
    openPort();
    port.setErrorHandler(&handler);
    ASSERT_FALSE(port.isConnectionLost());

    server.drop(peer);
    ASSERT_TRUE(handler.waitForCall(5s));
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(handler.codes, std::vector<int>{-21});
    EXPECT_NE(handler.threads.at(0), std::this_thread::get_id());
    EXPECT_TRUE(port.isConnectionLost());
    EXPECT_TRUE(port.isConnectionLost());
}

TEST_F(PortTcpIpTest, BreakWithoutHandlerIsKeptUntilReadReconnects)
{
    SornTest::FakeClock clock;
    openPort();
    server.drop(peer);
    ASSERT_TRUE(eventually([this] { return port.isConnectionLost(); }));

    unsigned char buffer[4];
    port.setTimeouts(10, -1, 0);
    EXPECT_EQ(port.read(buffer, 4), 0);

    EXPECT_FALSE(port.isConnectionLost());
    EXPECT_NE(server.accept(), -1);
    const std::vector<int> sleeps = clock.sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), 1000);
}

TEST_F(PortTcpIpTest, DeliberateCloseIsNotReportedAsBreak)
{
    RecordingHandler handler;
    openPort();
    port.setErrorHandler(&handler);
    EXPECT_EQ(port.close(), 0);
    EXPECT_FALSE(handler.waitForCall(300ms));
    EXPECT_FALSE(port.isConnectionLost());
}

TEST_F(PortTcpIpTest, ShortReadReturnsWhatIsQueuedWhenTimeoutEnds)
{
    openPort();
    sendFromRegister({1, 2, 3, 4});

    SornTest::FakeClock clock;
    const unsigned long start = clock.now();
    port.setTimeouts(5000, -1, 0);
    unsigned char buffer[10] = {0};
    EXPECT_EQ(port.read(buffer, 10), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_GE(clock.now() - start, 5000UL);
}

TEST_F(PortTcpIpTest, ReadReturnsAsSoonAsEnoughArrived)
{
    openPort();
    port.setTimeouts(20000, -1, 0);
    std::thread sender([this] {
        std::this_thread::sleep_for(100ms);
        const unsigned char bytes[] = {9, 8, 7};
        send(peer, bytes, sizeof(bytes), 0);
    });
    unsigned char buffer[3] = {0};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.read(buffer, 3), 3);
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{9, 8, 7}));
}

TEST_F(PortTcpIpTest, ReadTimeoutFollowsSetTimeouts)
{
    struct Case {
        int timeout;
        unsigned long waited;
    };
    const Case cases[] = {{-1, 20000}, {0, 1}, {-7, 1}, {300, 300}};
    openPort();
    for (const Case& c : cases) {
        SornTest::FakeClock clock;
        const unsigned long start = clock.now();
        port.setTimeouts(c.timeout, 50, 0);
        unsigned char buffer[2];
        EXPECT_EQ(port.read(buffer, 2), 0) << c.timeout;
        EXPECT_EQ(clock.now() - start, c.waited) << c.timeout;
    }
}

TEST_F(PortTcpIpTest, ReadWithTimeoutNeverSetLooksOnceAndWaitsOneMillisecond)
{
    openPort();
    SornTest::FakeClock clock;
    unsigned char buffer[2];
    EXPECT_EQ(port.read(buffer, 2), 0);
    EXPECT_EQ(clock.sleeps(), std::vector<int>{1});
}

// The system's clock, counting the waits on the receive queue of the thread that installed it.
class QueueWaitCountingClock : public Lum::Utils::AbstractClock {
public:
    QueueWaitCountingClock() : m_real(Lum::Utils::setClock(this)), m_owner(std::this_thread::get_id()) {}
    ~QueueWaitCountingClock() override { Lum::Utils::setClock(m_real); }

    unsigned long tickCount() override { return m_real->tickCount(); }
    void sleep(int ms) override { m_real->sleep(ms); }
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                 const std::function<bool()>& ready) override
    {
        if (std::this_thread::get_id() == m_owner)
            ++queueWaits;
        return m_real->waitFor(cv, lock, ms, ready);
    }
    int waitOutside(int ms, const std::function<int(int)>& wait) override { return m_real->waitOutside(ms, wait); }

    std::atomic<int> queueWaits{0};

private:
    Lum::Utils::AbstractClock* m_real;
    std::thread::id m_owner;
};

// A clock installed for a test passes time its own way but never sends the read another way than the one it takes
// for the host: the caller waits on the socket, where the answer reaches it.
TEST_F(PortTcpIpTest, ReadTakesTheSameWayWhateverClockIsInstalled)
{
    openPort();
    QueueWaitCountingClock clock;
    std::thread registerSide([this] {
        std::this_thread::sleep_for(50ms);
        const unsigned char answer[] = {0x06, 0x02, 0x03};
        send(peer, answer, sizeof(answer), 0);
    });
    port.setTimeouts(5000, -1, 0);
    unsigned char buffer[3] = {0};
    EXPECT_EQ(port.read(buffer, 3), 3);
    registerSide.join();
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x06, 0x02, 0x03}));
    EXPECT_EQ(clock.queueWaits.load(), 0) << "the read waited for the reader to hand the answer over";
}

// On the system clock a caller of read waits on the socket itself instead of on the queue: the time-out cases again,
// on real time. Scheduling on a loaded machine only ever makes a wait longer, so the lower bounds are exact (less a
// millisecond for the tick's rounding) and the upper ones leave room for a busy machine while still telling a read
// that ends on time from one that waits out the 20-second default.
using SornTest::msSince;

const long long kSchedulingSlackMs = 1000;

// What the calling thread spent on the processor: a read that waits must sleep in the system, not spin.
long long threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Spinning through a wait would take far more than this on any machine that gives the test a tenth of a core.
long long mostCpuForAWaitOf(long long ms)
{
    return 20 + ms / 10;
}

struct TimedRead {
    int result;
    long long waited; // ms
    long long cpu;    // ms
};

TimedRead timedRead(PortTcpIp& port, unsigned char* buffer, int size)
{
    const auto start = std::chrono::steady_clock::now();
    const long long cpuStart = threadCpuMs();
    const int result = port.read(buffer, size);
    const long long cpu = threadCpuMs() - cpuStart;
    return {result, msSince(start), cpu};
}

TEST_F(PortTcpIpTest, ShortReadOnRealTimeReturnsWhatCameWhenTimeoutEnds)
{
    enum class Arrival { QueuedBefore, InSocketBefore, DuringRead };
    struct Case {
        Arrival arrival;
        int timeout; // long enough for the pieces to come in time on a busy machine
        const char* label;
    };
    const Case cases[] = {{Arrival::QueuedBefore, 300, "queued by the reader before the read"},
                          {Arrival::InSocketBefore, 300, "left in the socket while the reader stands aside"},
                          {Arrival::DuringRead, 800, "arriving in two pieces while the read waits"}};
    openPort();
    for (const Case& c : cases) {
        std::thread registerSide;
        if (c.arrival == Arrival::QueuedBefore) {
            sendFromRegister({1, 2, 3, 4});
        } else if (c.arrival == Arrival::InSocketBefore) {
            // Right after a read the reader leaves the socket alone for a while; what comes then waits there.
            const unsigned char ack = 0x06;
            ASSERT_EQ(send(peer, &ack, 1, 0), 1);
            port.setTimeouts(5000, -1, 0);
            unsigned char got = 0;
            ASSERT_EQ(port.read(&got, 1), 1) << c.label;
            const unsigned char bytes[] = {1, 2, 3, 4};
            ASSERT_EQ(send(peer, bytes, sizeof(bytes), 0), 4);
        } else {
            registerSide = std::thread([this] {
                const unsigned char first[] = {1, 2};
                const unsigned char second[] = {3, 4};
                std::this_thread::sleep_for(30ms);
                send(peer, first, sizeof(first), 0);
                std::this_thread::sleep_for(50ms);
                send(peer, second, sizeof(second), 0);
            });
        }
        port.setTimeouts(c.timeout, -1, 0);
        unsigned char buffer[10] = {0};
        const TimedRead r = timedRead(port, buffer, 10);
        if (registerSide.joinable())
            registerSide.join();
        EXPECT_EQ(r.result, 4) << c.label;
        EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4})) << c.label;
        EXPECT_GE(r.waited, c.timeout - 1) << c.label;
        EXPECT_LT(r.waited, c.timeout + kSchedulingSlackMs) << c.label;
        EXPECT_LT(r.cpu, mostCpuForAWaitOf(r.waited)) << c.label;
        EXPECT_FALSE(port.hasData()) << c.label;
    }
    EXPECT_FALSE(port.isConnectionLost());
}

TEST_F(PortTcpIpTest, ReadTimeoutOnRealTimeFollowsSetTimeouts)
{
    struct Case {
        bool set; // the first read comes before any setTimeouts
        int timeout;
        long long waited;
    };
    const Case cases[] = {{false, 0, 0}, {true, 0, 1}, {true, -7, 1}, {true, 300, 300}};
    openPort();
    for (const Case& c : cases) {
        if (c.set)
            port.setTimeouts(c.timeout, 50, 0);
        const std::string label = c.set ? std::to_string(c.timeout) : "never set";
        unsigned char buffer[2];
        const TimedRead r = timedRead(port, buffer, 2);
        EXPECT_EQ(r.result, 0) << label;
        EXPECT_GE(r.waited, c.waited - 1) << label;
        EXPECT_LT(r.waited, c.waited + kSchedulingSlackMs) << label;
        EXPECT_LT(r.cpu, mostCpuForAWaitOf(r.waited)) << label;
    }
    // The waits on the socket met no data and no break.
    EXPECT_FALSE(port.isConnectionLost());
}

// Whoever meets the peer's close (the reader while nobody reads, or a caller waiting in read), the next read reconnects
// after its pause and then reads from the new connection.
class PortTcpIpBreakTest : public PortTcpIpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PortTcpIpBreakTest, NextReadOnRealTimeReconnectsAndReadsTheNewConnection)
{
    const bool duringRead = GetParam();
    RecordingHandler handler;
    openPort();
    port.setErrorHandler(&handler);
    unsigned char buffer[2] = {0};
    if (duringRead) {
        std::thread registerSide([this] {
            std::this_thread::sleep_for(50ms);
            server.drop(peer);
        });
        port.setTimeouts(20000, -1, 0);
        const TimedRead r = timedRead(port, buffer, 2);
        registerSide.join();
        // Nothing more comes on the dead socket: the read ends at once, without looking at it again and again.
        EXPECT_EQ(r.result, 0);
        EXPECT_LT(r.waited, 2000);
        EXPECT_LT(r.cpu, mostCpuForAWaitOf(r.waited));
        EXPECT_TRUE(port.isConnectionLost());
    } else {
        server.drop(peer);
        ASSERT_TRUE(eventually([this] { return port.isConnectionLost(); }));
    }
    ASSERT_TRUE(handler.waitForCall(5s));

    int second = -1;
    std::thread registerSide([&] {
        second = server.accept(10000);
        const unsigned char answer[] = {0x06, 0x02};
        if (second != -1)
            send(second, answer, sizeof(answer), 0);
    });
    port.setTimeouts(5000, -1, 0);
    const TimedRead r = timedRead(port, buffer, 2);
    registerSide.join();
    ASSERT_NE(second, -1);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0x06, 0x02}));
    EXPECT_GE(r.waited, 999);
    // Well below the read's time-out: the answer ended the wait.
    EXPECT_LT(r.waited, 1000 + kSchedulingSlackMs + 1000);
    EXPECT_FALSE(port.isConnectionLost());
    port.close();
    EXPECT_EQ(handler.codes, std::vector<int>{-21});
}

INSTANTIATE_TEST_SUITE_P(WhoMeetsTheClose, PortTcpIpBreakTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ACallerInRead") : std::string("TheReader");
                         });

// A peer that sends as fast as it can while nobody reads: the port takes in a bounded amount, then ends the link as
// broken and cuts the peer off; the next read reconnects and reads the new connection.
TEST_F(PortTcpIpTest, FloodingPeerIsCutOffWithBoundedMemoryAndNextReadReadsANewConnection)
{
    RecordingHandler handler;
    openPort();
    port.setErrorHandler(&handler);
    const long before = SornTest::residentKb();

    const SornTest::FloodResult flooded = SornTest::flood(peer, std::size_t{300} << 20);

    EXPECT_TRUE(flooded.cutOff) << flooded.sent << " bytes went out";
    EXPECT_LT(SornTest::residentKb() - before, 8 * 1024);
    ASSERT_TRUE(handler.waitForCall(5s));
    EXPECT_TRUE(port.isConnectionLost());

    int second = -1;
    std::thread registerSide([&] {
        second = server.accept(10000);
        const unsigned char answer[] = {0x06, 0x02};
        if (second != -1)
            send(second, answer, sizeof(answer), 0);
    });
    port.setTimeouts(5000, -1, 0);
    unsigned char buffer[2] = {0};
    const int got = port.read(buffer, 2);
    registerSide.join();
    ASSERT_NE(second, -1);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0x06, 0x02}));
    port.close();
    EXPECT_EQ(handler.codes, std::vector<int>{-21});
}

// The bound leaves room for the longest answer of any link: a 3.0 packet of 16383 payload bytes with every byte
// escaped, twice over, sent while nobody reads.
TEST_F(PortTcpIpTest, LongestAnswersQueuedWhileNobodyReadsArriveWhole)
{
    RecordingHandler handler;
    openPort();
    port.setErrorHandler(&handler);
    const Bytes sent = randomBytes(2 * (4 + 2 * (16383 + 1)), 11);
    ASSERT_EQ(send(peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    // Past the receive time-out, so the reader thread, not a read, queues all of it.
    std::this_thread::sleep_for(600ms);

    port.setTimeouts(3000, -1, 0);
    Bytes got(sent.size());
    EXPECT_EQ(port.read(got.data(), static_cast<int>(got.size())), static_cast<int>(sent.size()));
    EXPECT_TRUE(got == sent);
    EXPECT_FALSE(port.isConnectionLost());
    EXPECT_EQ(handler.calls(), 0u);
}

TEST_F(PortTcpIpTest, PurgeKeepsTheReceiveQueue)
{
    openPort();
    sendFromRegister({5, 6});
    EXPECT_EQ(port.purgeIn(true), 0);
    EXPECT_EQ(port.purgeOut(true), 0);
    unsigned char buffer[2] = {0};
    port.setTimeouts(100, -1, 0);
    EXPECT_EQ(port.read(buffer, 2), 2);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{5, 6}));
}

TEST_F(PortTcpIpTest, WriteReachesThePeer)
{
    openPort();
    const unsigned char frame[] = {0x02, 0x05, 0x1A, 0x03};
    EXPECT_EQ(port.write(frame, 4), 4);
    EXPECT_EQ(LoopbackServer::receive(peer, 4), (Bytes{0x02, 0x05, 0x1A, 0x03}));
    EXPECT_EQ(port.write(frame, 0), 0);
}
// The link reads an answer byte by byte while the register sends it in pieces: queued before the first read, while
// a read waits, and between two reads.
TEST_F(PortTcpIpTest, BytesComeOutInArrivalOrderWhateverReceivedThem)
{
    openPort();
    sendFromRegister({1, 2});
    std::thread registerSide([this] {
        std::this_thread::sleep_for(50ms);
        const unsigned char piece[] = {3, 4, 5, 6};
        send(peer, piece, sizeof(piece), 0);
    });
    port.setTimeouts(5000, -1, 0);
    auto readBytes = [this](int count) {
        Bytes got;
        for (int i = 0; i < count; ++i) {
            unsigned char byte = 0;
            if (port.read(&byte, 1) != 1)
                break;
            got.push_back(byte);
        }
        return got;
    };
    Bytes got = readBytes(6);
    registerSide.join();
    const unsigned char rest[] = {7, 8};
    ASSERT_EQ(send(peer, rest, sizeof(rest), 0), 2);
    std::this_thread::sleep_for(20ms);
    const Bytes more = readBytes(2);
    got.insert(got.end(), more.begin(), more.end());
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // Later on the reader queues what comes, as before the first read.
    const unsigned char late = 9;
    ASSERT_EQ(send(peer, &late, 1, 0), 1);
    EXPECT_TRUE(eventually([this] { return port.hasData(); }));
}

// A connection that breaks while a read waits brings nothing more: the read ends at once with what came before the
// break, far inside its time-out, and the break is remembered and reported on the reader thread.
TEST_F(PortTcpIpTest, PeerCloseDuringReadEndsItAtOnceAndIsRememberedAndReportedOnReaderThread)
{
    RecordingHandler handler;
    openPort();
    port.setErrorHandler(&handler);
    std::thread registerSide([this] {
        std::this_thread::sleep_for(50ms);
        const unsigned char ack = 0x06;
        send(peer, &ack, 1, 0);
        server.drop(peer);
    });
    port.setTimeouts(20000, -1, 0);
    unsigned char buffer[2] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.read(buffer, 2), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the read waited on a connection that broke";
    EXPECT_EQ(buffer[0], 0x06);
    EXPECT_TRUE(port.isConnectionLost());
    registerSide.join();

    ASSERT_TRUE(handler.waitForCall(5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(handler.codes, std::vector<int>{-21});
    EXPECT_NE(handler.threads.at(0), std::this_thread::get_id());
}

TEST_F(PortTcpIpTest, PeerCloseAfterReadsIsStillReportedOnReaderThread)
{
    RecordingHandler handler;
    openPort();
    port.setErrorHandler(&handler);
    std::thread registerSide([this] {
        std::this_thread::sleep_for(50ms);
        const unsigned char ack = 0x06;
        send(peer, &ack, 1, 0);
    });
    port.setTimeouts(5000, -1, 0);
    unsigned char byte = 0;
    EXPECT_EQ(port.read(&byte, 1), 1);
    registerSide.join();

    server.drop(peer);
    ASSERT_TRUE(handler.waitForCall(5s));
    EXPECT_EQ(handler.codes, std::vector<int>{-21});
    EXPECT_NE(handler.threads.at(0), std::this_thread::get_id());
    EXPECT_TRUE(port.isConnectionLost());
}

TEST_F(PortTcpIpTest, DataArrivingRightAfterAReadIsSeenAtOnce)
{
    openPort();
    const unsigned char ack = 0x06;
    ASSERT_EQ(send(peer, &ack, 1, 0), 1);
    port.setTimeouts(5000, -1, 0);
    unsigned char byte = 0;
    ASSERT_EQ(port.read(&byte, 1), 1);

    // Unsolicited bytes (a scanner code, say) between two commands must not wait for the next read.
    const unsigned char unsolicited[] = {0xFE, 0x01};
    ASSERT_EQ(send(peer, unsolicited, sizeof(unsolicited), 0), 2);
    // Only the reader thread can make them visible here: no read runs while this waits.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!port.hasData() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(port.hasData());
    unsigned char got[2] = {0, 0};
    EXPECT_EQ(port.read(got, 2), 2);
    EXPECT_EQ(Bytes(got, got + 2), (Bytes{0xFE, 0x01}));
}

// The link reads byte by byte and asks for pending data in between while the register streams in pieces. A pause of
// the reading side lets the reader thread take the socket back in the middle, so both hand-overs are crossed.
TEST_F(PortTcpIpTest, EveryByteComesOutOnceAndInOrderUnderPiecewiseTraffic)
{
    openPort();
    const Bytes sent = randomBytes(12000, 7);
    bool sentAll = false;
    std::thread registerSide([&] { sentAll = sendInPieces(peer, sent, 11); });

    port.setTimeouts(3000, -1, 0);
    Bytes got;
    std::chrono::steady_clock::duration longest{};
    while (got.size() < sent.size()) {
        if (got.size() == sent.size() / 4)
            std::this_thread::sleep_for(250ms);
        if (got.size() % 3 == 0)
            port.hasData();
        unsigned char byte = 0;
        const auto start = std::chrono::steady_clock::now();
        const int n = port.read(&byte, 1);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        if (n != 1)
            break;
        got.push_back(byte);
    }
    registerSide.join();

    ASSERT_TRUE(sentAll);
    EXPECT_TRUE(got == sent) << "got " << got.size() << " of " << sent.size() << " bytes, first difference at "
                             << (std::mismatch(got.begin(), got.end(), sent.begin()).first - got.begin());
    // Each byte was on its way within milliseconds; a read that slept through its time-out missed a wake-up.
    EXPECT_LT(longest, 1500ms);
    EXPECT_FALSE(port.hasData());
    port.setTimeouts(50, -1, 0);
    unsigned char extra = 0;
    EXPECT_EQ(port.read(&extra, 1), 0);
    EXPECT_FALSE(port.isConnectionLost());
}

// The reader thread queues blocks behind bytes not yet handed out, so the queue is never empty for long: what was
// handed out has to make room without a byte lost, doubled or out of order.
TEST_F(PortTcpIpTest, QueueThatNeverEmptiesKeepsEveryByteInOrder)
{
    openPort();
    port.setTimeouts(3000, -1, 0);
    const Bytes sent = randomBytes(24000, 5);
    Bytes got;
    auto readBytes = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char byte = 0;
            if (port.read(&byte, 1) != 1)
                return;
            got.push_back(byte);
        }
    };
    std::size_t at = 0;
    for (const std::size_t piece : {6000, 6000, 6000, 6000}) {
        ASSERT_EQ(send(peer, sent.data() + at, piece, 0), static_cast<ssize_t>(piece));
        at += piece;
        // Past the receive time-out after the last read, so the reader thread, not a read, queues the piece.
        std::this_thread::sleep_for(400ms);
        readBytes(piece - 1000);
    }
    readBytes(sent.size() - got.size());

    EXPECT_TRUE(got == sent) << "got " << got.size() << " of " << sent.size() << " bytes, first difference at "
                             << (std::mismatch(got.begin(), got.end(), sent.begin()).first - got.begin());
    EXPECT_FALSE(port.hasData());
}

// Opens port on server's connection, the handler set to hear of its breaks and reads waiting up to readTimeoutMs; peer
// gets the register's end.
void openWithHandler(LoopbackServer& server, PortTcpIp& port, RecordingHandler& handler, int readTimeoutMs, int& peer)
{
    port.init(tcpSettings(server.port()));
    ASSERT_EQ(port.open(), 0);
    peer = server.accept();
    ASSERT_NE(peer, -1);
    port.setErrorHandler(&handler);
    port.setTimeouts(readTimeoutMs, -1, 0);
}

// Whoever meets the peer's close first (a read, a look for pending data or the reader thread), and however soon the
// port is closed afterwards, the handler hears of the break once and the bytes sent before it are all handed out.
TEST(PortTcpIp, PeerCloseDuringTrafficIsReportedExactlyOnce)
{
    struct Case {
        int idleMs;         // the reading side stops this long halfway, while the peer closes
        bool waitForReport; // close the port only after the report came
    };
    const Case cases[] = {{0, true}, {0, false}, {300, true}, {300, false}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        const unsigned byteSeed = ++seed;
        const unsigned pieceSeed = ++seed;
        const std::string label = std::to_string(c.idleMs) + (c.waitForReport ? " waiting" : " at once");
        LoopbackServer server;
        PortTcpIp port;
        RecordingHandler handler;
        int peer = -1;
        ASSERT_NO_FATAL_FAILURE(openWithHandler(server, port, handler, 3000, peer));

        const Bytes sent = randomBytes(3000, byteSeed);
        bool sentAll = false;
        std::thread registerSide([&] {
            sentAll = sendInPieces(peer, sent, pieceSeed);
            server.drop(peer);
        });
        Bytes got;
        while (got.size() < sent.size()) {
            if (got.size() == sent.size() / 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(c.idleMs));
            port.hasData();
            unsigned char byte = 0;
            if (port.read(&byte, 1) != 1)
                break;
            got.push_back(byte);
        }
        registerSide.join();
        ASSERT_TRUE(sentAll) << label;
        EXPECT_TRUE(got == sent) << label << ": got " << got.size() << " of " << sent.size() << " bytes";

        EXPECT_TRUE(eventually([&] {
            port.hasData();
            return port.isConnectionLost();
        })) << label;
        if (c.waitForReport) {
            EXPECT_TRUE(handler.waitForCall(5s)) << label;
        }
        // Closing waits for the reader thread, so no report can come after it.
        port.close();
        EXPECT_EQ(handler.codes, std::vector<int>{-21}) << label;
    }
}

// A register link takes the handler away for its call and, once it has set it back, reports a break the call met
// itself, on the caller's thread. Whether the call's read meets the break, or the call's write of a frame on the
// connection of its ENQ finds the peer gone, the handler hears of it once, from the link.
TEST(PortTcpIp, BreakMetDuringACallWithoutHandlerIsLeftToTheCallersOwnReport)
{
    enum Meets { Read, WriteOn };
    for (const Meets meets : {Read, WriteOn}) {
        const std::string label = meets == Read ? "read" : "write";
        for (int round = 0; round < 20; ++round) {
            LoopbackServer server;
            PortTcpIp port;
            RecordingHandler handler;
            int peer = -1;
            ASSERT_NO_FATAL_FAILURE(openWithHandler(server, port, handler, 5000, peer));

            // The call.
            port.setErrorHandler(nullptr);
            if (meets == Read) {
                std::thread registerSide([&] {
                    std::this_thread::sleep_for(20ms);
                    server.drop(peer);
                });
                unsigned char byte = 0;
                EXPECT_EQ(port.read(&byte, 1), 0) << label;
                registerSide.join();
            } else {
                const unsigned long connection = port.connection();
                const unsigned char enq = 0x05, ack = 0x06, frame[] = {0x02, 0x01, 0x03};
                ASSERT_EQ(port.write(&enq, 1), 1);
                ASSERT_EQ(LoopbackServer::receive(peer, 1), Bytes{enq});
                ASSERT_EQ(send(peer, &ack, 1, 0), 1);
                unsigned char reply = 0;
                ASSERT_EQ(port.read(&reply, 1), 1);
                server.drop(peer);
                // The write on the connection asks no system of its end: it refuses once the port has seen it.
                EXPECT_TRUE(eventually([&] { return port.isConnectionLost(); })) << label;
                EXPECT_LT(port.writeOn(connection, frame, sizeof(frame)), 0) << label;
            }
            port.setErrorHandler(&handler);
            if (port.isConnectionLost())
                handler.onErrorOccurred(-21);

            // Closing waits for the reader thread, so no report can come after it.
            port.close();
            ASSERT_EQ(handler.codes, std::vector<int>{-21}) << label << " round " << round;
            ASSERT_EQ(handler.threads.at(0), std::this_thread::get_id()) << label << " round " << round;
        }
    }
}

TEST_F(PortTcpIpTest, ClosedPortRefusesReadAndWrite)
{
    unsigned char buffer[1] = {0};
    EXPECT_EQ(port.read(buffer, 1), -1);
    EXPECT_EQ(port.write(buffer, 1), -1);
    openPort();
    port.close();
    EXPECT_FALSE(port.enabled());
    EXPECT_EQ(port.read(buffer, 1), -1);
    EXPECT_EQ(port.write(buffer, 1), -1);
}

TEST_F(PortTcpIpTest, ReconnectIntervalDecidesWhetherWritesReconnect)
{
    struct Case {
        const wchar_t* reconnectTo; // null: not set
        int connections;
    };
    const Case cases[] = {{L"0", 3}, {nullptr, 1}, {L"-1", 1}, {L"-5", 1}, {L"600000", 1}};
    for (const Case& c : cases) {
        LoopbackServer server;
        PortTcpIp port;
        Settings settings = tcpSettings(server.port());
        if (c.reconnectTo)
            settings.set(L"ReconnectTo", c.reconnectTo);
        port.init(settings);
        ASSERT_EQ(port.open(), 0);
        const unsigned char byte = 0x05;
        EXPECT_EQ(port.write(&byte, 1), 1);
        EXPECT_EQ(port.write(&byte, 1), 1);
        EXPECT_EQ(server.acceptPending(), c.connections) << (c.reconnectTo ? c.reconnectTo : L"unset");
    }
}

// A write that fails with no retry asked for drops its connection and makes no other within its time; the next write
// makes one and sends its frame there whole.
TEST_F(PortTcpIpTest, FailedSendWithoutRetriesDropsTheConnectionAndTheNextWriteMakesANewOne)
{
    ASSERT_NO_FATAL_FAILURE(openWithoutRetriesToASlowReader());
    port.setTimeouts(300, 0, 0);
    // Far more than the connection holds while its register reads nothing.
    const Bytes stalled(1 << 22, 0x55);
    {
        SornTest::FakeClock clock;
        EXPECT_EQ(port.write(stalled.data(), static_cast<int>(stalled.size())), -1);
        EXPECT_EQ(clock.sleeps(), std::vector<int>{}) << "the write paused for a reconnection";
    }
    EXPECT_EQ(server.accept(100), -1) << "the failed write made a new connection";

    const unsigned char frame[] = {1, 2, 3};
    EXPECT_EQ(port.write(frame, 3), 3);
    const int second = server.accept();
    ASSERT_NE(second, -1);
    EXPECT_EQ(LoopbackServer::receive(second, 3), (Bytes{1, 2, 3}));
    EXPECT_FALSE(port.isConnectionLost());
}

// A write that stalls and fails drops its connection with what it still holds: the register that reads on afterwards
// finds the connection reset after what had reached its side, never the rest of the frame its caller gave up. The
// same for a write on a given connection, whose copy the caller counts as cut off.
class PortTcpIpFailedWrite : public PortTcpIpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PortTcpIpFailedWrite, ResetsTheConnectionThatStillHoldsItsFrame)
{
    ASSERT_NO_FATAL_FAILURE(openWithoutRetriesToASlowReader());
    port.setTimeouts(300, 0, 0);
    const Bytes stalled(1 << 22, 0x55);
    const int size = static_cast<int>(stalled.size());
    ASSERT_EQ(GetParam() ? port.writeOn(port.connection(), stalled.data(), size) : port.write(stalled.data(), size),
              -1);

    int arrived = 0;
    ASSERT_EQ(ioctl(peer, FIONREAD, &arrived), 0);
    std::size_t read = 0;
    int end = 0; // the errno that ended the reading; 0: the end of the stream
    for (;;) {
        pollfd in{peer, POLLIN, 0};
        ASSERT_EQ(poll(&in, 1, 5000), 1) << "the connection neither ended nor was reset";
        unsigned char block[4096];
        const ssize_t n = recv(peer, block, sizeof block, 0);
        if (n > 0) {
            read += static_cast<std::size_t>(n);
            continue;
        }
        end = n < 0 ? errno : 0;
        break;
    }
    EXPECT_EQ(end, ECONNRESET);
    EXPECT_LE(read, static_cast<std::size_t>(arrived)) << "the register got more of the frame after the write failed";
}

INSTANTIATE_TEST_SUITE_P(Write, PortTcpIpFailedWrite, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnItsConnection" : "Any";
                         });

// What is sent on a connection the port knows broken never reaches the register: the write sends nothing there and
// starts a new connection at once, without a failed send or a reconnection's pause.
TEST_F(PortTcpIpTest, WriteOnAConnectionKnownBrokenGoesOutOnANewOneAtOnce)
{
    Settings settings = tcpSettings(server.port());
    settings.set(L"RetryCount", 0);
    openPort(settings);
    server.drop(peer, true);
    ASSERT_TRUE(eventually([this] { return port.isConnectionLost(); }));

    const unsigned char frame[] = {1, 2, 3};
    {
        SornTest::FakeClock clock;
        EXPECT_EQ(port.write(frame, 3), 3);
        EXPECT_EQ(clock.sleeps(), std::vector<int>{}) << "the write paused for a reconnection";
    }
    const int second = server.accept();
    ASSERT_NE(second, -1);
    EXPECT_EQ(LoopbackServer::receive(second, 3), (Bytes{1, 2, 3}));
    EXPECT_FALSE(port.isConnectionLost());
}

TEST_F(PortTcpIpTest, FailedSendIsRetriedOnTheNewConnection)
{
    openPort(); // "RetryCount" defaults to 1
    server.drop(peer, true);
    ASSERT_TRUE(eventually([this] { return port.isConnectionLost(); }));

    SornTest::FakeClock clock;
    const unsigned char frame[] = {1, 2, 3};
    EXPECT_EQ(port.write(frame, 3), 3);
    const int second = server.accept();
    ASSERT_NE(second, -1);
    EXPECT_EQ(LoopbackServer::receive(second, 3), (Bytes{1, 2, 3}));
}

// A register whose connections take little at a time. Connection n reads cuts[n] bytes and then resets it (the last cut
// serves every later connection); a cut of -1 reads until the port closes the connection. It serves the connections
// one after another, as the port makes them.
class CuttingRegister {
public:
    explicit CuttingRegister(std::vector<long> cuts) : m_cuts(std::move(cuts))
    {
        SornTest::takeLittle(m_server.listeningSocket());
        m_thread = std::thread([this] { serve(); });
    }
    ~CuttingRegister() { finish(); }
    CuttingRegister(const CuttingRegister&) = delete;
    CuttingRegister& operator=(const CuttingRegister&) = delete;

    int port() const { return m_server.port(); }

    // Ends the register once the connection it reads is over: what each connection received, in the order made.
    const std::vector<Bytes>& finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    void serve()
    {
        while (!m_stop) {
            const int fd = m_server.accept(20);
            if (fd == -1)
                continue;
            const long cut = m_cuts[std::min(m_received.size(), m_cuts.size() - 1)];
            Bytes got;
            while ((cut < 0 || static_cast<long>(got.size()) < cut) && readable(fd, 5000)) {
                unsigned char block[512];
                const std::size_t want =
                    cut < 0 ? sizeof(block) : std::min(sizeof(block), static_cast<std::size_t>(cut) - got.size());
                const ssize_t n = recv(fd, block, want, 0);
                if (n <= 0)
                    break;
                got.insert(got.end(), block, block + n);
            }
            m_received.push_back(std::move(got));
            if (cut >= 0)
                m_server.drop(fd, true);
        }
    }

    LoopbackServer m_server;
    const std::vector<long> m_cuts;
    std::atomic<bool> m_stop{false};
    std::vector<Bytes> m_received;
    std::thread m_thread;
};

bool startsWith(const Bytes& frame, const Bytes& got)
{
    return !got.empty() && got.size() <= frame.size() && std::equal(got.begin(), got.end(), frame.begin());
}

// A new connection is a new stream: a frame whose connection fails in the middle of it goes out again from its first
// byte on a new one, after the reconnection's pause, as often as "RetryCount" asks. A write that succeeds sent the
// frame whole on one connection; one that fails tells no count of bytes.
TEST(PortTcpIp, FrameCutShortByItsConnectionGoesOutAgainFromItsFirstByte)
{
    struct Case {
        int retryCount; // -1: not set
        std::vector<long> cuts;
        bool sent;
        std::size_t connections;
    };
    const Case cases[] = {
        {-1, {1000, -1}, true, 2},
        {0, {1000}, false, 1},
        {2, {1000}, false, 3},
    };
    // Far more than the connection holds while its register reads nothing.
    const Bytes frame = randomBytes(1 << 20, 5);
    for (const Case& c : cases) {
        const std::string name = "RetryCount " + std::to_string(c.retryCount);
        CuttingRegister cutting(c.cuts);
        int result = 0;
        std::vector<int> pauses;
        {
            PortTcpIp port;
            Settings settings = tcpSettings(cutting.port());
            if (c.retryCount >= 0)
                settings.set(L"RetryCount", c.retryCount);
            port.init(settings);
            ASSERT_EQ(port.open(), 0) << name;
            // The reconnection's pauses pass at once.
            SornTest::FakeClock clock;
            result = port.write(frame.data(), static_cast<int>(frame.size()));
            pauses = clock.sleeps();
        }
        const std::vector<Bytes>& received = cutting.finish();

        EXPECT_EQ(result, c.sent ? static_cast<int>(frame.size()) : -1) << name;
        EXPECT_EQ(pauses, std::vector<int>(c.connections - 1, 1000)) << name;
        ASSERT_EQ(received.size(), c.connections) << name;
        for (std::size_t i = 0; i < received.size(); ++i)
            EXPECT_TRUE(startsWith(frame, received[i])) << name << ": connection " << i + 1 << " got "
                                                        << received[i].size() << " bytes, not from the frame's start";
        if (c.sent) {
            EXPECT_EQ(received.back().size(), frame.size()) << name;
        }
    }
}

// The tries of a frame end with the write's time: no reconnection starts whose pause would not end before it.
TEST(PortTcpIp, TriesOfAFrameEndWithTheWritesTime)
{
    CuttingRegister cutting({1000});
    PortTcpIp port;
    Settings settings = tcpSettings(cutting.port());
    settings.set(L"RetryCount", 10);
    port.init(settings);
    ASSERT_EQ(port.open(), 0);
    // Room for two reconnections' pauses of a second each, not for a third.
    const int timeMs = 2500;
    port.setTimeouts(timeMs, 0, 0);
    const Bytes frame = randomBytes(1 << 20, 6);

    const auto start = std::chrono::steady_clock::now();
    const int result = port.write(frame.data(), static_cast<int>(frame.size()));
    const long long took = msSince(start);
    port.close();
    const std::vector<Bytes>& received = cutting.finish();

    EXPECT_EQ(result, -1);
    EXPECT_LT(took, 2 * timeMs);
    EXPECT_LE(received.size(), 3u) << "a reconnection started too late for its pause";
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_TRUE(startsWith(frame, received[i])) << "connection " << i + 1;
}

// A write that failed left no connection; a read that follows makes a new one, as after a break, and reads what the
// register sends there, never what the dropped connection had brought.
TEST_F(PortTcpIpTest, ReadAfterAFailedWriteReadsANewConnection)
{
    ASSERT_NO_FATAL_FAILURE(openWithoutRetriesToASlowReader());
    const unsigned char stale = 0x15;
    ASSERT_EQ(send(peer, &stale, 1, 0), 1);
    ASSERT_TRUE(eventually([this] { return port.hasData(); }));
    port.setTimeouts(300, 0, 0);
    const Bytes frame(1 << 22, 0x55);
    ASSERT_EQ(port.write(frame.data(), static_cast<int>(frame.size())), -1);
    EXPECT_EQ(server.accept(100), -1) << "the failed write made a new connection";

    port.setTimeouts(5000, 0, 0);
    unsigned char answer = 0;
    auto reading = std::async(std::launch::async, [&] { return port.read(&answer, 1); });
    const int second = server.accept();
    ASSERT_NE(second, -1) << "the read made no new connection";
    const unsigned char ack = 0x06;
    ASSERT_EQ(send(second, &ack, 1, 0), 1);
    EXPECT_EQ(reading.get(), 1);
    EXPECT_EQ(answer, ack);
}

// A read that finds its connection gone connects anew only where the reconnection's pause and a connect fit the bound
// its caller set: a call near its end waits its read time-out without a connection (one made after the bound would
// serve nobody), and one with time left reconnects after the pause and reads the new connection.
TEST_F(PortTcpIpTest, ReadConnectsAnewOnlyWhereThePauseFitsTheBoundItsCallerSet)
{
    struct Case {
        const char* name;
        int boundMs;
        bool connects;
    };
    const Case cases[] = {
        {"bound shorter than the pause", 300, false},
        {"bound just at the pause", 1000, false},
        {"time left for the pause and a connect", 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openPort();
        server.drop(peer, true);
        ASSERT_TRUE(eventually([this] { return port.isConnectionLost(); }));

        SornTest::SkipLongSleepsClock clock;
        port.setReconnectEnds(c.boundMs);
        port.setTimeouts(200, 0, 0);
        unsigned char answer = 0;
        auto reading = std::async(std::launch::async, [&] { return port.read(&answer, 1); });
        const int second = server.accept(c.connects ? 5000 : 1500);
        if (!c.connects) {
            EXPECT_EQ(second, -1) << "the read connected past its bound";
            EXPECT_EQ(reading.get(), 0);
            EXPECT_TRUE(clock.skipped().empty());
            port.setReconnectEnds(-1);
            port.close();
            continue;
        }
        ASSERT_NE(second, -1) << "the read made no new connection";
        const unsigned char ack = 0x06;
        ASSERT_EQ(send(second, &ack, 1, 0), 1);
        EXPECT_EQ(reading.get(), 1);
        EXPECT_EQ(answer, ack);
        EXPECT_EQ(clock.skipped(), std::vector<int>{1000});
        port.setReconnectEnds(-1);
        port.close();
    }
}

// The reconnection takes some of the caller's time: the read on the new connection ends with the bound, not with the
// time-out it was given before.
TEST_F(PortTcpIpTest, ReadOnTheConnectionItMadeEndsWithTheBound)
{
    openPort();
    server.drop(peer, true);
    ASSERT_TRUE(eventually([this] { return port.isConnectionLost(); }));

    const int boundMs = 1500;
    port.setReconnectEnds(boundMs);
    port.setTimeouts(60000, 0, 0);
    unsigned char answer = 0;
    const auto started = std::chrono::steady_clock::now();
    auto reading = std::async(std::launch::async, [&] { return port.read(&answer, 1); });
    ASSERT_NE(server.accept(), -1) << "the read made no new connection";
    EXPECT_EQ(reading.get(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(10 * boundMs));
    port.setReconnectEnds(-1);
    port.close();
}

// An open past its caller's bound makes no connection, which would serve nobody; the next write makes it.
TEST_F(PortTcpIpTest, OpenPastItsBoundLeavesTheConnectionToTheNextWrite)
{
    openPort();
    port.close();
    port.setReconnectEnds(0);
    EXPECT_EQ(port.open(), 0);
    port.setReconnectEnds(-1);
    EXPECT_EQ(server.accept(300), -1) << "the open connected past its bound";

    port.setTimeouts(5000, 0, 0);
    const unsigned char frame[] = {1, 2, 3};
    EXPECT_EQ(port.write(frame, 3), 3);
    const int second = server.accept();
    ASSERT_NE(second, -1) << "the write made no connection";
    EXPECT_EQ(LoopbackServer::receive(second, 3), Bytes(frame, frame + 3));
    port.close();
}

// A bound set for part of a call (an open inside a read) ends with that part and leaves the call's own bound in force,
// not none.
TEST(PortTcpIp, ScopedReconnectionBoundsNestAndLeaveTheOuterBoundInForce)
{
    PortTcpIp port;
    EXPECT_LT(port.reconnectEndsLeft(), 0);
    {
        const ScopedReconnectEnds call(&port, 60000);
        {
            const ScopedReconnectEnds part(&port, 300);
            EXPECT_LE(port.reconnectEndsLeft(), 300);
            EXPECT_GE(port.reconnectEndsLeft(), 0);
            // No bound asked for: the one in force stays.
            const ScopedReconnectEnds none(&port, -1);
            EXPECT_LE(port.reconnectEndsLeft(), 300);
        }
        EXPECT_GT(port.reconnectEndsLeft(), 300);
        EXPECT_LE(port.reconnectEndsLeft(), 60000);
    }
    EXPECT_LT(port.reconnectEndsLeft(), 0);
}

// A listener on 127.0.0.1:port, bound again where an earlier one was.
int listenOn(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = loopback(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Leaves an open port with its register gone: its connection dropped and nobody listening on its port any more, so
// that every connect is refused at once; portNumber gets its port, and a read or write waits up to 5 s.
void loseTheRegister(PortTcpIp& port, int& portNumber)
{
    auto server = std::make_unique<LoopbackServer>();
    portNumber = server->port();
    Settings settings = tcpSettings(portNumber);
    settings.set(L"RetryCount", 3);
    port.init(settings);
    ASSERT_EQ(port.open(), 0);
    const int first = server->accept();
    ASSERT_NE(first, -1);
    server->drop(first, true);
    ASSERT_TRUE(eventually([&] { return port.isConnectionLost(); }));
    server.reset();
    port.setTimeouts(5000, 0, 0);
}

// The connection the port makes to a listener on its port within 5 s; the listener closed after it.
int acceptOnce(int listening)
{
    const int connection = readable(listening, 5000) ? ::accept(listening, nullptr, nullptr) : -1;
    ::close(listening);
    return connection;
}

// A reconnect that nobody takes is one of the write's tries: the write goes on with the next after its pause, and
// when none is left it fails as any try does, leaving the port for the next read to connect.
TEST(PortTcpIp, RefusedReconnectIsOneOfTheWritesTriesAndTheNextReadConnectsAgain)
{
    PortTcpIp port;
    int portNumber = 0;
    ASSERT_NO_FATAL_FAILURE(loseTheRegister(port, portNumber));

    SornTest::SkipLongSleepsClock clock;
    const unsigned char frame[] = {1, 2, 3};
    int result = 0;
    EXPECT_EQ(SornTest::errorOf([&] { result = port.write(frame, 3); }), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(clock.skipped(), std::vector<int>(3, 1000)) << "not every retry was tried";

    const int listening = listenOn(portNumber);
    ASSERT_NE(listening, -1);
    unsigned char answer = 0;
    auto reading = std::async(std::launch::async, [&] { return port.read(&answer, 1); });
    const int second = acceptOnce(listening);
    ASSERT_NE(second, -1) << "the read made no new connection";
    const unsigned char ack = 0x06;
    EXPECT_EQ(send(second, &ack, 1, 0), 1);
    EXPECT_EQ(reading.get(), 1);
    EXPECT_EQ(answer, ack);
    port.close();
    ::close(second);
}

// Connects refused one after another are the tries of the write that met them first: the writes after it try once
// each, at once, so that a call writing again and again is not paced by every write's tries; the first connect that
// gets through ends that.
TEST(PortTcpIp, RefusedReconnectsArePacedOnlyByTheFirstWritesTries)
{
    PortTcpIp port;
    int portNumber = 0;
    ASSERT_NO_FATAL_FAILURE(loseTheRegister(port, portNumber));

    SornTest::SkipLongSleepsClock clock;
    const unsigned char frame[] = {1, 2, 3};
    for (int write = 1; write <= 3; ++write) {
        SCOPED_TRACE(write);
        EXPECT_EQ(port.write(frame, 3), -1);
        EXPECT_EQ(clock.skipped(), std::vector<int>(3, 1000));
    }

    const int listening = listenOn(portNumber);
    ASSERT_NE(listening, -1);
    EXPECT_EQ(port.write(frame, 3), 3);
    const int second = acceptOnce(listening);
    ASSERT_NE(second, -1);
    unsigned char got[3] = {};
    EXPECT_TRUE(readable(second, 5000));
    EXPECT_EQ(recv(second, got, 3, MSG_WAITALL), 3);
    EXPECT_EQ(Bytes(got, got + 3), Bytes(frame, frame + 3));
    EXPECT_EQ(clock.skipped(), std::vector<int>(3, 1000));
    port.close();
    ::close(second);
}

// The byte at position i of a long stream that shows any byte lost, repeated or out of place.
unsigned char streamByte(std::size_t i)
{
    return static_cast<unsigned char>((i * 131 + (i >> 8)) & 0xFF);
}

// A connection that carries one session of its owner's (a relay channel): a peer that takes nothing until a send
// times out has broken the session. The write fails, the break is reported like any other, no new connection takes
// the rest, and the peer gets the bytes written before the failure and none after.
TEST_F(PortTcpIpTest, SendTimeOutOfASessionIsABreakAndNeverAReconnect)
{
    RecordingHandler handler;
    port.setSendTimeout(PortTcpIp::ReceiveTimeoutMs);
    port.setBreakOnSendFailure(true);
    SornTest::takeLittle(server.listeningSocket());
    openPort();
    port.setErrorHandler(&handler);

    // Blocks of 255 bytes, as the relay writes them, until one is not taken.
    std::size_t written = 0;
    int result = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        unsigned char block[255];
        for (std::size_t i = 0; i < sizeof(block); ++i)
            block[i] = streamByte(written + i);
        result = port.write(block, sizeof(block));
        if (result != static_cast<int>(sizeof(block)))
            break;
        written += sizeof(block);
    }

    EXPECT_EQ(result, -1);
    ASSERT_TRUE(handler.waitForCall(5s));
    EXPECT_TRUE(port.isConnectionLost());
    const unsigned char more = 0x41;
    EXPECT_EQ(port.write(&more, 1), -1) << "a broken session takes nothing more";
    EXPECT_EQ(server.accept(300), -1) << "the write made a second connection";

    port.close();
    const Bytes got = LoopbackServer::receive(peer, written + 255, 5000);
    EXPECT_GE(got.size(), written);
    EXPECT_LT(got.size(), written + 255) << "the failed block went out whole";
    std::size_t same = 0;
    while (same < got.size() && got[same] == streamByte(same))
        ++same;
    EXPECT_EQ(same, got.size()) << "the peer got a byte the register did not send there";
    EXPECT_EQ(handler.codes, std::vector<int>{-21});
}

std::atomic<int> g_signalsCaught{0};

void countSignal(int)
{
    ++g_signalsCaught;
}

// While it lives, SIGUSR1 is counted by a handler installed without SA_RESTART.
class CountedSignals {
public:
    CountedSignals()
    {
        g_signalsCaught = 0;
        struct sigaction counting {};
        counting.sa_handler = countSignal;
        sigemptyset(&counting.sa_mask);
        counting.sa_flags = 0;
        sigaction(SIGUSR1, &counting, &m_previous);
    }
    ~CountedSignals() { sigaction(SIGUSR1, &m_previous, nullptr); }
    CountedSignals(const CountedSignals&) = delete;
    CountedSignals& operator=(const CountedSignals&) = delete;

private:
    struct sigaction m_previous {};
};

// A signal is no failure of the session: the system does not restart a send that has a time-out, so a relay channel's
// send cut short by a handler installed without SA_RESTART is sent on, and the server gets the stream whole.
TEST_F(PortTcpIpTest, SendInterruptedBySignalsGoesOnAndTheSessionStays)
{
    RecordingHandler handler;
    // Long enough that only the signals, never the server's pause, can end a send.
    openSession(handler, 10000);
    CountedSignals counted;

    Bytes stream(1 << 20);
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = streamByte(i);
    std::promise<int> result;
    std::thread writer([&] { result.set_value(port.write(stream.data(), static_cast<int>(stream.size()))); });
    std::future<int> written = result.get_future();

    // The server takes nothing for a while: the writer waits in its send while the signals come.
    g_signalsCaught = 0;
    const auto pauseEnd = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < pauseEnd ||
           (g_signalsCaught < 20 && written.wait_for(0ms) != std::future_status::ready)) {
        pthread_kill(writer.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(5ms);
    }
    const Bytes got = LoopbackServer::receive(peer, stream.size(), 10000);
    writer.join();

    EXPECT_GE(g_signalsCaught.load(), 20);
    EXPECT_EQ(written.get(), static_cast<int>(stream.size()));
    EXPECT_TRUE(got == stream) << "the server got " << got.size() << " bytes, not the stream sent";
    EXPECT_FALSE(port.isConnectionLost());
    EXPECT_TRUE(handler.codes.empty());
    const unsigned char more = 0x41;
    EXPECT_EQ(port.write(&more, 1), 1) << "the session goes on";
    EXPECT_EQ(LoopbackServer::receive(peer, 1, 5000), Bytes{more});
    EXPECT_EQ(server.accept(100), -1) << "the write made a second connection";
}

// A send time-out counts from the last byte the peer took, whatever signals come meanwhile: one that comes late in
// the wait does not start the time-out again.
TEST_F(PortTcpIpTest, StalledSendBreaksWithinItsTimeOutThoughASignalComesLate)
{
    RecordingHandler handler;
    const int sendTimeoutMs = 1000;
    openSession(handler, sendTimeoutMs);
    CountedSignals counted;

    // The peer takes nothing: the buffers on the way fill within milliseconds and the send waits from then on.
    const Bytes stream(1 << 20, 0x55);
    std::promise<long> took;
    int result = 0;
    std::thread writer([&] {
        const auto start = std::chrono::steady_clock::now();
        result = port.write(stream.data(), static_cast<int>(stream.size()));
        took.set_value(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(sendTimeoutMs * 8 / 10));
    pthread_kill(writer.native_handle(), SIGUSR1);
    writer.join();

    EXPECT_EQ(g_signalsCaught.load(), 1);
    EXPECT_EQ(result, -1);
    const long ms = took.get_future().get();
    EXPECT_GE(ms, sendTimeoutMs - 50);
    EXPECT_LT(ms, sendTimeoutMs * 3 / 2) << "the send waited its time-out again after the signal";
    EXPECT_TRUE(handler.waitForCall(5s));
    EXPECT_EQ(handler.codes, std::vector<int>{-21});
}

// The register link's write to a register that takes nothing waits for room within the time-out its link set, out of
// the call's budget, as its reads do; then it fails as a failed send does: it drops the connection, and no reconnection
// runs past its time.
TEST_F(PortTcpIpTest, WriteToARegisterTakingNothingEndsWithinTheTimeOutItsLinkSet)
{
    ASSERT_NO_FATAL_FAILURE(openWithoutRetriesToASlowReader());
    // The reconnection's pause passes at once.
    SornTest::FakeClock clock;
    const int timeoutMs = 300;
    port.setTimeouts(timeoutMs, 0, 0);
    const Bytes frame(1 << 22, 0x55);

    auto writing = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        const int result = port.write(frame.data(), static_cast<int>(frame.size()));
        return std::make_pair(result, msSince(start));
    });
    const bool ended = writing.wait_for(10s) == std::future_status::ready;
    if (!ended)
        server.drop(peer, true); // the reset ends the send
    const auto [result, took] = writing.get();

    EXPECT_TRUE(ended) << "the write waited for room past its time-out";
    EXPECT_EQ(result, -1);
    EXPECT_GE(took, timeoutMs);
    EXPECT_LT(took, timeoutMs * 10);
    EXPECT_EQ(server.acceptPending(), 0) << "the failed write reconnected past its time";
}

// What a caller gave up on never reaches the register later: a connection holding bytes the register has not taken
// is reset, so the register reads no more of them, and the next write goes out on a new connection. A connection that
// holds none stays as it is.
TEST_F(PortTcpIpTest, DiscardingWhatWasNotSentResetsOnlyAConnectionThatHoldsSome)
{
    ASSERT_NO_FATAL_FAILURE(openWithoutRetriesToASlowReader());
    port.setTimeouts(1000, 0, 0);
    const Bytes small(10, 0x11);
    ASSERT_EQ(port.write(small.data(), static_cast<int>(small.size())), 10);
    ASSERT_EQ(LoopbackServer::receive(peer, small.size()), small);
    // The register's side acknowledges what it took.
    std::this_thread::sleep_for(100ms);
    port.discardUnsent();
    ASSERT_EQ(port.write(small.data(), static_cast<int>(small.size())), 10);
    EXPECT_EQ(LoopbackServer::receive(peer, small.size()), small);
    EXPECT_EQ(server.acceptPending(), 0) << "a connection that held nothing was dropped";

    // The register stops reading: its small receive buffer fills, and the rest stays with the port.
    const Bytes frame(200000, 0x55);
    port.setTimeouts(300, 0, 0);
    const int written = port.write(frame.data(), static_cast<int>(frame.size()));
    port.discardUnsent();
    const Bytes got = LoopbackServer::receive(peer, frame.size(), 1000);
    EXPECT_LT(got.size(), written > 0 ? static_cast<std::size_t>(written) : frame.size());

    ASSERT_EQ(port.write(small.data(), static_cast<int>(small.size())), 10);
    const int next = server.accept();
    ASSERT_NE(next, -1) << "the next write made no new connection";
    EXPECT_EQ(LoopbackServer::receive(next, small.size()), small);
}

// A caller that gives way (a relay being stopped) does not wait for a register that takes nothing: its write ends at
// once, and the port makes no new connection for the rest.
TEST_F(PortTcpIpTest, WriteToARegisterTakingNothingGivesWayAtOnce)
{
    SornTest::takeLittle(server.listeningSocket());
    openPort();
    port.setTimeouts(-1, 0, 0);
    const Bytes frame(1 << 22, 0x55);
    Lum::Utils::GiveWayFlag giveWay;

    auto writing = std::async(std::launch::async, [&] {
        const Lum::Utils::GiveWayScope scope(giveWay);
        return port.write(frame.data(), static_cast<int>(frame.size()));
    });
    ASSERT_EQ(writing.wait_for(300ms), std::future_status::timeout) << "the write did not wait";
    const auto asked = std::chrono::steady_clock::now();
    giveWay.set();
    const bool ended = writing.wait_for(1s) == std::future_status::ready;
    const long long took = msSince(asked);
    if (!ended)
        server.drop(peer, true);
    const int result = writing.get();

    EXPECT_TRUE(ended) << "the write ended " << msSince(asked) << " ms after it was asked to give way";
    EXPECT_LT(took, 1000);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(server.accept(300), -1) << "the write made a second connection";
}

// The owner of a port that connects to a server that never answers stops it without waiting for the connect's
// time-out; once resumed, the port connects as before.
TEST(PortTcpIp, InterruptEndsAConnectInProgressAtOnce)
{
    SornTest::FullListener silent;
    if (!silent.full())
        GTEST_SKIP() << "this system does not leave a connect to a full accept queue waiting";
    PortTcpIp port;
    port.init(tcpSettings(silent.port()));
    auto opening = std::async(std::launch::async, [&port] {
        try {
            port.open();
        } catch (const Lum::Exception& e) {
            return e.code();
        }
        return 0;
    });
    ASSERT_EQ(opening.wait_for(300ms), std::future_status::timeout) << "the connect did not wait";

    const auto interrupted = std::chrono::steady_clock::now();
    port.interrupt();
    ASSERT_EQ(opening.wait_for(10s), std::future_status::ready);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - interrupted).count();

    EXPECT_EQ(opening.get(), -1);
    EXPECT_LT(took, 500);
    port.resume();
    LoopbackServer server;
    port.init(tcpSettings(server.port()));
    EXPECT_EQ(port.open(), 0);
    EXPECT_NE(server.accept(), -1);
}

// A host that takes a signal every millisecond keeps its connects: one that takes about a second (a listener whose
// queue is full for 300 ms drops the first request) succeeds.
TEST(PortTcpIp, ConnectTakingASecondSucceedsUnderASignalEveryMillisecond)
{
    SornTest::FullListener slow;
    if (!slow.full())
        GTEST_SKIP() << "this system does not leave a connect to a full accept queue waiting";
    std::promise<int> accepted;
    std::thread listener([&] {
        std::this_thread::sleep_for(300ms);
        accepted.set_value(slow.acceptAfterFillers(10000));
    });
    PortTcpIp port;
    port.init(tcpSettings(slow.port()));
    int result = 1;
    long took = 0;
    {
        SornTest::SignalRain rain;
        const auto start = std::chrono::steady_clock::now();
        try {
            result = port.open();
        } catch (const Lum::Exception& e) {
            result = e.code();
        }
        took = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    listener.join();
    const int server = accepted.get_future().get();

    EXPECT_EQ(result, 0);
    EXPECT_GE(took, 300) << "the listener did not hold the connect back";
    EXPECT_NE(server, -1);
    if (server != -1)
        ::close(server);
}

TEST(PortTcpIp, OpenWithNobodyListeningRaisesMinusOneAndStaysEnabled)
{
    const int s = boundSocket(SOCK_STREAM); // bound but not listening: connections are refused
    PortTcpIp port;
    port.init(tcpSettings(localPort(s)));
    try {
        port.open();
        ADD_FAILURE() << "open succeeded";
    } catch (const Lum::Exception& e) {
        EXPECT_EQ(e.code(), -1);
    }
    EXPECT_TRUE(port.enabled());
    ::close(s);
}

TEST(PortTcpIp, ClassIdAndDefaults)
{
    PortTcpIp port;
    EXPECT_EQ(port.clsid(), 3);
    EXPECT_FALSE(port.enabled());
    EXPECT_FALSE(port.isConnectionLost());
    EXPECT_EQ(port.setParity(2), 0);
}

class UdpPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = boundSocket(SOCK_DGRAM);
        Settings s;
        s.set(L"IPAddress", L"127.0.0.1");
        s.set(L"IPPort", localPort(server));
        ASSERT_EQ(port.init(s), 0);
        ASSERT_EQ(port.open(), 0);
        ASSERT_EQ(port.setTimeouts(2000, -1, 0), 0);
        // The register answers whoever wrote to it last.
        const unsigned char hello = 0x05;
        ASSERT_EQ(port.write(&hello, 1), 1);
        socklen_t len = sizeof(host);
        unsigned char got = 0;
        ASSERT_EQ(recvfrom(server, &got, 1, 0, reinterpret_cast<sockaddr*>(&host), &len), 1);
    }
    void TearDown() override { ::close(server); }

    void sendFromRegister(const Bytes& datagram)
    {
        ASSERT_EQ(sendto(server, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof(host)),
                  static_cast<ssize_t>(datagram.size()));
    }

    Bytes readBytes(int size)
    {
        std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
        const int n = port.read(buffer.data(), size);
        return n < 0 ? Bytes{} : Bytes(buffer.begin(), buffer.begin() + n);
    }

    int server = -1;
    sockaddr_in host{};
    Lum::Ports::UDPPort port;
};

TEST_F(UdpPortTest, ProgramsTheHostStartsInheritNoSocketOfThePort)
{
    port.close();
    const std::set<int> before = inheritedDescriptors();
    ASSERT_EQ(port.open(), 0);
    EXPECT_EQ(inheritedDescriptors(), before);
}

TEST_F(UdpPortTest, DatagramIsHandedOutOverSeveralReads)
{
    sendFromRegister({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(readBytes(4), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(readBytes(4), (Bytes{4, 5, 6, 7}));
    EXPECT_EQ(readBytes(4), (Bytes{8, 9}));
}

TEST_F(UdpPortTest, TimeoutReturnsMinusOneAndNextReadTakesNewDatagram)
{
    ASSERT_EQ(port.setTimeouts(50, -1, 0), 0);
    unsigned char buffer[4];
    EXPECT_EQ(port.read(buffer, 4), -1);
    sendFromRegister({7, 7});
    EXPECT_EQ(readBytes(4), (Bytes{7, 7}));
}

// A caller asked to give way (a relay being stopped) waits for no datagram: its read ends once the flag is set, long
// before its time-out, as at its time-out; one made with the flag set does not wait, and still takes a datagram that
// came.
TEST_F(UdpPortTest, ReadGivesWayOnceAsked)
{
    ASSERT_EQ(port.setTimeouts(10000, -1, 0), 0);
    Lum::Utils::GiveWayFlag giveWay;
    Bytes got;
    auto read = [&] {
        unsigned char buffer[4];
        const int n = port.read(buffer, 4);
        if (n > 0)
            got.assign(buffer, buffer + n);
        return n;
    };
    ASSERT_NO_FATAL_FAILURE(SornTest::expectReadGivesWayOnceAsked(
        giveWay, read, [&] { sendFromRegister({0x11}); }, -1));

    sendFromRegister({7, 7});
    for (const auto end = std::chrono::steady_clock::now() + 2s;
         got.empty() && std::chrono::steady_clock::now() < end;) {
        const Lum::Utils::GiveWayScope scope(giveWay);
        read();
    }
    EXPECT_EQ(got, (Bytes{7, 7}));
}

// Only the register's address and port answer: a datagram from another port of its address, or from its port on
// another address, is never handed out, whether it came before the register's own or while the read waits.
TEST_F(UdpPortTest, DatagramsFromAnyoneButTheRegisterAreNeverTaken)
{
    const int otherPort = boundSocket(SOCK_DGRAM);
    const int otherAddress = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sameSocketElsewhere = loopback(localPort(server));
    sameSocketElsewhere.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(bind(otherAddress, reinterpret_cast<sockaddr*>(&sameSocketElsewhere), sizeof(sameSocketElsewhere)), 0);
    auto sendFrom = [this](int s, const Bytes& datagram) {
        ASSERT_EQ(sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof(host)),
                  static_cast<ssize_t>(datagram.size()));
    };

    sendFrom(otherPort, {0x06, 0x01});
    sendFrom(otherAddress, {0x06, 0x02});
    sendFromRegister({0x06, 0x03});
    EXPECT_EQ(readBytes(4), (Bytes{0x06, 0x03}));

    std::thread others([&] {
        std::this_thread::sleep_for(50ms);
        sendFrom(otherPort, {0x15});
        sendFrom(otherAddress, {0x15});
        std::this_thread::sleep_for(50ms);
        sendFromRegister({0x04});
    });
    EXPECT_EQ(readBytes(4), (Bytes{0x04}));
    others.join();
    ASSERT_EQ(port.setTimeouts(100, -1, 0), 0);
    EXPECT_EQ(readBytes(4), Bytes{});
    ::close(otherPort);
    ::close(otherAddress);
}

// An answer that came after the host stopped waiting for it is not taken for the answer to what the host sends next.
TEST_F(UdpPortTest, DatagramsQueuedBeforeAWriteGoWithIt)
{
    sendFromRegister({0x06});
    sendFromRegister({0x02, 0x41, 0x03});
    const unsigned char enq = 0x05;
    ASSERT_EQ(port.write(&enq, 1), 1);
    sendFromRegister({0x15});
    EXPECT_EQ(readBytes(4), (Bytes{0x15}));
}

// A signal every millisecond is no time-out: a read waits for the datagram that comes later, one that nothing
// answers ends when its own time is up, and a write goes out.
TEST_F(UdpPortTest, SignalsEveryMillisecondNeitherEndNorLengthenAWait)
{
    ASSERT_EQ(port.setTimeouts(1000, -1, 0), 0);
    SornTest::SignalRain rain;
    std::thread answer([this] {
        std::this_thread::sleep_for(100ms);
        const unsigned char datagram[] = {1, 2, 3};
        sendto(server, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&host), sizeof(host));
    });
    const Bytes got = readBytes(4);
    answer.join();
    EXPECT_EQ(got, (Bytes{1, 2, 3}));

    // A busy machine sends fewer signals than one a millisecond, but always some tens in a second.
    const int before = SornTest::SignalRain::count();
    const auto start = std::chrono::steady_clock::now();
    unsigned char buffer[4];
    EXPECT_EQ(port.read(buffer, 4), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 990ms);
    EXPECT_LT(took, 2000ms);
    EXPECT_GE(SornTest::SignalRain::count() - before, 10) << "the signals did not come";

    const unsigned char enq = 0x05;
    EXPECT_EQ(port.write(&enq, 1), 1);
}

TEST_F(UdpPortTest, NullBufferReceivesNothing)
{
    sendFromRegister({1, 2});
    EXPECT_EQ(port.read(nullptr, 4), -1);
    EXPECT_EQ(readBytes(4), (Bytes{1, 2}));
}

TEST_F(UdpPortTest, PurgeDropsTheRestOfTheDatagram)
{
    sendFromRegister({1, 2, 3, 4, 5, 6});
    sendFromRegister({9});
    EXPECT_EQ(readBytes(2), (Bytes{1, 2}));
    EXPECT_EQ(port.purgeIn(false), 0);
    EXPECT_EQ(readBytes(4), (Bytes{9}));
}

TEST_F(UdpPortTest, WriteIsOneDatagram)
{
    const unsigned char frame[] = {0x02, 0x10, 0x03};
    EXPECT_EQ(port.write(frame, 3), 3);
    unsigned char got[16];
    EXPECT_EQ(recv(server, got, sizeof(got), 0), 3);
    EXPECT_EQ(Bytes(got, got + 3), (Bytes{0x02, 0x10, 0x03}));
}

TEST(UdpPort, DestinationMustBeDottedAddress)
{
    Lum::Ports::UDPPort port;
    Settings s;
    s.set(L"IPAddress", L"localhost");
    port.init(s);
    ASSERT_EQ(port.open(), 0);
    const unsigned char byte = 0;
    EXPECT_EQ(port.write(&byte, 1), -1);
}

// A UDP port's line is its destination as the socket takes it: the port setting past 16 bits, or with a serial setting
// left over, names the same one; another port number another; a host that is no dotted address none. A TCP connection
// to the same address and port is another line.
TEST(UdpPort, LineIsTheDestination)
{
    LoopbackServer server;
    Settings settings = tcpSettings(server.port());
    const auto lineOf = [](const Settings& s) {
        Lum::Ports::UDPPort port;
        port.init(s);
        EXPECT_EQ(port.open(), 0);
        return port.lineName();
    };
    const std::wstring line = lineOf(settings);
    EXPECT_FALSE(line.empty());

    Settings past16Bits = settings;
    past16Bits.set(L"IPPort", server.port() + 65536);
    past16Bits.set(L"TTYSuffix", L"ttyUSB0");
    EXPECT_EQ(lineOf(past16Bits), line);
    Settings otherPort = settings;
    otherPort.set(L"IPPort", server.port() + 1);
    EXPECT_NE(lineOf(otherPort), line);
    Settings named = settings;
    named.set(L"IPAddress", L"localhost");
    EXPECT_EQ(lineOf(named), L"");

    PortTcpIp tcp;
    tcp.init(settings);
    ASSERT_EQ(tcp.open(), 0);
    EXPECT_FALSE(tcp.lineName().empty());
    EXPECT_NE(tcp.lineName(), line);
}

TEST(UdpPort, OpenFlagAndClassId)
{
    Lum::Ports::UDPPort port;
    EXPECT_EQ(port.clsid(), 5);
    EXPECT_FALSE(port.enabled());
    EXPECT_EQ(port.setTimeouts(100, -1, 0), -1); // no socket yet
    ASSERT_EQ(port.open(), 0);
    EXPECT_TRUE(port.enabled());
    EXPECT_EQ(port.close(), 0);
    EXPECT_FALSE(port.enabled());
}

} // namespace
