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
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/protocol/verk20_protocol.h"
#include "tests/link/loopback_tcp_server.h"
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

// A register's end of the host's TCP connections, one at a time: serveConnection() holds the dialogue on each. Its
// waits look at the connection every sliceMs, so that each sees the test end within that. A register built on it
// starts it once built and stops it before its own members go.
class TcpRegisterEnd {
public:
    TcpRegisterEnd(const TcpRegisterEnd&) = delete;
    TcpRegisterEnd& operator=(const TcpRegisterEnd&) = delete;

    int port() const { return m_port; }
    // The link's settings for it.
    Settings linkSettings() const
    {
        Settings settings = loopbackLinkSettings(m_port);
        settings.set(L"IPAddress", SornTest::dottedAddress(m_address));
        return settings;
    }
    int connections() const { return m_connections; }
    // The commands it carried out, password first.
    std::vector<Bytes> carriedOut() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_carriedOut;
    }

protected:
    TcpRegisterEnd(int sliceMs, in_addr_t address) : m_sliceMs(sliceMs), m_address(address)
    {
        m_listen = SornTest::boundSocket(SOCK_STREAM | SOCK_CLOEXEC, address);
        if (listen(m_listen, 8) == 0)
            m_port = SornTest::localPort(m_listen);
    }
    virtual ~TcpRegisterEnd() { ::close(m_listen); }

    void start()
    {
        m_thread = std::thread([this] { serve(); });
    }
    void stop()
    {
        m_stop = true;
        m_thread.join();
    }

    // The dialogue on the connection m_fd, until it ends (m_ended), the register drops it (m_fd -1) or the test ends.
    virtual void serveConnection() = 0;

    // The next byte from the host within ms; none when the time passed, the connection ended or the test is over.
    std::optional<unsigned char> readByte(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_stop && m_fd >= 0) {
            pollfd readable{m_fd, POLLIN, 0};
            if (poll(&readable, 1, m_sliceMs) == 1) {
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

    void carryOut(Bytes command)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_carriedOut.push_back(std::move(command));
    }

    int m_fd = -1;
    bool m_ended = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};

private:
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
            m_ended = false;
            serveConnection();
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
        }
    }

    const int m_sliceMs;
    const in_addr_t m_address;
    int m_listen = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_carriedOut;
    std::thread m_thread;
};

// The register's side of the bridge. It carries out a good frame that follows its ACK of an ENQ, whatever connection
// each came on, and a copy of it that comes later only acknowledges. The bridge breaks the connection after every whole
// frame from the host (the register's reply lost with it), or once, after the first bytes of the first frame.
class BridgedRegister : public TcpRegisterEnd {
public:
    struct Options {
        bool breakAfterEveryFrame = false;
        std::size_t cutFirstFrameAfter = 0; // 0: never
        Break how = Break::Reset;
    };

    explicit BridgedRegister(Options options) : TcpRegisterEnd(20, htonl(INADDR_LOOPBACK)), m_options(options)
    {
        start();
    }
    ~BridgedRegister() override { stop(); }

    // The copies of the frame that began to come, cut or whole.
    int framesBegun() const { return m_framesBegun; }

private:
    enum class State { Idle, AwaitFrame, Taken };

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

