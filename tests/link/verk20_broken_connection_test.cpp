// The 2.x link over a TCP connection that breaks in the middle of a dialogue. The register stands behind a bridge from
// TCP to its serial line: its dialogue goes on from one connection to the next, since its line knows nothing of the
// host's connections. It reads and writes frames with the emulator's own frame code, never the library's.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/protocol/verk20_protocol.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/verk20_frame.h"
#include "tests/support/error_of.h"

using namespace SornTest;
using namespace SornTest::Emu;

namespace {

// Command 0x45 with password 30, as the register must see it.
const char* const Frame45 = "02 00 30 45 03 76";

enum class Break { Reset, Close };

void PrintTo(Break how, std::ostream* out)
{
    *out << (how == Break::Reset ? "Reset" : "Close");
}

// The register's side of the bridge. It carries out a good frame that follows its ACK of an ENQ, whatever connection
// each came on, and a copy of it that comes later only acknowledges. The bridge breaks the connection after every whole
// frame from the host (the register's reply lost with it), or once, after the first bytes of the first frame.
class BridgedRegister {
public:
    struct Options {
        bool breakAfterEveryFrame = false;
        std::size_t cutFirstFrameAfter = 0; // 0: never
        Break how = Break::Reset;
    };

    explicit BridgedRegister(Options options) : m_options(options)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_listen, 8) == 0) {
            socklen_t length = sizeof a;
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
            m_port = ntohs(a.sin_port);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~BridgedRegister()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    BridgedRegister(const BridgedRegister&) = delete;
    BridgedRegister& operator=(const BridgedRegister&) = delete;

    int port() const { return m_port; }
    int connections() const { return m_connections; }
    // The commands it carried out, password first.
    std::vector<Bytes> carriedOut() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_carriedOut;
    }
    // The copies of the frame that began to come, cut or whole.
    int framesBegun() const { return m_framesBegun; }

private:
    enum class State { Idle, AwaitFrame, Taken };

    void serve()
    {
        while (!m_stop) {
            pollfd waiting{m_listen, POLLIN, 0};
            if (poll(&waiting, 1, 20) != 1)
                continue;
            m_fd = accept(m_listen, nullptr, nullptr);
            if (m_fd < 0)
                continue;
            ++m_connections;
            serveConnection();
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
        }
    }

    // The next byte from the host within ms; none when the time passed, the connection ended or the test is over.
    std::optional<unsigned char> readByte(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_stop && m_fd >= 0) {
            pollfd readable{m_fd, POLLIN, 0};
            if (poll(&readable, 1, 20) == 1) {
                unsigned char byte = 0;
                if (recv(m_fd, &byte, 1, 0) != 1) {
                    m_ended = true;
                    return std::nullopt;
                }
                return byte;
            }
            if (std::chrono::steady_clock::now() >= end)
                break;
        }
        return std::nullopt;
    }

    void write(const Bytes& bytes) { send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    void breakConnection()
    {
        if (m_options.how == Break::Reset) {
            const linger now{1, 0};
            setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        } else {
            shutdown(m_fd, SHUT_WR);
        }
        ::close(m_fd);
        m_fd = -1;
    }

    void serveConnection()
    {
        m_ended = false;
        while (!m_stop && !m_ended && m_fd >= 0) {
            const std::optional<unsigned char> byte = readByte(20);
            if (!byte)
                continue;
            if (*byte == Verk20::ENQ) {
                write({Verk20::ACK});
                m_state = State::AwaitFrame;
            } else if (*byte == Verk20::STX && m_state != State::Idle) {
                readFrame();
            } else if (*byte == Verk20::EOT && m_state == State::Taken) {
                answer();
            }
        }
    }

    // A frame after its STX; a connection that ends inside it takes the frame with it.
    void readFrame()
    {
        const bool cut = m_options.cutFirstFrameAfter > 0 && m_framesBegun == 0;
        ++m_framesBegun;
        Verk20::FrameReader frame;
        for (std::size_t got = 1;; ++got) {
            if (cut && got == m_options.cutFirstFrameAfter) {
                breakConnection();
                return;
            }
            const std::optional<unsigned char> byte = readByte(500);
            if (!byte)
                return;
            if (frame.feed(*byte) == Verk20::FrameReader::Status::Complete)
                break;
        }
        const bool takes = frame.checkOk() && m_state == State::AwaitFrame;
        if (takes) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_carriedOut.push_back(frame.body());
        }
        if (frame.checkOk())
            m_state = State::Taken;
        if (m_options.breakAfterEveryFrame) {
            breakConnection();
            return;
        }
        write({frame.checkOk() ? Verk20::ACK : Verk20::NAK});
    }

    void answer()
    {
        m_state = State::Idle;
        write({Verk20::ENQ});
        if (readByte(1000) != Verk20::ACK)
            return;
        write(Verk20::encodeFrame(hex("55 00 00")));
        if (readByte(1000) == Verk20::ACK)
            write({Verk20::EOT});
    }

    const Options m_options;
    int m_listen = -1;
    int m_port = 0;
    int m_fd = -1;
    bool m_ended = false;
    State m_state = State::Idle;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_framesBegun{0};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_carriedOut;
    std::thread m_thread;
};

