// The call's budget against the 2.x dialogue's own waits and counts: a register that takes what the dialogue gives it
// is not cut short, and an answer the link has acknowledged is the call's result whatever comes after the ACK. The
// register's bytes go out on a schedule of the test's; frames are built by the emulator's own frame code, never by the
// library.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "link/protocol/verk20_protocol.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/verk20_frame.h"
#include "tests/support/error_of.h"

using namespace SornTest;
using namespace std::chrono_literals;
using Emu::Bytes;
using Emu::hex;
using Emu::toHex;
using Emu::operator+;

namespace {

using Clock = std::chrono::steady_clock;

// Command 0x45 with password 30, as the register must see it.
const char* const Frame45 = "02 00 30 45 03 76";
// What a busy machine may add to a call.
const auto Slack = 1500ms;

// Bytes the register writes by itself, in turn: each once the link has sent afterReceived bytes, delay after that or
// after the step before, whichever comes later, and not before at from the call's start. The times are those the
// register took the link's bytes in and those the steps were due, however late its thread woke: steps that fell
// behind go out at once, in one write.
struct Step {
    std::size_t afterReceived;
    std::chrono::milliseconds delay;
    std::chrono::milliseconds at;
    Bytes bytes;
};

class PacedRegister {
public:
    PacedRegister(Emu::RegisterEmulator& emulator, Clock::time_point begin, std::vector<Step> steps)
        : m_thread([&emulator, begin, steps = std::move(steps)] {
              Clock::time_point before = begin;
              // When step n is due, once the link has sent what it waits for.
              auto dueAt = [&](const Step& step) {
                  return std::max(
                      {emulator.receivedAt(step.afterReceived) + step.delay, before + step.delay, begin + step.at});
              };
              for (std::size_t n = 0; n < steps.size();) {
                  if (!emulator.waitForReceived(steps[n].afterReceived, 10s))
                      return;
                  before = dueAt(steps[n]);
                  std::this_thread::sleep_until(before);
                  Bytes out = steps[n].bytes;
                  for (++n; n < steps.size() && emulator.received().size() >= steps[n].afterReceived &&
                            dueAt(steps[n]) <= Clock::now();
                       ++n) {
                      before = dueAt(steps[n]);
                      out = out + steps[n].bytes;
                  }
                  emulator.pushRaw(out);
              }
          })
    {
    }
    ~PacedRegister() { m_thread.join(); }
    PacedRegister(const PacedRegister&) = delete;
    PacedRegister& operator=(const PacedRegister&) = delete;

private:
    std::thread m_thread;
};

// ---- An answer acknowledged at the end of the budget ----

// The link's waits: T1, T3, T4 and T6 500 ms, T2 1000 ms; an answer time-out of 1000 ms. With the command taken at
// once, the budget ends where a register falling silent at the worst point would have cost: ENQ and frame acknowledged
// at the end of T1 and T3, the register's ENQ at the end of the answer time-out, STX at the end of T2, and one byte's
// wait.
const int AnswerTimeout = 1000;
const int BudgetMs = 500 + 500 + AnswerTimeout + 1000 + 500;
const int T4 = 500;

enum class AfterAck {
    Nothing,
    Eot,
    EotPastTheBudget, // inside T4 of the ACK
    StrayByte,        // a byte that is neither EOT nor STX, then nothing
    FrameAgain,       // the frame repeated, its bytes coming past the budget
};

struct AckCase {
    const char* name;
    int checkByteMs; // from the call's start
    AfterAck after;
    int error;
};

void PrintTo(const AckCase& c, std::ostream* out)
{
    *out << c.name;
}

class AcknowledgedAnswer : public ::testing::TestWithParam<AckCase> {};

// The last T4 of the budget starts at 3000 ms. A busy machine only makes a byte later: each check byte keeps 450 ms
// or more from the budget's end, and one before the last T4 500 ms from its start.
INSTANTIATE_TEST_SUITE_P(
    Verk20, AcknowledgedAnswer,
    ::testing::Values(AckCase{"CheckByteBeforeTheLastT4_NoEot", 2500, AfterAck::Nothing, 0},
                      AckCase{"CheckByteInTheLastT4_NoEot", 3050, AfterAck::Nothing, 0},
                      AckCase{"CheckByteInTheLastT4_Eot", 3050, AfterAck::Eot, 0},
                      AckCase{"CheckByteInTheLastT4_EotPastTheBudget", 3050, AfterAck::EotPastTheBudget, 0},
                      AckCase{"CheckByteInTheLastT4_StrayByte", 3050, AfterAck::StrayByte, 0},
                      AckCase{"CheckByteInTheLastT4_FrameAgain", 3050, AfterAck::FrameAgain, 0},
                      // Never acknowledged: an answer slower as a whole than the budget is given up.
                      AckCase{"CheckBytePastTheBudget", 3800, AfterAck::Nothing, -20}),
    [](const ::testing::TestParamInfo<AckCase>& info) { return std::string(info.param.name); });

TEST_P(AcknowledgedAnswer, IsTheCallsResultWhateverFollowsTheAck)
{
    const AckCase& c = GetParam();
    Emu::RegisterEmulator emulator(fastRegister());
    // The register takes the command and answers on the schedule below.
    emulator.on({0x45}, Emu::Reply::none());
    auto link = openLink(tcpSettings(emulator));
    ASSERT_EQ(link->timeoutValue(2), 1000);
    ASSERT_EQ(link->timeoutValue(4), T4);

    // Long enough that its bytes, spread over the time to the check byte, come well within each byte's wait (T6).
    const Bytes answer = hex("55 00 01 20 21 22 23 24 25 26 27 28 29 2A 2B 2C");
    const Bytes frame = Emu::Verk20::encodeFrame(answer);
    ASSERT_EQ(frame.size(), 19u);
    const int last = static_cast<int>(frame.size()) - 1;
    // ENQ, the frame, EOT; the ACK of the register's ENQ; the ACK of its answer.
    const std::size_t commandSent = 1 + hex(Frame45).size() + 1;
    const std::size_t enqAcknowledged = commandSent + 1;
    const std::size_t answerAcknowledged = enqAcknowledged + 1;
    // ENQ 500 ms into the answer time-out, STX 500 ms into T2, the rest of the frame in even gaps of at most 160 ms.
    std::vector<Step> steps{{commandSent, 0ms, 500ms, {Emu::Verk20::ENQ}}, {enqAcknowledged, 0ms, 1000ms, {frame[0]}}};
    for (int k = 1; k <= last; ++k)
        steps.push_back(
            {enqAcknowledged, 0ms, std::chrono::milliseconds(1000 + k * (c.checkByteMs - 1000) / last), {frame[k]}});
    switch (c.after) {
    case AfterAck::Nothing:
        break;
    case AfterAck::Eot:
        steps.push_back({answerAcknowledged, 0ms, 0ms, {Emu::Verk20::EOT}});
        break;
    case AfterAck::EotPastTheBudget:
        steps.push_back({answerAcknowledged, 470ms, 0ms, {Emu::Verk20::EOT}});
        break;
    case AfterAck::StrayByte:
        steps.push_back({answerAcknowledged, 100ms, 0ms, {0x11}});
        break;
    case AfterAck::FrameAgain:
        steps.push_back({answerAcknowledged, 100ms, 0ms, {frame[0]}});
        for (int k = 1; k <= last; ++k)
            steps.push_back({answerAcknowledged, 100ms, 0ms, {frame[k]}});
        break;
    }

    CmdBuf got;
    int error = 0;
    Clock::duration took{};
    {
        const Clock::time_point begin = Clock::now();
        PacedRegister paced(emulator, begin, steps);
        error = errorOf([&] { got = link->query(cmd({0x45}), AnswerTimeout, 5); });
        took = Clock::now() - begin;
    }

    EXPECT_EQ(error, c.error);
    EXPECT_EQ(emulator.commands().size(), 1u);
    const Bytes dialogue = hex("05") + hex(Frame45) + hex("04 06");
    const Bytes received = emulator.received();
    if (c.error == 0) {
        EXPECT_EQ(toHex(bytesOf(got)), toHex(answer));
        const Bytes acknowledged = dialogue + hex("06");
        ASSERT_GE(received.size(), acknowledged.size());
        EXPECT_EQ(toHex(Bytes(received.begin(), received.begin() + acknowledged.size())), toHex(acknowledged));
    } else {
        // Never acknowledged; the link ends the dialogue with EOT.
        EXPECT_EQ(toHex(received), toHex(dialogue + hex("04")));
    }
    // At most what is left of the budget after the ACK, or the wait for EOT and one byte's where nothing is left.
    EXPECT_LT(took, std::chrono::milliseconds(BudgetMs + T4 + 500) + Slack);
}

// ---- A register busy for as long as the dialogue lets it be ----

// TimeoutACK 3000 ms (the link's T1) and the answer time-out 5000 ms, and the other time-outs, five times faster.
const int T1 = 3000 / TimeDivisor;
const int BusyAnswerTimeout = 5000 / TimeDivisor;

struct BusyCase {
    const char* name;
    int naks;             // ENQs the register answers with NAK, T1 / 2 late
    int framesUnanswered; // command frames it lets pass without a reply
    int answerAfterMs;    // its ENQ after taking the command
    Bytes dialogue;       // what the link sends
    int connections;
};

void PrintTo(const BusyCase& c, std::ostream* out)
{
    *out << c.name;
}

class BusyRegister : public ::testing::TestWithParam<BusyCase> {};

Bytes times(const std::string& hexText, int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i)
        out = out + hex(hexText);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Verk20, BusyRegister,
                         ::testing::Values(
                             // Five NAKed ENQs end the first try with EOT; the command goes again on a fresh connection
                             // and gets through after one more NAK.
                             BusyCase{"SixNaks", 6, 0, 0,
                                      hex("05 05 05 05 05 04 05 05") + hex(Frame45) + hex("04 06 06"), 2},
                             // The longest way to the register the dialogue allows before it gives up, but one NAK, and
                             // the answer late after it.
                             BusyCase{"FourNaksNineFramesUnansweredThenALateAnswer", 4, 9, 4 * BusyAnswerTimeout / 5,
                                      hex("05 05 05 05 05") + times(Frame45, 10) + hex("04 06 06"), 1}),
                         [](const ::testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

TEST_P(BusyRegister, IsNotCutWhileTheDialogueWaitsForIt)
{
    const BusyCase& c = GetParam();
    SkipLongSleepsClock clock;
    Emu::RegisterEmulator emulator(fastRegister(2, Windows::Divided));
    emulator.replyToEnq(std::vector<Emu::StepReply>(c.naks, Emu::StepReply::silence()));
    emulator.replyToFrame(std::vector<Emu::StepReply>(c.framesUnanswered, Emu::StepReply::silence()));
    emulator.on({0x45}, Emu::Reply::success().after(std::chrono::milliseconds(c.answerAfterMs)));
    auto link = openLink(tcpSettings(emulator), Windows::Divided);
    link->setTimeout(1, T1);

    // The NAKs come T1 / 2 after the ENQs they answer: five before the first try's EOT, the next after the ENQ that
    // follows it.
    std::vector<Step> steps;
    for (int n = 1; n <= c.naks; ++n) {
        const std::size_t enqs = static_cast<std::size_t>(n <= 5 ? n : n + 1);
        steps.push_back({enqs, std::chrono::milliseconds(T1 / 2), 0ms, {Emu::Verk20::NAK}});
    }

    CmdBuf got;
    int error = 0;
    {
        PacedRegister paced(emulator, Clock::now(), steps);
        error = errorOf([&] { got = link->query(cmd({0x45}), BusyAnswerTimeout, 5); });
    }

    EXPECT_EQ(error, 0);
    EXPECT_EQ(toHex(bytesOf(got)), "55 00 00");
    EXPECT_EQ(toHex(receivedBytes(emulator, c.dialogue.size())), toHex(c.dialogue));
    EXPECT_EQ(emulator.connections(), c.connections);
    EXPECT_EQ(emulator.commands().size(), 1u);
}

} // namespace
