// The register emulator's 3.0 side driven by a plain socket client that writes the host's packets literally. Every
// packet below is written out from the packet rules (start byte, length, id, escaped body, CRC-8 0x31 from 0xFF),
// so the emulator's packets are checked against those rules and not against itself.

#include "tests/support/emulator/host_end.h"
#include "tests/support/emulator/register_emulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

using namespace SornTest::Emu;
using namespace std::chrono_literals;

namespace {

// Plays the host over a socket, sending packets byte for byte and comparing the register's answers
// with packets written out by hand. A command travels as a task: C1 adds it under a task id, C3
// asks for its state, C2 and C4 drop it without an answer, and a result that was not ready comes
// later by itself under packet id F0. Rules set on the emulator before the host connects script
// delays, states and faults. Most tests run their packets through play, where each step builds on
// the tasks left by earlier ones, and some then check what the emulator recorded.
EmulatorOptions verk30(bool registerModel = false)
{
    EmulatorOptions o;
    o.protocol = Protocol::Verk30;
    o.registerModel = registerModel;
    return o;
}

// A host packet and the register's answer to it ("" for none: the next answer then belongs to a later packet).
struct Step {
    const char* packet;
    const char* answer;
};

void play(HostEnd& host, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(step.packet);
        host.send(step.packet);
        // The expected text fixes how many bytes are read. Anything extra stays in the stream and
        // spoils the next comparison, so a surplus answer is caught one step later. An empty
        // answer is not waited for; silence has to be checked with silentFor.
        const std::size_t size = hex(step.answer).size();
        if (size > 0) {
            EXPECT_EQ(host.readHex(size), step.answer);
        }
    }
}

bool silentFor(HostEnd& host, std::chrono::milliseconds time)
{
    // A byte that does arrive is consumed here, so after a false result the stream no longer
    // starts at a packet's first byte.
    return host.read(1, time).empty();
}

} // namespace

TEST(Verk30RegisterLink, AnswersAnAddInThePacketOfItsIdAndRecordsTheCommand)
{
    RegisterEmulator emu(verk30());
    HostEnd host = HostEnd::tcp(emu.port());

    // In the first add, 06 00 is the length of the body, low byte first, and 01 the packet id. The
    // body holds C1, the flag that asks for an answer, task id 00, the password 00 30 and the
    // command 45. With that flag at 00 the reply is A3 alone.
    play(host, {
                   {"FE 01 00 00 C4 02", ""},
                   {"FE 06 00 01 C1 01 00 00 30 45 ED", "FE 04 00 01 A3 55 00 00 64"},
                   // No answer wanted: the state alone.
                   {"FE 06 00 02 C1 00 01 00 30 4A 81", "FE 01 00 02 A3 F7"},
               });

    ASSERT_TRUE(emu.waitForCommands(2));
    const auto commands = emu.commands();
    EXPECT_EQ(toHex(commands[0].password), "00 30");
    EXPECT_EQ(toHex(commands[0].command), "45");
    EXPECT_EQ(toHex(commands[1].command), "4A");
    // The C4 packet is recorded as well, though it carries no command, hence three packets for two
    // commands.
    const auto packets = emu.packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(toHex(packets[1].raw), "FE 06 00 01 C1 01 00 00 30 45 ED");
    EXPECT_EQ(packets[1].id, 1);
    EXPECT_EQ(toHex(packets[1].payload), "C1 01 00 00 30 45");
    EXPECT_TRUE(packets[1].checkOk);
}

TEST(Verk30RegisterLink, EscapesStartAndEscapeBytesOfItsAnswers)
{
    RegisterEmulator emu(verk30());
    emu.on({0x4A}, Reply::with({0xFE, 0xFD}));
    HostEnd host = HostEnd::tcp(emu.port());

    // FE goes out as FD EE and FD as FD ED. The length stays 3, for A3 and the two bytes before
    // escaping, although the body takes five bytes on the wire.
    play(host, {{"FE 06 00 00 C1 01 00 00 30 4A 2A", "FE 03 00 00 A3 FD EE FD ED 0A"}});
}

