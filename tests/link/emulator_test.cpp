// The register emulator driven by a plain socket or terminal client that writes the host's bytes literally, so the
// wire vectors below check the emulator's framing against the link's rules and not against itself.

#include "tests/support/emulator/host_end.h"
#include "tests/support/emulator/register_emulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <termios.h>

using namespace SornTest::Emu;
using namespace std::chrono_literals;

namespace {

// The register's real waits: no test here runs into one, so they only make the tests robust on a busy machine.
EmulatorOptions options(Wire wire = Wire::Tcp, std::size_t passwordBytes = 2)
{
    EmulatorOptions o;
    o.wire = wire;
    o.passwordBytes = passwordBytes;
    return o;
}

// The host's whole half of one exchange: ENQ, the command frame, EOT, then it takes the register's answer frame
// (answerFrame bytes long) and acknowledges it. Returns the answer frame as received.
std::string exchange(HostEnd& host, const std::string& commandFrame, std::size_t answerFrameSize)
{
    host.send("05");
    EXPECT_EQ(host.readHex(1), "06");
    host.send(commandFrame);
    EXPECT_EQ(host.readHex(1), "06");
    host.send("04");
    EXPECT_EQ(host.readHex(1), "05");
    host.send("06");
    std::string answer = host.readHex(answerFrameSize);
    host.send("06");
    EXPECT_EQ(host.readHex(1), "04");
    return answer;
}

} // namespace

TEST(RegisterEmulator, ServesTheWholeDialogueForACommandWithoutPassword)
{
    RegisterEmulator emu(options(Wire::Tcp, 0));
    HostEnd host = HostEnd::tcp(emu.port());

    EXPECT_EQ(exchange(host, "02 45 03 46", 6), "02 55 00 00 03 56");

    ASSERT_TRUE(emu.waitForSent(10));
    EXPECT_EQ(toHex(emu.received()), "05 02 45 03 46 04 06 06");
    EXPECT_EQ(toHex(emu.sent()), "06 06 05 02 55 00 00 03 56 04");
    ASSERT_EQ(emu.commands().size(), 1u);
    EXPECT_TRUE(emu.commands()[0].password.empty());
    EXPECT_EQ(toHex(emu.commands()[0].command), "45");
}

TEST(RegisterEmulator, SplitsThePasswordAndUnescapesTheCommand)
{
    struct Case {
        const char* frame;
        const char* password;
        const char* command;
    };
    const Case cases[] = {
        {"02 00 30 45 03 76", "00 30", "45"},
        {"02 00 10 10 45 03 46", "00 10", "45"},
        {"02 00 30 E1 00 10 03 10 03 10 10 03 D2", "00 30", "E1 00 03 03 10"},
    };
    RegisterEmulator emu(options());
    HostEnd host = HostEnd::tcp(emu.port());
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        exchange(host, c.frame, 6);
        ASSERT_TRUE(emu.waitForCommands(++n));
        EXPECT_EQ(toHex(emu.commands().back().password), c.password);
        EXPECT_EQ(toHex(emu.commands().back().command), c.command);
    }
    auto write = parseTunnelWrite(emu.commands().back().command);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->channel, 0);
    EXPECT_EQ(write->blockType, 3);
    EXPECT_EQ(toHex(write->data), "03 10");
}

TEST(RegisterEmulator, EscapesDleAndEtxInItsAnswer)
{
    RegisterEmulator emu(options(Wire::Tcp, 0));
    emu.once(hex("45"), Reply::with(hex("55 00 10 03")));
    HostEnd host = HostEnd::tcp(emu.port());

    EXPECT_EQ(exchange(host, "02 45 03 46", 9), "02 55 00 10 10 10 03 03 45");
}

TEST(RegisterEmulator, SendsNoAnswerAfterCommand47)
{
    RegisterEmulator emu(options(Wire::Tcp, 0));
    HostEnd host = HostEnd::tcp(emu.port());

    host.send("05");
    EXPECT_EQ(host.readHex(1), "06");
    host.send("02 47 03 44");
    EXPECT_EQ(host.readHex(1), "06");
    host.send("04");
    // The next dialogue starts at once: an ENQ of an answer would come back in place of the ACK.
    EXPECT_EQ(exchange(host, "02 45 03 46", 6), "02 55 00 00 03 56");
    EXPECT_EQ(emu.commands().size(), 2u);
}

TEST(RegisterEmulator, RefusesABadCheckByteAndTakesTheRepeat)
{
    RegisterEmulator emu(options(Wire::Tcp, 0));
    HostEnd host = HostEnd::tcp(emu.port());

    host.send("05");
    EXPECT_EQ(host.readHex(1), "06");
    host.send("02 45 03 47");
    EXPECT_EQ(host.readHex(1), "15");
    host.send("02 45 03 46");
    EXPECT_EQ(host.readHex(1), "06");
    host.send("04");
    EXPECT_EQ(host.readHex(1), "05");

    auto frames = emu.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[0].checkOk);
    EXPECT_EQ(toHex(frames[0].raw), "02 45 03 47");
    EXPECT_TRUE(frames[1].checkOk);
    EXPECT_EQ(emu.commands().size(), 1u);
}