Settings settingsFor(const BridgedRegister& reg)
{
    Settings settings;
    settings.set(L"Port", L"TCPIP");
    settings.set(L"IPAddress", L"127.0.0.1");
    settings.set(L"IPPort", reg.port());
    settings.set(L"AccessPassword", L"30");
    settings.set(L"OfdPort", L"NONE");
    return settings;
}

// The command's frame without its STX, ETX and check byte, as the register carries it out.
Bytes commandBody()
{
    const Bytes frame = hex(Frame45);
    return Bytes(frame.begin() + 1, frame.end() - 2);
}

class BreakAfterEveryWholeFrame : public ::testing::TestWithParam<Break> {};

INSTANTIATE_TEST_SUITE_P(Verk20, BreakAfterEveryWholeFrame, ::testing::Values(Break::Reset, Break::Close),
                         [](const ::testing::TestParamInfo<Break>& info) {
                             return std::string(info.param == Break::Reset ? "Reset" : "Close");
                         });

// Every copy of the frame that went out whole may have been taken with its ACK lost: the command is never sent again
// as a new one, and the call fails.
TEST_P(BreakAfterEveryWholeFrame, CarriesTheCommandOutOnce)
{
    SkipLongSleepsClock clock;
    BridgedRegister reg({true, 0, GetParam()});
    auto link = openLink(settingsFor(reg));
    // No reply comes: the ten copies' waits short.
    link->setTimeout(3, 100);
    LogWatch log;

    EXPECT_EQ(errorOf([&] { link->query(cmd({0x45}), 1000, 5); }), -1);

    EXPECT_EQ(reg.carriedOut(), std::vector<Bytes>{commandBody()});
    EXPECT_GT(reg.framesBegun(), 1) << "the frame never went again";
    const std::string text = log.text();
    EXPECT_EQ(text.find("Данные не были отправлены, повторяем"), std::string::npos);
    EXPECT_NE(text.find("Данные были отправлены, не повторяем"), std::string::npos);
}

// A frame cut short on its way is not the register's: its next copy goes at once, on a new connection, without the
// reconnection's pause, and is carried out.
TEST(Verk20BrokenConnection, FrameCutShortGoesAgainAtOnceOnANewConnection)
{
    for (std::size_t cut = 1; cut <= 4; ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        SkipLongSleepsClock clock;
        BridgedRegister reg({false, cut, Break::Reset});
        auto link = openLink(settingsFor(reg));

        CmdBuf answer;
        EXPECT_EQ(errorOf([&] { answer = link->query(cmd({0x45}), 1000, 5); }), 0);

        EXPECT_EQ(toHex(bytesOf(answer)), "55 00 00");
        EXPECT_EQ(reg.carriedOut(), std::vector<Bytes>{commandBody()});
        EXPECT_EQ(reg.framesBegun(), 2);
        EXPECT_EQ(reg.connections(), 2);
        EXPECT_EQ(clock.skipped(), std::vector<int>{}) << "a reconnection paused";
    }
}

} // namespace