    void serveConnection() override
    {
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
        if (takes)
            carryOut(frame.body());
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
    State m_state = State::Idle;
    std::atomic<int> m_framesBegun{0};
};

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

// A copy of the frame that went out whole may have been taken with its ACK lost. Its connection gone, the command goes
// no more: a copy on a new connection without an ENQ is a frame no register takes, and one after a new ENQ a new
// command. The call fails at once.
TEST_P(BreakAfterEveryWholeFrame, CarriesTheCommandOutOnce)
{
    SkipLongSleepsClock clock;
    BridgedRegister reg({true, 0, GetParam()});
    auto link = openLink(loopbackLinkSettings(reg.port()));
    // No reply comes: the ten copies' waits short.
    link->setTimeout(3, 100);
    LogWatch log;

    EXPECT_EQ(errorOf([&] { link->query(cmd({0x45}), 1000, 5); }), -1);

    EXPECT_EQ(reg.carriedOut(), std::vector<Bytes>{commandBody()});
    EXPECT_EQ(reg.framesBegun(), 1);
    EXPECT_EQ(reg.connections(), 1) << "a connection was made for nothing";
    const std::string text = log.text();
    EXPECT_EQ(text.find("Данные не были отправлены, повторяем"), std::string::npos);
    EXPECT_NE(text.find("Данные были отправлены, не повторяем"), std::string::npos);
}

// The register cuts the frame short after the host's side took it whole: the host cannot tell that from a copy whose
// ACK its connection lost, so the copy may have been taken. It is not sent again on a new connection, where this
// register would take it, and the call fails without the reconnection's pause.
TEST(Verk20BrokenConnection, FrameCutShortAfterTheHostSentItWholeIsNotSentAgain)
{
    for (std::size_t cut = 1; cut <= 4; ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        SkipLongSleepsClock clock;
        BridgedRegister reg({false, cut, Break::Reset});
        auto link = openLink(loopbackLinkSettings(reg.port()));

        EXPECT_EQ(errorOf([&] { link->query(cmd({0x45}), 1000, 5); }), -1);

        EXPECT_EQ(reg.carriedOut(), std::vector<Bytes>{});
        EXPECT_EQ(reg.framesBegun(), 1);
        EXPECT_EQ(reg.connections(), 1);
        EXPECT_EQ(clock.skipped(), std::vector<int>{}) << "a reconnection paused";
    }
}

// A register on the network: its dialogue lives on its connection. It acknowledges an ENQ and takes the frame that
// follows on the same connection; a frame on a connection where it acknowledged no ENQ is no command of its. It answers
// after the host's EOT and ends with its own EOT once the host acknowledged the answer.
class NetworkRegister : public TcpRegisterEnd {
public:
    struct Options {
        // It closes its first connection right after acknowledging the first ENQ: the ACK and the FIN in one segment.
        bool closeAfterFirstEnqAck = false;
        // An answer it kept from before, its ACK lost: it announces it with ENQ in place of the ACK of the next frame,
        // and again after whatever else the host sends, until the host takes it.
        std::optional<Bytes> keptAnswer;
        // A frame it sends after the host acknowledged its answer, again each time the host leaves it unacknowledged
        // for 100 ms, up to 20 times, before its EOT.
        std::optional<Bytes> afterAnswer;
        Bytes answer = hex("55 00 00");
        // It listens on a loopback address no earlier line of the process had, as every line is to a new process.
        bool lineNewToTheProcess = false;
    };

    explicit NetworkRegister(Options options)
        : TcpRegisterEnd(10, options.lineNewToTheProcess ? SornTest::newLoopbackAddress() : htonl(INADDR_LOOPBACK)),
          m_options(std::move(options)), m_kept(m_options.keptAnswer)
    {
        start();
    }
    ~NetworkRegister() override { stop(); }

    // Frames of the host that came whole, taken or not.
    int frames() const { return m_frames; }
    bool keptAnswerTaken() const { return m_keptTaken; }
    int afterAnswerCopies() const { return m_afterAnswerCopies; }

private:
    // Reads on until the host has been quiet for 50 ms.
    void skipInput()
    {
        while (readByte(50)) {
        }
    }

    void serveConnection() override
    {
        bool enqAcknowledged = false;
        bool taken = false;
        while (!m_stop && !m_ended && m_fd >= 0) {
            const std::optional<unsigned char> byte = readByte(20);
            if (!byte)
                continue;
            if (*byte == Verk20::ENQ) {
                if (m_options.closeAfterFirstEnqAck && m_connections == 1) {
                    // Held back until the close, which sends it with the FIN.
                    const int on = 1;
                    setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
                    write({Verk20::ACK});
                    ::close(m_fd);
                    m_fd = -1;
                    return;
                }
                write({Verk20::ACK});
                enqAcknowledged = true;
            } else if (*byte == Verk20::STX) {
                Verk20::FrameReader frame;
                std::optional<unsigned char> next;
                while ((next = readByte(500)) && frame.feed(*next) != Verk20::FrameReader::Status::Complete) {
                }
                if (!next)
                    continue;
                ++m_frames;
                if (!enqAcknowledged)
                    continue;
                if (!frame.checkOk()) {
                    write({Verk20::NAK});
                    continue;
                }
                enqAcknowledged = false;
                if (m_kept) {
                    announceKept();
                    continue;
                }
                carryOut(frame.body());
                write({Verk20::ACK});
                taken = true;
            } else if (*byte == Verk20::EOT && taken) {
                taken = false;
                answer();
            }
        }
    }

    void announceKept()
    {
        for (int i = 0; i < 20 && m_fd >= 0 && !m_ended; ++i) {
            write({Verk20::ENQ});
            if (readByte(500) == Verk20::ACK) {
                write(Verk20::encodeFrame(*m_kept));
                if (readByte(500) == Verk20::ACK) {
                    // Recorded before the EOT that ends the host's call.
                    m_kept.reset();
                    m_keptTaken = true;
                    write({Verk20::EOT});
                }
                return;
            }
            skipInput();
        }
    }