TEST(Verk30RegisterLink, DelayedAnswerIsPendingUntilItComesOnItsOwn)
{
    RegisterEmulator emu(verk30());
    emu.on({0x4A}, Reply::success().after(50ms));
    HostEnd host = HostEnd::tcp(emu.port());

    // The add finds the task unfinished and gets A1, pending.
    play(host, {
                   {"FE 06 00 00 C1 01 00 00 30 4A 2A", "FE 01 00 00 A1 4C"},
               });
    // A result sent unasked names its task after A3, here 00, because its packet id F0 matches no
    // request. That makes the length 5 where a requested result has 4.
    EXPECT_EQ(host.readHex(10), "FE 05 00 F0 A3 00 55 00 00 78");
    // Delivery does not end the task: C3 can fetch the same result again until C2 drops it, and
    // then the task id is unknown, B3.
    play(host, {
                   {"FE 02 00 01 C3 00 8A", "FE 04 00 01 A3 55 00 00 64"},
                   {"FE 02 00 02 C2 00 B4", ""},
                   {"FE 02 00 03 C3 00 06", "FE 01 00 03 B3 40"},
               });
}

TEST(Verk30RegisterLink, ScriptedTaskStatesComeBeforeTheTasksOwnOutcome)
{
    struct Case {
        const char* what;
        std::uint8_t command;
        std::vector<std::uint8_t> states;
        std::vector<Step> steps;
        const char* unsolicited; // after the last step
    };
    // The cases run over one connection, so each has its own command and task id, and packet ids
    // count on from case to case. The scripted states are used up one per answer: with A8 and A2
    // the add gets the first and C3 the second, and only then does the real result come.
    const Case cases[] = {
        {"busy forgets the task",
         0x4A,
         {0xB1},
         {{"FE 06 00 00 C1 01 00 00 30 4A 2A", "FE 01 00 00 B1 0F"}, {"FE 02 00 01 C3 00 8A", "FE 01 00 01 B3 99"}},
         ""},
        {"stopped stays stopped",
         0x4B,
         {0xA5},
         {{"FE 06 00 02 C1 01 01 00 30 4B 63", "FE 02 00 02 A5 01 7E"},
          {"FE 02 00 03 C3 01 37", "FE 02 00 03 A5 01 38"}},
         ""},
        {"waiting states, then the result on its own",
         0x4C,
         {0xA8, 0xA2},
         {{"FE 06 00 04 C1 01 02 00 30 4C 7C", "FE 01 00 04 A8 47"}, {"FE 02 00 05 C3 02 C1", "FE 01 00 05 A2 68"}},
         "FE 05 00 F0 A3 02 55 00 00 7F"},
        {"a forced result carries the answer",
         0x4D,
         {0xA1, 0xA4},
         {{"FE 06 00 06 C1 01 03 00 30 4D 35", "FE 01 00 06 A1 16"},
          {"FE 02 00 07 C3 03 7C", "FE 04 00 07 A4 55 00 00 7E"},
          {"FE 02 00 08 C3 03 CD", "FE 04 00 08 A3 55 00 00 89"}},
         ""},
        {"invalid forgets the task",
         0x4E,
         {0xB4},
         {{"FE 06 00 09 C1 01 04 00 30 4E D6", "FE 01 00 09 B4 39"}, {"FE 02 00 0A C3 04 D6", "FE 01 00 0A B3 83"}},
         ""},
    };
    RegisterEmulator emu(verk30());
    // All rules are in place before the host connects, each tied to its case's command byte, so no
    // case can draw on another's states.
    for (const Case& c : cases)
        emu.on({c.command}, Reply::success().throughStates(c.states));
    HostEnd host = HostEnd::tcp(emu.port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        play(host, c.steps);
        const std::size_t size = hex(c.unsolicited).size();
        if (size > 0) {
            EXPECT_EQ(host.readHex(size), c.unsolicited);
        }
        // Catches a result sent for a task that was forgotten or stopped, and a second copy of one
        // already delivered.
        EXPECT_TRUE(silentFor(host, 50ms));
    }
}

