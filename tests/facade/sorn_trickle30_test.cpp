// A 3.0 register on TCP that answers every packet with a start, a length and then a byte every 1.9 s: GetStatus
// through ISorn ends with an error no later than against a silent register. The reconnection pause passes at once
// through the clock seam; the wire and the register's pace stay real. A sound register behind a slow network, whose
// every answer comes in two pieces 600 ms apart, is served.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/platform.h"
#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/piecewise_relay.h"
#include "tests/support/skipping_clock.h"

using namespace SornTest;

namespace {

// The register: on every packet it is sent it drops its answer under way and starts one anew, a byte at a time.
class TricklingRegister {
public:
    explicit TricklingRegister(std::vector<unsigned char> answer) : m_answer(std::move(answer))
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~TricklingRegister()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }

    int port() const { return m_port; }

private:
    void run()
    {
        int peer = -1;
        std::size_t next = m_answer.size();
        auto due = std::chrono::steady_clock::now();
        while (!m_stop) {
            std::vector<pollfd> watched = {{m_listen, POLLIN, 0}};
            if (peer >= 0)
                watched.push_back({peer, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), 20) > 0) {
                if (watched[0].revents & POLLIN) {
                    // A reconnection: the register talks on the new connection.
                    if (peer >= 0)
                        ::close(peer);
                    peer = ::accept(m_listen, nullptr, nullptr);
                    next = m_answer.size();
                }
                if (watched.size() > 1 && (watched[1].revents & (POLLIN | POLLHUP))) {
                    unsigned char block[256];
                    const ssize_t n = ::recv(peer, block, sizeof block, 0);
                    if (n <= 0) {
                        ::close(peer);
                        peer = -1;
                        continue;
                    }
                    next = 0;
                    due = std::chrono::steady_clock::now();
                }
            }
            if (peer >= 0 && next < m_answer.size() && std::chrono::steady_clock::now() >= due) {
                // The start and the length at once, then a byte every 1.9 s.
                const std::size_t count = next == 0 ? 3 : 1;
                if (::send(peer, m_answer.data() + next, count, MSG_NOSIGNAL) < 0)
                    continue;
                next += count;
                due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1900);
            }
        }
        if (peer >= 0)
            ::close(peer);
    }

    const std::vector<unsigned char> m_answer;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(SornTrickle30, GetStatusThroughASlowNetworkBringingEachAnswerInTwoPieces600MsApartSucceeds)
{
    Emu::EmulatorOptions options;
    options.protocol = Emu::Protocol::Verk30;
    options.registerModel = true;
    Emu::RegisterEmulator emulator(options);
    // Each answer reaches the host in two halves, the second 600 ms after the first.
    const std::unique_ptr<PiecewiseRelay> network =
        PiecewiseRelay::overTcp(emulator.port(), Pieces{2, std::chrono::milliseconds(600)});
    ASSERT_TRUE(network->ready());

    SornPtr sorn = makeSorn();
    Settings settings = emulatorSettings(61, network->port());
    settings.set(L"OfdPort", L"NONE");
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);

    EXPECT_EQ(sorn->GetStatus(), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    EXPECT_EQ(network->connections(), 1);
    EXPECT_EQ(sorn->put_DeviceEnabled(0), 0);
}

// What a silent register costs GetStatus at the link's default time-out of 5000 ms: the wait for the answer, three
// requests of 500 ms, the reconnection pause of 5000 ms and requests for the time-out once more, the last of whose
// reads of 500 ms may run past its end.
const unsigned long SilentMs = 5000 + 3 * 500 + 5000 + 5000 + 500;

TEST(SornTrickle30, GetStatusAgainstARegisterSendingAByteAt1900MsEndsNoLaterThanAgainstASilentOne)
{
    // A length of 20, the id, and body bytes enough for the whole call.
    std::vector<unsigned char> answer = {0xFE, 0x14, 0x00, 0x01};
    answer.resize(answer.size() + 21, 0xA2);
    TricklingRegister trickling(answer);
    ASSERT_NE(trickling.port(), 0);

    SornPtr sorn = makeSorn();
    Settings settings = emulatorSettings(61, trickling.port());
    settings.set(L"OfdPort", L"NONE");
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    SkippingClock clock;

    const unsigned long start = Lum::Utils::get_tick_count();
    EXPECT_EQ(sorn->GetStatus(), -1);
    const unsigned long took = (Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL;

    const int code = resultCode(*sorn);
    EXPECT_TRUE(code == -1 || code == -20) << code;
    // Each byte comes within its wait, so only the call's budget, a silent register's time, ends the trickle; the
    // call's own work around the waits (a fresh connection, the command before) is real time, and a busy machine
    // stretches it.
    EXPECT_LE(took, SilentMs + 2000);
    EXPECT_EQ(sorn->put_DeviceEnabled(0), 0);
}

} // namespace
