// 2.x registers that keep the line busy without ever giving an answer: stray bytes where a control byte or the frame's
// start belongs, a frame whose bytes trickle in, and on a slow serial line whose bytes come faster than its set speed
// a register in conflict for ever or sending stray bytes and over-long frames. Each must end the call no later than a
// silent register does (over-long frames: than the count of copies allows), while a long answer at a slow line's pace
// still comes whole. All time-outs run five times faster than the real ones (the link's reconnection pause too), so the
// proportions of a real call stay. Frames are built by the emulator's own frame code, never by the library.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "link/protocol/verk20_protocol.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/verk20_frame.h"
#include "tests/support/error_of.h"
#include "tests/support/paced_bytes.h"

using namespace SornTest;
using namespace std::chrono_literals;
using Emu::Bytes;
using Emu::hex;
using Emu::toHex;

namespace {

// The system's clock with the long sleeps (the reconnection pause) divided like the link's time-outs.
class DividedSleepsClock : public Lum::Utils::AbstractClock {
public:
    DividedSleepsClock() : m_system(Lum::Utils::setClock(this)) {}
    ~DividedSleepsClock() override { Lum::Utils::setClock(m_system); }
    DividedSleepsClock(const DividedSleepsClock&) = delete;
    DividedSleepsClock& operator=(const DividedSleepsClock&) = delete;

    unsigned long tickCount() override { return m_system->tickCount(); }
    void sleep(int ms) override { m_system->sleep(ms >= 1000 ? ms / TimeDivisor : ms); }
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                 const std::function<bool()>& ready) override
    {
        return m_system->waitFor(cv, lock, ms, ready);
    }
    int waitOutside(int ms, const std::function<int(int)>& wait) override { return m_system->waitOutside(ms, wait); }

private:
    Lum::Utils::AbstractClock* m_system;
};

// The link's time-outs in these tests: the real ones divided (T1, T3 and T6 100 ms, T2 1000 ms).
const int T1 = 100;
const int T2 = 1000;
const int T6 = 100;
// A register that never answers the ENQ: five ENQs, the reconnection pause, five ENQs again.
const int SilentRegisterMs = 2 * 5 * T1 + 5000 / TimeDivisor;
// What a busy machine may add to a call.
const auto Slack = 1500ms;

