// The 2.x link meeting an answer the register announces with ENQ in place of acknowledging the command frame, on a
// serial line (a pseudo-terminal) and over TCP to a bridge in front of the register's serial line, whose dialogue goes
// on from one connection to the next. The register reads and writes frames with the emulator's own frame code, never
// the library's.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cmd_buf.h"
#include "foundation/settings.h"
#include "tests/link/loopback_tcp_server.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/verk20_frame.h"
#include "tests/support/error_of.h"
#include "tests/support/loopback_name_server.h"
#include "tests/support/pseudo_terminal.h"

using namespace SornTest;
using namespace SornTest::Emu;

namespace {

// The register's end of its line. cut() makes the line dead both ways until back(): what either side sends in between
// is lost.
class RegisterLine {
public:
    virtual ~RegisterLine() = default;
    virtual Settings settings() const = 0;
    // The next byte within ms; none when the time passed or stop is set.
    virtual std::optional<unsigned char> readByte(int ms, const std::atomic<bool>& stop) = 0;
    virtual void write(const Bytes& bytes) = 0;
    virtual void cut() = 0;
    // The line carries bytes again: what the host sent while it was dead is gone.
    virtual void back() = 0;
    // The register goes on at the end of a line the process has not had, as every line is to a new process.
    virtual bool moveToNewLine() = 0;
};

// A pseudo-terminal no earlier line of the process had.
class PtyLine : public RegisterLine {
public:
    PtyLine() { ready = moveToNewLine(); }

    Settings settings() const override
    {
        Settings settings;
        settings.set(L"Port", L"TTY");
        settings.set(L"TTYSuffix", current().suffix());
        settings.set(L"AccessPassword", L"30");
        settings.set(L"OfdPort", L"NONE");
        return settings;
    }
    std::optional<unsigned char> readByte(int ms, const std::atomic<bool>& stop) override
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop) {
            const int master = current().master();
            pollfd readable{master, POLLIN, 0};
            if (::poll(&readable, 1, 10) == 1) {
                unsigned char byte = 0;
                if (::read(master, &byte, 1) != 1)
                    return std::nullopt;
                if (!m_dead)
                    return byte;
                continue;
            }
            if (std::chrono::steady_clock::now() >= end)
                break;
        }
        return std::nullopt;
    }
    void write(const Bytes& bytes) override
    {
        if (!m_dead) {
            [[maybe_unused]] const ssize_t n = ::write(current().master(), bytes.data(), bytes.size());
        }
    }
    void cut() override { m_dead = true; }
    void back() override
    {
        // What came while the line was dead is dropped by the register's reads; the rest of it goes here.
        const int master = current().master();
        unsigned char block[256];
        const int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        while (::read(master, block, sizeof block) > 0) {
        }
        fcntl(master, F_SETFL, flags);
        m_dead = false;
    }
    bool moveToNewLine() override
    {
        std::unique_ptr<PseudoTerminal> pty = PseudoTerminal::newToTheProcess();
        if (!pty)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Kept open: the register's thread may still be reading it, and its number must not come again.
        if (m_pty)
            m_earlier.push_back(std::move(m_pty));
        m_pty = std::move(pty);
        return true;
    }

    bool ready = false;

private:
    const PseudoTerminal& current() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return *m_pty;
    }

    mutable std::mutex m_mutex;
    std::unique_ptr<PseudoTerminal> m_pty;
    std::vector<std::unique_ptr<PseudoTerminal>> m_earlier;
    std::atomic<bool> m_dead{false};
};

