// The 2.x link on a serial line, where a byte may be lost on its way: the register's side runs on a pseudo-terminal's
// master and reads and writes frames with the emulator's own frame code, never the library's.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/cmd_buf.h"
#include "foundation/settings.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/verk20_frame.h"
#include "tests/support/error_of.h"
#include "tests/support/pseudo_terminal.h"

using namespace SornTest;
using namespace SornTest::Emu;

namespace {

// Command 0x45 with password 30, as the register must see it.
const char* const Frame45 = "02 00 30 45 03 76";

// A register whose ACK of the second command frame is lost on the line: it takes the frame and, nothing reaching the
// host for it, announces its answer with ENQ right away. A copy of the frame in place of the host's ACK of that ENQ is
// the command it has: it announces the answer again. Every other frame after an acknowledged ENQ is acknowledged and
// answered. It answers the n-th command with 55 00 n and keeps every byte the host sent.
class AckLosingRegister {
public:
    explicit AckLosingRegister(int master) : m_master(master)
    {
        m_thread = std::thread([this] { serve(); });
    }
    ~AckLosingRegister()
    {
        m_stop = true;
        m_thread.join();
    }
    AckLosingRegister(const AckLosingRegister&) = delete;
    AckLosingRegister& operator=(const AckLosingRegister&) = delete;

    int commands() const { return m_commands; }
    Bytes received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    void forgetReceived()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }

private:
    std::optional<unsigned char> readByte(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_stop) {
            pollfd readable{m_master, POLLIN, 0};
            if (::poll(&readable, 1, 20) == 1) {
                unsigned char byte = 0;
                if (::read(m_master, &byte, 1) != 1)
                    return std::nullopt;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.push_back(byte);
                return byte;
            }
            if (std::chrono::steady_clock::now() >= end)
                break;
        }
        return std::nullopt;
    }

    void write(const Bytes& bytes) { [[maybe_unused]] const ssize_t n = ::write(m_master, bytes.data(), bytes.size()); }

    // The rest of a frame after its STX: true when it came whole with a right check byte.
    bool readFrame()
    {
        Verk20::FrameReader frame;
        std::optional<unsigned char> next;
        while ((next = readByte(500)) && frame.feed(*next) != Verk20::FrameReader::Status::Complete) {
        }
        return next && frame.checkOk();
    }

    void announce(const Bytes& payload)
    {
        for (int tries = 0; tries < 5; ++tries) {
            write({Verk20::ENQ});
            const std::optional<unsigned char> reply = readByte(500);
            if (reply == Verk20::STX)
                readFrame();
            if (reply != Verk20::ACK)
                continue;
            write(Verk20::encodeFrame(payload));
            if (readByte(500) == Verk20::ACK)
                write({Verk20::EOT});
            return;
        }
    }

    void serve()
    {
        bool enqAcknowledged = false;
        while (!m_stop) {
            const std::optional<unsigned char> byte = readByte(20);
            if (byte == Verk20::ENQ) {
                write({Verk20::ACK});
                enqAcknowledged = true;
                continue;
            }
            if (byte != Verk20::STX || !enqAcknowledged || !readFrame())
                continue;
            enqAcknowledged = false;
            const int n = ++m_commands;
            const Bytes answer{0x55, 0x00, static_cast<unsigned char>(n)};
            if (n == 2) {
                announce(answer);
                continue;
            }
            write({Verk20::ACK});
            if (readByte(500) == Verk20::EOT)
                announce(answer);
        }
    }

    const int m_master;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_commands{0};
    mutable std::mutex m_mutex;
    Bytes m_received;
    std::thread m_thread;
};

// With nothing owed on the line, an ENQ in place of the ACK of the frame's first copy may follow an ACK the line lost:
// the register may have the command, so its announced answer is the call's, and the command never goes again after a
// new ENQ.
TEST(Verk20SerialLine, EnqInPlaceOfTheFirstCopysAckAnnouncesTheCallsAnswer)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    Settings settings;
    settings.set(L"Port", L"TTY");
    settings.set(L"TTYSuffix", pty.suffix());
    settings.set(L"AccessPassword", L"30");
    settings.set(L"OfdPort", L"NONE");
    auto link = openLink(settings);
    AckLosingRegister reg(pty.master());
    CmdBuf answer;
    EXPECT_EQ(errorOf([&] { answer = link->query(cmd({0x45}), 1000, 5); }), 0);
    EXPECT_EQ(toHex(bytesOf(answer)), "55 00 01");
    reg.forgetReceived();

    EXPECT_EQ(errorOf([&] { answer = link->query(cmd({0x45}), 1000, 5); }), 0);

    EXPECT_EQ(toHex(bytesOf(answer)), "55 00 02");
    EXPECT_EQ(reg.commands(), 2);
    // The ENQ, the frame, its copy in reply to an ENQ that may be the spoilt ACK of the first, then the ACK of the
    // register's ENQ and that of its answer.
    EXPECT_EQ(toHex(reg.received()), toHex(hex("05") + hex(Frame45) + hex(Frame45) + hex("06 06")));
}

} // namespace
