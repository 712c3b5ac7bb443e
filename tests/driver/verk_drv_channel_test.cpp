// The register driver's channel operations through a real 2.x link against the register emulator. Sleeps of the
// test's thread pass at once through the clock seam, so the open and close polls of many seconds run quickly, while
// the link's own waits on the wire stay real.

#include "driver/verk_drv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/platform.h"
#include "foundation/settings.h"
#include "link/protocol/verk20_protocol.h"
#include "link/tunnel/verk_sorn_port.h"
#include "tests/driver/emulator_link_settings.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/skipping_clock.h"

using Lum::Sorn::Verk::Verk20Protocol;
using Lum::Sorn::Verk::VerkDrv;
using Lum::Sorn::Verk::VerkSornPort;
using namespace SornTest::Emu;

namespace {

// 127.0.0.1 with its first octet in the low byte, and TCP port 5555.
const unsigned long Localhost = 0x0100007FUL;
// 5555 is 0x15B3 and goes out low byte first, which is why connect() ends in B3 15.
const unsigned int TcpPort = 5555;

// The driver waits this answer out and sends the same command again a second later, so a test that
// scripts it also has to expect the pause and the repeat.
const std::uint8_t ErrPreviousOperationPending = 0x76; // -3926
const std::uint8_t ErrRefused = 0x73;                  // -3810
const std::uint8_t ErrNotSupported = 0x7A;             // -12

// The defaults describe a call that raised nothing, so a code of 0 stands for success in the tests
// that compare it.
struct Raised {
    int code = 0;
    int param = 0;
    bool raised = false;
};

// Catches the project's own exception type only. Anything else passes on to gtest and fails the
// test, instead of looking like a driver error.
template <typename F> Raised raisedBy(F&& f)
{
    Raised r;
    try {
        f();
    } catch (const Lum::Exception& e) {
        r.code = e.code();
        r.param = e.param();
        r.raised = true;
    }
    return r;
}

// Joins the driver to the emulator through a real protocol object. Tests script the emulator's
// answers, call the driver, then compare the commands that arrived, the pauses the clock recorded
// and the state of the channel's port. The protocol has a thread of its own that can talk to the
// register between the test's calls.
class VerkDrvChannels : public ::testing::Test {
protected:
    void SetUp() override
    {
        protocol = new Verk20Protocol();
        // The driver comes before init() and open(), so its ports are already with the protocol
        // when the link starts. The fixture keeps the raw pointer for settings and checks and does
        // not delete it.
        drv.reset(new VerkDrv(protocol));
        protocol->init(SornTest::emulatorLinkSettings(emu.port()));
        protocol->setErrorHandler(nullptr);
        // Mode 2 is the asynchronous one, 1 is polled and 0 is off. Tests that need another mode
        // set it again before opening the channel.
        protocol->setPinPadMode(2);
        protocol->setModemMode(2);
        protocol->setWiFiMode(2);
        protocol->open();
        // A polled channel is asked for data by the protocol's thread; the register has none.
        emu.on({0xE2}, Reply::error(0xAF));
    }

    std::vector<std::string> commands() const
    {
        std::vector<std::string> texts;
        for (const CommandRecord& c : emu.commands()) {
            // These polls come from the protocol's thread at times the test does not control, so
            // leaving them in would make the exact lists below depend on timing. The test for an
            // empty command must come first, as it guards the index.
            if (!c.command.empty() && c.command[0] == 0xE2) {
                continue;
            }
            texts.push_back(toHex(c.command));
        }
        return texts;
    }