// A bridge from TCP to the register's line: it takes each new connection of the host in place of the one before. A cut
// resets the connection it has, and drops what any connection brings until back(). It listens on a loopback address of
// its own unless given one.
class BridgeLine : public RegisterLine {
public:
    explicit BridgeLine(in_addr_t address = SornTest::newLoopbackAddress()) { ready = listenOn(address, 0); }
    ~BridgeLine() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        for (int listening : m_listening)
            ::close(listening);
    }

    Settings settings() const override
    {
        Settings settings = loopbackLinkSettings(m_port);
        settings.set(L"IPAddress", SornTest::dottedAddress(m_address));
        return settings;
    }
    std::optional<unsigned char> readByte(int ms, const std::atomic<bool>& stop) override
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop) {
            std::vector<pollfd> ready;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (int listening : m_listening)
                    ready.push_back({listening, POLLIN, 0});
            }
            const std::size_t listeners = ready.size();
            if (m_fd >= 0)
                ready.push_back({m_fd, POLLIN, 0});
            if (::poll(ready.data(), ready.size(), 10) > 0) {
                const auto connecting = std::find_if(ready.begin(), ready.begin() + listeners,
                                                     [](const pollfd& p) { return (p.revents & POLLIN) != 0; });
                if (connecting != ready.begin() + listeners) {
                    const int fd = accept(connecting->fd, nullptr, nullptr);
                    if (fd >= 0) {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        if (m_fd >= 0)
                            ::close(m_fd);
                        m_fd = fd;
                    }
                    continue;
                }
                if (m_fd < 0)
                    continue;
                unsigned char byte = 0;
                if (recv(m_fd, &byte, 1, 0) != 1) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ::close(m_fd);
                    m_fd = -1;
                    continue;
                }
                if (!m_dead)
                    return byte;
                continue;
            }
            if (std::chrono::steady_clock::now() >= end)
                break;
        }
        return std::nullopt;
    }
    void write(const Bytes& bytes) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_dead && m_fd >= 0)
            send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void cut() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dead = true;
        if (m_fd < 0)
            return;
        const linger now{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(m_fd);
        m_fd = -1;
    }
    void back() override { m_dead = false; }
    bool moveToNewLine() override { return listenOn(SornTest::newLoopbackAddress(), 0); }
    // The register is reached at this address as well, on the same port (a host with two addresses); settings() still
    // names the first.
    bool listenAlsoOn(in_addr_t address)
    {
        const in_addr_t first = m_address;
        const bool listening = listenOn(address, m_port);
        m_address = first;
        return listening;
    }

    bool ready = false;

private:
    // Port 0: any.
    bool listenOn(in_addr_t address, int port)
    {
        const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = SornTest::loopback(port);
        at.sin_addr.s_addr = address;
        if (bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listening, 8) != 0) {
            ::close(listening);
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Those before stay open until the end: the register's thread may be waiting on them.
        m_listening.push_back(listening);
        m_address = address;
        m_port = SornTest::localPort(listening);
        return true;
    }

    std::vector<int> m_listening;
    in_addr_t m_address = 0;
    int m_port = 0;
    std::mutex m_mutex;
    int m_fd = -1;
    std::atomic<bool> m_dead{false};
};

// How the register ends a command it carried out.
enum class Ends {
    Ordinary,        // its ACK, and its answer after the host's EOT
    AckLost,         // the ACK lost: the register announces its answer at once, and again for a copy of the frame
    CutAfterAck,     // the line dies right after the ACK
    CutInsideAnswer, // the line dies after the first half of the answer frame
    AnswerLate,      // the answer's ENQ comes once the host has given up; the host's ENQ in its place is heard
    AnswerAckLost,   // the host's ACK of the answer frame is lost: no EOT, and the answer is kept
    CutBeforeEot,    // the line dies after the host's ACK of the answer frame, before the EOT: the answer is kept
};

// The register. It carries out a good frame that follows its ACK of an ENQ, and answers the n-th command it carried
// out with 55 00 n. An answer it could not deliver it keeps, and announces it in place of acknowledging the next frame,
// which it then does not take. ends gives how the n-th command ends; the others end as others says.
class AnnouncingRegister {
public:
    AnnouncingRegister(RegisterLine& line, std::map<int, Ends> ends, Ends others = Ends::Ordinary)
        : m_line(line), m_ends(std::move(ends)), m_others(others)
    {
        m_thread = std::thread([this] { serve(); });
    }
    ~AnnouncingRegister()
    {
        m_stop = true;
        m_thread.join();
    }
    AnnouncingRegister(const AnnouncingRegister&) = delete;
    AnnouncingRegister& operator=(const AnnouncingRegister&) = delete;

