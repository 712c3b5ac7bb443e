#include "foundation/give_way.h"
#include "foundation/platform.h"
#include "link/ports/serial_line_options.h"
#include "link/ports/serial_port.h"
#include "link/ports/serial_port_android.h"

#include "tests/support/capturing_logcat.h"
#include "tests/support/give_way_read.h"
#include "tests/support/hidden_proc.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/signal_rain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<unsigned char>;
using SornTest::PseudoTerminal;

// Lines of the log that hold this text.
int logged(const SornTest::CapturingLogcat& logcat, const std::string& text)
{
    int count = 0;
    for (const SornTest::CapturingLogcat::Entry& entry : logcat.entries())
        count += entry.text.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// Shows the flags the port builds for its line from the parameters it kept.
class InspectableSerialPort : public SerialPortAndroid {
public:
    termios lineFlags(termios base) const
    {
        SerialLineOptions::applyAll(base, m_baudRate, m_dataBits, m_parity, m_stopBits, m_flowControl);
        return base;
    }
};

// Runs a test's action in open between the port's check of the device and its opening, while it lives.
class AfterCheckHook {
public:
    explicit AfterCheckHook(std::function<void()> action) { setSerialLineAfterCheckHook(std::move(action)); }
    ~AfterCheckHook() { setSerialLineAfterCheckHook(nullptr); }
    AfterCheckHook(const AfterCheckHook&) = delete;
    AfterCheckHook& operator=(const AfterCheckHook&) = delete;
};

// Sees a device node being opened for use. Where the kernel also reports a descriptor that only names a node
// (O_PATH) as an open, the close of a writable descriptor is watched instead, which only a read-write open gives.
class NodeOpenWatch {
public:
    explicit NodeOpenWatch(const std::string& node)
    {
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify < 0 || inotify_add_watch(m_inotify, node.c_str(), IN_OPEN) < 0)
            return;
        const int named = ::open(node.c_str(), O_PATH | O_CLOEXEC);
        ::close(named);
        if (opened() && inotify_add_watch(m_inotify, node.c_str(), IN_CLOSE_WRITE) < 0)
            return;
        // The watch must see a real open: a folder mounted without devices refuses it before anything is seen.
        const int used = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (used < 0)
            return;
        ::close(used);
        m_works = opened();
    }
    ~NodeOpenWatch()
    {
        if (m_inotify >= 0)
            ::close(m_inotify);
    }
    bool works() const { return m_works; }
    // Whether the node was opened since the last call.
    bool opened()
    {
        char events[4096];
        bool seen = false;
        while (::read(m_inotify, events, sizeof(events)) > 0)
            seen = true;
        return seen;
    }

private:
    int m_inotify = -1;
    bool m_works = false;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's own descriptor of the line, through which it reads the line's settings.
        ASSERT_TRUE(pty.ready() && pty.openHold());
        port.reset(SerialPort::make_instance(1));
        ASSERT_NE(port, nullptr);
    }

    Settings lineSettings() const
    {
        Settings s;
        s.set(L"Port", L"TTY");
        s.set(L"TTYSuffix", pty.suffix());
        return s;
    }

    void openWith(const Settings& s)
    {
        ASSERT_EQ(port->init(s), 0);
        ASSERT_EQ(port->open(), 0);
    }

    PseudoTerminal pty;
    std::unique_ptr<SerialPort> port;
};

TEST_F(SerialPortTest, LineSettingsReachTheTerminal)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        tcflag_t mask;
        tcflag_t expected;
    };
    const tcflag_t parity = PARENB | PARODD;
    const Case cases[] = {
        {L"Bits", L"8", CSIZE, CS8},
        {L"Bits", L"7", CSIZE, CS7},
        {L"Bits", L"6", CSIZE, CS6},
        {L"Bits", L"5", CSIZE, CS8},
        {L"Bits", L"4", CSIZE, CS8},
        {L"Bits", L"9", CSIZE, CS8},
        {L"Parity", L"0", parity, 0},
        {L"Parity", L"1", parity, PARENB | PARODD},
        {L"Parity", L"2", parity, PARENB},
        {L"Parity", L"3", parity, 0},
        {L"Parity", L"4", parity, 0},
        {L"Parity", L"7", parity, 0},
        {L"StopBits", L"0", CSTOPB, 0},
        {L"StopBits", L"1", CSTOPB, CSTOPB},
        {L"StopBits", L"2", CSTOPB, CSTOPB},
        {L"StopBits", L"3", CSTOPB, 0},
        {L"FlowControl", L"1", CRTSCTS, CRTSCTS},
        {L"FlowControl", L"2", CRTSCTS, 0},
        {L"FlowControl", L"3", CRTSCTS, 0},
    };
    // A pseudo-terminal forces 8 data bits and no parity enable; those two fields are checked on the flags the
    // port builds for the line, everything else on the terminal itself.
    const tcflag_t kept = ~tcflag_t(CSIZE | PARENB);
    for (const Case& c : cases) {
        Settings s = lineSettings();
        s.set(c.name, c.value);
        InspectableSerialPort port;
        ASSERT_EQ(port.init(s), 0);
        ASSERT_EQ(port.open(), 0);
        const termios onLine = pty.lineSettings();
        EXPECT_EQ(onLine.c_cflag & c.mask & kept, c.expected & kept) << c.name << "=" << c.value;
        EXPECT_EQ(port.lineFlags(onLine).c_cflag & c.mask, c.expected) << c.name << "=" << c.value;
        // A call's bound counts a byte's line time with the bits the port puts on the line.
        const tcflag_t flags = port.lineFlags(onLine).c_cflag;
        const tcflag_t size = flags & CSIZE;
        const int dataBits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
        const int onTheLine = 1 + dataBits + ((flags & PARENB) ? 1 : 0) + ((flags & CSTOPB) ? 2 : 1);
        EXPECT_EQ(SerialLineOptions::bitsPerByte(s.value(L"Bits").toInt(8), s.value(L"Parity").toInt(0),
                                                 s.value(L"StopBits").toInt(0)),
                  onTheLine)
            << c.name << "=" << c.value;
    }
}