    // The channel's state answers, in order; the last one repeats. Once the close command of the channel has been
    // seen, closedState (when set) answers instead.
    void scriptStates(std::uint8_t channel, std::vector<int> states, int closedState = -1)
    {
        // The handlers stay with the emulator after this method has returned, so they hold what
        // they share through shared pointers copied into the lambdas.
        auto queue = std::make_shared<std::deque<int>>(states.begin(), states.end());
        auto closed = std::make_shared<std::atomic<bool>>(false);
        auto mutex = std::make_shared<std::mutex>();
        // The close command is answered with success and noted, which lets the handler below
        // switch to the final state from the next poll on.
        emu.on({0xE4, channel, 0x02}, [closed](const Command&) {
            *closed = true;
            return Reply::success();
        });
        emu.on({0xE5, channel, 0x00}, [=](const Command&) {
            std::lock_guard<std::mutex> lock(*mutex);
            // States {2, 4} answer 2, 4, 4 and so on, as the last one is not removed. The list
            // must have at least one state, since front() of an empty queue is undefined.
            int state = queue->front();
            if (queue->size() > 1) {
                queue->pop_front();
            }
            // A close overrides whatever is left in the queue. Without a closedState the queue
            // simply goes on, which a test uses to script a disconnect that takes several polls.
            if (*closed && closedState >= 0) {
                state = closedState;
            }
            // The state is the third byte, after 55 and the result 00.
            return Reply::with({0x55, 0x00, static_cast<std::uint8_t>(state)});
        });
    }

    VerkSornPort& port(int channel)
    {
        // 0 is the pin pad, 1 the modem, and any other number gives the WiFi port. The cast below
        // is unchecked and relies on the driver making all three as VerkSornPort.
        AbstractSornPort* p = channel == 0   ? drv->pinPadDevice()
                              : channel == 1 ? drv->modemDevice()
                                             : drv->wiFiDevice();
        return *static_cast<VerkSornPort*>(p);
    }

    static std::string connect(int channel, int flag, int type)
    {
        return toHex({0xE4, static_cast<std::uint8_t>(channel), 0x01, static_cast<std::uint8_t>(flag),
                      static_cast<std::uint8_t>(type), 0x7F, 0x00, 0x00, 0x01, 0xB3, 0x15});
    }

    // Members are destroyed from the bottom up, so the driver goes first, while the emulator it
    // talks to and the clock it sleeps on still exist.
    SornTest::SkippingClock clock;
    RegisterEmulator emu;
    Verk20Protocol* protocol = nullptr;
    std::unique_ptr<VerkDrv> drv;
};

// The time each real exchange takes also counts on the skipping clock, so a loaded machine fits fewer polls
// into a wait, never more: the count must reach most of the polls the wait allows and not exceed them.
void expectPolls(std::ptrdiff_t polls, int allowed)
{
    // With 101 polls allowed, between 80 and 103 pass. The two extra leave room for a poll at each
    // edge of the wait.
    EXPECT_LE(polls, allowed + 2);
    EXPECT_GE(polls, allowed * 8 / 10);
}

TEST_F(VerkDrvChannels, HandsItsPortsToTheProtocolAndKeepsThemClosed)
{
    for (int channel : {0, 1, 2}) {
        EXPECT_EQ(port(channel).port(), channel);
        EXPECT_EQ(port(channel).state(), VerkSornPort::Closed);
    }
    emu.pushTunnelled(0, false, {0x31});
    emu.pushTunnelled(2, false, {0x32, 0x33});
    // A receive-only query collects the pushes and the protocol routes them to the ports it was given.
    protocol->query(CmdBuf(), 500, 3);
    protocol->query(CmdBuf(), 500, 3);
    unsigned char buffer[4] = {};
    // A read hands over what has arrived, up to the buffer's size: one byte here, two on channel
    // 2, and 0 at once on channel 1, where nothing was pushed.
    EXPECT_EQ(port(0).read(buffer, 4), 1);
    EXPECT_EQ(buffer[0], 0x31);
    EXPECT_EQ(port(2).read(buffer, 4), 2);
    EXPECT_EQ(port(1).read(buffer, 4), 0);
}

TEST_F(VerkDrvChannels, EnablePortSendsE0WithChannelAndSwitch)
{
    // The command has the channel first and the switch after it, the other way round from the
    // arguments.
    EXPECT_EQ(drv->enablePort(true, 1), 0);
    EXPECT_EQ(drv->enablePort(false, 2), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"E0 01 01", "E0 02 00"}));
}

