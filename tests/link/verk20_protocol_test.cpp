// The 2.x link against the register emulator, which frames and checks on its own: every expected byte below is
// written out from the link's rules, never produced by the library.

#include "link/protocol/verk20_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/give_way.h"
#include "foundation/log.h"
#include "link/ports/abstract_error_handler.h"
#include "link/protocol/abstract_scanner_event_handler.h"
#include "link/protocol/yielding_caller.h"
#include "link/tunnel/verk_sorn_modem_port.h"
#include "link/tunnel/verk_sorn_pin_pad_port.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/log_dumps.h"
#include "tests/support/scanner_recorder.h"

using namespace SornTest;
using namespace SornTest::Emu;
using Lum::Sorn::Verk::Verk20Protocol;
using Lum::Sorn::Verk::VerkSornPort;

namespace {

Bytes times(const std::string& hexText, int count)
{
    Bytes out;
    const Bytes one = hex(hexText);
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), one.begin(), one.end());
    return out;
}

// Command 0x45 with password 30, as the register must see it.
const char* const Frame45 = "02 00 30 45 03 76";

class ErrorRecorder : public Lum::AbstractErrorHandler {
public:
    int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
    int onErrorOccurred(int code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        codes.push_back(code);
        threads.push_back(std::this_thread::get_id());
        return 0;
    }

    std::mutex m_mutex;
    std::vector<int> codes;
    std::vector<std::thread::id> threads;
};

// The tunnelled ports only need a driver for their own commands, which these tests never send.
class IdleChannelDriver : public Lum::Sorn::Verk::AbstractSornChannelDriver {
public:
    int enablePort(bool, int) override { return 0; }
    int writeToSornPort(int, const void*, int size, int, bool) override { return size; }
    CmdBuf portStatus(int, int) override { return CmdBuf(); }
    void splitData(const CmdBuf&, std::vector<CmdBuf>&) override {}
    bool isConnectionLost() override { return false; }
    int openModemConnection(unsigned long, unsigned int, int) override { return 0; }
    int closeModemConnection() override { return 0; }
    int openWiFiConnection(unsigned long, unsigned int, int) override { return 0; }
    int closeWiFiConnection() override { return 0; }
    int openExternalSerialPort() override { return 0; }
    int closeExternalSerialPort() override { return 0; }
};

Bytes readQueued(VerkSornPort& port, std::size_t count)
{
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
        unsigned char buffer[64];
        const int got = port.read(buffer, sizeof buffer);
        if (got > 0)
            out.insert(out.end(), buffer, buffer + got);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
}

} // namespace