TEST_F(SerialPortTest, ParityTurnsInputCheckingOnAndStripsNothing)
{
    const struct {
        int parity;
        bool inpck;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}};
    for (const auto& c : cases) {
        Settings s = lineSettings();
        s.set(L"Parity", c.parity);
        openWith(s);
        const termios t = pty.lineSettings();
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.inpck) << c.parity;
        EXPECT_EQ(t.c_iflag & ISTRIP, 0u) << c.parity;
        port->close();
    }
}

TEST_F(SerialPortTest, BaudRateSelectsSpeedAndUnknownRatesRunAt115200)
{
    const struct {
        int rate;
        speed_t speed;
    } cases[] = {{1200, B1200},    {9600, B9600},     {57600, B57600},   {115200, B115200},
                 {14400, B115200}, {230400, B230400}, {921600, B921600}, {0, B115200}};
    for (const auto& c : cases) {
        Settings s = lineSettings();
        s.set(L"BaudRate", c.rate);
        openWith(s);
        const termios t = pty.lineSettings();
        EXPECT_EQ(t.c_cflag & CBAUD, c.speed) << c.rate;
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.rate;
        port->close();
    }
}

TEST_F(SerialPortTest, LineIsRaw)
{
    openWith(lineSettings());
    const termios t = pty.lineSettings();
    EXPECT_EQ(t.c_iflag & (INLCR | ICRNL | IXON | IXANY | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | ECHOE), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cc[VMIN], 0);
}

TEST_F(SerialPortTest, InterByteTimeoutBecomesVtimeInTenthsRoundedUp)
{
    const struct {
        int interByte;
        int vtime;
    } cases[] = {{150, 2}, {100, 1}, {101, 2}, {1, 1}, {0, 0}, {-1, 0}, {900000, 255}};
    openWith(lineSettings());
    for (const auto& c : cases) {
        EXPECT_EQ(port->setTimeouts(20, c.interByte, 0), 0) << c.interByte;
        const termios t = pty.lineSettings();
        EXPECT_EQ(t.c_cc[VTIME], c.vtime) << c.interByte;
        EXPECT_EQ(t.c_cc[VMIN], 0) << c.interByte;
    }
}

TEST_F(SerialPortTest, TimeoutsSetWhileClosedAreAppliedByOpen)
{
    ASSERT_EQ(port->init(lineSettings()), 0);
    EXPECT_EQ(port->setTimeouts(20, 350, 0), -1);
    ASSERT_EQ(port->open(), 0);
    EXPECT_EQ(pty.lineSettings().c_cc[VTIME], 4);
}

TEST_F(SerialPortTest, SameTimeoutsAgainTouchNothing)
{
    openWith(lineSettings());
    ASSERT_EQ(port->setTimeouts(20, 150, 0), 0);
    pty.setVtime(7);
    EXPECT_EQ(port->setTimeouts(20, 150, 0), 0);
    EXPECT_EQ(pty.lineSettings().c_cc[VTIME], 7);
    EXPECT_EQ(port->setTimeouts(20, 150, 1), 0);
    EXPECT_EQ(pty.lineSettings().c_cc[VTIME], 2);
}

