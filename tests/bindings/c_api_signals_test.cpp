// A host that takes a signal every millisecond (a timer or a child-process handler installed without SA_RESTART)
// keeps its register links: enabling over a TCP connect that takes about a second, over a serial line and over UDP,
// and a relay session through the register, each with 100 status calls, all succeed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/signal_rain.h"

using namespace SornTest;
using namespace std::chrono_literals;

namespace {

const int StatusCalls = 100;

// Keeps SIGUSR1 from the threads made while it lives on this thread (the emulator's): the signals are meant for
// the host's threads and the library's.
class SignalsHeldBack {
protected:
    SignalsHeldBack()
    {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &m_previous);
    }
    void letSignalsIn() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

private:
    sigset_t m_previous;
};

void holdSignalsBackOnThisThread()
{
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
}

// A server that takes connections only 300 ms after the first request came (its accept queue is full until then, so
// that request is dropped and the connect takes about a second), and then forwards each connection to the emulator.
class SlowToAcceptProxy {
public:
    explicit SlowToAcceptProxy(int target) : m_target(target)
    {
        if (m_listener.full())
            m_thread = std::thread([this] { run(); });
    }
    ~SlowToAcceptProxy()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    SlowToAcceptProxy(const SlowToAcceptProxy&) = delete;
    SlowToAcceptProxy& operator=(const SlowToAcceptProxy&) = delete;

    bool full() const { return m_listener.full(); }
    int port() const { return m_listener.port(); }

private:
    void run()
    {
        holdSignalsBackOnThisThread();
        while (!m_stop && !m_listener.requestWaiting())
            std::this_thread::sleep_for(2ms);
        std::this_thread::sleep_for(300ms);
        while (!m_stop) {
            const int host = m_listener.acceptAfterFillers(50);
            if (host < 0)
                continue;
            const int target = connectToTarget();
            if (target >= 0)
                forward(host, target);
            ::close(host);
            if (target >= 0)
                ::close(target);
        }
    }

    int connectToTarget() const
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(m_target));
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

    // Until either side closes.
    void forward(int host, int target)
    {
        while (!m_stop) {
            pollfd fds[2] = {{host, POLLIN, 0}, {target, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!fds[i].revents)
                    continue;
                unsigned char block[4096];
                const ssize_t got = ::recv(fds[i].fd, block, sizeof block, 0);
                if (got <= 0 || ::send(fds[1 - i].fd, block, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got)
                    return;
            }
        }
    }

    FullListener m_listener;
    int m_target;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CApiUnderSignals : protected SignalsHeldBack, public CApiRegisterFixture<> {
protected:
    explicit CApiUnderSignals(Emu::Wire wire = Emu::Wire::Tcp, int transport = 0)
        : CApiRegisterFixture(options(wire, transport))
    {
        letSignalsIn();
    }

    static Emu::EmulatorOptions options(Emu::Wire wire, int transport)
    {
        Emu::EmulatorOptions o = registerTransports[transport].emulatorOptions();
        o.wire = wire;
        return o;
    }

    void SetUp() override { ASSERT_TRUE(library.loaded()) << library.error(); }

    void configure(int model, const wchar_t* port)
    {
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", model), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"Port", port), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"OfdPort", L"NONE"), 0);
    }

    void atAddress(int port)
    {
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"IPAddress", L"127.0.0.1"), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"IPPort", port), 0);
    }

    // One status call of the host: answered, with no error.
    void status()
    {
        ASSERT_EQ(SORN_C(GetStatus)(object), 0) << resultDescription();
        EXPECT_EQ(resultCode(), 0);
        ++statusCalls;
    }

    void statusCallsUpTo(int count)
    {
        while (statusCalls < count && !HasFatalFailure())
            status();
    }

    // Enables, then makes the status calls, all under the signals; the emulator took them over one connection.
    void enableAndReadStatus()
    {
        SignalRain rain;
        ASSERT_NO_FATAL_FAILURE(enable());
        statusCallsUpTo(StatusCalls);
        EXPECT_GE(SignalRain::count(), 50) << "the signals did not come";
    }

    int statusCalls = 0;
};

TEST_F(CApiUnderSignals, EnablingOverATcpConnectThatTakesASecond)
{
    SlowToAcceptProxy proxy(emulator.port());
    if (!proxy.full())
        GTEST_SKIP() << "this system does not leave a connect to a full accept queue waiting";
    ASSERT_NO_FATAL_FAILURE(configure(registerTransports[0].model, L"TCPIP"));
    ASSERT_NO_FATAL_FAILURE(atAddress(proxy.port()));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(enableAndReadStatus());

    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "the connect was not held back";
    EXPECT_EQ(statusCalls, StatusCalls);
    EXPECT_EQ(emulator.connections(), 1) << "the link was made again";
}

class CApiUnderSignalsOnALine : public CApiUnderSignals {
protected:
    CApiUnderSignalsOnALine() : CApiUnderSignals(Emu::Wire::Pty) {}
};

TEST_F(CApiUnderSignalsOnALine, EnablingOverASerialLine)
{
    ASSERT_NO_FATAL_FAILURE(configure(registerTransports[0].model, L"TTY"));
    const std::string name = emulator.ptyName();
    ASSERT_EQ(
        SORN_C(put_DeviceSingleSettingAsBuff)(object, L"TTYSuffix", std::wstring(name.begin(), name.end()).c_str()), 0);

    ASSERT_NO_FATAL_FAILURE(enableAndReadStatus());

    EXPECT_EQ(statusCalls, StatusCalls);
}