    // The commands it carried out, password first.
    std::vector<Bytes> carriedOut() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_carriedOut;
    }
    // The late answer's ENQ goes now.
    void answerNow() { m_answerNow = true; }
    bool lateEnqSent() const { return m_lateEnqSent; }
    // No answer left to announce.
    bool keepsNone() const { return !m_keeping; }
    // A frame of its own (scanner data) goes now; the host's ACK of it is lost, so it is kept.
    void sendOwnFrame(const Bytes& frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_own = frame;
    }

private:
    std::optional<unsigned char> read(int ms) { return m_line.readByte(ms, m_stop); }

    // The rest of a frame after its STX: its body when it came whole with a right check byte.
    std::optional<Bytes> readFrame()
    {
        Verk20::FrameReader frame;
        std::optional<unsigned char> next;
        while ((next = read(500)) && frame.feed(*next) != Verk20::FrameReader::Status::Complete) {
        }
        if (!next || !frame.checkOk())
            return std::nullopt;
        return frame.body();
    }

    // ENQ, then the answer once the host acknowledges it; a copy of the frame in place of that ACK is the command it
    // has, and the ENQ goes again. Kept when the host never takes it, and when the host's ACK of it is lost (ends).
    void announce(const Bytes& answer, Ends ends = Ends::Ordinary)
    {
        for (int tries = 0; tries < 5; ++tries) {
            m_line.write({Verk20::ENQ});
            const std::optional<unsigned char> reply = read(500);
            if (reply == Verk20::STX)
                readFrame();
            if (reply != Verk20::ACK)
                continue;
            // Kept before the host's ACK, which ends its call, can come.
            if (ends != Ends::Ordinary)
                keep(answer);
            m_line.write(Verk20::encodeFrame(answer));
            const std::optional<unsigned char> ack = read(500);
            if (ends == Ends::CutBeforeEot && ack == Verk20::ACK)
                m_line.cut();
            if (ends != Ends::Ordinary)
                return;
            if (ack == Verk20::ACK) {
                // Recorded before the EOT that ends the host's call.
                m_kept.reset();
                m_keeping = false;
                m_line.write({Verk20::EOT});
                return;
            }
            break;
        }
        keep(answer);
    }

    void keep(const Bytes& answer)
    {
        m_kept = answer;
        m_keeping = true;
    }

    void answerLate(const Bytes& answer)
    {
        while (!m_stop && !m_answerNow)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The host is not listening; the first byte it sends is its own ENQ, to which the register gives way.
        keep(answer);
        m_line.write({Verk20::ENQ});
        m_lateEnqSent = true;
        while (!m_stop && !read(100)) {
        }
    }

    void carryOut(const Bytes& body)
    {
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_carriedOut.push_back(body);
            n = static_cast<int>(m_carriedOut.size());
        }
        const Bytes answer{0x55, 0x00, static_cast<unsigned char>(n)};
        const auto it = m_ends.find(n);
        const Ends ends = it == m_ends.end() ? m_others : it->second;
        switch (ends) {
        case Ends::Ordinary:
        case Ends::AnswerAckLost:
        case Ends::CutBeforeEot:
            m_line.write({Verk20::ACK});
            if (read(500) == Verk20::EOT)
                announce(answer, ends);
            return;
        case Ends::AckLost:
            announce(answer);
            return;
        case Ends::CutAfterAck:
            // Kept before the cut ends the host's call.
            keep(answer);
            m_line.write({Verk20::ACK});
            m_line.cut();
            return;
        case Ends::CutInsideAnswer: {
            m_line.write({Verk20::ACK});
            if (read(500) != Verk20::EOT)
                return;
            m_line.write({Verk20::ENQ});
            if (read(500) != Verk20::ACK)
                return;
            const Bytes frame = Verk20::encodeFrame(answer);
            keep(answer);
            m_line.write(Bytes(frame.begin(), frame.begin() + frame.size() / 2));
            m_line.cut();
            return;
        }
        case Ends::AnswerLate:
            m_line.write({Verk20::ACK});
            if (read(500) == Verk20::EOT)
                answerLate(answer);
            return;
        }
    }

    void serve()
    {
        bool enqAcknowledged = false;
        while (!m_stop) {
            std::optional<Bytes> own;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                own.swap(m_own);
            }
            if (own) {
                announce(*own, Ends::AnswerAckLost);
                continue;
            }
            const std::optional<unsigned char> byte = read(20);
            if (byte == Verk20::ENQ) {
                m_line.write({Verk20::ACK});
                enqAcknowledged = true;
                continue;
            }
            if (byte != Verk20::STX || !enqAcknowledged)
                continue;
            const std::optional<Bytes> body = readFrame();
            if (!body) {
                m_line.write({Verk20::NAK});
                continue;
            }
            enqAcknowledged = false;
            if (m_kept)
                announce(*m_kept);
            else
                carryOut(*body);
        }
    }

    RegisterLine& m_line;
    const std::map<int, Ends> m_ends;
    const Ends m_others;
    std::optional<Bytes> m_kept;
    std::atomic<bool> m_keeping{false};
    std::atomic<bool> m_answerNow{false};
    std::atomic<bool> m_lateEnqSent{false};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_carriedOut;
    std::optional<Bytes> m_own;
    std::thread m_thread;
};