TEST_F(SerialPortTest, SetParityChangesParityAlone)
{
    Settings s = lineSettings();
    s.set(L"StopBits", 1);
    openWith(s);
    EXPECT_EQ(port->setParity(1), 0);
    termios t = pty.lineSettings();
    EXPECT_EQ(t.c_cflag & PARODD, tcflag_t(PARODD));
    EXPECT_EQ(t.c_iflag & INPCK, tcflag_t(INPCK));
    EXPECT_EQ(t.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    EXPECT_EQ(port->setParity(2), 0);
    t = pty.lineSettings();
    EXPECT_EQ(t.c_cflag & PARODD, 0u);
    EXPECT_EQ(t.c_iflag & INPCK, tcflag_t(INPCK));
    EXPECT_EQ(port->setParity(0), 0);
    t = pty.lineSettings();
    EXPECT_EQ(t.c_iflag & INPCK, 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, tcflag_t(CSTOPB));
}

TEST_F(SerialPortTest, InitOnOpenPortReopensWithNewSettings)
{
    openWith(lineSettings());
    ASSERT_EQ(pty.lineSettings().c_cflag & CSTOPB, 0u);
    Settings s = lineSettings();
    s.set(L"StopBits", 1);
    s.set(L"BaudRate", 9600);
    EXPECT_EQ(port->init(s), 0);
    EXPECT_TRUE(port->enabled());
    const termios t = pty.lineSettings();
    EXPECT_EQ(t.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
}

TEST_F(SerialPortTest, ReadCollectsUntilTotalTimeout)
{
    openWith(lineSettings());
    ASSERT_EQ(port->setTimeouts(20, 0, 0), 0);
    pty.send({1, 2, 3, 4});
    unsigned char buffer[10] = {0};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->read(buffer, 10), 4);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
}

TEST_F(SerialPortTest, ReadReturnsWhenFullAndQuietLineGivesZero)
{
    openWith(lineSettings());
    ASSERT_EQ(port->setTimeouts(2000, 100, 0), 0);
    std::thread sender([this] {
        pty.send({1, 2});
        std::this_thread::sleep_for(30ms);
        pty.send({3, 4, 5});
    });
    unsigned char buffer[5] = {0};
    EXPECT_EQ(port->read(buffer, 5), 5);
    sender.join();
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{1, 2, 3, 4, 5}));

    ASSERT_EQ(port->setTimeouts(30, 0, 0), 0);
    EXPECT_EQ(port->read(buffer, 5), 0);
}

TEST_F(SerialPortTest, WriteReachesTheLine)
{
    openWith(lineSettings());
    const unsigned char frame[] = {0x02, 0x00, 0x0A, 0x03};
    EXPECT_EQ(port->write(frame, 4), 4);
    EXPECT_EQ(pty.receive(4), (Bytes{0x02, 0x00, 0x0A, 0x03}));
}

// A signal every millisecond is no failure of the line: a read gathers bytes that come in pieces until it has them
// all, and a frame larger than the line's buffers, written while the other side takes it slowly, arrives whole.
TEST_F(SerialPortTest, SignalsEveryMillisecondNeitherCutAReadNorAWrite)
{
    using SornTest::SignalRain;
    // The other side of the line lets the host take this many signals before each byte it sends and before it takes
    // a written frame: however slowly a busy machine lets them come, they fall inside the read or the write.
    const int signalsPerWait = 10;
    openWith(lineSettings());
    SignalRain rain;
    std::atomic<bool> done{false};
    // Until the host took count signals since from, or its read or write is over.
    const auto awaitSignals = [&done](int from, int count) {
        while (SignalRain::count() - from < count && !done)
            std::this_thread::sleep_for(1ms);
    };
    // The other side of the line is not the host: it takes no signal.
    const auto takeNoSignals = [] {
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &own, nullptr);
    };

    for (const int interByte : {0, 100}) {
        // A total time-out far beyond the read's quiet length: a slow rain never ends it.
        ASSERT_EQ(port->setTimeouts(10000, interByte, 0), 0);
        done = false;
        const int before = SignalRain::count();
        std::thread sender([&] {
            takeNoSignals();
            for (unsigned char byte = 1; byte <= 5 && !done; ++byte) {
                awaitSignals(SignalRain::count(), signalsPerWait);
                pty.send({byte});
            }
        });
        unsigned char buffer[5] = {0};
        const int got = port->read(buffer, 5);
        const int during = SignalRain::count() - before;
        done = true;
        sender.join();
        EXPECT_EQ(got, 5) << "inter-byte time-out " << interByte;
        EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{1, 2, 3, 4, 5})) << "inter-byte time-out " << interByte;
        EXPECT_GE(during, 5 * signalsPerWait)
            << "the read did not last through the signals, inter-byte time-out " << interByte;
    }

    // Blocking writes (an inter-byte time-out): the system would hand a signal to the write.
    ASSERT_EQ(port->setTimeouts(3000, 100, 0), 0);
    Bytes frame(256 * 1024);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<unsigned char>(i * 7);
    Bytes received;
    int whileHeld = 0;
    done = false;
    std::thread line([&] {
        takeNoSignals();
        // Once the frame has begun, the host waits for room: the line's buffers hold far less than the frame.
        pollfd begun{pty.master(), POLLIN, 0};
        ::poll(&begun, 1, 5000);
        const int from = SignalRain::count();
        awaitSignals(from, signalsPerWait);
        whileHeld = SignalRain::count() - from;
        received = pty.receive(frame.size());
    });
    const int written = port->write(frame.data(), static_cast<int>(frame.size()));
    done = true;
    line.join();
    EXPECT_EQ(written, static_cast<int>(frame.size()));
    EXPECT_TRUE(received == frame) << received.size() << " of " << frame.size() << " bytes arrived as written";
    EXPECT_GE(whileHeld, signalsPerWait) << "the write did not last through the signals";
}