TEST_F(VerkDrvChannels, WriteToSornPortSendsOneE1CommandOrNothing)
{
    const unsigned char data[] = {0x03, 0x10, 0x41};
    // The arguments are the channel, the data, its length and the block type. A length of zero
    // sends nothing, so only the second call appears in the list, as channel 2 and type 1.
    EXPECT_EQ(drv->writeToSornPort(1, data, 0, 3, true), 0);
    EXPECT_EQ(drv->writeToSornPort(2, data, 3, 1, true), 3);
    EXPECT_EQ(commands(), (std::vector<std::string>{"E1 02 01 03 10 41"}));
}

TEST_F(VerkDrvChannels, PortStatusReturnsTheWholeAnswer)
{
    emu.on({0xE5, 0x00, 0x04}, Reply::with({0x55, 0x00, 0x10, 0x00, 0x02, 0x00}));
    // The leading 55 and result byte are kept, so a caller finds the status data from the third
    // byte on.
    const CmdBuf answer = drv->portStatus(0, 4);
    EXPECT_EQ(toHex(Bytes(answer.begin(), answer.end())), "55 00 10 00 02 00");
    EXPECT_EQ(commands(), (std::vector<std::string>{"E5 00 04"}));
}

TEST_F(VerkDrvChannels, ModemWriteGoesOutInBlocksAndWaitsForAnEmptyBufferBetweenGroups)
{
    // The first status is not zero: 2C 01 is 300, low byte first. The driver has to ask again and
    // may send the second block only after the all-zero answer, which gives the two E5 commands
    // between the writes.
    emu.once({0xE5, 0x01, 0x04}, Reply::with({0x55, 0x00, 0x2C, 0x01, 0x00, 0x00}));
    emu.on({0xE5, 0x01, 0x04}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x00, 0x00}));
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Letters only, because bytes such as 03 and 10 are escaped in the frame, and the block
        // sizes checked below are those of data that needs no escaping.
        data[i] = static_cast<std::uint8_t>('A' + i % 26);
    }

    // 300 plain bytes make blocks of 247 and 53, too many for one 250-byte group.
    ASSERT_EQ(drv->modemDevice()->write(data.data(), 300), 300);

    const std::vector<CommandRecord> sent = emu.commands();
    ASSERT_EQ(sent.size(), 4u);
    auto first = parseTunnelWrite(sent[0].command);
    auto last = parseTunnelWrite(sent[3].command);
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->channel, 1);
    // The first of several blocks has type 3 and the last one 2. A write that fits in a single
    // block has type 3 as well, as the next tests show.
    EXPECT_EQ(first->blockType, 3);
    EXPECT_EQ(first->data, Bytes(data.begin(), data.begin() + 247));
    EXPECT_EQ(toHex(sent[1].command), "E5 01 04");
    EXPECT_EQ(toHex(sent[2].command), "E5 01 04");
    EXPECT_EQ(last->blockType, 2);
    EXPECT_EQ(last->data, Bytes(data.begin() + 247, data.end()));
}

TEST_F(VerkDrvChannels, RegisterStillBusyMakesTheWriteRepeatItsGroup)
{
    emu.once({0xE1}, Reply::error(ErrPreviousOperationPending));
    const unsigned char data[] = {1, 2, 3};
    // The result is the three bytes of the caller's data, although they went out twice.
    ASSERT_EQ(drv->wiFiDevice()->write(data, 3), 3);
    EXPECT_EQ(commands(), (std::vector<std::string>{"E1 02 03 01 02 03", "E1 02 03 01 02 03"}));
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{1000}));
}

TEST_F(VerkDrvChannels, RefusedWriteRaisesTheRegisterError)
{
    emu.once({0xE1}, Reply::error(ErrRefused));
    const unsigned char data[] = {1};
    const Raised r = raisedBy([&] { drv->pinPadDevice()->write(data, 1); });
    EXPECT_EQ(r.code, -3810);
    // The refusal was scripted for one command, so this second call succeeds. With two commands in
    // the list, one is from each call: unlike a busy answer, a refusal is not repeated by the
    // driver itself.
    ASSERT_EQ(drv->pinPadDevice()->write(data, 1), 1);
    EXPECT_EQ(commands(), (std::vector<std::string>{"E1 00 03 01", "E1 00 03 01"}));
}