enum class Line { Pty, Tcp };

// How a second name reaches the line the register's settings name.
enum class OtherName {
    None,
    DotSlash,          // the device's path with a "./" in it
    SymbolicLink,      // a symbolic link to the device
    Localhost,         // the host's name in place of 127.0.0.1
    PortPast16Bits,    // the port plus 65536, which the connect cuts to the same port
    LeftoverTtySuffix, // a serial setting left over from before, which a TCP line does not use
};

std::unique_ptr<RegisterLine> makeLine(Line line, OtherName other)
{
    if (line == Line::Tcp) {
        // The host's name names 127.0.0.1 only.
        auto bridge = other == OtherName::Localhost ? std::make_unique<BridgeLine>(htonl(INADDR_LOOPBACK))
                                                    : std::make_unique<BridgeLine>();
        if (!bridge->ready)
            return nullptr;
        return bridge;
    }
    auto pty = std::make_unique<PtyLine>();
    if (!pty->ready)
        return nullptr;
    return pty;
}

// Password 30, then the command, as the register carries it out.
Bytes body(unsigned char command)
{
    return {0x00, 0x30, command};
}

// The command's answer on the link, or what the call failed with.
std::string callOn(Lum::Sorn::Verk::Verk20Protocol& link, unsigned char command)
{
    CmdBuf answer;
    const int error = errorOf([&] { answer = link.query(cmd({command}), 1000, 0); });
    return error ? std::to_string(error) : toHex(bytesOf(answer));
}

struct Case {
    Line line;
    Ends ends;
    const char* name;
    // The link made anew comes in a new process, which knows nothing of the line.
    bool newProcess = false;
    OtherName other = OtherName::None;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// The line of the case, the link on it and, once started, the announcing register at its far end.
class AnnouncingLine : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        line = makeLine(GetParam().line, GetParam().other);
        ASSERT_NE(line, nullptr);
        settings = line->settings();
        link = openLink(settings);
    }
    void start(std::map<int, Ends> ends, Ends others = Ends::Ordinary)
    {
        reg = std::make_unique<AnnouncingRegister>(*line, std::move(ends), others);
    }
    // The command's answer, or what the call failed with.
    std::string call(unsigned char command) { return callOn(*link, command); }
    void awaitLateEnq()
    {
        reg->answerNow();
        while (!reg->lateEnqSent())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    SkipLongSleepsClock clock;
    std::unique_ptr<RegisterLine> line;
    Settings settings;
    std::unique_ptr<Lum::Sorn::Verk::Verk20Protocol> link;
    std::unique_ptr<AnnouncingRegister> reg;
};