class CApiUnderSignalsOverUdp : public CApiUnderSignals {
protected:
    CApiUnderSignalsOverUdp() : CApiUnderSignals(Emu::Wire::Udp) {}
};

TEST_F(CApiUnderSignalsOverUdp, EnablingOverUdp)
{
    ASSERT_NO_FATAL_FAILURE(configure(registerTransports[0].model, L"UDPIP"));
    ASSERT_NO_FATAL_FAILURE(atAddress(emulator.port()));

    ASSERT_NO_FATAL_FAILURE(enableAndReadStatus());

    EXPECT_EQ(statusCalls, StatusCalls);
}

// The relay through the 3.0 transport: the register confirms the relay's version, names the operator's port and
// has the relay connect there (a server that takes the connection only after about a second), sends the operator
// a message and reads its answer back, while the host makes its status calls.
class CApiRelayUnderSignals : public CApiUnderSignals {
protected:
    CApiRelayUnderSignals() : CApiUnderSignals(Emu::Wire::Tcp, 1) {}

    std::vector<std::string> relayMessages() const { return commandsOf(emulator, 0xDA); }

    bool relaySent(const std::string& message) const
    {
        for (const std::string& m : relayMessages()) {
            if (m == message)
                return true;
        }
        return false;
    }

    // Status calls until done, for at most limit.
    bool statusUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end || HasFatalFailure())
                return false;
            status();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Register data for the relay: 0xDA and the messages.
    void fromRegister(const Emu::Bytes& messages)
    {
        Emu::Bytes data{0xDA};
        data.insert(data.end(), messages.begin(), messages.end());
        emulator.push(data);
    }
};

TEST_F(CApiRelayUnderSignals, RelaySessionThroughTheRegister)
{
    FullListener operatorServer;
    if (!operatorServer.full())
        GTEST_SKIP() << "this system does not leave a connect to a full accept queue waiting";
    ASSERT_NO_FATAL_FAILURE(configure(registerTransports[1].model, L"TCPIP"));
    ASSERT_NO_FATAL_FAILURE(atAddress(emulator.port()));
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"OfdPort", L"PROTO"), 0);

    SignalRain rain;
    ASSERT_NO_FATAL_FAILURE(enable());

    // The relay asks for the version (0x01); the register answers 2 (0x40) and names the operator's port for
    // channel 0 (0x60, low byte first).
    ASSERT_TRUE(statusUntil([this] { return relaySent("DA 01 00"); })) << "the relay never asked for the version";
    const int port = operatorServer.port();
    fromRegister(
        {0x40, 0x01, 0x02, 0x60, 0x02, static_cast<std::uint8_t>(port & 0xFF), static_cast<std::uint8_t>(port >> 8)});

    // Connect channel 0 (0x70): the server lets the connection in 300 ms after the relay tried, so that it takes
    // about a second.
    const std::string host = "127.0.0.1";
    Emu::Bytes connect{0x70, static_cast<std::uint8_t>(host.size())};
    connect.insert(connect.end(), host.begin(), host.end());
    int server = -1;
    std::chrono::steady_clock::time_point tried = std::chrono::steady_clock::now();
    std::thread accepting([&] {
        holdSignalsBackOnThisThread();
        while (!operatorServer.requestWaiting() && std::chrono::steady_clock::now() < tried + 15s)
            std::this_thread::sleep_for(2ms);
        tried = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(300ms);
        server = operatorServer.acceptAfterFillers(15000);
    });
    fromRegister(connect);
    const bool connected = statusUntil([this] { return relaySent("DA 10 01 01"); });
    accepting.join();
    ASSERT_TRUE(connected) << "the relay's channel did not connect";
    ASSERT_NE(server, -1);
    EXPECT_GE(std::chrono::steady_clock::now() - tried, 300ms) << "the connect was not held back";

    // The register's message for the operator (0x90) reaches the server.
    fromRegister({0x90, 0x03, 0x11, 0x22, 0x33});
    Emu::Bytes atServer;
    ASSERT_TRUE(statusUntil([&] {
        unsigned char block[16];
        const ssize_t got = ::recv(server, block, sizeof block, MSG_DONTWAIT);
        if (got > 0)
            atServer.insert(atServer.end(), block, block + got);
        return atServer.size() >= 3;
    }));
    EXPECT_EQ(atServer, (Emu::Bytes{0x11, 0x22, 0x33}));

    // The operator answers; the register asks for up to 4 bytes (0x50) and gets them (0x20).
    const unsigned char answer[] = {0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(::send(server, answer, sizeof answer, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof answer));
    fromRegister({0x50, 0x01, 0x04});
    EXPECT_TRUE(statusUntil([this] { return relaySent("DA 20 04 A1 A2 A3 A4"); })) << "the answer never came back";

    statusCallsUpTo(StatusCalls);
    EXPECT_GE(statusCalls, StatusCalls);
    EXPECT_FALSE(relaySent("DA 10 01 00")) << "the register was told of a disconnect";
    EXPECT_GE(SignalRain::count(), 50);
    ::close(server);
}

} // namespace