TEST(Verk20Protocol, FramesCommandsAsTheRegisterExpects)
{
    struct Case {
        const wchar_t* password;
        std::size_t passwordBytes;
        Bytes command;
        const char* frame;
    };
    const Case cases[] = {
        {L"-1", 0, {0x45}, "02 45 03 46"},
        {L"30", 2, {0x45}, Frame45},
        {L"", 2, {0x45}, "02 00 00 45 03 46"},
        {L"123456", 2, {0x45}, "02 34 56 45 03 24"},
        {L"10", 2, {0x4A, 0x03, 0x10}, "02 00 10 10 4A 10 03 10 10 03 5A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.frame));
        RegisterEmulator emulator(fastRegister(c.passwordBytes));
        auto link = openLink(tcpSettings(emulator, c.password));

        const CmdBuf answer = link->query(cmd(c.command), 1000, 5);

        EXPECT_EQ(toHex(bytesOf(answer)), "55 00 00");
        // ENQ, the frame, EOT; then ACK of the register's ENQ and ACK of its answer frame.
        const Bytes expected = hex("05") + hex(c.frame) + hex("04 06 06");
        EXPECT_EQ(toHex(receivedBytes(emulator, expected.size())), toHex(expected));
        ASSERT_EQ(emulator.commands().size(), 1u);
        EXPECT_EQ(emulator.commands()[0].command, c.command);
    }
}

TEST(Verk20Protocol, SplitDataCutsBlocksThatFitOneCommandAfterEscaping)
{
    struct Case {
        Bytes data;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {times("41", 300), {247, 53}},
        {times("10", 300), {124, 124, 52}},
        {times("41", 246) + hex("10") + times("41", 5), {247, 5}},
        {times("03", 3), {3}},
        {{}, {}},
    };
    Verk20Protocol link;
    for (const Case& c : cases) {
        std::vector<CmdBuf> blocks{CmdBuf(3)};
        link.splitData(cmd(c.data), blocks);

        std::vector<int> sizes;
        Bytes joined;
        for (const CmdBuf& block : blocks) {
            sizes.push_back(block.size());
            joined = joined + bytesOf(block);
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(joined, c.data);
    }
}

TEST(Verk20Protocol, FrameNeverAcknowledgedIsSentTenTimesThenReconnectsAndRepeatsOnce)
{
    SkipLongSleepsClock clock;
    RegisterEmulator emulator(fastRegister());
    emulator.replyToFrame(std::vector<StepReply>(20, StepReply::nak()));
    auto link = openLink(tcpSettings(emulator));

    EXPECT_EQ(errorOf([&] { link->query(cmd({0x45}), 1000, 5); }), -1);

    const Bytes oneTry = hex("05") + times(Frame45, 10) + hex("04");
    EXPECT_EQ(toHex(receivedBytes(emulator, 2 * oneTry.size())), toHex(oneTry + oneTry));
    EXPECT_EQ(emulator.frames().size(), 20u);
    EXPECT_EQ(emulator.connections(), 2);
    EXPECT_EQ(clock.skipped(), std::vector<int>{5000});
    EXPECT_TRUE(emulator.commands().empty());
}

// A copy left unanswered may have been taken with its ACK lost: NAKs for the copies after it do not make the command
// one the register cannot have. The call gives up without the repeat, which would carry the command out as a new one.
TEST(Verk20Protocol, NaksAfterACopyWentUnansweredNeverLetTheCommandGoAgainAsANewOne)
{
    SkipLongSleepsClock clock;
    RegisterEmulator emulator(fastRegister());
    std::vector<StepReply> replies(10, StepReply::nak());
    replies[0] = StepReply::silence();
    emulator.replyToFrame(replies);
    auto link = openLink(tcpSettings(emulator));
    LogWatch log;

    EXPECT_EQ(errorOf([&] { link->query(cmd({0x45}), 1000, 5); }), -1);

    const Bytes oneTry = hex("05") + times(Frame45, 10) + hex("04");
    EXPECT_EQ(toHex(receivedBytes(emulator, oneTry.size())), toHex(oneTry));
    EXPECT_TRUE(emulator.commands().empty()) << "the command went again as a new one";
    EXPECT_EQ(emulator.connections(), 1);
    EXPECT_TRUE(clock.skipped().empty());
    EXPECT_NE(log.text().find("Данные были отправлены, не повторяем"), std::string::npos);
}

TEST(Verk20Protocol, EnqNeverAnsweredGivesEotAfterFiveTriesThenReconnectsAndRepeatsOnce)
{
    SkipLongSleepsClock clock;
    RegisterEmulator emulator(fastRegister());
    emulator.replyToEnq(std::vector<StepReply>(10, StepReply::silence()));
    auto link = openLink(tcpSettings(emulator), Windows::Divided);

    EXPECT_EQ(errorOf([&] { link->query(cmd({0x45}), 1000, 5); }), -1);

    EXPECT_EQ(toHex(receivedBytes(emulator, 12)), "05 05 05 05 05 04 05 05 05 05 05 04");
    EXPECT_EQ(emulator.connections(), 2);
    EXPECT_EQ(clock.skipped(), std::vector<int>{5000});
}

TEST(Verk20Protocol, ConflictOnEnqStartsANewCycle)
{
    RegisterEmulator emulator(fastRegister());
    emulator.replyToEnq({StepReply::enq()});
    auto link = openLink(tcpSettings(emulator));
    // The new cycle's ENQ must get its ACK at the first try: a register's thread that a busy machine wakes late must
    // not make it a second.
    link->setTimeout(1, 3000);

    EXPECT_EQ(toHex(bytesOf(link->query(cmd({0x45}), 1000, 5))), "55 00 00");
    const Bytes expected = hex("05 05") + hex(Frame45) + hex("04 06 06");
    EXPECT_EQ(toHex(receivedBytes(emulator, expected.size())), toHex(expected));
}

TEST(Verk20Protocol, AnswerWithBadCheckByteIsNakedAndReadAgain)
{
    RegisterEmulator emulator(fastRegister());
    AnswerFaults faults;
    faults.badCheck = 1;
    emulator.on({0x45}, Reply::with({0x55, 0x00, 0x07}).withFaults(faults));
    auto link = openLink(tcpSettings(emulator));

    EXPECT_EQ(toHex(bytesOf(link->query(cmd({0x45}), 1000, 5))), "55 00 07");
    const Bytes expected = hex("05") + hex(Frame45) + hex("04 06 15 06");
    EXPECT_EQ(toHex(receivedBytes(emulator, expected.size())), toHex(expected));
}

TEST(Verk20Protocol, RepeatedAnswerFrameIsReceivedAgain)
{
    RegisterEmulator emulator(fastRegister());
    AnswerFaults faults;
    faults.repeatFrame = 1;
    emulator.on({0x45}, Reply::with({0x55, 0x00, 0x07}).withFaults(faults));
    auto link = openLink(tcpSettings(emulator));

    EXPECT_EQ(toHex(bytesOf(link->query(cmd({0x45}), 1000, 5))), "55 00 07");
    const Bytes expected = hex("05") + hex(Frame45) + hex("04 06 06 06");
    EXPECT_EQ(toHex(receivedBytes(emulator, expected.size())), toHex(expected));
}

// After the ACK only a register that missed it sends a frame, and then the same answer: another frame is no repeat. It
// does not replace the answer taken, and gets its ACK all the same, so that the register is done with it.
TEST(Verk20Protocol, FrameAfterTheAcknowledgedAnswerThatDiffersFromItIsNotTaken)
{
    RegisterEmulator emulator(fastRegister());
    // An error the register reports for command 0x45 (bit 3 set); the driver's code for it is -3822.
    const Bytes refused = Verk20::encodeFrame(hex("55 88 00"));
    const Bytes other = Verk20::encodeFrame(hex("55 00 00"));
    emulator.on({0x45}, Reply::rawBytes(hex("05") + refused + other + hex("04")));
    auto link = openLink(tcpSettings(emulator));

    EXPECT_EQ(errorOf([&] { link->query(cmd({0x45}), 1000, 5); }), -3822);

    const Bytes expected = hex("05") + hex(Frame45) + hex("04 06 06 06");
    ASSERT_TRUE(emulator.waitQuiet(expected.size()));
    EXPECT_EQ(toHex(emulator.received()), toHex(expected));
}

TEST(Verk20Protocol, SecretOwedByCommandsWhoseAnswersNeverCameStartsAtTheEarliestOfThem)
{
    struct Case {
        std::vector<int> owed;
        int from;
    };
    const int none = Verk20Protocol::BeyondAnyAnswer;
    const Case cases[] = {
        {{}, -1}, {{none}, -1}, {{7}, 7}, {{7, 3}, 3}, {{3, 7}, 3}, {{3, none}, 3}, {{none, 5, 9}, 5}, {{0, 4}, 0},
    };
    for (const Case& c : cases) {
        Verk20Protocol::OwedSecret owed;
        for (int from : c.owed)
            owed.owe(from);
        EXPECT_EQ(owed.from(), c.from) << ::testing::PrintToString(c.owed);
    }
}

TEST(Verk20Protocol, SilenceAfterTheCommandWasAcceptedGivesNoAnswerWithoutRepeat)
{
    SkipLongSleepsClock clock;
    RegisterEmulator emulator(fastRegister());
    emulator.on({0x45}, Reply::none());
    auto link = openLink(tcpSettings(emulator));
    LogWatch log;

    EXPECT_EQ(errorOf([&] { link->query(cmd({0x45}), 200, 5); }), -20);

    EXPECT_EQ(emulator.commands().size(), 1u);
    EXPECT_EQ(emulator.connections(), 1);
    EXPECT_TRUE(clock.skipped().empty());
    EXPECT_NE(log.text().find("Данные были отправлены, не повторяем"), std::string::npos);
}

// A register that took the command frame but whose ACK was lost announces its answer in reply to the frame's next copy:
// with nothing owed on the line, it has the command, so its answer is the call's, and what fails after that is not sent
// again.
enum class AnswerEnd {
    Taken,     // the answer comes whole
    NoFrame,   // after the link's ACK of its ENQ nothing comes within T2
    BadCopies, // every copy of the answer carries a wrong check byte
};

struct AckLostCase {
    const char* name;
    Bytes inPlaceOfAck;
    AnswerEnd end;
    // What the link sends after the frame's two copies: the ACK of the register's ENQ, then the ACK of the answer or a
    // NAK for each bad copy.
    Bytes afterTheCopies;
};

void PrintTo(const AckLostCase& c, std::ostream* out)
{
    *out << c.name;
}

class CommandTakenWithItsAckLost : public ::testing::TestWithParam<AckLostCase> {};

INSTANTIATE_TEST_SUITE_P(
    Verk20, CommandTakenWithItsAckLost,
    ::testing::Values(
        AckLostCase{"NothingForTheAck_AnswerTaken", {}, AnswerEnd::Taken, hex("06 06")},
        AckLostCase{"NothingForTheAck_NoFrameWithinT2", {}, AnswerEnd::NoFrame, hex("06")},
        // The eleventh bad copy ends the dialogue.
        AckLostCase{"StrayByteForTheAck_ElevenBadCopies", {0x11}, AnswerEnd::BadCopies, hex("06") + times("15", 11)}),
    [](const ::testing::TestParamInfo<AckLostCase>& info) { return std::string(info.param.name); });

TEST_P(CommandTakenWithItsAckLost, IsCarriedOutOnce)
{
    const AckLostCase& c = GetParam();
    SkipLongSleepsClock clock;
    EmulatorOptions options = fastRegister();
    // It would send more bad copies than the link takes.
    options.timings.frameTries = 20;
    RegisterEmulator emulator(options);
    auto link = openLink(tcpSettings(emulator));
    // A call that takes its answer whole leaves nothing owed.
    ASSERT_EQ(errorOf([&] { link->query(cmd({0x45}), 1000, 5); }), 0);
    const std::size_t before = emulator.received().size();
    emulator.replyToFrame({StepReply::ackLost(c.inPlaceOfAck)});
    AnswerFaults faults;
    faults.noFrame = c.end == AnswerEnd::NoFrame;
    faults.badCheck = c.end == AnswerEnd::BadCopies ? 20 : 0;
    emulator.on({0x45}, Reply::with({0x55, 0x00, 0x07}).withFaults(faults));
    LogWatch log;

    CmdBuf answer;
    const int error = errorOf([&] { answer = link->query(cmd({0x45}), 1000, 5); });

    if (c.end == AnswerEnd::Taken) {
        EXPECT_EQ(error, 0);
        EXPECT_EQ(toHex(bytesOf(answer)), "55 00 07");
    } else {
        EXPECT_EQ(error, -20);
    }
    EXPECT_EQ(emulator.commands().size(), 2u);
    const Bytes expected = hex("05") + times(Frame45, 2) + c.afterTheCopies;
    const Bytes received = receivedBytes(emulator, before + expected.size());
    EXPECT_EQ(toHex(Bytes(received.begin() + static_cast<std::ptrdiff_t>(before), received.end())), toHex(expected));
    EXPECT_EQ(emulator.connections(), 1);
    EXPECT_TRUE(clock.skipped().empty());
    const std::string text = log.text();
    EXPECT_EQ(text.find("Данные не были отправлены, повторяем"), std::string::npos);
    if (c.end != AnswerEnd::Taken) {
        EXPECT_NE(text.find("Данные были отправлены, не повторяем"), std::string::npos);
    }
}

// The answer of such a command may come once its call has given it up: its secret part stays out of the log when the
// next call reads it.
TEST(Verk20Protocol, SecretAnswerOfACommandTakenWithItsAckLostStaysHiddenWhenItComesLate)
{
    SkipLongSleepsClock clock;
    RegisterEmulator emulator(fastRegister());
    // A command sent again would not get through.
    emulator.replyToFrame({StepReply::ackLost()});
    emulator.replyToFrame(std::vector<StepReply>(10, StepReply::nak()));
    const Bytes command = hex("46 03 00 01 01");
    // The register announces its answer and sends it only after the link has given it up.
    emulator.on(command, Reply::rawBytes({Verk20::ENQ}));
    auto link = openLink(tcpSettings(emulator));
    const int level = log()->currentLevel();
    log()->setLogLvl(5);
    {
        const ScopedSecretFields secret(0x46, 0, 0, 2);
        EXPECT_EQ(errorOf([&] { link->query(cmd(command), 1000, 5); }), -20);
    }
    const Bytes late = Verk20::encodeFrame(hex("55 00 87 65 43 21"));
    const std::size_t sentBefore = emulator.sent().size();
    emulator.pushRaw(late);
    ASSERT_TRUE(emulator.waitForSent(sentBefore + late.size()));
    LogWatch watch;

    // The call that collects what the register sends by itself reads it.
    link->query(CmdBuf(), 500, 3);
    log()->setLogLvl(level);

    const std::string text = watch.text();
    EXPECT_EQ(text.find("87 65 43 21"), std::string::npos) << text;
    EXPECT_NE(dumpedBytes(text, "tcpip read:").find("** ** ** ** ** ** ** ** **"), std::string::npos) << text;
}

TEST(Verk20Protocol, Command47ExpectsNoAnswer)
{
    RegisterEmulator emulator(fastRegister());
    auto link = openLink(tcpSettings(emulator));

    const auto start = std::chrono::steady_clock::now();
    const CmdBuf answer = link->query(cmd({0x47}), 5000, 5);

    EXPECT_TRUE(answer.is_empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(toHex(receivedBytes(emulator, 8)), "05 02 00 30 47 03 74 04");
    EXPECT_EQ(toHex(emulator.sent()), "06 06");
}

TEST(Verk20Protocol, AnswersUpTo1024BytesAreAccepted)
{
    struct Case {
        int size;
        int error;
        Windows registerWindows; // the refused answer is sent again each time the register's wait for ACK runs out
    };
    const Case cases[] = {{1024, 0, Windows::Whole}, {1025, -20, Windows::Divided}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        RegisterEmulator emulator(fastRegister(2, c.registerWindows));
        emulator.on({0x4A}, Reply::with(hex("55 00") + times("41", c.size - 2)));
        auto link = openLink(tcpSettings(emulator));

        CmdBuf answer;
        EXPECT_EQ(errorOf([&] { answer = link->query(cmd({0x4A}), 1000, 5); }), c.error);
        EXPECT_EQ(answer.size(), c.error ? 0 : c.size);
    }
}

TEST(Verk20Protocol, CommandThatCannotBeFramedIsRefusedBeforeAnythingIsSent)
{
    struct Case {
        Bytes command;
        int error;
    };
    // STX, two password bytes, the escaped command, ETX and the check byte within 1024 bytes.
    const Case cases[] = {
        {hex("4A") + times("41", 1018), 0},
        {hex("4A") + times("41", 1019), -6},
        {hex("4A") + times("10", 509), 0},
        {hex("4A") + times("10", 510), -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.size());
        RegisterEmulator emulator(fastRegister());
        auto link = openLink(tcpSettings(emulator));

        EXPECT_EQ(errorOf([&] { link->query(cmd(c.command), 1000, 5); }), c.error);

        if (c.error) {
            EXPECT_TRUE(emulator.received().empty());
        } else {
            ASSERT_EQ(emulator.commands().size(), 1u);
            EXPECT_EQ(emulator.commands()[0].command, c.command);
        }
    }
}

TEST(Verk20Protocol, ErrorByteOfTheAnswerFollowsTheCommandsRules)
{
    struct Case {
        Bytes command;
        Bytes answer;
        int raised;
        int deviceError;
    };
    // Each case starts with device error 1 recorded, so answers without an error byte show they leave it alone.
    const Case cases[] = {
        {{0x4A}, {0x55, 0xF6, 0x01}, -4034, 502},
        {{0x4A}, {0x55, 0xF6}, -4037, 246},
        {{0x4A}, {0x55, 0xAF, 0x00}, -4101, 175},
        {{0x4A}, {0x55, 0x18}, -17, 24},
        {{0x4A}, {0x55, 0x00}, 0, 0},
        // A lone byte carries no error byte: no answer to tell that the command was carried out.
        {{0x4A}, {0x55}, -15, 0},
        {{0x45}, {0x55, 0x08}, -3803, 8},
        {{0x45}, {0x55, 0x07}, 0, 1},
        {{0x4D}, {0x4D, 0x0A}, 0, 1},
        {{0x3F}, {0x44, 0x0A}, 0, 1},
        {{0x74}, {0x4C, 0x0A}, 0, 1},
        {{0xA5}, {0x00, 0x0A}, 0, 1},
        {{0xA5}, {0x55, 0x8C}, -3825, 140},
        {{0xA5}, {0x0A, 0x00}, -3804, 10},
    };
    RegisterEmulator emulator(fastRegister());
    auto link = openLink(tcpSettings(emulator));
    for (const Case& c : cases) {
        SCOPED_TRACE(toHex(c.command) + " -> " + toHex(c.answer));
        emulator.once({}, Reply::with({0x55, 0x01}));
        link->query(cmd({0x4A}), 1000, 4);
        ASSERT_EQ(link->lastDeviceError(), 1);
        emulator.once({}, Reply::with(c.answer));

        EXPECT_EQ(errorOf([&] { link->query(cmd(c.command), 1000, 5); }), c.raised);
        EXPECT_EQ(link->lastDeviceError(), c.deviceError);
    }
}

TEST(Verk20Protocol, DeviceErrorIsOnlyRecordedWithoutFlagBit0)
{
    RegisterEmulator emulator(fastRegister());
    emulator.on({0x4A}, Reply::with({0x55, 0xF6, 0x01}));
    auto link = openLink(tcpSettings(emulator));

    EXPECT_EQ(toHex(bytesOf(link->query(cmd({0x4A}), 1000, 4))), "55 F6 01");
    EXPECT_EQ(link->lastDeviceError(), 502);
    EXPECT_EQ(link->lastError(), -4034);
    EXPECT_EQ(errorOf([&] { link->query(cmd({0x4A}), 1000, 5); }), -4034);
}

TEST(Verk20Protocol, UnknownRegisterErrorGivesMinus199AndIsLogged)
{
    RegisterEmulator emulator(fastRegister());
    emulator.on({0x4A}, Reply::error(99));
    auto link = openLink(tcpSettings(emulator));
    LogWatch log;

    EXPECT_EQ(errorOf([&] { link->query(cmd({0x4A}), 1000, 5); }), -199);
    EXPECT_EQ(link->lastDeviceError(), 99);
    EXPECT_NE(log.text().find("Неизвестная ошибка 99 (0063h) протокола ВЭРК"), std::string::npos);
}

TEST(Verk20Protocol, ScannerDataReachesTheHandlerOnlyInScannerMode)
{
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        RegisterEmulator emulator(fastRegister());
        auto link = openLink(tcpSettings(emulator));
        ScannerRecorder scanner;
        link->setScannerEventHandler(&scanner);
        link->setScannerMode(mode);
        // The background thread stays out of it: the test thread collects.
        link->stopWaitAsync();
        emulator.pushScanner({0x41, 0x42});

        const CmdBuf answer = link->query(CmdBuf(), 1000, 2);

        EXPECT_EQ(toHex(bytesOf(answer)), "41 42");
        EXPECT_EQ(scanner.data().size(), mode == 1 ? 1u : 0u);
    }
}

TEST(Verk20Protocol, ScannerDataArrivesOnTheProtocolThreadInScannerMode)
{
    RegisterEmulator emulator(realTimeRegister());
    ScannerRecorder scanner;
    auto link = std::make_unique<Verk20Protocol>();
    link->setScannerEventHandler(&scanner);
    link->setScannerMode(1);
    link->init(tcpSettings(emulator));
    link->open();
    ASSERT_TRUE(link->isWaitingAsync());

    emulator.pushScanner({0x34, 0x36, 0x30, 0x31});

    ASSERT_TRUE(scanner.waitForEvents(1));
    EXPECT_EQ(toHex(scanner.data()[0]), "34 36 30 31");
    EXPECT_NE(scanner.threads()[0], std::this_thread::get_id());
    link.reset();
}

TEST(Verk20Protocol, TunnelledDataForPort1ReachesTheModemQueue)
{
    RegisterEmulator emulator(realTimeRegister());
    IdleChannelDriver driver;
    Lum::Sorn::Verk::VerkSornModemPort modem(&driver);
    Lum::Sorn::Verk::VerkSornPinPadPort pinPad(&driver);
    auto link = openLink(tcpSettings(emulator));
    link->setModemDevice(&modem);
    link->setPinPadDevice(&pinPad);
    link->setModemMode(2);
    modem.setState(VerkSornPort::Opened);
    link->startWaitAsync();

    // The first piece announces more data; both arrive.
    emulator.pushTunnelled(1, true, {0x41, 0x42});
    emulator.pushTunnelled(1, false, {0x03, 0x10});

    EXPECT_EQ(toHex(readQueued(modem, 4)), "41 42 03 10");
    unsigned char buffer[8];
    EXPECT_EQ(pinPad.read(buffer, sizeof buffer), 0);
    link.reset();
}

TEST(Verk20Protocol, TunnelledDataForAnUnknownPortIsReturnedUnrouted)
{
    RegisterEmulator emulator(fastRegister());
    IdleChannelDriver driver;
    Lum::Sorn::Verk::VerkSornModemPort modem(&driver);
    auto link = openLink(tcpSettings(emulator));
    link->setModemDevice(&modem);
    emulator.pushTunnelled(3, false, {0x41});

    EXPECT_EQ(toHex(bytesOf(link->query(CmdBuf(), 1000, 2))), "E3 03 00 41");
    unsigned char buffer[8];
    EXPECT_EQ(modem.read(buffer, sizeof buffer), 0);
}

TEST(Verk20Protocol, LostConnectionDuringAQueryIsReportedOnceAfterItOnTheQueryingThread)
{
    RegisterEmulator emulator(fastRegister());
    // The break comes while the link waits for the answer (a break seen before a read makes the port reconnect).
    emulator.on({0x4A}, Reply::dropped().after(std::chrono::milliseconds(100)));
    ErrorRecorder errors;
    auto link = openLink(tcpSettings(emulator));
    link->setErrorHandler(&errors);

    EXPECT_EQ(errorOf([&] { link->query(cmd({0x4A}), 500, 5); }), -20);

    std::lock_guard<std::mutex> lock(errors.m_mutex);
    EXPECT_EQ(errors.codes, std::vector<int>{-21});
    EXPECT_EQ(errors.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

// Counts the link's reads of its port.
class ReadCountingLink : public Verk20Protocol {
public:
    int readByte(unsigned char& byte, int timeout, int interByte) override
    {
        ++reads;
        return Verk20Protocol::readByte(byte, timeout, interByte);
    }

    std::atomic<int> reads{0};
};

// A caller that gives way (the relay) waits for a register on a serial line as long as any other caller, in whole
// reads, since the line's reads end once it is asked to; asked in the middle of the wait for the answer, it ends the
// dialogue with EOT at once.
TEST(Verk20Protocol, CallerThatGivesWayWaitsWholeOnASerialLineAndEndsOnceAsked)
{
    EmulatorOptions options = fastRegister();
    options.wire = Wire::Pty;
    RegisterEmulator emulator(options);
    // Takes the command and never answers it.
    emulator.on({0x45}, Reply::none());
    Settings settings;
    settings.set(L"Port", L"TTY");
    const std::string name = emulator.ptyName();
    settings.set(L"TTYSuffix", std::wstring(name.begin(), name.end()));
    settings.set(L"AccessPassword", L"30");
    settings.set(L"OfdPort", L"NONE");
    ReadCountingLink link;
    link.init(settings);
    link.open();
    const Bytes dialogue = hex("05") + hex(Frame45) + hex("04");

    EXPECT_EQ(errorOf([&] { link.query(cmd({0x45}), 1000, 5); }), -20);
    const int plainReads = link.reads.exchange(0);
    Lum::Utils::GiveWayFlag giveWay;
    auto underFlag = [&](int timeout) {
        return std::async(std::launch::async, [&, timeout] {
            const Lum::Sorn::Verk::YieldingCaller scope(giveWay);
            return errorOf([&] { link.query(cmd({0x45}), timeout, 5); });
        });
    };
    EXPECT_EQ(underFlag(1000).get(), -20);
    EXPECT_EQ(link.reads.load(), plainReads);
    ASSERT_TRUE(emulator.waitQuiet(2 * dialogue.size()));

    emulator.clearLog();
    std::future<int> asked = underFlag(10000);
    ASSERT_TRUE(emulator.waitForReceived(dialogue.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    giveWay.set();
    // Far below the answer's time-out, far above a wake-up on a busy machine.
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(asked.get(), -5);
    EXPECT_EQ(toHex(receivedBytes(emulator, dialogue.size() + 1)), toHex(dialogue + hex("04")));
}

TEST(Verk20Protocol, QueryOnALinkThatIsNotOpenRaisesMinus1)
{
    Verk20Protocol link;
    Settings settings;
    settings.set(L"Port", L"TCPIP");
    settings.set(L"OfdPort", L"NONE");
    link.init(settings);

    EXPECT_EQ(errorOf([&] { link.query(cmd({0x45}), 1000, 5); }), -1);
    EXPECT_TRUE(link.query(CmdBuf(), 5, 3).is_empty());
}

TEST(Verk20Protocol, BackgroundThreadRunsWhileAConsumerNeedsIt)
{
    RegisterEmulator emulator(realTimeRegister());
    auto link = openLink(tcpSettings(emulator));
    EXPECT_FALSE(link->isWaitingAsync());

    link->setScannerMode(1);
    EXPECT_TRUE(link->isWaitingAsync());
    link->setScannerMode(0);
    EXPECT_FALSE(link->isWaitingAsync());

    // Without "OfdPort" the register's documents travel through the link, so opening starts the thread.
    Settings settings = tcpSettings(emulator);
    settings.remove(L"OfdPort");
    auto relaying = openLink(settings);
    EXPECT_TRUE(relaying->isWaitingAsync());
}

TEST(Verk20Protocol, HandlerThatDisablesTheLinkOnTheProtocolThreadDoesNotDeadlock)
{
    RegisterEmulator emulator(realTimeRegister());
    ScannerRecorder scanner;
    auto link = openLink(tcpSettings(emulator));
    std::promise<void> disabled;
    scanner.onEvent = [&] {
        link->stopWaitAsync();
        link->close();
        disabled.set_value();
    };
    link->setScannerEventHandler(&scanner);
    link->setScannerMode(1);

    emulator.pushScanner({0x31});

    ASSERT_EQ(disabled.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(scanner.threads()[0], std::this_thread::get_id());
    EXPECT_FALSE(link->isEnabled());
    EXPECT_FALSE(link->isWaitingAsync());
    link.reset();
}

TEST(Verk20Protocol, HandlerThatStopsTheThreadInsideTheCallersQueryDoesNotDeadlock)
{
    RegisterEmulator emulator(realTimeRegister());
    ScannerRecorder scanner;
    auto link = openLink(tcpSettings(emulator));
    scanner.onEvent = [&] { link->stopWaitAsync(); };
    link->setScannerEventHandler(&scanner);
    link->setScannerMode(1);
    ASSERT_TRUE(link->isWaitingAsync());
    // The late answer keeps the lock held long enough for the background thread to wait for it.
    emulator.on({0x4A}, Reply::with({0xFE, 0x39}).after(std::chrono::milliseconds(300)));

    // Delivered, and no answer to the command.
    EXPECT_EQ(errorOf([&] { link->query(cmd({0x4A}), 2000, 5); }), -15);

    ASSERT_EQ(scanner.threads().size(), 1u);
    EXPECT_EQ(scanner.threads()[0], std::this_thread::get_id());
    EXPECT_FALSE(link->isWaitingAsync());
    link.reset();
}

TEST(Verk20Protocol, DumpsMaskTheAccessAndModePasswords)
{
    struct Case {
        const wchar_t* password;
        std::size_t passwordBytes;
        Bytes command;
        std::vector<std::string> shown;
        const char* hidden;
    };
    // The check byte, the XOR of the frame, hides with them. In every dump, the port's raw one included, an escaped
    // password byte shows and counts as one, so that the length does not tell the byte was 03 or 10.
    const Case cases[] = {
        {L"9876",
         2,
         {0x45},
         {"frame 02 ** ** 45 03 **  (6/6 bytes)", "tcpip write: 02 ** ** 45 03 **  (6/6 bytes)"},
         "98 76"},
        {L"1010",
         2,
         {0x45},
         {"frame 02 ** ** 45 03 **  (6/6 bytes)", "tcpip write: 02 ** ** 45 03 **  (6/6 bytes)"},
         "10 10 10 10"},
        {L"1003",
         2,
         {0x45},
         {"frame 02 ** ** 45 03 **  (6/6 bytes)", "tcpip write: 02 ** ** 45 03 **  (6/6 bytes)"},
         "10 10 10 03"},
        {L"-1",
         0,
         {0x56, 0x01, 0x00, 0x00, 0x10, 0x03},
         {"frame 02 56 01 ** ** ** ** 03 **  (9/9 bytes)", "tcpip write: 02 56 01 ** ** ** ** 03 **  (9/9 bytes)"},
         "10 10 10 03"},
        {L"30",
         2,
         {0x56, 0x01, 0x00, 0x00, 0x12, 0x34},
         {"send 56 01 ** ** ** ** ", "frame 02 ** ** ** ** ** ** ** ** 03 ** ",
          "tcpip write: 02 ** ** ** ** ** ** ** ** 03 ** "},
         "12 34"},
        {L"-1",
         0,
         {0x56, 0x01, 0x00, 0x00, 0x12, 0x34},
         {"frame 02 56 01 ** ** ** ** 03 ** ", "tcpip write: 02 56 01 ** ** ** ** 03 ** "},
         "12 34"},
        // Nothing secret: the check byte shows.
        {L"-1", 0, {0x45}, {"frame 02 45 03 46 ", "tcpip write: 02 45 03 46 "}, "**"},
    };
    // Level 5 adds the ports' raw dumps of what goes on the wire.
    log()->setLogLvl(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown[0]);
        RegisterEmulator emulator(fastRegister(c.passwordBytes));
        auto link = openLink(tcpSettings(emulator, c.password));
        LogWatch log;

        link->query(cmd(c.command), 1000, 5);

        const std::string text = log.text();
        for (const std::string& shown : c.shown)
            EXPECT_NE(text.find(shown), std::string::npos) << shown;
        EXPECT_EQ(text.find(c.hidden), std::string::npos);
        EXPECT_EQ(emulator.commands().at(0).command, c.command);
    }
}