class AnnouncedAnswer : public AnnouncingLine {};

// The register takes the frame and its ACK is lost on its serial side: its ENQ in place of the ACK announces the
// answer to the command it has. With nothing owed on the line, the frame goes again, the ENQ in its place is the
// call's answer, and the command is carried out once.
TEST_P(AnnouncedAnswer, AfterTheFrameWhoseAckWasLostIsTheCalls)
{
    start({{2, Ends::AckLost}});
    EXPECT_EQ(call(0x10), "55 00 01");

    EXPECT_EQ(call(0x11), "55 00 02");
    EXPECT_EQ(reg->carriedOut(), (std::vector<Bytes>{body(0x10), body(0x11)}));
}

// A process that has not used the line yet cannot tell the first frame's answer from one the line owed before it: the
// announcement is received and never returned, the call fails, and the line is free for the next call, also for a
// link made anew on it (a driver object recreated), which takes its first answer by the frame again.
TEST_P(AnnouncedAnswer, InPlaceOfTheFirstFramesAckOfTheProcessIsReceivedButNotReturned)
{
    start({{1, Ends::AckLost}}, Ends::AckLost);

    EXPECT_EQ(call(0x11), "-20");
    EXPECT_EQ(reg->carriedOut(), std::vector<Bytes>{body(0x11)});
    EXPECT_TRUE(reg->keepsNone()) << "the answer was not taken off the line";

    EXPECT_EQ(call(0x12), "55 00 02");
    link.reset();
    link = openLink(settings);
    EXPECT_EQ(call(0x13), "55 00 03");
    EXPECT_EQ(reg->carriedOut(), (std::vector<Bytes>{body(0x11), body(0x12), body(0x13)}));
}

INSTANTIATE_TEST_SUITE_P(Verk20, AnnouncedAnswer,
                         ::testing::Values(Case{Line::Pty, Ends::AckLost, "Pty"},
                                           Case{Line::Tcp, Ends::AckLost, "Tcp"}),
                         caseName);

class EarlierAnswer : public AnnouncingLine {};

// A call ends without its answer, the register keeping it: the next call's frame meets that answer announced in its
// place. It is taken, so that the register is done with it, and never returned; the command, which the register might
// have taken, does not go again, and the call fails. The line is free for the call after it.
TEST_P(EarlierAnswer, AnnouncedInPlaceOfTheNextFramesAckIsNeverTheCallsNorIsItsCommandSentAgain)
{
    start({{1, GetParam().ends}});
    EXPECT_NE(call(0x11).find('-'), std::string::npos);
    line->back();
    if (GetParam().ends == Ends::AnswerLate)
        awaitLateEnq();
    LogWatch log;

    EXPECT_EQ(call(0x12), "-20");
    EXPECT_EQ(reg->carriedOut(), std::vector<Bytes>{body(0x11)});
    EXPECT_TRUE(reg->keepsNone()) << "the earlier answer was not taken";
    const std::string text = log.text();
    EXPECT_NE(text.find("not the call's"), std::string::npos);
    EXPECT_EQ(text.find("Данные не были отправлены, повторяем"), std::string::npos);

    EXPECT_EQ(call(0x13), "55 00 02");
    EXPECT_EQ(reg->carriedOut(), (std::vector<Bytes>{body(0x11), body(0x13)}));
}