TEST(Verk30RegisterLink, PacketFaultsSpoilTheTasksAnswersInTurn)
{
    RegisterEmulator emu(verk30());
    // One fault is spent on each answer in this order, and an answer after the last one is whole
    // again.
    emu.on({0x4A}, Reply::success().withPacketFaults(
                       {PacketFault::BadCheck, PacketFault::BadEscape, PacketFault::Empty, PacketFault::Lost}));
    HostEnd host = HostEnd::tcp(emu.port());

    // The faults spoil the packets, not the task, so C3 can keep asking for the same result. The
    // bad escape, FD 00, is put in while the check byte stays 64, that of the sound packet, and
    // the empty packet has length 0 and no body.
    play(host, {
                   {"FE 06 00 00 C1 01 00 00 30 4A 2A", "FE 04 00 00 A3 55 00 00 48"},
                   {"FE 02 00 01 C3 00 8A", "FE 04 00 01 FD 00 A3 55 00 00 64"},
                   {"FE 02 00 02 C3 00 40", "FE 00 00 02 CE"},
                   {"FE 02 00 03 C3 00 06", ""},
                   {"FE 02 00 04 C3 00 E5", "FE 04 00 04 A3 55 00 00 A8"},
               });
}

TEST(Verk30RegisterLink, PacketFaultsMisdirectSplitAndCutTheTasksAnswers)
{
    RegisterEmulator emu(verk30());
    emu.on({0x4A}, Reply::success().withPacketFaults({PacketFault::WrongId, PacketFault::Split, PacketFault::Cut}));
    HostEnd host = HostEnd::tcp(emu.port());

    // The misdirected answer is a sound packet, with its check byte computed for the wrong id: it
    // equals the true answer to packet 01 in the next step. Of the cut answer nothing more
    // follows, or the last step would read its remainder.
    play(host, {
                   // The add's answer under the next packet id.
                   {"FE 06 00 00 C1 01 00 00 30 4A 2A", "FE 04 00 01 A3 55 00 00 64"},
                   // Whole, though in two writes.
                   {"FE 02 00 01 C3 00 8A", "FE 04 00 01 A3 55 00 00 64"},
                   // The first four of its nine bytes only.
                   {"FE 02 00 02 C3 00 40", "FE 04 00 02"},
                   {"FE 02 00 03 C3 00 06", "FE 04 00 03 A3 55 00 00 F3"},
               });
}

TEST(Verk30RegisterLink, BrokenHostPacketsAreRecordedAndLeftUnanswered)
{
    RegisterEmulator emu(verk30());
    HostEnd host = HostEnd::tcp(emu.port());

    host.send("FE 06 00 00 C1 01 00 00 30 4A D5"); // wrong check byte
    // Recording stops at the bad pair FD 00; the bytes after it belong to no packet and are
    // skipped up to the next FE.
    host.send("FE 06 00 01 C1 01 FD 00 30 4A 11"); // bad escape; the rest is noise
    // The length promises six body bytes and only C1 comes, so the FE of the next packet ends this
    // one.
    host.send("FE 06 00 02 C1");                   // cut short by the next start byte
    // The first bytes read must be the answer to packet 03, which also proves that the three
    // broken packets drew no answer.
    play(host, {{"FE 06 00 03 C1 01 00 00 30 4A 20", "FE 04 00 03 A3 55 00 00 F3"}});

    const auto packets = emu.packets();
    ASSERT_EQ(packets.size(), 4u);
    // A wrong check byte still leaves a complete packet; the other two broken ones never reached
    // their end.
    EXPECT_TRUE(packets[0].complete);
    EXPECT_FALSE(packets[0].checkOk);
    EXPECT_EQ(toHex(packets[1].raw), "FE 06 00 01 C1 01 FD 00");
    EXPECT_FALSE(packets[1].complete);
    EXPECT_EQ(toHex(packets[2].raw), "FE 06 00 02 C1");
    EXPECT_FALSE(packets[2].complete);
    EXPECT_TRUE(packets[3].checkOk);
    EXPECT_EQ(emu.commands().size(), 1u);
}