    void answer()
    {
        write({Verk20::ENQ});
        if (readByte(1000) != Verk20::ACK)
            return;
        write(Verk20::encodeFrame(m_options.answer));
        if (readByte(1000) != Verk20::ACK)
            return;
        if (m_options.afterAnswer) {
            for (int i = 0; i < 20; ++i) {
                write(Verk20::encodeFrame(*m_options.afterAnswer));
                ++m_afterAnswerCopies;
                if (readByte(100) == Verk20::ACK)
                    break;
            }
        }
        write({Verk20::EOT});
    }

    const Options m_options;
    std::optional<Bytes> m_kept;
    std::atomic<int> m_frames{0};
    std::atomic<bool> m_keptTaken{false};
    std::atomic<int> m_afterAnswerCopies{0};
};

// The connection ends right after the register acknowledged the ENQ, before the frame went: no copy can have reached
// it. The frame goes after a new ENQ on a new connection, and the command is carried out once.
TEST(Verk20BrokenConnection, ConnectionEndingBeforeTheFrameWentGetsItAfterANewEnqOnANewConnection)
{
    NetworkRegister::Options options;
    options.closeAfterFirstEnqAck = true;
    NetworkRegister reg(options);
    auto link = openLink(loopbackLinkSettings(reg.port()));

    CmdBuf answer;
    EXPECT_EQ(errorOf([&] { answer = link->query(cmd({0x45}), 1000, 5); }), 0);

    EXPECT_EQ(toHex(bytesOf(answer)), "55 00 00");
    EXPECT_EQ(reg.carriedOut(), std::vector<Bytes>{commandBody()});
    EXPECT_EQ(reg.frames(), 1) << "a copy went where no ENQ was acknowledged";
    EXPECT_EQ(reg.connections(), 2);
}

// A register that kept an answer from before the link was opened (a program restarted while it was owed) announces it
// in place of acknowledging the frame. The link just opened cannot tell it from the call's own, its ACK lost behind a
// bridge: it is received, so that the register is done with it, never returned, and the call fails without its command
// going after a new ENQ. The next call is carried out.
TEST(Verk20BrokenConnection, AnswerAnnouncedInPlaceOfTheFirstFramesAckAfterOpeningIsReceivedButNeverTheCalls)
{
    NetworkRegister::Options options;
    options.keptAnswer = hex("55 00 99");
    options.lineNewToTheProcess = true;
    NetworkRegister reg(options);
    auto link = openLink(reg.linkSettings());

    CmdBuf answer;
    EXPECT_EQ(errorOf([&] { answer = link->query(cmd({0x45}), 1000, 5); }), -20);

    EXPECT_EQ(toHex(bytesOf(answer)), "");
    EXPECT_TRUE(reg.keptAnswerTaken());
    EXPECT_TRUE(reg.carriedOut().empty());
    EXPECT_EQ(reg.connections(), 1);

    EXPECT_EQ(errorOf([&] { answer = link->query(cmd({0x45}), 1000, 5); }), 0);
    EXPECT_EQ(toHex(bytesOf(answer)), "55 00 00");
    EXPECT_EQ(reg.carriedOut(), std::vector<Bytes>{commandBody()});
}

// A register that sends another frame after its acknowledged answer, and again until it is acknowledged, gets its ACK
// at once and frees the line: the next call goes through at once. The answer acknowledged first stands.
TEST(Verk20BrokenConnection, FrameAfterTheAcknowledgedAnswerIsAcknowledgedSoTheRegisterFreesTheLine)
{
    NetworkRegister::Options options;
    options.answer = hex("55 88 00");
    options.afterAnswer = hex("55 00 00");
    NetworkRegister reg(options);
    auto link = openLink(loopbackLinkSettings(reg.port()));

    CmdBuf first;
    EXPECT_EQ(errorOf([&] { first = link->query(cmd({0x45}), 1000, 0); }), 0);
    EXPECT_EQ(toHex(bytesOf(first)), "55 88 00");
    CmdBuf second;
    EXPECT_EQ(errorOf([&] { second = link->query(cmd({0x45}), 1000, 0); }), 0);

    EXPECT_EQ(reg.afterAnswerCopies(), 2) << "each answer's frame after it needed more than its first copy";
    EXPECT_EQ(reg.carriedOut().size(), 2u);
}

} // namespace