TEST(RegisterEmulator, PlaysScriptedFaultsAtEachStep)
{
    RegisterEmulator emu(options(Wire::Tcp, 0));
    emu.replyToEnq({StepReply::nak()});
    emu.replyToFrame({StepReply::silence()});
    AnswerFaults faults;
    faults.beforeEnq = hex("FF");
    faults.badCheck = 1;
    emu.once(hex("45"), Reply::success().withFaults(faults));
    HostEnd host = HostEnd::tcp(emu.port());

    host.send("05");
    EXPECT_EQ(host.readHex(1), "15");
    host.send("05");
    EXPECT_EQ(host.readHex(1), "06");
    host.send("02 45 03 46");
    EXPECT_EQ(host.readHex(1, 200ms), ""); // the first frame goes unanswered
    host.send("02 45 03 46");
    EXPECT_EQ(host.readHex(1), "06");
    host.send("04");
    EXPECT_EQ(host.readHex(2), "FF 05");
    host.send("06");
    EXPECT_EQ(host.readHex(6), "02 55 00 00 03 A9");
    host.send("15");
    EXPECT_EQ(host.readHex(6), "02 55 00 00 03 56");
    host.send("06");
    EXPECT_EQ(host.readHex(1), "04");
}

TEST(RegisterEmulator, PushesScannerAndTunnelledDataOverUdp)
{
    RegisterEmulator emu(options(Wire::Udp, 0));
    HostEnd host = HostEnd::udp(emu.port());
    // The register answers whoever spoke last, so the host speaks first.
    EXPECT_EQ(exchange(host, "02 45 03 46", 6), "02 55 00 00 03 56");

    emu.pushScanner(hex("31 32"));
    emu.pushTunnelled(1, true, hex("41"));
    EXPECT_EQ(host.readHex(1), "05");
    host.send("06");
    EXPECT_EQ(host.readHex(6), "02 FE 31 32 03 FE");
    host.send("06");
    EXPECT_EQ(host.readHex(2), "04 05");
    host.send("06");
    EXPECT_EQ(host.readHex(7), "02 E3 01 01 41 03 A1");
    host.send("06");
    EXPECT_EQ(host.readHex(1), "04");

    ASSERT_TRUE(emu.waitForPushes(2));
    EXPECT_TRUE(emu.pushes()[0].delivered);
    EXPECT_TRUE(emu.pushes()[1].delivered);
}

TEST(RegisterEmulator, GivesWayWhenTheHostStartsAtTheSameTime)
{
    RegisterEmulator emu(options(Wire::Tcp, 0));
    HostEnd host = HostEnd::tcp(emu.port());
    emu.pushScanner(hex("31"));

    EXPECT_EQ(host.readHex(1), "05");
    host.send("05"); // both sides began: the host's command goes first
    EXPECT_EQ(exchange(host, "02 45 03 46", 6), "02 55 00 00 03 56");
    EXPECT_EQ(host.readHex(1), "05");
    host.send("06");
    EXPECT_EQ(host.readHex(5), "02 FE 31 03 CC");
    host.send("06");
    EXPECT_EQ(host.readHex(1), "04");
}

TEST(RegisterEmulator, ServesATerminalLineAndShowsItsSettings)
{
    RegisterEmulator emu(options(Wire::Pty, 0));
    HostEnd host = HostEnd::tty(emu.ptyPath());
    EXPECT_EQ("/dev/" + emu.ptyName(), emu.ptyPath());
    EXPECT_TRUE(emu.ptyTermios().c_lflag & ICANON); // the line starts cooked, as a real one does

    termios t{};
    ASSERT_EQ(::tcgetattr(host.fd(), &t), 0);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    ASSERT_EQ(::tcsetattr(host.fd(), TCSANOW, &t), 0);
    termios seen = emu.ptyTermios();
    EXPECT_FALSE(seen.c_lflag & ICANON);
    EXPECT_EQ(::cfgetospeed(&seen), static_cast<speed_t>(B9600));

    EXPECT_EQ(exchange(host, "02 45 03 46", 6), "02 55 00 00 03 56");
}

TEST(RegisterEmulator, DropsTheConnectionAndServesTheNextOne)
{
    RegisterEmulator emu(options(Wire::Tcp, 0));
    emu.once(hex("45"), Reply::dropped());
    {
        HostEnd first = HostEnd::tcp(emu.port());
        first.send("05");
        EXPECT_EQ(first.readHex(1), "06");
        first.send("02 45 03 46");
        EXPECT_EQ(first.readHex(1), "06");
        first.send("04");
        EXPECT_TRUE(first.closedByEmulator());
    }
    HostEnd second = HostEnd::tcp(emu.port());
    EXPECT_EQ(exchange(second, "02 45 03 46", 6), "02 55 00 00 03 56");
    EXPECT_EQ(emu.connections(), 2);

    emu.dropConnection(); // between commands this time
    EXPECT_TRUE(second.closedByEmulator());
}