TEST(Verk30RegisterLink, UnheardAndAbortedTasksAreUnknownToTheRegister)
{
    RegisterEmulator emu(verk30());
    // Far longer than the test runs, so the task is still pending when C4 aborts it.
    emu.on({0x4B}, Reply::success().after(10s));
    emu.ignorePackets(1);
    HostEnd host = HostEnd::tcp(emu.port());

    // The first add falls to ignorePackets, so asking for task 00 gives B3, unknown. Task 01 was
    // heard and answers A1 first, and gives B3 only after the abort.
    play(host, {
                   {"FE 06 00 00 C1 01 00 00 30 4A 2A", ""},
                   {"FE 02 00 01 C3 00 8A", "FE 01 00 01 B3 99"},
                   {"FE 06 00 02 C1 01 01 00 30 4B 63", "FE 01 00 02 A1 95"},
                   {"FE 01 00 03 C4 2F", ""},
                   {"FE 02 00 04 C3 01 D4", "FE 01 00 04 B3 EE"},
               });
    // The ignored add left no command, while the aborted one remains recorded.
    EXPECT_EQ(emu.commands().size(), 1u);
}

TEST(Verk30RegisterLink, NeverAnsweredTaskStaysPendingAndAnOfflineRegisterHearsNothing)
{
    RegisterEmulator emu(verk30(true));
    // With no reply ever due, the task answers A1 however often it is asked.
    emu.on({0x4C}, Reply::none());
    HostEnd host = HostEnd::tcp(emu.port());

    play(host, {
                   {"FE 06 00 00 C1 01 00 00 30 4C 8C", "FE 01 00 00 A1 4C"},
                   {"FE 02 00 01 C3 00 8A", "FE 01 00 01 A1 B8"},
               });
    emu.model().loseLink();
    host.send("FE 06 00 02 C1 01 01 00 30 45 7C");
    EXPECT_TRUE(silentFor(host, 100ms));
    emu.model().restoreLink();
    // The add sent while the link was lost is not caught up on afterwards: its task 01 is unknown.
    play(host, {{"FE 02 00 03 C3 01 37", "FE 01 00 03 B3 40"}});
}

TEST(Verk30RegisterLink, PushesWaitForTheAsynchronousTaskAndEachUsesItUp)
{
    RegisterEmulator emu(verk30());
    // Queued before any host is there, the push has to wait for a task that can carry it.
    emu.pushScanner({0x31, 0x32});
    HostEnd host = HostEnd::tcp(emu.port());
    EXPECT_TRUE(silentFor(host, 100ms));

    play(host, {{"FE 03 00 DE C1 05 DE E6", "FE 01 00 DE A1 E5"}});
    // The scanner data begins with FE, which is escaped to FD EE: five body bytes become six, and
    // the whole packet eleven.
    EXPECT_EQ(host.readHex(11), "FE 05 00 F0 A3 DE FD EE 31 32 91");
    // The used task still answers A1, so that state does not tell whether it can carry another
    // push.
    play(host, {{"FE 02 00 00 C3 DE D7", "FE 01 00 00 A1 4C"}});

    emu.pushTunnelled(1, false, {0x41});
    EXPECT_TRUE(silentFor(host, 100ms)) << "the task was used up";
    // C2 drops the used task, and the new one, DF, releases the waiting push at once.
    play(host, {{"FE 02 00 01 C2 DE 65", ""}, {"FE 03 00 DF C1 05 DF 4C", "FE 01 00 DF A1 11"}});
    EXPECT_EQ(host.readHex(11), "FE 06 00 F0 A3 DF E3 01 00 41 D0");

    ASSERT_TRUE(emu.waitForPushes(2));
    EXPECT_EQ(toHex(emu.pushes()[1].payload), "E3 01 00 41");
}