INSTANTIATE_TEST_SUITE_P(Verk20, EarlierAnswer,
                         ::testing::Values(Case{Line::Pty, Ends::CutAfterAck, "Pty_CutAfterTheFramesAck"},
                                           Case{Line::Pty, Ends::CutInsideAnswer, "Pty_CutInsideTheAnswer"},
                                           Case{Line::Pty, Ends::AnswerLate, "Pty_AnswerAfterTheTimeOut"},
                                           Case{Line::Tcp, Ends::CutAfterAck, "Tcp_CutAfterTheFramesAck"},
                                           Case{Line::Tcp, Ends::CutInsideAnswer, "Tcp_CutInsideTheAnswer"},
                                           Case{Line::Tcp, Ends::AnswerLate, "Tcp_AnswerAfterTheTimeOut"}),
                         caseName);

class AnswerWithoutEot : public AnnouncingLine {};

// The call takes its answer, but the register never learns of the ACK (lost, or the line cut before the EOT): it keeps
// the answer and announces it in place of the next frame's ACK. That announcement is received and never returned; the
// next command is not carried out, and the one after it is.
TEST_P(AnswerWithoutEot, IsTheCallsButNeverTheNextCallsToo)
{
    start({{1, GetParam().ends}});
    EXPECT_EQ(call(0x11), "55 00 01");
    line->back();

    EXPECT_EQ(call(0x12), "-20");
    EXPECT_EQ(reg->carriedOut(), std::vector<Bytes>{body(0x11)});
    EXPECT_TRUE(reg->keepsNone()) << "the kept answer was not taken";

    EXPECT_EQ(call(0x13), "55 00 02");
    EXPECT_EQ(reg->carriedOut(), (std::vector<Bytes>{body(0x11), body(0x13)}));
}

// The same for a frame the register sent on its own, which a call that only receives took (as the background thread
// does in scanner mode): the register announces it again in place of the next frame's ACK, and it is never that call's.
TEST_P(AnswerWithoutEot, OfAFrameTakenByACallThatOnlyReceivesIsNeverTheNextCalls)
{
    start({});
    EXPECT_EQ(call(0x11), "55 00 01");
    reg->sendOwnFrame({0xFE, 0x31, 0x32});
    CmdBuf data;
    EXPECT_EQ(errorOf([&] { data = link->query(CmdBuf(), 1000, 2); }), 0);
    EXPECT_EQ(toHex(bytesOf(data)), "31 32");

    EXPECT_EQ(call(0x12), "-20");
    EXPECT_EQ(reg->carriedOut(), std::vector<Bytes>{body(0x11)});
    EXPECT_TRUE(reg->keepsNone()) << "the kept frame was not taken";

    EXPECT_EQ(call(0x13), "55 00 02");
}

INSTANTIATE_TEST_SUITE_P(Verk20, AnswerWithoutEot,
                         ::testing::Values(Case{Line::Pty, Ends::AnswerAckLost, "Pty_TheAnswersAckLost"},
                                           Case{Line::Pty, Ends::CutBeforeEot, "Pty_CutBeforeTheEot"},
                                           Case{Line::Tcp, Ends::AnswerAckLost, "Tcp_TheAnswersAckLost"},
                                           Case{Line::Tcp, Ends::CutBeforeEot, "Tcp_CutBeforeTheEot"}),
                         caseName);

class AnswerOwedAcrossARestart : public AnnouncingLine {};

// The program ends while the register still owes the answer of a call that timed out (or a driver object is made anew
// in it); the link opened anew on the same line meets it in place of its first frame's ACK. It is received and never
// returned, and the line is free after it. The new process is played by a line this one has not had.
TEST_P(AnswerOwedAcrossARestart, IsNeverTheFirstCallsOfTheNewLink)
{
    start({{1, Ends::AnswerLate}});
    EXPECT_EQ(call(0x11), "-20");
    link.reset();
    if (GetParam().newProcess) {
        ASSERT_TRUE(line->moveToNewLine());
        settings = line->settings();
    }
    link = openLink(settings);
    awaitLateEnq();

    EXPECT_EQ(call(0x12), "-20");
    EXPECT_EQ(reg->carriedOut(), std::vector<Bytes>{body(0x11)});
    EXPECT_TRUE(reg->keepsNone()) << "the owed answer was not taken";

    EXPECT_EQ(call(0x13), "55 00 02");
}