struct ModeCase {
    const char* name;
    int mode;
    // The value expected in the open command's flag byte, 1 when the register is to send the
    // channel's data on its own.
    int flag;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkDrvChannelModes : public VerkDrvChannels, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VerkDrvChannelModes, OpenCommandsCarryTheAsynchronousFlag)
{
    const ModeCase& c = GetParam();
    protocol->setPinPadMode(c.mode);
    protocol->setModemMode(c.mode);
    protocol->setWiFiMode(c.mode);
    // State 2 means ready to connect and 4 connected, so each channel needs one poll before the
    // connect command and one after it.
    scriptStates(1, {2, 4});
    scriptStates(2, {2, 4});

    EXPECT_EQ(drv->openExternalSerialPort(), 0);
    EXPECT_EQ(drv->openModemConnection(Localhost, TcpPort, 1), 0);
    EXPECT_EQ(drv->openWiFiConnection(Localhost, TcpPort, 2), 0);

    const std::string flag = c.flag ? "01" : "00";
    // The pin pad opens with a short command without type, address or port, and its state is not
    // polled before or after.
    EXPECT_EQ(commands(), (std::vector<std::string>{"E4 00 01 " + flag, "E5 01 00", connect(1, c.flag, 1), "E5 01 00",
                                                    "E5 02 00", connect(2, c.flag, 2), "E5 02 00"}));
    for (int channel : {0, 1, 2}) {
        EXPECT_EQ(port(channel).state(), VerkSornPort::Opened) << channel;
    }
}

// The last argument turns the name into part of the test's name, so it may hold only letters,
// digits and underscores and must differ between cases.
INSTANTIATE_TEST_SUITE_P(VerkDrv, VerkDrvChannelModes,
                         ::testing::Values(ModeCase{"Asynchronous", 2, 1}, ModeCase{"Polled", 1, 0}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(VerkDrvChannels, ModeOffIsRefusedBeforeAnythingIsSent)
{
    protocol->setPinPadMode(0);
    protocol->setModemMode(0);
    protocol->setWiFiMode(0);
    const Raised modem = raisedBy([&] { drv->openModemConnection(Localhost, TcpPort, 1); });
    const Raised wifi = raisedBy([&] { drv->openWiFiConnection(Localhost, TcpPort, 1); });
    const Raised pinPad = raisedBy([&] { drv->openExternalSerialPort(); });
    EXPECT_EQ(modem.code, -6);
    // The parameter says which setting is in the way: -206 for a modem or WiFi connection, -207
    // for the pin pad.
    EXPECT_EQ(modem.param, -206);
    EXPECT_EQ(wifi.code, -6);
    EXPECT_EQ(wifi.param, -206);
    EXPECT_EQ(pinPad.code, -6);
    EXPECT_EQ(pinPad.param, -207);
    // Not even the state poll that begins an opening may go out while the mode is off.
    EXPECT_TRUE(emu.commands().empty());
}

TEST_F(VerkDrvChannels, ModemOpenWaitsForConnectedAndStartsTheAsynchronousWait)
{
    // The first answer, 2, is used up before the connect command. 1 and 3 then mean still under
    // way, each followed by a pause of 100 ms, and 4 ends the wait without one.
    scriptStates(1, {2, 1, 3, 4});
    ASSERT_EQ(drv->openModemConnection(Localhost, TcpPort, 1), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"E5 01 00", connect(1, 1, 1), "E5 01 00", "E5 01 00", "E5 01 00"}));
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{100, 100}));
    EXPECT_EQ(port(1).state(), VerkSornPort::Opened);
    EXPECT_TRUE(protocol->isWaitingAsync());
}

TEST_F(VerkDrvChannels, ConnectedModemIsClosedBeforeTheNewConnection)
{
    // The first 4 finds the old connection open, so a close goes out. The second 4 shows it still
    // closing and 2 shows it done, and only then does the connect command follow.
    scriptStates(1, {4, 4, 2, 4});
    ASSERT_EQ(drv->openModemConnection(Localhost, TcpPort, 1), 0);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"E5 01 00", "E4 01 02", "E5 01 00", "E5 01 00", connect(1, 1, 1), "E5 01 00"}));
}

