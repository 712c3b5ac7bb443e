#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cmd_buf.h"
#include "link/tunnel/ofd.h"
#include "link/tunnel/verk_ofd_soft_port.h"
#include "tests/support/capturing_logcat.h"
#include "tests/support/emulator/bytes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_protocol.h"

namespace SornTest {

inline CmdBuf cmdOf(const std::string& hexText)
{
    const Emu::Bytes b = Emu::hex(hexText);
    return CmdBuf(b.data(), static_cast<int>(b.size()));
}

inline std::string hexOf(const CmdBuf& buffer)
{
    return Emu::toHex(Emu::Bytes(buffer.begin(), buffer.end()));
}

// Real time, for what happens on sockets and other threads.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The fiscal data operator's server on 127.0.0.1, on a port the system picks or, when it is free, on the one asked for.
class OperatorServer {
public:
    static const int UsualPort = 7515;

    explicit OperatorServer(int preferredPort = 0)
    {
        if (preferredPort != 0)
            m_listen = listenOn(preferredPort);
        if (m_listen < 0)
            m_listen = listenOn(0);
    }
    ~OperatorServer()
    {
        for (int fd : m_clients)
            ::close(fd);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    OperatorServer(const OperatorServer&) = delete;
    OperatorServer& operator=(const OperatorServer&) = delete;

    int port() const
    {
        sockaddr_in a{};
        socklen_t length = sizeof(a);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }

    int listeningSocket() const { return m_listen; }

    // A port on 127.0.0.1 where nobody listens.
    static int unusedPort()
    {
        const int s = listenOn(0);
        sockaddr_in a{};
        socklen_t length = sizeof(a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        ::close(s);
        return ntohs(a.sin_port);
    }

    // The register's message naming this port for a channel: tag, length 2, the port low byte first.
    std::string portMessage(int channel = 0) const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%02X 02 %02X %02X", 0x60 + channel, port() & 0xFF, port() >> 8);
        return text;
    }

    // The next connection, or -1 when none comes within ms.
    int accept(int ms = 5000)
    {
        if (!readable(m_listen, ms))
            return -1;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd >= 0)
            m_clients.push_back(fd);
        return fd;
    }

    static Emu::Bytes receive(int fd, std::size_t count, int ms = 5000)
    {
        Emu::Bytes got;
        while (got.size() < count && readable(fd, ms)) {
            unsigned char block[512];
            const ssize_t n = recv(fd, block, sizeof block, 0);
            if (n <= 0)
                break;
            got.insert(got.end(), block, block + n);
        }
        return got;
    }

    // True when the peer closed its side within ms.
    static bool closedByPeer(int fd, int ms = 5000)
    {
        if (!readable(fd, ms))
            return false;
        unsigned char b;
        return recv(fd, &b, 1, MSG_PEEK) == 0;
    }

    static void sendBytes(int fd, const std::string& hexText)
    {
        const Emu::Bytes b = Emu::hex(hexText);
        ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }

    void drop(int fd)
    {
        ::close(fd);
        m_clients.erase(std::find(m_clients.begin(), m_clients.end(), fd));
    }

private:
    static bool readable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }

    static int listenOn(int port)
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

    int m_listen = -1;
    std::vector<int> m_clients;
};

// "70 09 31 32 ...": the register's message that connects a channel to host.
inline std::string connectMessage(const std::string& host, int channel = 0)
{
    char head[16];
    std::snprintf(head, sizeof head, "%02X %02X", 0x70 + channel, static_cast<unsigned>(host.size()));
    return head + (" " + Emu::toHex(Emu::Bytes(host.begin(), host.end())));
}

// The relay on its channel through the register protocol, with the register played by the test: what it sends
// reaches the channel's buffer as the protocol would hand it over, what the relay sends is the data of the 0xDA
// commands the protocol was asked to send. Runs are made on the test's thread and time is the test's clock.
class OfdRelayFixture : public ::testing::Test {
protected:
    OfdRelayFixture()
    {
        protocol.open();
        relay.setTransport(&softPort);
    }

    void fromRegister(const std::string& hexText) { softPort.sendDataToOfd(cmdOf(hexText)); }

    // The messages the relay sent to the register, in order; the version requests (also the keep-alives) only when
    // asked for, since the time a test spends on sockets lets keep-alives fall anywhere.
    std::vector<std::string> toRegister(bool withVersionRequests = false) const
    {
        std::vector<std::string> out;
        for (const ScriptedProtocol::Sent& sent : protocol.sent()) {
            if (sent.command.empty() || sent.command[0] != 0xDA)
                continue;
            const std::string message = Emu::toHex(Emu::Bytes(sent.command.begin() + 1, sent.command.end()));
            if (withVersionRequests || message != "01 00")
                out.push_back(message);
        }
        return out;
    }

    void run(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            relay.thread_routine();
    }

    // Runs until done, for at most ten seconds of real time.
    bool runUntil(const std::function<bool()>& done)
    {
        return eventually([&] {
            run();
            return done();
        });
    }

    bool sentToRegister(const std::string& message) const
    {
        const std::vector<std::string> all = toRegister(true);
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    int logged(const std::string& text) const
    {
        int count = 0;
        for (const CapturingLogcat::Entry& entry : logcat.entries())
            if (entry.text.find(text) != std::string::npos)
                ++count;
        return count;
    }

    // Brings the relay past the version exchange and forgets what was said so far.
    void confirmVersion()
    {
        run();
        fromRegister("40 01 02");
        run();
        protocol.clear();
        logcat.clear();
    }

    // Connects channel 0 to the server and takes the connection there.
    int connectToServer(OperatorServer& server, int channel = 0)
    {
        fromRegister(server.portMessage(channel) + " " + connectMessage("127.0.0.1", channel));
        run(2);
        return server.accept();
    }

    FakeClock clock;
    CapturingLogcat logcat;
    ScriptedProtocol protocol;
    Lum::Sorn::Verk::VerkOfdSoftPort softPort{&protocol};
    Ofd relay;
};

} // namespace SornTest