// A thread of the register that sends its bytes on its own time, a beat every every from the end of start, until the
// test ends.
class Trickle {
public:
    Trickle(Emu::RegisterEmulator& emulator, std::function<void()> start, std::function<Bytes()> beat,
            std::chrono::milliseconds every)
        : m_thread([this, &emulator, start = std::move(start), beat = std::move(beat), every] {
              start();
              beatPaced(
                  PaceClock::now(), every, beat, [&](Bytes bytes) { emulator.pushRaw(std::move(bytes)); }, m_done);
          })
    {
    }
    ~Trickle()
    {
        m_done = true;
        m_thread.join();
    }
    Trickle(const Trickle&) = delete;
    Trickle& operator=(const Trickle&) = delete;

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

enum class Phase {
    EnqReply,   // a stray byte now and then where the reply to the link's ENQ belongs
    FrameStart, // the register announces its answer, then stray bytes where the frame's start belongs
    FrameBytes, // the register announces its answer, sends STX, then one byte now and then
    BadFrames,  // the register announces its answer, sends a frame a byte now and then with a wrong check byte, and
                // sends it again after each reply of the link
};

struct Case {
    const char* name;
    Emu::Wire wire;
    Phase phase;
    std::chrono::milliseconds every;
    // On a slow line the time the line needs for the longest frame is long: a trickle must not be granted it.
    int baudRate = 115200;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

Settings lineSettings(const Emu::RegisterEmulator& emulator, Emu::Wire wire, int baudRate = 115200)
{
    if (wire == Emu::Wire::Tcp)
        return tcpSettings(emulator);
    Settings settings;
    settings.set(L"Port", L"TTY");
    const std::string name = emulator.ptyName();
    settings.set(L"TTYSuffix", std::wstring(name.begin(), name.end()));
    settings.set(L"BaudRate", baudRate);
    settings.set(L"AccessPassword", L"30");
    settings.set(L"OfdPort", L"NONE");
    return settings;
}

Emu::EmulatorOptions registerOn(Emu::Wire wire)
{
    Emu::EmulatorOptions options = fastRegister(2, Windows::Divided);
    options.wire = wire;
    return options;
}

class TricklingRegister : public ::testing::TestWithParam<Case> {};

// 1.9 s (inside T2, past T6) and just inside the 500 ms windows, divided like the time-outs.
INSTANTIATE_TEST_SUITE_P(
    Verk20, TricklingRegister,
    ::testing::Values(Case{"Tcp_StrayBytesForTheEnq", Emu::Wire::Tcp, Phase::EnqReply, 380ms},
                      Case{"Tcp_StrayBytesJustInsideEachEnqWait", Emu::Wire::Tcp, Phase::EnqReply, 80ms},
                      Case{"Tcp_StrayBytesForTheFramesStart", Emu::Wire::Tcp, Phase::FrameStart, 380ms},
                      Case{"Tcp_FrameByteEvery1900ms", Emu::Wire::Tcp, Phase::FrameBytes, 380ms},
                      Case{"Tcp_FrameBytesJustInsideEachWait", Emu::Wire::Tcp, Phase::FrameBytes, 80ms},
                      Case{"Pty_StrayBytesForTheEnq", Emu::Wire::Pty, Phase::EnqReply, 380ms},
                      Case{"Pty_StrayBytesJustInsideEachEnqWait", Emu::Wire::Pty, Phase::EnqReply, 80ms},
                      Case{"Pty_StrayBytesForTheFramesStart", Emu::Wire::Pty, Phase::FrameStart, 380ms},
                      Case{"Pty_FrameByteEvery1900ms", Emu::Wire::Pty, Phase::FrameBytes, 380ms},
                      Case{"Pty_FrameBytesJustInsideEachWait", Emu::Wire::Pty, Phase::FrameBytes, 80ms},
                      Case{"Pty1200_StrayBytesForTheFramesStart", Emu::Wire::Pty, Phase::FrameStart, 380ms, 1200},
                      Case{"Pty1200_FrameByteEvery450ms", Emu::Wire::Pty, Phase::FrameBytes, 90ms, 1200},
                      Case{"Pty1200_BadFrameAByteEvery200ms", Emu::Wire::Pty, Phase::BadFrames, 40ms, 1200}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_P(TricklingRegister, EndsTheCallNoLaterThanASilentRegister)
{
    const Case& c = GetParam();
    DividedSleepsClock clock;
    Emu::RegisterEmulator emulator(registerOn(c.wire));
    std::function<void()> start;
    std::function<Bytes()> beat = [] { return Bytes{0x11}; };
    Bytes badFrame;
    std::size_t sent = 0;
    std::size_t replied = 0;
    if (c.phase == Phase::EnqReply) {
        emulator.replyToEnq(std::vector<Emu::StepReply>(1000, Emu::StepReply::silence()));
        start = [&] { emulator.waitForReceived(1); };
    } else {
        emulator.on({0x45}, Emu::Reply::rawBytes({Emu::Verk20::ENQ}));
        // ENQ, the frame, EOT, the ACK of the register's ENQ.
        const std::size_t beforeAnswer = 1 + hex("02 00 30 45 03 76").size() + 1 + 1;
        start = [&emulator, beforeAnswer, phase = c.phase] {
            emulator.waitForReceived(beforeAnswer);
            if (phase == Phase::FrameBytes)
                emulator.pushRaw({Emu::Verk20::STX});
        };
        if (c.phase == Phase::BadFrames)
            start = [&emulator, beforeAnswer] { emulator.waitForReceived(beforeAnswer); };
        if (c.phase == Phase::FrameBytes)
            beat = [] { return Bytes{0x55}; };
        if (c.phase == Phase::BadFrames) {
            // Short enough that each one comes within the time the line needs for the longest frame.
            badFrame = Emu::Verk20::encodeFrame(Bytes(20, 0x55));
            badFrame.back() ^= 0x55;
            replied = beforeAnswer;
            beat = [&]() -> Bytes {
                if (sent == badFrame.size()) {
                    const std::size_t received = emulator.received().size();
                    if (received == replied)
                        return {};
                    replied = received;
                    sent = 0;
                }
                return {badFrame[sent++]};
            };
        }
    }
    auto link = openLink(lineSettings(emulator, c.wire, c.baudRate), Windows::Divided);
    ASSERT_EQ(link->timeoutValue(2), T2);

    int error = 0;
    std::chrono::steady_clock::duration took{};
    {
        Trickle trickle(emulator, start, beat, c.every);
        const auto begin = std::chrono::steady_clock::now();
        error = errorOf([&] { link->query(cmd({0x45}), 400, 5); });
        took = std::chrono::steady_clock::now() - begin;
    }

    EXPECT_LT(took, std::chrono::milliseconds(SilentRegisterMs) + Slack);
    if (c.phase == Phase::EnqReply) {
        // Never through: the command goes again after a reconnection, and then gives up.
        EXPECT_EQ(error, -1);
        EXPECT_TRUE(emulator.commands().empty());
    } else {
        // Accepted: no answer, and the command is not sent again.
        EXPECT_EQ(error, -20);
        EXPECT_EQ(emulator.commands().size(), 1u);
        // The wait for the frame: T2, the line time of the bytes that came (never the longest frame's on a slow line),
        // one byte's wait.
        EXPECT_LT(took, std::chrono::milliseconds(T2 + 300 + T6) + Slack);
    }
}

// A long answer that the register sends at the pace of the line's set speed takes longer than the wait for the frame's
// start and one byte's wait together, and longer than the call's whole budget: it still arrives whole, the line's time
// being part of the frame's deadline. The handshake windows stay whole (the wait for each byte 500 ms), so that a busy
// machine holding the register's thread between two slices does not cut the frame.
TEST(Verk20TricklingRegister, LongAnswerAtTheLinesSpeedArrivesWhole)
{
    const int baudRate = 4800;
    const int window = 500;
    Emu::RegisterEmulator emulator(registerOn(Emu::Wire::Pty));
    emulator.on({0x4A}, Emu::Reply::rawBytes({Emu::Verk20::ENQ}));
    // Every DLE is escaped: twice the bytes on the wire.
    Bytes answer = {0x55, 0x00};
    answer.resize(Emu::Verk20::kMaxBody, Emu::Verk20::DLE);
    const Bytes frame = Emu::Verk20::encodeFrame(answer);
    // 8N1: ten bits a byte; in slices of 50 ms.
    const std::size_t slice = baudRate / 10 / 20;
    const auto sendTime = std::chrono::milliseconds(frame.size() * 10 * 1000 / baudRate);
    // Longer than the call's bound without the frame's line time: five ENQs left unanswered for T1 and one byte's wait.
    ASSERT_GT(sendTime, std::chrono::milliseconds(5 * window + window));
    ASSERT_GT(sendTime, std::chrono::milliseconds(T2 + window));
    auto link = openLink(lineSettings(emulator, Emu::Wire::Pty, baudRate));
    ASSERT_EQ(link->timeoutValue(6), window);

    std::thread paced([&] {
        // ENQ, the frame, EOT, the ACK of the register's ENQ.
        const std::size_t acknowledged = 1 + hex("02 00 30 4A 03 79").size() + 1 + 1;
        emulator.waitForReceived(acknowledged);
        sendPaced(frame, slice, 50ms, emulator.receivedAt(acknowledged),
                  [&](Bytes bytes) { emulator.pushRaw(std::move(bytes)); });
    });
    CmdBuf got;
    const int error = errorOf([&] { got = link->query(cmd({0x4A}), 400, 5); });
    paced.join();

    EXPECT_EQ(error, 0);
    EXPECT_EQ(toHex(bytesOf(got)), toHex(answer));
}

// ---- Registers on a slow serial line whose bytes come faster than its set speed ----

// A pseudo-terminal set to 1200 baud delivers as fast as the register writes. TimeoutACK 3000 ms (the link's T1), the
// other waits at their defaults, all five times faster: T1 600 ms, T2 1000 ms, T3 and T7 100 ms, the answer time-out
// 2000 ms; but the wait for each byte of a frame (T6) stays whole, 500 ms: only a copy cut short runs it out, and a
// busy machine may hold the register's thread longer than a fifth of it between two of its bytes.
const int SlowLineBaud = 1200;
const int SlowLineT1 = 3000 / TimeDivisor;
const int SlowLineT6 = 500;
const int SlowLineAnswerTimeout = 10000 / TimeDivisor;
// A register that never answers the ENQ: five ENQs, the reconnection pause, five ENQs again. With T6 whole the call's
// budget, the command's longest way (nine T1 and ten T3, 6.4 s) and one byte's wait, is 6.9 s: still within it.
const int SlowLineSilentMs = 2 * 5 * SlowLineT1 + 5000 / TimeDivisor;

// Bytes the register sends in slices, slice k at start + k * every, while the call runs; stops when done is set.
// Returns where the slice after the last would fall.
PaceClock::time_point sendPaced(Emu::RegisterEmulator& emulator, const Bytes& bytes, std::size_t slice,
                                std::chrono::milliseconds every, PaceClock::time_point start,
                                const std::atomic<bool>& done)
{
    return SornTest::sendPaced(
        bytes, slice, every, start, [&](Bytes part) { emulator.pushRaw(std::move(part)); }, &done);
}

// 1200 baud, ten bits a byte: six bytes every 50 ms.
PaceClock::time_point sendAtTheLinesPace(Emu::RegisterEmulator& emulator, const Bytes& bytes,
                                         PaceClock::time_point start, const std::atomic<bool>& done)
{
    return sendPaced(emulator, bytes, 6, 50ms, start, done);
}

// ENQ, the command frame, EOT, the ACK of the register's ENQ: the register may send its answer.
const std::size_t AnswerMayCome = 1 + hex("02 00 30 45 03 76").size() + 1 + 1;

// A long answer: 303 bytes on the line, 2.5 s at 1200 baud (ten bits a byte).
const Bytes LongAnswer = [] {
    Bytes answer = {0x55, 0x00};
    answer.resize(300, 0x20);
    return answer;
}();

struct SlowLineCase {
    const char* name;
    // The register's answers, set before the call.
    std::function<void(Emu::RegisterEmulator&)> script;
    // What the register sends on its own during the call.
    std::function<void(Emu::RegisterEmulator&, const std::atomic<bool>& done)> play;
    // 0: the answer comes whole; else the error the call ends with, within boundMs.
    int error;
    // Commands the register took.
    std::size_t commands;
    // The answer that comes whole.
    Bytes answer = LongAnswer;
    int boundMs = SlowLineSilentMs;
    // Where the dialogue logs that it gave up (0: anywhere).
    int failedAt = 0;
};

void PrintTo(const SlowLineCase& c, std::ostream* out)
{
    *out << c.name;
}

// Answers each of the link's ENQs with an ENQ of its own, for ever.
SlowLineCase conflictForEver()
{
    return {"ConflictForEver",
            [](Emu::RegisterEmulator& emulator) {
                emulator.replyToEnq(std::vector<Emu::StepReply>(10000, Emu::StepReply::enq()));
            },
            [](Emu::RegisterEmulator&, const std::atomic<bool>&) {}, -1, 0};
}

// Takes the command, announces its answer, then sends stray bytes and frames too long for any answer, over and over,
// about six times faster than the line's speed. Each frame too long may be the answer sent again, run into its repeat:
// it keeps its line time up to the clock, and the count of copies ends the call, at the eleventh.
SlowLineCase strayBytesAndOverLongFrames()
{
    // STX and the bytes up to the first one too many, at twelve bits a byte (the line's ten and two idle ones).
    const int overLongFrameMs = static_cast<int>(1 + Emu::Verk20::kMaxBody + 1) * 12 * 1000 / SlowLineBaud;
    return {"StrayBytesAndOverLongFrames",
            [](Emu::RegisterEmulator& emulator) { emulator.on({0x45}, Emu::Reply::rawBytes({Emu::Verk20::ENQ})); },
            [](Emu::RegisterEmulator& emulator, const std::atomic<bool>& done) {
                if (!emulator.waitForReceived(AnswerMayCome))
                    return;
                Bytes burst(50, 0x11);
                burst.push_back(Emu::Verk20::STX);
                // The link gives the frame up at its first byte too many.
                burst.resize(burst.size() + Emu::Verk20::kMaxBody + 1, 0x55);
                // 1076 bytes in 1.44 s, one burst right after the other.
                for (auto next = emulator.receivedAt(AnswerMayCome); !done;)
                    next = sendPaced(emulator, burst, 15, 20ms, next, done);
            },
            -20,
            1,
            {},
            SlowLineSilentMs + 11 * overLongFrameMs,
            543};
}

// What the register sends before the good copy of its long answer.
enum class FirstCopies {
    None,       // the first copy is good
    WrongCheck, // copies with a wrong check byte, each sent again resendAfterMs after the link's NAK
    CutShort,   // copies whose check byte the line lost, each sent again resendAfterMs after it
};

// Announces its answer near the end of the answer time-out, sends the frame's start near the end of T2 and the rest
// of a long frame at the line's pace: the frame starts 1.7 s before the call's budget would end without the frame's
// line time, and its last byte comes 0.8 s after that. Before the good copy come badCopies bad ones.
SlowLineCase longAnswerAtTheLinesPace(const char* name, FirstCopies bad = FirstCopies::None, int badCopies = 0,
                                      int resendAfterMs = 0)
{
    return {
        name,
        [](Emu::RegisterEmulator& emulator) {
            emulator.on(
                {0x45},
                Emu::Reply::rawBytes({Emu::Verk20::ENQ}).after(std::chrono::milliseconds(SlowLineAnswerTimeout - 300)));
        },
        [bad, badCopies, resendAfterMs](Emu::RegisterEmulator& emulator, const std::atomic<bool>& done) {
            if (!emulator.waitForReceived(AnswerMayCome, 10s))
                return;
            // Every copy on one schedule from the link's ACK, however late the register saw the NAK before it.
            auto next = emulator.receivedAt(AnswerMayCome) + std::chrono::milliseconds(T2 - 200);
            const Bytes frame = Emu::Verk20::encodeFrame(LongAnswer);
            Bytes wrongCheck = frame;
            wrongCheck.back() ^= 0xFF;
            const Bytes cutShort(frame.begin(), frame.end() - 1);
            std::size_t linkReplies = 0;
            // 1200 baud, ten bits a byte: six bytes every 50 ms.
            for (int copy = 0; copy < badCopies; ++copy) {
                const Bytes& copyBytes = bad == FirstCopies::WrongCheck ? wrongCheck : cutShort;
                next = sendPaced(emulator, copyBytes, 6, 50ms, next, done) + std::chrono::milliseconds(resendAfterMs);
                // The link's NAK.
                if (bad == FirstCopies::WrongCheck && !emulator.waitForReceived(AnswerMayCome + ++linkReplies, 2s))
                    return;
            }
            sendPaced(emulator, frame, 6, 50ms, next, done);
            // The link's ACK.
            if (!emulator.waitForReceived(AnswerMayCome + linkReplies + 1, 2s))
                return;
            emulator.pushRaw({Emu::Verk20::EOT});
        },
        0, 1};
}

// A long answer's copies that the line spoils: one whose ETX it lost runs into the register's next copy 300 ms later,
// the two past the longest answer, before a third copy comes whole; or a copy too long comes first. Either is given up
// as no answer, and keeps the line time it took up to then: the good copy still comes within the call's budget.
SlowLineCase longAnswerAfterAnOverLongCopy(const char* name, bool etxLost)
{
    Bytes answer = {0x55, 0x00};
    answer.resize(etxLost ? 520 : LongAnswer.size(), 0x20);
    return {name,
            [](Emu::RegisterEmulator& emulator) { emulator.on({0x45}, Emu::Reply::rawBytes({Emu::Verk20::ENQ})); },
            [answer, etxLost](Emu::RegisterEmulator& emulator, const std::atomic<bool>& done) {
                if (!emulator.waitForReceived(AnswerMayCome, 10s))
                    return;
                const Bytes frame = Emu::Verk20::encodeFrame(answer);
                // Every copy on one schedule from the link's ACK of the register's ENQ.
                auto next = emulator.receivedAt(AnswerMayCome);
                if (etxLost) {
                    Bytes cut = frame;
                    cut.erase(cut.end() - 2);
                    next = sendAtTheLinesPace(emulator, cut, next, done);
                    // 300 ms after the last slice: inside the wait for a frame's next byte.
                    next = sendAtTheLinesPace(emulator, frame, next + 250ms, done);
                } else {
                    Bytes overLong = {0x55, 0x00};
                    overLong.resize(1030, 0x20);
                    next = sendAtTheLinesPace(emulator, Emu::Verk20::encodeFrame(overLong), next, done);
                }
                // The link sends nothing for a copy too long: within the wait for the next copy's start.
                sendAtTheLinesPace(emulator, frame, next + 400ms, done);
                // The link's ACK.
                if (!emulator.waitForReceived(AnswerMayCome + 1, 2s))
                    return;
                emulator.pushRaw({Emu::Verk20::EOT});
            },
            0,
            1,
            answer};
}

class RegisterOnASlowSerialLine : public ::testing::TestWithParam<SlowLineCase> {};

INSTANTIATE_TEST_SUITE_P(
    Verk20, RegisterOnASlowSerialLine,
    ::testing::Values(conflictForEver(), strayBytesAndOverLongFrames(),
                      longAnswerAtTheLinesPace("LongAnswerAtTheLinesPaceStartingNearTheBudgetsEnd"),
                      longAnswerAtTheLinesPace("LongAnswerRepeatedAfterANak", FirstCopies::WrongCheck, 1),
                      // Each late within the wait for a frame's start: the waits together are longer than what the
                      // budget has left besides the copies' line time.
                      longAnswerAtTheLinesPace("LongAnswerRepeatedLateAfterThreeNaks", FirstCopies::WrongCheck, 3, 700),
                      // Past the wait for the check byte, well within the wait for a frame's start.
                      longAnswerAtTheLinesPace("LongAnswerRepeatedAfterACopyCutShort", FirstCopies::CutShort, 1,
                                               SlowLineT6 + 200),
                      longAnswerAfterAnOverLongCopy("LongAnswerWhoseEtxTheLineLostRunsIntoItsRepeat", true),
                      longAnswerAfterAnOverLongCopy("LongAnswerAfterACopyTooLong", false)),
    [](const ::testing::TestParamInfo<SlowLineCase>& info) { return std::string(info.param.name); });

// Only the register's answer frames earn the time the line needs for them: whatever else it sends, however fast, the
// call ends no later than with a silent register or, for frames too long, than the count of copies allows; and a long
// answer at the line's pace still comes whole, also when the register sends it again after a NAK or after a copy cut
// short or too long.
TEST_P(RegisterOnASlowSerialLine, EndsWithinASilentRegistersTimeBesidesItsAnswer)
{
    const SlowLineCase& c = GetParam();
    DividedSleepsClock clock;
    Emu::RegisterEmulator emulator(registerOn(Emu::Wire::Pty));
    c.script(emulator);
    auto link = openLink(lineSettings(emulator, Emu::Wire::Pty, SlowLineBaud), Windows::Divided);
    link->setTimeout(1, SlowLineT1);
    link->setTimeout(6, SlowLineT6);
    ASSERT_EQ(link->timeoutValue(2), T2);

    LogWatch log;
    CmdBuf got;
    int error = 0;
    std::chrono::steady_clock::duration took{};
    {
        std::atomic<bool> done{false};
        std::thread registerSide([&] { c.play(emulator, done); });
        const auto begin = std::chrono::steady_clock::now();
        error = errorOf([&] { got = link->query(cmd({0x45}), SlowLineAnswerTimeout, 5); });
        took = std::chrono::steady_clock::now() - begin;
        done = true;
        registerSide.join();
    }

    EXPECT_EQ(emulator.commands().size(), c.commands);
    if (c.error == 0) {
        EXPECT_EQ(error, 0);
        EXPECT_EQ(toHex(bytesOf(got)), toHex(c.answer));
        return;
    }
    // A register in conflict never took the command: -1 after the last cycle, or -20 where the call's budget, a silent
    // register's time, ends the cycles first.
    if (c.error == -1)
        EXPECT_TRUE(error == -1 || error == -20) << error;
    else
        EXPECT_EQ(error, c.error);
    EXPECT_LT(took, std::chrono::milliseconds(c.boundMs) + Slack)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    if (c.failedAt != 0) {
        const std::string place = "failed for some reason @ " + std::to_string(c.failedAt);
        EXPECT_NE(log.text().find(place), std::string::npos) << place;
    }
}

// Copies of an answer that only their escapes make too long: 1025 bytes 0x10, each escaped, so 2050 bytes on the line
// after STX, one copy right after the other at the line's pace. The link gives each up at its 1025th byte, where the
// register's next STX begins; the escapes earn their line time like every byte of a frame, so no budget cuts the
// flood short of the eleventh copy, which the count of copies ends, and the call takes no longer than its budget and
// eleven such copies' line time: at 1200 baud that bound is minutes.
TEST(Verk20TricklingRegister, EscapedOverLongCopiesEndAtTheEleventhWithinTheirLineTime)
{
    const int baudRate = 38400;
    // T1, T3 and T7 100 ms, T2 500 ms; T6 whole, 500 ms, so that a busy machine holding the register's thread between
    // two slices does not cut a copy.
    const int t1 = 100, t2 = 500, t3 = 100, t6 = 500;
    const int answerTimeout = 100;
    // Without line time: the command's longest way (nine T1 and ten T3) and one byte's wait, longer than the answer's
    // (T1, T3, the answer time-out, T2 and one byte's wait).
    const int budgetMs = std::max(9 * t1 + 10 * t3, t1 + t3 + answerTimeout + t2) + t6;
    // STX and twice 1025 bytes, at twelve bits a byte (8N1's ten and two idle ones).
    const std::size_t copyBytes = 1 + 2 * (Emu::Verk20::kMaxBody + 1);
    const int copyLineMs = static_cast<int>((copyBytes * 12 * 1000 + baudRate - 1) / baudRate);
    Bytes copy(copyBytes, Emu::Verk20::DLE);
    copy[0] = Emu::Verk20::STX;

    Emu::RegisterEmulator emulator(registerOn(Emu::Wire::Pty));
    emulator.on({0x45}, Emu::Reply::rawBytes({Emu::Verk20::ENQ}));
    auto link = openLink(lineSettings(emulator, Emu::Wire::Pty, baudRate), Windows::Divided);
    link->setTimeout(2, t2);
    link->setTimeout(6, t6);
    ASSERT_EQ(link->timeoutValue(1), t1);
    ASSERT_EQ(link->timeoutValue(3), t3);

    LogWatch log;
    int error = 0;
    std::chrono::steady_clock::duration took{};
    {
        std::atomic<bool> done{false};
        std::thread registerSide([&] {
            if (!emulator.waitForReceived(AnswerMayCome))
                return;
            // 38400 baud, ten bits a byte: 192 bytes every 50 ms.
            auto next = emulator.receivedAt(AnswerMayCome);
            for (int n = 0; n < 11 && !done; ++n)
                next = sendPaced(emulator, copy, 192, 50ms, next, done);
        });
        const auto begin = std::chrono::steady_clock::now();
        error = errorOf([&] { link->query(cmd({0x45}), answerTimeout, 5); });
        took = std::chrono::steady_clock::now() - begin;
        done = true;
        registerSide.join();
    }

    EXPECT_EQ(error, -20);
    EXPECT_EQ(emulator.commands().size(), 1u);
    const std::string text = log.text();
    EXPECT_NE(text.find("failed for some reason @ 543"), std::string::npos) << text;
    EXPECT_EQ(text.find("Обмен с ККТ не уложился"), std::string::npos) << text;
    EXPECT_LT(took, std::chrono::milliseconds(budgetMs + 11 * copyLineMs) + Slack)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // Nothing goes to the register for a copy too long: only ENQ, the frame, EOT and the ACK of its ENQ.
    EXPECT_EQ(toHex(emulator.received()), toHex(hex("05 02 00 30 45 03 76 04 06")));
}

} // namespace