TEST_F(VerkDrvChannels, InitialisedModemGetsTheConnectCommandAgain)
{
    // State 2 after the connect command means that the modem is back where it began, so the
    // command is sent once more. State 3 is progress and is only waited on.
    scriptStates(1, {2, 2, 3, 4});
    ASSERT_EQ(drv->openModemConnection(Localhost, TcpPort, 1), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"E5 01 00", connect(1, 1, 1), "E5 01 00", connect(1, 1, 1),
                                                    "E5 01 00", "E5 01 00"}));
}

TEST_F(VerkDrvChannels, RefusedConnectIsRetriedPausingOnlyWhileTheRegisterIsBusy)
{
    scriptStates(1, {2, 4});
    // One-time answers are used in order: busy, refused, busy, then the success set up by
    // scriptStates(). That makes four connect commands but only two pauses of a second, as the
    // refused one is repeated at once.
    emu.once({0xE4, 0x01, 0x01}, Reply::error(ErrPreviousOperationPending));
    emu.once({0xE4, 0x01, 0x01}, Reply::error(ErrRefused));
    emu.once({0xE4, 0x01, 0x01}, Reply::error(ErrPreviousOperationPending));
    ASSERT_EQ(drv->openModemConnection(Localhost, TcpPort, 1), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"E5 01 00", connect(1, 1, 1), connect(1, 1, 1), connect(1, 1, 1),
                                                    connect(1, 1, 1), "E5 01 00"}));
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{1000, 1000}));
}

TEST_F(VerkDrvChannels, ConnectPhaseEndsAfterTwentySecondsAndTheStatePollsDecide)
{
    scriptStates(1, {2, 4});
    // Busy for longer than the phase lasts (bounded, so a mistake cannot spin for ever).
    emu.on({0xE4, 0x01, 0x01}, Reply::error(ErrPreviousOperationPending), 60);
    ASSERT_EQ(drv->openModemConnection(Localhost, TcpPort, 1), 0);
    const std::vector<std::string> sent = commands();
    // The register's busy answers are waited out by the command itself, a second apart, so every one is repeated.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), connect(1, 1, 1)), 61);
    EXPECT_EQ(sent.back(), "E5 01 00");
}

TEST_F(VerkDrvChannels, ModemOffWhileConnectingRaisesModemOff)
{
    // State 0 ends the wait at once with -4103, without the minute a connection is otherwise
    // given.
    scriptStates(1, {2, 3, 0});
    const Raised r = raisedBy([&] { drv->openModemConnection(Localhost, TcpPort, 1); });
    EXPECT_EQ(r.code, -4103);
    EXPECT_EQ(port(1).state(), VerkSornPort::Closed);
}

TEST_F(VerkDrvChannels, ModemThatNeverConnectsIsClosedAfterAMinute)
{
    clock.stretch(10);
    // The state stays 3 until the close command and is 2 from then on, so the close that follows
    // the timeout ends with its first poll.
    scriptStates(1, {2, 3}, 2);
    const Raised r = raisedBy([&] { drv->openModemConnection(Localhost, TcpPort, 1); });
    EXPECT_EQ(r.code, -4105);
    const std::vector<std::string> sent = commands();
    ASSERT_GE(sent.size(), 3u);
    // The close comes second to last because the poll that confirms it follows.
    EXPECT_EQ(sent[sent.size() - 2], "E4 01 02");
    // A minute of polls 100 ms apart, stretched tenfold.
    expectPolls(std::count(sent.begin(), sent.end(), "E5 01 00"), 62);
    EXPECT_EQ(port(1).state(), VerkSornPort::Closed);
}

TEST_F(VerkDrvChannels, ShortStateAnswerIsBadData)
{
    // The answer reports success but stops before the state byte, so there is no state to act on.
    emu.on({0xE5, 0x01, 0x00}, Reply::with({0x55, 0x00}));
    const Raised r = raisedBy([&] { drv->openModemConnection(Localhost, TcpPort, 1); });
    EXPECT_EQ(r.code, -15);
}