// Signals of a host's timer: SIGALRM every 3 ms to the process, taken by the threads that do not hold it back.
class AlarmRain {
public:
    explicit AlarmRain(int flags)
    {
        caught() = 0;
        struct sigaction counting {};
        counting.sa_handler = [](int) { ++caught(); };
        sigemptyset(&counting.sa_mask);
        counting.sa_flags = flags;
        sigaction(SIGALRM, &counting, &m_previous);
        const itimerval every{{0, 3000}, {0, 3000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~AlarmRain()
    {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        // One still on its way must not end the process by the default action.
        if (m_previous.sa_handler == SIG_DFL && !(m_previous.sa_flags & SA_SIGINFO))
            m_previous.sa_handler = SIG_IGN;
        sigaction(SIGALRM, &m_previous, nullptr);
    }
    AlarmRain(const AlarmRain&) = delete;
    AlarmRain& operator=(const AlarmRain&) = delete;

    static int count() { return caught(); }

private:
    static std::atomic<int>& caught()
    {
        static std::atomic<int> value{0};
        return value;
    }

    struct sigaction m_previous {};
};

// A line that takes nothing (a terminal nobody reads, flow control held by a register switched off) ends a write at
// its time-out with the port's error, whatever signals the host takes meanwhile; once the other side reads, writes go
// through again.
TEST_F(SerialPortTest, WriteToALineThatTakesNothingEndsAtItsTimeout)
{
    enum class Signals { None, Usr1, Usr1Restarted, Alarm, AlarmRestarted };
    struct Case {
        const char* name;
        int interByte; // 0: the descriptor is left non-blocking, else blocking
        Signals signals;
    };
    const Case cases[] = {
        {"quiet, non-blocking line", 0, Signals::None},
        {"quiet, blocking line", 100, Signals::None},
        {"SIGUSR1 every ms", 100, Signals::Usr1},
        {"SIGUSR1 every ms with SA_RESTART", 100, Signals::Usr1Restarted},
        {"SIGALRM every 3 ms", 100, Signals::Alarm},
        {"SIGALRM every 3 ms with SA_RESTART", 100, Signals::AlarmRestarted},
    };
    const int timeoutMs = 500;
    openWith(lineSettings());
    // The timer's signals are for the writing thread.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &alarm, &previousMask);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(port->setTimeouts(timeoutMs, c.interByte, 0), 0);
        ASSERT_GT(pty.fill(), 0u);
        SornTest::CapturingLogcat logcat;
        std::unique_ptr<SornTest::SignalRain> usr1;
        std::unique_ptr<AlarmRain> alarms;
        if (c.signals == Signals::Usr1 || c.signals == Signals::Usr1Restarted)
            usr1 = std::make_unique<SornTest::SignalRain>(c.signals == Signals::Usr1Restarted ? SA_RESTART : 0);
        if (c.signals == Signals::Alarm || c.signals == Signals::AlarmRestarted)
            alarms = std::make_unique<AlarmRain>(c.signals == Signals::AlarmRestarted ? SA_RESTART : 0);

        const Bytes frame(64, 0x55);
        int signalsDuringWrite = 0;
        std::chrono::steady_clock::duration took{};
        std::promise<int> result;
        std::future<int> written = result.get_future();
        std::thread writer([&] {
            pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
            const int before = SornTest::SignalRain::count() + AlarmRain::count();
            const auto start = std::chrono::steady_clock::now();
            const int n = port->write(frame.data(), static_cast<int>(frame.size()));
            took = std::chrono::steady_clock::now() - start;
            signalsDuringWrite = SornTest::SignalRain::count() + AlarmRain::count() - before;
            pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
            result.set_value(n);
        });
        // A write that waits for good is let go by reading the line, so that the test fails rather than hangs.
        const bool ended = written.wait_for(10s) == std::future_status::ready;
        if (!ended)
            pty.drain();
        writer.join();
        usr1.reset();
        alarms.reset();
        ASSERT_TRUE(ended) << "the write waited past 10 s";
        EXPECT_EQ(written.get(), -1);
        EXPECT_EQ(logged(logcat, "serial write timeout - 0 of 64 bytes sent"), 1);
        // Not before its time-out (the clock counts whole milliseconds), and not much after it.
        EXPECT_GE(took, std::chrono::milliseconds(timeoutMs - 2));
        EXPECT_LT(took, std::chrono::milliseconds(timeoutMs + 4000));
        if (c.signals != Signals::None) {
            EXPECT_GE(signalsDuringWrite, 10) << "the signals did not come during the write";
        }

        pty.drain();
        const unsigned char enq = 0x05;
        EXPECT_EQ(port->write(&enq, 1), 1);
        EXPECT_EQ(pty.receive(1), Bytes{0x05});
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

// A caller asked to give way (a relay being stopped) waits for no room on a line that takes nothing: its write ends
// once the flag is set, long before its time-out, and one made with the flag set does not wait at all; what the line
// takes at once still goes out. Neither ran out of time, and the log does not say they did.
TEST_F(SerialPortTest, WriteToALineThatTakesNothingGivesWayOnceAsked)
{
    SornTest::CapturingLogcat logcat;
    const auto timeout = 10s;
    // Far below the time-out, far above a wake-up on a busy machine.
    const auto bound = 2s;
    openWith(lineSettings());
    ASSERT_EQ(port->setTimeouts(static_cast<int>(std::chrono::milliseconds(timeout).count()), 100, 0), 0);
    ASSERT_GT(pty.fill(), 0u);
    Lum::Utils::GiveWayFlag giveWay;
    const Bytes frame(64, 0x55);
    auto writeUnderFlag = [&](const Bytes& bytes) {
        return std::async(std::launch::async, [&, bytes] {
            const Lum::Utils::GiveWayScope scope(giveWay);
            return port->write(bytes.data(), static_cast<int>(bytes.size()));
        });
    };

    std::future<int> waiting = writeUnderFlag(frame);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the write did not wait for room";
    giveWay.set();
    bool ended = waiting.wait_for(bound) == std::future_status::ready;
    // A write that waits on is let go by reading the line, so that the test fails rather than hangs.
    if (!ended)
        pty.drain();
    EXPECT_EQ(waiting.get(), -1);
    ASSERT_TRUE(ended) << "the write did not give way";

    std::future<int> asked = writeUnderFlag(frame);
    ended = asked.wait_for(bound) == std::future_status::ready;
    if (!ended)
        pty.drain();
    EXPECT_EQ(asked.get(), -1);
    ASSERT_TRUE(ended) << "a write asked to give way waited for room";

    pty.drain();
    EXPECT_EQ(writeUnderFlag(Bytes{0x04}).get(), 1);
    EXPECT_EQ(pty.receive(1), Bytes{0x04});
    EXPECT_EQ(logged(logcat, "serial write timeout"), 0);
}

// A caller asked to give way (a relay being stopped) waits for no byte on a quiet line: its read ends once the flag is
// set, long before its time-out, and one made with the flag set does not wait; what came is still handed out. Both
// with and without an inter-byte time-out, which wait in different places.
TEST_F(SerialPortTest, ReadOnAQuietLineGivesWayOnceAsked)
{
    const auto timeout = 10s;
    openWith(lineSettings());
    for (const int interByte : {0, 100}) {
        SCOPED_TRACE(interByte);
        ASSERT_EQ(port->setTimeouts(static_cast<int>(std::chrono::milliseconds(timeout).count()), interByte, 0), 0);
        Lum::Utils::GiveWayFlag giveWay;
        auto read = [&] {
            unsigned char bytes[4] = {};
            return port->read(bytes, sizeof bytes);
        };
        ASSERT_NO_FATAL_FAILURE(SornTest::expectReadGivesWayOnceAsked(
            giveWay, read, [&] { pty.send({0x11}); }, 0));

        // The terminal hands the bytes on a moment after they were sent: each read takes what has come by then.
        pty.send({0x06, 0x04});
        int taken = 0;
        for (const auto end = std::chrono::steady_clock::now() + 2s;
             taken < 2 && std::chrono::steady_clock::now() < end;) {
            const Lum::Utils::GiveWayScope scope(giveWay);
            taken += read();
        }
        EXPECT_EQ(taken, 2);
    }
}

// A blocking read that the system restarts after a signal starts its inter-byte time again: a host whose handler asks
// for restarts, and takes signals more often than that time, would wait on a quiet line for ever.
TEST_F(SerialPortTest, QuietLineEndsAReadOnTimeUnderSignalsThatRestartCalls)
{
    openWith(lineSettings());
    ASSERT_EQ(port->setTimeouts(500, 100, 0), 0);
    auto rain = std::make_unique<SornTest::SignalRain>(SA_RESTART);
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // Without the signals a hanging read ends by its inter-byte time, so the test ends either way.
    std::thread watchdog([&] {
        if (finished.wait_for(5s) == std::future_status::timeout)
            rain.reset();
    });
    unsigned char byte = 0;
    const auto start = std::chrono::steady_clock::now();
    const int got = port->read(&byte, 1);
    const auto took = std::chrono::steady_clock::now() - start;
    done.set_value();
    watchdog.join();
    EXPECT_EQ(got, 0);
    EXPECT_LT(took, 3s);
}

// A line that takes nothing more (flow control held, the other side not reading): the port's close drops the output it
// could not send where the line tells it holds some (a serial driver's output queue). The system would otherwise send
// it after the close, and a serial driver makes the close wait for it (its closing wait, 30 s by default), so that
// every reconnection on a stalled line would cost that long. A pseudo-terminal tells no queue and its close never
// waits: what its far end has not read stays, so that a line still held after a reconnection takes nothing more than
// before. Output that went out whole is not dropped.
TEST_F(SerialPortTest, CloseDropsTheOutputOfAnUnfinishedWriteWhereTheLineTellsItHoldsSome)
{
    struct Case {
        const char* name;
        bool tellsQueue;
    };
    for (const Case& c : {Case{"a line that tells its output queue", true}, Case{"a pseudo-terminal", false}}) {
        SCOPED_TRACE(c.name);
        // The pseudo-terminal stands for a serial line whose queue holds the bytes written.
        if (c.tellsQueue)
            setSerialOutputQueueHook([](int, long long written) { return written > 0 ? 1 : 0; });
        struct Unhook {
            ~Unhook() { setSerialOutputQueueHook(nullptr); }
        } unhook;
        const Bytes block(4096, 0x55);
        openWith(lineSettings());
        ASSERT_EQ(port->setTimeouts(50, 0, 0), 0);
        const unsigned char enq = 0x05;
        ASSERT_EQ(port->write(&enq, 1), 1);
        EXPECT_EQ(port->close(), 0);
        EXPECT_EQ(pty.receive(1), Bytes{0x05});

        ASSERT_EQ(port->open(), 0);
        // The port's own writes fill the line until one of them cannot end.
        int written = 0;
        std::size_t taken = 0;
        for (int n = 0; n < 1000 && written >= 0; ++n) {
            written = port->write(block.data(), static_cast<int>(block.size()));
            taken += written > 0 ? static_cast<std::size_t>(written) : 0;
        }
        ASSERT_EQ(written, -1);
        ASSERT_GE(taken, 2 * block.size());
        EXPECT_EQ(port->close(), 0);
        const std::size_t received = pty.receive(taken + block.size()).size();
        if (c.tellsQueue) {
            // The other side gets what its own read buffer had taken before the close (4 KiB at most here), never what
            // the line still held: not even all the bytes of the writes that ended whole.
            EXPECT_LT(received, taken);
        } else {
            // All of it, the part of the write that could not end included.
            EXPECT_GE(received, taken);
        }

        // The line works on as before.
        ASSERT_EQ(port->open(), 0);
        ASSERT_EQ(port->write(&enq, 1), 1);
        EXPECT_EQ(pty.receive(1), Bytes{0x05});
        port->close();
    }
}

// A write bounded by its time-out ends with it on a line that takes nothing, however long its bytes would take on the
// line (some 20 s here at 1200 baud): the caller's time is running out, not starting.
TEST_F(SerialPortTest, WriteBoundedByItsTimeOutEndsWithItWhateverItsLineTime)
{
    Settings s = lineSettings();
    s.set(L"BaudRate", 1200);
    openWith(s);
    pty.fill();
    auto* progress = dynamic_cast<WriteProgress*>(port.get());
    ASSERT_NE(progress, nullptr);
    progress->setWriteBounded(true);
    ASSERT_EQ(port->setTimeouts(300, 100, 0), 0);
    const Bytes frame(2000, 0x55);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->write(frame.data(), static_cast<int>(frame.size())), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    // Ten times the time-out: a busy machine wakes the wait late.
    EXPECT_LT(took, 3000ms);
}

// What was written and has not left the line is dropped: the far end never reads it. A pseudo-terminal's far end
// keeps what its line discipline took in already, some 4 KiB; the rest of what the line held is gone.
TEST_F(SerialPortTest, DiscardingWhatWasNotSentDropsWhatTheLineHolds)
{
    openWith(lineSettings());
    auto* progress = dynamic_cast<WriteProgress*>(port.get());
    ASSERT_NE(progress, nullptr);
    progress->setWriteBounded(true);
    ASSERT_EQ(port->setTimeouts(200, 100, 0), 0);
    const Bytes frame(64 * 1024, 0x55);
    // The far end reads nothing meanwhile: the line takes what it holds, and the write ends at its time-out.
    EXPECT_EQ(port->write(frame.data(), static_cast<int>(frame.size())), -1);
    progress->discardUnsent();
    EXPECT_LE(pty.receive(frame.size()).size(), 4096u);
}

TEST_F(SerialPortTest, PurgeInDropsWaitingBytes)
{
    openWith(lineSettings());
    pty.send({9, 9, 9});
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(port->purgeIn(false), 0);
    ASSERT_EQ(port->setTimeouts(30, 0, 0), 0);
    unsigned char buffer[3];
    EXPECT_EQ(port->read(buffer, 3), 0);
}

TEST_F(SerialPortTest, ClosedPortRefusesIo)
{
    unsigned char byte = 0;
    EXPECT_FALSE(port->enabled());
    EXPECT_EQ(port->read(&byte, 1), -1);
    EXPECT_EQ(port->write(&byte, 1), -1);
    EXPECT_EQ(port->setParity(1), -1);
    EXPECT_EQ(port->setTimeouts(500, 100, 0), -1);
    openWith(lineSettings());
    EXPECT_TRUE(port->enabled());
    EXPECT_EQ(port->close(), 0);
    EXPECT_FALSE(port->enabled());
    EXPECT_EQ(port->read(&byte, 1), -1);
}

// Only a terminal device opens, by its own name or through a link (the system's own under /dev/fd too): not a
// regular file under /dev, a link to one, a folder, a pipe, nor a device that is no terminal. Nothing refused is
// written.
TEST_F(SerialPortTest, OnlyATerminalDeviceOpens)
{
    const std::string name = "sorn-serial-" + std::to_string(getpid());
    const std::string file = "/dev/shm/" + name;
    const std::string fileLink = file + "-file-link";
    const std::string fifo = file + "-fifo";
    const std::string folder = file + "-folder";
    const int regular = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(regular, 0);
    ASSERT_EQ(symlink(file.c_str(), fileLink.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    const struct {
        std::string suffix;
        int result;
    } cases[] = {
        {"shm/" + name, -3},
        {"shm/" + name + "-file-link", -3},
        {"shm/" + name + "-fifo", -3},
        {"shm/" + name + "-folder", -3},
        {"fd/" + std::to_string(regular), -3},
        {"null", -3},
        {"fd/" + std::to_string(other), 0},
        {std::string(pty.slavePath()).substr(5), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        Settings s;
        s.set(L"Port", L"TTY");
        s.set(L"TTYSuffix", std::wstring(c.suffix.begin(), c.suffix.end()));
        ASSERT_EQ(port->init(s), 0);
        EXPECT_EQ(port->open(), c.result);
        EXPECT_EQ(port->enabled(), c.result == 0);
        const unsigned char enq = 0x05;
        EXPECT_EQ(port->write(&enq, 1), c.result == 0 ? 1 : -1);
        port->close();
    }
    struct stat status {};
    EXPECT_EQ(fstat(regular, &status), 0);
    EXPECT_EQ(status.st_size, 0);
    ::close(other);
    ::close(regular);
    rmdir(folder.c_str());
    unlink(fifo.c_str());
    unlink(fileLink.c_str());
    unlink(file.c_str());
}

// A stable name of a USB line (/dev/serial/by-id/...) is a link to the device: the line opens through it as it does by
// its own name, with its settings and exclusively, and the two names are one line to a second opener.
TEST_F(SerialPortTest, LineNamedThroughALinkOpensAsByItsOwnName)
{
    const std::string link = "/dev/shm/sorn-serial-" + std::to_string(getpid()) + "-by-id";
    ASSERT_EQ(symlink(pty.slavePath().c_str(), link.c_str()), 0);
    Settings throughLink = lineSettings();
    throughLink.set(L"TTYSuffix", L"shm/sorn-serial-" + std::to_wstring(getpid()) + L"-by-id");
    throughLink.set(L"BaudRate", 9600);

    openWith(throughLink);
    const termios line = pty.lineSettings();
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_TRUE(pty.exclusive());
    const unsigned char enq = 0x05;
    EXPECT_EQ(port->write(&enq, 1), 1);
    EXPECT_EQ(pty.receive(1), Bytes{0x05});
    pty.send({0x06});
    unsigned char ack = 0;
    EXPECT_EQ(port->read(&ack, 1), 1);
    EXPECT_EQ(ack, 0x06);

    SerialPortAndroid byName;
    ASSERT_EQ(byName.init(lineSettings()), 0);
    EXPECT_EQ(byName.open(), -14);
    port->close();
    EXPECT_EQ(byName.open(), 0);
    EXPECT_EQ(port->open(), -14);
    byName.close();
    unlink(link.c_str());
}

// A device the system files as another kind than a terminal is refused without being opened at all: opening some of
// them (a watchdog) acts by itself.
TEST_F(SerialPortTest, DeviceOfAnotherKindIsRefusedUnopened)
{
    char kind[256] = {};
    if (readlink("/sys/dev/char/1:3/subsystem", kind, sizeof(kind) - 1) <= 0)
        GTEST_SKIP() << "the system files no kinds of devices here (no /sys/dev/char)";
    // A node of its own with the null device's numbers, so that no other process's opens are seen.
    const std::string node = "/dev/shm/sorn-serial-" + std::to_string(getpid()) + "-memory";
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    NodeOpenWatch watch(node);
    if (!watch.works()) {
        unlink(node.c_str());
        GTEST_SKIP() << "opens of a device node cannot be watched here";
    }

    Settings s;
    s.set(L"Port", L"TTY");
    s.set(L"TTYSuffix", L"shm/sorn-serial-" + std::to_wstring(getpid()) + L"-memory");
    ASSERT_EQ(port->init(s), 0);
    EXPECT_EQ(port->open(), -3);
    EXPECT_FALSE(port->enabled());
    EXPECT_FALSE(watch.opened()) << "the device was opened";
    unlink(node.c_str());
}

// A folder of the test's own below /dev (the port opens no name outside it) holding a link to the pseudo-terminal and
// a node with the numbers of the full device (a memory device, not a terminal) that no other process opens.
class SwappedLinkTest : public SerialPortTest {
protected:
    void SetUp() override
    {
        SerialPortTest::SetUp();
        char kind[256] = {};
        if (readlink("/sys/dev/char/1:7/subsystem", kind, sizeof(kind) - 1) <= 0)
            GTEST_SKIP() << "the system files no kinds of devices here (no /sys/dev/char)";
        char folder[] = "/dev/shm/sorn-serial-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        node = m_folder + "/memory";
        if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
            GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
        watch = std::make_unique<NodeOpenWatch>(node);
        if (!watch->works())
            GTEST_SKIP() << "opens of a device node cannot be watched here";
        link = m_folder + "/line";
        ASSERT_EQ(symlink(pty.slavePath().c_str(), link.c_str()), 0);
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }

    Settings linkSettings() const
    {
        Settings s;
        s.set(L"Port", L"TTY");
        const std::string suffix = link.substr(std::string("/dev/").size());
        s.set(L"TTYSuffix", std::wstring(suffix.begin(), suffix.end()));
        return s;
    }
    // Points the link elsewhere in one step, so that it always names something.
    void pointLinkAt(const std::string& target)
    {
        const std::string next = link + ".next";
        ASSERT_EQ(symlink(target.c_str(), next.c_str()), 0);
        ASSERT_EQ(rename(next.c_str(), link.c_str()), 0);
    }

    std::string node;
    std::string link;
    std::unique_ptr<NodeOpenWatch> watch;

private:
    std::string m_folder;
};

// The device checked is the device opened: a link pointed at another device after the check still opens the line
// that was checked, and the other device is never opened.
TEST_F(SwappedLinkTest, LinkChangedAfterTheCheckOpensTheCheckedLine)
{
    int swaps = 0;
    AfterCheckHook swap([&] {
        pointLinkAt(node);
        ++swaps;
    });
    ASSERT_EQ(port->init(linkSettings()), 0);
    EXPECT_EQ(port->open(), 0);
    EXPECT_EQ(swaps, 1);
    EXPECT_FALSE(watch->opened()) << "the other device was opened";
    const unsigned char enq = 0x05;
    EXPECT_EQ(port->write(&enq, 1), 1);
    EXPECT_EQ(pty.receive(1), Bytes{0x05});

    // Now that the link names the other device, it is refused unopened.
    port->close();
    EXPECT_EQ(port->open(), -3);
    EXPECT_FALSE(watch->opened()) << "the other device was opened";
}

// A link flipped between the line and another device while the port opens it again and again: every open gets the
// line or a refusal, and the other device is never opened.
TEST_F(SwappedLinkTest, LinkFlippedDuringOpensNeverOpensTheOtherDevice)
{
    ASSERT_EQ(port->init(linkSettings()), 0);
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        for (bool toNode = true; !stop; toNode = !toNode)
            pointLinkAt(toNode ? node : pty.slavePath());
    });
    for (int i = 0; i < 2000; ++i) {
        const int result = port->open();
        EXPECT_TRUE(result == 0 || result == -3) << result;
        port->close();
    }
    stop = true;
    flipper.join();
    EXPECT_FALSE(watch->opened()) << "the other device was opened";
}

// Without /proc (a chroot, some containers) the line opens all the same: by its name again, kept as the device checked.
TEST_F(SerialPortTest, WithoutProcTheLineOpens)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A mount namespace of its own, so that no other process loses /proc.
        if (!SornTest::hideProc())
            _exit(77);
        SerialPortAndroid line;
        line.init(lineSettings());
        const int result = line.open();
        _exit(result == 0 && line.enabled() && pty.exclusive() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << SornTest::NoHiddenProc;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the line did not open";
}

// Two users of one line would read each other's answers: while the port holds the line, a second port gets the
// port-busy code, and the line is free again once the first closes it.
TEST_F(SerialPortTest, LineIsTakenExclusivelyUntilClosed)
{
    openWith(lineSettings());
    EXPECT_TRUE(pty.exclusive());
    SerialPortAndroid second;
    ASSERT_EQ(second.init(lineSettings()), 0);
    EXPECT_EQ(second.open(), -14);
    EXPECT_FALSE(second.enabled());

    const unsigned char enq = 0x05;
    EXPECT_EQ(port->write(&enq, 1), 1);
    EXPECT_EQ(pty.receive(1), Bytes{0x05});

    port->close();
    EXPECT_FALSE(pty.exclusive());
    EXPECT_EQ(second.open(), 0);
    EXPECT_TRUE(pty.exclusive());
}

TEST(SerialPort, DevicePathComesFromPortAndSuffix)
{
    const struct {
        const wchar_t* port;
        const wchar_t* suffix; // null: not set
        const char* path;
    } cases[] = {
        {L"TTY", L"ttyUSB0", "/dev/ttyUSB0"},
        {L"TTY", L"pts/3", "/dev/pts/3"},
        {L"3", nullptr, "/dev/ttyS3"},
        {L"3", L"ttyUSB0", "/dev/ttyS3"},
        {L"TTY", nullptr, "/dev/"},
        {L"TTY", L"tty..x", "/dev/tty..x"},
        {L"TTY", L"..", ""},
        {L"TTY", L"../etc/passwd", ""},
        {L"TTY", L"pts/../../etc/shadow", ""},
        {L"TTY", L"usb/..", ""},
        {L"0/../../tmp/x", nullptr, ""},
    };
    for (const auto& c : cases) {
        SerialPortAndroid port;
        Settings s;
        s.set(L"Port", c.port);
        if (c.suffix)
            s.set(L"TTYSuffix", c.suffix);
        EXPECT_EQ(port.init(s), 0);
        EXPECT_EQ(port.devicePath(), c.path) << c.port << " " << (c.suffix ? c.suffix : L"");
    }
}

TEST(SerialPort, RefusedOrMissingDeviceDoesNotOpen)
{
    const struct {
        const wchar_t* suffix; // null: not set
        int result;
    } cases[] = {{L"../dev/null", -3}, {nullptr, -3}, {L"no-such-line-for-sorn-tests", -3}};
    for (const auto& c : cases) {
        SerialPortAndroid port;
        Settings s;
        s.set(L"Port", L"TTY");
        if (c.suffix)
            s.set(L"TTYSuffix", c.suffix);
        port.init(s);
        EXPECT_EQ(port.open(), c.result) << (c.suffix ? c.suffix : L"");
        EXPECT_FALSE(port.enabled());
    }
}

TEST(SerialPort, MakeInstanceKnowsOnePlatform)
{
    std::unique_ptr<SerialPort> port(SerialPort::make_instance(1));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->clsid(), 1);
    EXPECT_EQ(SerialPort::make_instance(0), nullptr);
    EXPECT_EQ(SerialPort::make_instance(2), nullptr);
}

} // namespace