INSTANTIATE_TEST_SUITE_P(Verk20, AnswerOwedAcrossARestart,
                         ::testing::Values(Case{Line::Pty, Ends::AnswerLate, "Pty_NewProcess", true},
                                           Case{Line::Tcp, Ends::AnswerLate, "Tcp_NewProcess", true},
                                           Case{Line::Pty, Ends::AnswerLate, "Pty_NewLinkInTheProcess"},
                                           Case{Line::Tcp, Ends::AnswerLate, "Tcp_NewLinkInTheProcess"}),
                         caseName);

// The settings of a second name of a line, and what the name needs while it is used (a symbolic link).
class SecondName {
public:
    SecondName(const Settings& first, OtherName other) : m_settings(first)
    {
        const std::wstring suffix = first.value(L"TTYSuffix").toWString(L"");
        switch (other) {
        case OtherName::None:
            break;
        case OtherName::DotSlash:
            m_settings.set(L"TTYSuffix", L"./" + suffix);
            break;
        case OtherName::SymbolicLink: {
            static std::atomic<int> links{0};
            const std::string name = "sorn-line-" + std::to_string(getpid()) + "-" + std::to_string(++links);
            m_link = "/dev/shm/" + name;
            const std::string device = "/dev/" + std::string(suffix.begin(), suffix.end());
            if (::symlink(device.c_str(), m_link.c_str()) != 0) {
                m_link.clear();
                m_ready = false;
            }
            m_settings.set(L"TTYSuffix", L"shm/" + std::wstring(name.begin(), name.end()));
            break;
        }
        case OtherName::Localhost:
            m_settings.set(L"IPAddress", L"localhost");
            break;
        case OtherName::PortPast16Bits:
            m_settings.set(L"IPPort", first.value(L"IPPort").toInt(0) + 65536);
            break;
        case OtherName::LeftoverTtySuffix:
            m_settings.set(L"TTYSuffix", L"ttyUSB0");
            break;
        }
    }
    ~SecondName()
    {
        if (!m_link.empty())
            ::unlink(m_link.c_str());
    }
    SecondName(const SecondName&) = delete;
    SecondName& operator=(const SecondName&) = delete;

    const Settings& settings() const { return m_settings; }
    bool ready() const { return m_ready; }

private:
    Settings m_settings;
    std::string m_link;
    bool m_ready = true;
};

class OneLineByTwoNames : public AnnouncingLine {};

// One register named two ways in one process is one line: an answer it owes under one name is owed under the other.
// A link under the other name that meets it announced in place of its frame's ACK fails, its command not carried out,
// whatever a link under that name took off the line before; the line is free after it.
TEST_P(OneLineByTwoNames, OweTheSameAnswer)
{
    const SecondName second(settings, GetParam().other);
    ASSERT_TRUE(second.ready()) << "no symbolic link could be made in /dev/shm";
    link.reset();
    start({{2, Ends::AnswerLate}});
    link = openLink(second.settings());
    EXPECT_EQ(call(0x11), "55 00 01");
    link.reset();
    link = openLink(settings);
    EXPECT_EQ(call(0x12), "-20");
    link.reset();
    link = openLink(second.settings());
    awaitLateEnq();

    EXPECT_EQ(call(0x13), "-20");
    EXPECT_EQ(reg->carriedOut(), (std::vector<Bytes>{body(0x11), body(0x12)}));
    EXPECT_TRUE(reg->keepsNone()) << "the owed answer was not taken";

    EXPECT_EQ(call(0x14), "55 00 03");
}