TEST_F(VerkDrvChannels, WiFiJoinedToItsAccessPointOnlyWaits)
{
    // Two polls after the connect command still give 2. On the modem that would send the command
    // again, but here the driver just keeps polling until 4.
    scriptStates(2, {2, 2, 2, 4});
    ASSERT_EQ(drv->openWiFiConnection(Localhost, TcpPort, 1), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"E5 02 00", connect(2, 1, 1), "E5 02 00", "E5 02 00", "E5 02 00"}));
    EXPECT_EQ(port(2).state(), VerkSornPort::Opened);
    EXPECT_EQ(port(1).state(), VerkSornPort::Closed);
}

TEST_F(VerkDrvChannels, WiFiThatNeverConnectsFailsAfterTenSecondsWithoutClosing)
{
    scriptStates(2, {2, 3});
    const Raised r = raisedBy([&] { drv->openWiFiConnection(Localhost, TcpPort, 1); });
    EXPECT_EQ(r.code, -4105);
    const std::vector<std::string> sent = commands();
    // The code is the one the modem gives, but WiFi is left without a close command.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "E4 02 02"), 0);
    // Ten seconds at 100 ms a poll give 100, and the poll before the connect command makes 101.
    expectPolls(std::count(sent.begin(), sent.end(), "E5 02 00"), 101);
}

TEST_F(VerkDrvChannels, WiFiOffWhileConnectingRaisesModemOff)
{
    scriptStates(2, {2, 1, 0});
    EXPECT_EQ(raisedBy([&] { drv->openWiFiConnection(Localhost, TcpPort, 1); }).code, -4103);
}

struct CloseCase {
    const char* name;
    int channel;
    // The state answered from the close command on. It is final when the driver takes it as closed
    // or off; otherwise the polls run until the time is up.
    int finalState;
    int expectedCode; // 0: success
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkDrvChannelClose : public VerkDrvChannels, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(VerkDrvChannelClose, CloseSendsE4AndWaitsForTheFinalState)
{
    const CloseCase& c = GetParam();
    const std::uint8_t channel = static_cast<std::uint8_t>(c.channel);
    scriptStates(channel, {2, 4}, c.finalState);
    if (c.channel == 1) {
        ASSERT_EQ(drv->openModemConnection(Localhost, TcpPort, 1), 0);
    } else {
        ASSERT_EQ(drv->openWiFiConnection(Localhost, TcpPort, 1), 0);
    }
    ASSERT_TRUE(protocol->isWaitingAsync());
    // Drops the commands of the opening, so that the close is the first one in the list below.
    emu.clearLog();

    // The expected 0 is checked inside the lambda, because the call returns a value only when it
    // raises nothing. In the failing cases the check is skipped and the code is compared
    // afterwards.
    const Raised r =
        raisedBy([&] { EXPECT_EQ(c.channel == 1 ? drv->closeModemConnection() : drv->closeWiFiConnection(), 0); });
    EXPECT_EQ(r.code, c.expectedCode);
    const std::vector<std::string> sent = commands();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], toHex({0xE4, channel, 0x02}));
    EXPECT_EQ(sent[1], toHex({0xE5, channel, 0x00}));
    if (c.expectedCode == -4104) {
        // One close command and the polls of ten seconds, 100 ms apart.
        expectPolls(static_cast<std::ptrdiff_t>(sent.size()), 1 + 100);
    }
    // Holds for the failing cases too: the port is closed on the host's side whatever state the
    // register reports.
    EXPECT_EQ(port(c.channel).state(), VerkSornPort::Closed);
    // Nothing else needs the protocol's thread any more.
    EXPECT_FALSE(protocol->isWaitingAsync());
}