TEST(Verk30RegisterLink, RegisterModelAnswersThroughTasks)
{
    RegisterEmulator emu(verk30(true));
    emu.model().setPaperOut(true);
    HostEnd host = HostEnd::tcp(emu.port());

    // The model's paper flag shows as 01 in the last byte of the state answer.
    play(host, {
                   {"FE 06 00 00 C1 01 00 00 30 45 04", "FE 04 00 00 A3 55 00 01 86"},
                   // A beep asks for no answer: the state alone.
                   {"FE 06 00 01 C1 00 01 00 30 47 C7", "FE 01 00 01 A3 DA"},
               });
    // The beep took effect although its answer was not wanted.
    EXPECT_EQ(emu.model().state().service.beeps, 1);
}

TEST(Verk30RegisterLink, WithoutTasksOnlyThePacketRulesAnswer)
{
    EmulatorOptions options = verk30();
    options.verk30.serveTasks = false;
    RegisterEmulator emu(options);
    emu.onPacket(hex("FE 01 00 00 C4 02"), hex("01 02 03"));
    // The last argument makes the emulator close the connection once this answer is sent, which
    // the test checks after reading it.
    emu.onPacket(hex("FE 02 00 02 C3 00 40"), hex("FE 01 00 02 A1 F9"), 0ms, true);
    HostEnd host = HostEnd::tcp(emu.port());

    // A rule's bytes go out just as given, even when they form no packet. The add matches no rule
    // and meets silence, not a refusal.
    play(host, {{"FE 01 00 00 C4 02", "01 02 03"}, {"FE 06 00 01 C1 01 00 00 30 45 ED", ""}});
    EXPECT_TRUE(silentFor(host, 100ms));
    play(host, {{"FE 02 00 02 C3 00 40", "FE 01 00 02 A1 F9"}});
    EXPECT_TRUE(host.closedByEmulator());
    EXPECT_TRUE(emu.commands().empty());
    // Packets are recorded even when no task is served, so the unanswered add counts too.
    EXPECT_EQ(emu.packets().size(), 3u);
}

TEST(Verk30RegisterLink, LocalConnectionIsQuietOnceEverythingIsAnswered)
{
    RegisterEmulator emu([] {
        EmulatorOptions o = verk30();
        o.wire = Wire::Local;
        return o;
    }());
    const int first = emu.connectLocal();
    ASSERT_GE(first, 0);
    const Bytes add = hex("FE 06 00 01 C1 01 00 00 30 45 ED");
    ASSERT_EQ(::write(first, add.data(), add.size()), static_cast<ssize_t>(add.size()));

    // The count tells the emulator how many host bytes to have taken in before it may call itself
    // quiet; otherwise it could seem quiet before the add arrived.
    ASSERT_TRUE(emu.waitQuiet(add.size()));
    // Everything said is already there to read.
    Bytes answer(9);
    // MSG_DONTWAIT fails at once when nothing is there, so the nine bytes must already have been
    // sent when waitQuiet returned.
    ASSERT_EQ(::recv(first, answer.data(), answer.size(), MSG_DONTWAIT), 9);
    EXPECT_EQ(toHex(answer), "FE 04 00 01 A3 55 00 00 64");

    const int second = emu.connectLocal();
    // The second connection has sent nothing, so the count is still the eleven bytes of the first.
    ASSERT_TRUE(emu.waitQuiet(add.size()));
    char byte;
    // A result of 0 is the end of the stream; an open but idle connection would give -1 here.
    EXPECT_EQ(::recv(first, &byte, 1, MSG_DONTWAIT), 0) << "the first connection was closed";
    EXPECT_EQ(emu.connections(), 2);
    ::close(first);
    ::close(second);
}