INSTANTIATE_TEST_SUITE_P(
    Verk20, OneLineByTwoNames,
    ::testing::Values(Case{Line::Pty, Ends::AnswerLate, "Pty_DotSlash", false, OtherName::DotSlash},
                      Case{Line::Pty, Ends::AnswerLate, "Pty_SymbolicLink", false, OtherName::SymbolicLink},
                      Case{Line::Tcp, Ends::AnswerLate, "Tcp_Localhost", false, OtherName::Localhost},
                      Case{Line::Tcp, Ends::AnswerLate, "Tcp_PortPast16Bits", false, OtherName::PortPast16Bits},
                      Case{Line::Tcp, Ends::AnswerLate, "Tcp_LeftoverTtySuffix", false, OtherName::LeftoverTtySuffix}),
    caseName);

// A host name whose address changes while a link is on it (a register given a new address): the link's port connects
// to the new address inside a call. What that call leaves owed is owed at once to a link on the new address, though a
// link there took its answer cleanly before and the first link makes no call after it.
TEST(Verk20LineByName, AnswerLeftOnTheAddressTheNameCameToInsideACallIsOwedThere)
{
    SkipLongSleepsClock clock;
    BridgeLine line;
    const in_addr_t second = newLoopbackAddress();
    ASSERT_TRUE(line.ready && line.listenAlsoOn(second));
    const std::wstring first = line.settings().value(L"IPAddress").toWString(L"");
    Settings byName = line.settings();
    byName.set(L"IPAddress", L"kassa");
    Settings bySecond = line.settings();
    bySecond.set(L"IPAddress", dottedAddress(second));
    const auto hostsLine = [](const std::wstring& address) {
        return std::string(address.begin(), address.end()) + " kassa\n";
    };
    LoopbackNameServer none(LoopbackNameServer::reply(LoopbackNameServer::NoName));
    std::optional<NameServersInUse> names;
    names.emplace(std::vector<const LoopbackNameServer*>{&none}, "", hostsLine(first));
    AnnouncingRegister reg(line, {{3, Ends::CutAfterAck}});

    auto linkByName = openLink(byName);
    EXPECT_EQ(callOn(*linkByName, 0x11), "55 00 01");
    EXPECT_EQ(callOn(*openLink(bySecond), 0x12), "55 00 02");
    names.reset();
    names.emplace(std::vector<const LoopbackNameServer*>{&none}, "", hostsLine(dottedAddress(second)));
    EXPECT_EQ(callOn(*linkByName, 0x13), "-20");
    line.back();

    auto link = openLink(bySecond);
    EXPECT_EQ(callOn(*link, 0x14), "-20");
    EXPECT_EQ(reg.carriedOut(), (std::vector<Bytes>{body(0x11), body(0x12), body(0x13)}));
    EXPECT_TRUE(reg.keepsNone()) << "the owed answer was not taken";

    EXPECT_EQ(callOn(*link, 0x15), "55 00 04");
}

class EveryFramesAckLost : public AnnouncingLine {};

// A line that loses every frame's ACK (a bridge slow to turn round): each call takes its answer by the frame again.
// One call ends without its answer; the call that meets it announced fails, and the calls after it take their own.
TEST_P(EveryFramesAckLost, OneAnswerLeftFailsOnlyTheCallThatMeetsIt)
{
    start({{1, Ends::Ordinary}, {3, Ends::CutAfterAck}}, Ends::AckLost);
    EXPECT_EQ(call(0x11), "55 00 01");
    EXPECT_EQ(call(0x12), "55 00 02");
    EXPECT_EQ(call(0x13), "-20");
    line->back();

    EXPECT_EQ(call(0x14), "-20");
    EXPECT_EQ(call(0x15), "55 00 04");
    EXPECT_EQ(call(0x16), "55 00 05");
    EXPECT_EQ(reg->carriedOut(), (std::vector<Bytes>{body(0x11), body(0x12), body(0x13), body(0x15), body(0x16)}));
}

INSTANTIATE_TEST_SUITE_P(Verk20, EveryFramesAckLost,
                         ::testing::Values(Case{Line::Pty, Ends::AckLost, "Pty"},
                                           Case{Line::Tcp, Ends::AckLost, "Tcp"}),
                         caseName);

} // namespace