// State 2 ends the close on both channels and 0 raises -4103 on both. State 7 is final for the
// modem only; on WiFi it is waited on until the time runs out.
INSTANTIATE_TEST_SUITE_P(VerkDrv, VerkDrvChannelClose,
                         ::testing::Values(CloseCase{"ModemInitialised", 1, 2, 0},
                                           CloseCase{"ModemInitialisedWithGprs", 1, 7, 0},
                                           CloseCase{"ModemOff", 1, 0, -4103},
                                           CloseCase{"ModemStillDisconnecting", 1, 5, -4104},
                                           CloseCase{"WiFiJoined", 2, 2, 0}, CloseCase{"WiFiOff", 2, 0, -4103},
                                           CloseCase{"WiFiGprsStateIsNotFinal", 2, 7, -4104}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(VerkDrvChannels, PinPadOpenIsTriedOnceMore)
{
    // A refusal, not a busy answer, so the second command is the driver's own repeat of the
    // opening.
    emu.once({0xE4, 0x00, 0x01}, Reply::error(ErrRefused));
    ASSERT_EQ(drv->openExternalSerialPort(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"E4 00 01 01", "E4 00 01 01"}));
    EXPECT_EQ(port(0).state(), VerkSornPort::Opened);
}

TEST_F(VerkDrvChannels, PinPadOpenFailingTwiceRaisesTheSecondCodeAlone)
{
    // Two different errors, so the code shows which attempt was reported. -12 is the second one,
    // and the refusal before it leaves no trace in the parameter.
    emu.once({0xE4, 0x00, 0x01}, Reply::error(ErrRefused));
    emu.once({0xE4, 0x00, 0x01}, Reply::error(ErrNotSupported));
    const Raised r = raisedBy([&] { drv->openExternalSerialPort(); });
    EXPECT_EQ(r.code, -12);
    EXPECT_EQ(r.param, 0);
    EXPECT_EQ(emu.commands().size(), 2u);
    EXPECT_EQ(port(0).state(), VerkSornPort::Closed);
}

TEST_F(VerkDrvChannels, RefusedPinPadCloseStillLeavesThePortClosed)
{
    ASSERT_EQ(drv->openExternalSerialPort(), 0);
    emu.once({0xE4, 0x00, 0x02}, Reply::error(ErrRefused));
    const Raised r = raisedBy([&] { drv->closeExternalSerialPort(); });
    // The error reaches the caller, yet the port must not stay open. The close is sent once, where
    // the opening would have been tried again.
    EXPECT_EQ(r.code, -3810);
    EXPECT_EQ(port(0).state(), VerkSornPort::Closed);
    EXPECT_EQ(commands(), (std::vector<std::string>{"E4 00 01 01", "E4 00 02"}));
}

TEST_F(VerkDrvChannels, ModemPortOpenedByTheHostReceivesItsData)
{
    scriptStates(1, {2, 3, 4}, 2);
    AbstractSornPort* modem = drv->modemDevice();
    // 16777343 is 0x0100007F, the same address as Localhost, written in decimal in the settings.
    modem->setSettings(L"IPAddress:16777343;IPPort:5555");
    ASSERT_EQ(modem->open(), 0);
    // Opening through the port object first switches the channel on with E0 01 01, a step the
    // direct openModemConnection() calls above do not make.
    EXPECT_EQ(commands(), (std::vector<std::string>{"E0 01 01", "E5 01 00", connect(1, 1, 1), "E5 01 00", "E5 01 00"}));

    unsigned char buffer[8] = {};
    // With nothing received yet, read returns 0 and is not an error, which the loop below relies
    // on.
    EXPECT_EQ(modem->read(buffer, sizeof buffer), 0);
    emu.pushTunnelled(1, false, {0x10, 0x20, 0x30, 0x40, 0x50});
    // The protocol's thread collects the data on its own; read never waits, so the host polls.
    Bytes received;
    // A real deadline, so that lost data fails the comparison after five seconds instead of
    // hanging the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received.size() < 5 && std::chrono::steady_clock::now() < end) {
        // Asks for three bytes at a time although five were pushed, so the rest must stay in the
        // port, in order, for a later read.
        const int n = modem->read(buffer, 3);
        ASSERT_LE(n, 3);
        received.insert(received.end(), buffer, buffer + n);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(toHex(received), "10 20 30 40 50");

    ASSERT_EQ(modem->close(), 0);
    // The modem was the only channel in use, so closing it also ends the wait on the protocol's
    // thread.
    EXPECT_FALSE(protocol->isWaitingAsync());
}

} // namespace
