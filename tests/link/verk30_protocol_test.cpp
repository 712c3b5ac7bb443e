// The 3.0 task layer and its asynchronous wait over a scripted register line. Every packet below is written out from
// the packet and task rules; none is produced by the library. Packet and task ids are process-wide: the scripts give
// those of a test alone in its process (packet id 00 and task id 00 first), and the lines move them to the ones the
// link uses; what the link logs carries its own.

#include "link/protocol/verk30_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/log.h"
#include "link/ports/abstract_error_handler.h"
#include "link/ports/verk_ofd_proxy.h"
#include "link/protocol/abstract_scanner_event_handler.h"
#include "link/tunnel/abstract_sorn_channel_driver.h"
#include "link/tunnel/verk_sorn_modem_port.h"
#include "link/tunnel/verk_sorn_pin_pad_port.h"
#include "link/tunnel/verk_sorn_wifi_port.h"
#include "tests/link/verk30_line.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/verk30_packet.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_dumps.h"
#include "tests/support/scanner_recorder.h"

using namespace SornTest;
using Emu::hex;
using Emu::toHex;
using Lum::Sorn::Verk::Verk30Protocol;
using Lum::Sorn::Verk::VerkSornPort;
using Time = Verk30Line::Time;
using Link = std::unique_ptr<Verk30Protocol>;

namespace {

// Packets every test starts with.
const char* const Abort00 = "FE 01 00 00 C4 02";

CmdBuf bytes(const std::string& hexText)
{
    const Emu::Bytes b = hex(hexText);
    return CmdBuf(b.data(), static_cast<int>(b.size()));
}

std::string hexOf(const CmdBuf& buffer)
{
    return toHex(Emu::Bytes(buffer.begin(), buffer.end()));
}

std::string hexOf(const unsigned char* data, int size)
{
    return toHex(Emu::Bytes(data, data + size));
}

// The link's packet and task ids for the script's, as its log shows them.
std::string packetId(int scriptId)
{
    return toHex(Emu::Bytes{static_cast<std::uint8_t>(ScriptIdShift::linkPacketId(scriptId))});
}

std::string taskId(int scriptId)
{
    return toHex(Emu::Bytes{static_cast<std::uint8_t>(ScriptIdShift::linkTaskId(scriptId))});
}

Link openLink(Verk30Line& line, const Settings& extra = Settings())
{
    Link link = line.makeLink(extra);
    link->open();
    return link;
}

// The bytes of the first dump titled title whose bytes start with start, one hex pair ("**" for a hidden byte) each;
// empty when the log has none.
std::vector<std::string> dumpedPacket(const std::string& log, const std::string& title, const std::string& start)
{
    const std::string marker = title + " " + start + " ";
    const std::size_t at = log.find(marker);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + title.size() + 1;
    // A dump line: the title, its bytes each followed by a blank, then " (n bytes total)" or " (n/m bytes)".
    const std::size_t end = log.find(" (", from);
    std::istringstream pairs(log.substr(from, end == std::string::npos ? std::string::npos : end - from));
    std::vector<std::string> bytes;
    for (std::string pair; pairs >> pair;)
        bytes.push_back(pair);
    return bytes;
}

std::vector<std::string> from(const std::vector<std::string>& all, std::size_t first)
{
    return first < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(first), all.end())
                              : std::vector<std::string>();
}

bool eventually(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ErrorRecorder : public Lum::AbstractErrorHandler {
public:
    int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
    int onErrorOccurred(int code) override
    {
        codes.push_back(code);
        threads.push_back(std::this_thread::get_id());
        return 0;
    }

    std::vector<int> codes;
    std::vector<std::thread::id> threads;
};

class OfdRecorder : public Lum::Sorn::Verk::IVerkOfdProxy {
public:
    int onDataFromOfdReceived(const CmdBuf&) override { return 0; }
    int sendDataToOfd(const CmdBuf& data) override
    {
        received.push_back(hexOf(data));
        return data.size();
    }
    AbstractIODevice* proxyDevice() override { return nullptr; }

    std::vector<std::string> received;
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

std::string queued(VerkSornPort& port)
{
    unsigned char buffer[64];
    const int got = port.read(buffer, sizeof buffer);
    return hexOf(buffer, got);
}

// Runs over every register line the link is tested on.
class Verk30Link : public ::testing::TestWithParam<Verk30LineKind> {
protected:
    std::unique_ptr<Verk30Line> makeLine(Time time = Time::Fake) { return GetParam().make(time); }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Line, Verk30Link,
                         ::testing::Values(Verk30LineKind{"Scripted", makeScriptedLine},
                                           Verk30LineKind{"Emulator", makeEmulatorLine}),
                         [](const ::testing::TestParamInfo<Verk30LineKind>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(Verk30Link, FirstQueryAbortsBeforeItsAddAndItsAckGoesWithTheNextQuery)
{
    auto line = makeLine();
    // The register takes the task (A1), then sends its result on its own (packet F0: A3, task 00, result).
    line->onPacket("FE 06 00 01 C1 01 00 00 30 45 ED", "FE 01 00 01 A1 B8 FE 05 00 F0 A3 00 55 00 07 EF");
    line->onPacket("FE 06 00 03 C1 01 01 00 30 45 95", "FE 04 00 03 A3 55 00 08 4A");
    Link link = openLink(*line);

    EXPECT_EQ(hexOf(link->query(bytes("45"), 1000, 5)), "55 00 07");
    EXPECT_EQ(line->packets(), (std::vector<std::string>{Abort00, "FE 06 00 01 C1 01 00 00 30 45 ED"}));

    EXPECT_EQ(hexOf(link->query(bytes("45"), 1000, 5)), "55 00 08");
    EXPECT_EQ(from(line->packets(), 2),
              (std::vector<std::string>{"FE 02 00 02 C2 00 B4", "FE 06 00 03 C1 01 01 00 30 45 95"}));
}

TEST_P(Verk30Link, AddFlagsAndWaitingFollowTheQueryFlags)
{
    struct Case {
        const char* what;
        const char* command;
        int flags;
        std::vector<std::string> packets; // after the previous case's
        const char* reply;                // to the last packet
        const char* result;
    };
    const Case cases[] = {
        {"no answer wanted", "4A", 1, {"FE 06 00 01 C1 00 00 00 30 4A 10"}, "FE 01 00 01 A1 B8", ""},
        {"answer wanted and bit 3",
         "4A",
         0x0D,
         {"FE 06 00 02 C1 03 01 00 30 4A C5"},
         "FE 03 00 02 A3 55 00 26",
         "55 00"},
        {"answer wanted and bit 5",
         "4A",
         0x25,
         {"FE 02 00 03 C2 01 C3", "FE 06 00 04 C1 05 02 00 30 4A C5"},
         "FE 03 00 04 A3 55 00 2F",
         "55 00"},
        {"command 47 never waits",
         "47",
         5,
         {"FE 02 00 05 C2 02 35", "FE 06 00 06 C1 00 03 00 30 47 3D"},
         "FE 01 00 06 A2 45",
         ""},
        {"do not wait", "4A", 0x45, {"FE 06 00 07 C1 01 04 00 30 4A D9"}, nullptr, ""},
    };
    auto line = makeLine();
    for (const Case& c : cases) {
        if (c.reply)
            line->onPacket(c.packets.back(), c.reply);
    }
    Link link = openLink(*line);
    std::size_t sent = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hexOf(link->query(bytes(c.command), 1000, c.flags)), c.result);
        EXPECT_EQ(from(line->packets(), sent), c.packets);
        sent += c.packets.size();
    }
}

TEST_P(Verk30Link, BusyRegisterGetsTheCommandAgainUnderTheNextTaskIdHalfASecondLater)
{
    auto line = makeLine();
    line->onPacket("FE 06 00 01 C1 01 00 00 30 4A C3", "FE 01 00 01 B1 FB");
    line->onPacket("FE 06 00 03 C1 01 01 00 30 4A BB", "FE 03 00 03 A3 55 00 BD");
    Link link = openLink(*line);

    EXPECT_EQ(hexOf(link->query(bytes("4A"), 1000, 5)), "55 00");

    EXPECT_EQ(line->packets(), (std::vector<std::string>{Abort00, "FE 06 00 01 C1 01 00 00 30 4A C3",
                                                         "FE 02 00 02 C2 00 B4", "FE 06 00 03 C1 01 01 00 30 4A BB"}));
    const auto written = line->written();
    const unsigned long gap = written[3].at - written[1].at;
    EXPECT_GE(gap, 500u);
    EXPECT_LT(gap, 1000u);
}

TEST_P(Verk30Link, TaskStoppedByTheRegisterIsCheckedWithARequest)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> exchange; // packet, reply (empty: none)
        int error;
        const char* result;
    };
    const Case cases[] = {
        {"stopped twice under the query's task id",
         {{"FE 06 00 01 C1 01 00 00 30 4A C3", "FE 02 00 01 A5 00 85"},
          {"FE 02 00 02 C3 00 40", "FE 02 00 02 A5 00 4F"},
          {"FE 01 00 03 C4 2F", ""}},
         -199,
         ""},
        {"stopped again under another task id: added anew",
         {{"FE 06 00 04 C1 01 01 00 30 4A 46", "FE 02 00 04 A5 01 DB"},
          {"FE 02 00 05 C3 01 92", "FE 02 00 05 A5 07 3B"},
          {"FE 01 00 06 C4 58", ""},
          {"FE 06 00 07 C1 01 02 00 30 4A D0", "FE 03 00 07 A3 55 00 B3"}},
         0,
         "55 00"},
        {"a result after all",
         {{"FE 02 00 08 C2 02 08", ""},
          {"FE 06 00 09 C1 01 03 00 30 4A 80", "FE 02 00 09 A5 03 84"},
          {"FE 02 00 0A C3 03 41", "FE 04 00 0A A3 55 00 01 2F"},
          {"FE 01 00 0B C4 18", ""}},
         0,
         "55 00 01"},
    };
    auto line = makeLine();
    for (const Case& c : cases)
        for (const auto& step : c.exchange)
            if (!step.second.empty())
                line->onPacket(step.first, step.second);
    Link link = openLink(*line);
    std::size_t sent = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CmdBuf result;
        EXPECT_EQ(errorOf([&] { result = link->query(bytes("4A"), 1000, 5); }), c.error);
        EXPECT_EQ(hexOf(result), c.result);
        std::vector<std::string> expected;
        for (const auto& step : c.exchange)
            expected.push_back(step.first);
        EXPECT_EQ(from(line->packets(), sent), expected);
        sent += expected.size();
    }
}

TEST_P(Verk30Link, UnknownTaskIsAddedAgainAndAnInvalidAnswerEndsTheQuery)
{
    auto line = makeLine();
    line->onPacket("FE 06 00 01 C1 01 00 00 30 4A C3", "FE 01 00 01 B3 99");
    line->onPacket("FE 06 00 03 C1 01 01 00 30 4A BB", "FE 02 00 03 B4 07 04");
    Link link = openLink(*line);
    log()->setLogLvl(4);
    LogWatch log;

    EXPECT_EQ(errorOf([&] { link->query(bytes("4A"), 1000, 5); }), -1);

    EXPECT_EQ(line->packets(), (std::vector<std::string>{Abort00, "FE 06 00 01 C1 01 00 00 30 4A C3",
                                                         "FE 02 00 02 C2 00 B4", "FE 06 00 03 C1 01 01 00 30 4A BB"}));
    const std::string text = log.text();
    for (const std::string& line :
         {"Не найден Task ID = " + taskId(0), std::string("Некорректные данные от устройства (Illegal value: 7)"),
          std::string("EC_NOT_CONNECT irERROR"), std::string("Данные были отправлены, не повторяем")})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The command had gone out: no reconnection.
    EXPECT_EQ(line->connections(), 1);
}

// A task the register took, or may have taken before the link broke, is never added again: the register may have run
// the command (a receipt, a Z report) already. Its result is asked for; a register that no longer knows the task ends
// the query with -1.
TEST_P(Verk30Link, TaskTheRegisterMayHaveTakenIsNeverAddedAgain)
{
    struct Case {
        const char* what;
        const char* add;
        const char* addReply; // empty: none
        bool dropAfterAdd;
        const char* req; // the request that finally gets an answer
        const char* reqReply;
        std::vector<std::string> packets; // as they reach the register, after the previous case's
        int connections;                  // in all, after the case
        int error;
        const char* result;
    };
    const Case cases[] = {
        {"taken, then no such task on the same link",
         "FE 06 00 01 C1 01 00 00 30 4A C3",
         "FE 01 00 01 A1 B8",
         false,
         "FE 02 00 02 C3 00 40",
         "FE 01 00 02 B3 B4",
         {Abort00, "FE 06 00 01 C1 01 00 00 30 4A C3", "FE 02 00 02 C3 00 40"},
         1,
         -1,
         ""},
        // The three requests (ids 05 to 07) fail on the broken link; the fourth goes after the reconnection.
        {"taken, then no such task after the link broke",
         "FE 06 00 04 C1 01 01 00 30 4A 46",
         "FE 01 00 04 A1 CF",
         true,
         "FE 02 00 08 C3 01 AF",
         "FE 01 00 08 B3 5A",
         {"FE 02 00 03 C2 00 F2", "FE 06 00 04 C1 01 01 00 30 4A 46", "FE 02 00 08 C3 01 AF"},
         2,
         -1,
         ""},
        {"unanswered, the link broke, then no such task",
         "FE 06 00 0A C1 01 02 00 30 4A 11",
         "",
         true,
         "FE 02 00 0E C3 02 59",
         "FE 01 00 0E B3 00",
         {"FE 02 00 09 C2 01 1D", "FE 06 00 0A C1 01 02 00 30 4A 11", "FE 02 00 0E C3 02 59"},
         3,
         -1,
         ""},
        {"taken, the link broke, then the result",
         "FE 06 00 10 C1 01 03 00 30 4A 39",
         "FE 01 00 10 A1 22",
         true,
         "FE 02 00 14 C3 03 12",
         "FE 03 00 14 A3 55 00 17",
         {"FE 02 00 0F C2 02 EB", "FE 06 00 10 C1 01 03 00 30 4A 39", "FE 02 00 14 C3 03 12"},
         4,
         0,
         "55 00"},
    };
    auto line = makeLine();
    for (const Case& c : cases) {
        line->onPacket(c.add, c.addReply, 0, c.dropAfterAdd);
        line->onPacket(c.req, c.reqReply);
    }
    Link link = openLink(*line);
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CmdBuf result;
        EXPECT_EQ(errorOf([&] { result = link->query(bytes("4A"), 1000, 5); }), c.error);
        EXPECT_EQ(hexOf(result), c.result);
        EXPECT_EQ(from(line->packets(), sent), c.packets);
        EXPECT_EQ(line->connections(), c.connections);
        sent += c.packets.size();
    }
}

// A port that, like the TCP port, tells of a break only through its error handler and reconnects on its own at the
// next read, so that it never shows the link lost.
class SelfReconnectingPort : public ScriptedWirePort {
public:
    using ScriptedWirePort::ScriptedWirePort;

    void setErrorHandler(Lum::AbstractErrorHandler* handler) override { m_handler = handler; }
    bool isConnectionLost() override { return false; }
    int read(void* buffer, int size) override
    {
        const int got = ScriptedWirePort::read(buffer, size);
        if (got >= 0)
            return got;
        if (m_handler)
            m_handler->onErrorOccurred(-21);
        open();
        return ScriptedWirePort::read(buffer, size);
    }

private:
    Lum::AbstractErrorHandler* m_handler = nullptr;
};

TEST(Verk30Protocol, BreakThePortReportsOnlyToItsHandlerStillKeepsTheTaskFromASecondAdd)
{
    FakeClock clock;
    auto wire = std::make_shared<ScriptedWire>();
    // The add goes out, the link breaks before any answer; on the port's new connection the register knows no such
    // task.
    wire->onPacket(hex("FE 06 00 01 C1 01 00 00 30 4A C3"), {}, 0, true);
    wire->onPacket(hex("FE 02 00 02 C3 00 40"), hex("FE 01 00 02 B3 B4"), 0, false);
    LinkOnWire<ScriptedWire, SelfReconnectingPort> link(wire);
    Settings settings;
    settings.set(L"Port", L"TCPIP");
    settings.set(L"AccessPassword", L"30");
    settings.set(L"OfdPort", L"NONE");
    link.init(settings);
    link.open();

    EXPECT_EQ(errorOf([&] { link.query(bytes("4A"), 1000, 5); }), -1);

    std::vector<std::string> packets;
    for (const Verk30Line::Written& w : wire->written())
        packets.push_back(w.packet);
    EXPECT_EQ(packets, (std::vector<std::string>{Abort00, "FE 06 00 01 C1 01 00 00 30 4A C3", "FE 02 00 02 C3 00 40"}));
    EXPECT_EQ(wire->connections(), 2);
}

TEST_P(Verk30Link, RegisterErrorInTheResultAbortsTheTask)
{
    struct Case {
        const char* add;
        const char* reply;
        const char* abort;
        int flags;
        int raised;
        int deviceError;
    };
    const Case cases[] = {
        {"FE 06 00 01 C1 01 00 00 30 4A C3", "FE 03 00 01 A3 55 01 8B", "FE 01 00 02 C4 DB", 5, -3833, 1},
        {"FE 06 00 03 C1 01 01 00 30 4A BB", "FE 03 00 03 A3 55 01 8C", "FE 01 00 04 C4 81", 4, 0, 1},
        {"FE 06 00 05 C1 01 02 00 30 4A 33", "FE 04 00 05 A3 55 F6 01 08", "FE 01 00 06 C4 58", 5, -4034, 502},
    };
    auto line = makeLine();
    for (const Case& c : cases)
        line->onPacket(c.add, c.reply);
    Link link = openLink(*line);
    std::size_t sent = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.add);
        EXPECT_EQ(errorOf([&] { link->query(bytes("4A"), 1000, c.flags); }), c.raised);
        EXPECT_EQ(link->lastDeviceError(), c.deviceError);
        EXPECT_EQ(from(line->packets(), sent), (std::vector<std::string>{c.add, c.abort}));
        sent += 2;
    }
}

// The result is in before the link breaks: the abort that its register error calls for, which can no longer go out,
// fails nothing, and the next query sends it first.
TEST_P(Verk30Link, ResultTakenBeforeTheLinkBreaksIsReturnedAndItsAbortGoesWithTheNextQuery)
{
    auto line = makeLine();
    line->onPacket("FE 06 00 01 C1 01 00 00 30 4A C3", "FE 03 00 01 A3 55 01 8B", 0, true);
    // The abort meets the broken line under ids 02 and 03; after the reconnection it goes under id 04.
    line->onPacket("FE 06 00 05 C1 01 01 00 30 4A AF", "FE 03 00 05 A3 55 00 B4");
    Link link = openLink(*line);

    CmdBuf result;
    EXPECT_EQ(errorOf([&] { result = link->query(bytes("4A"), 1000, 4); }), 0);
    EXPECT_EQ(hexOf(result), "55 01");
    EXPECT_EQ(link->lastDeviceError(), 1);

    EXPECT_EQ(hexOf(link->query(bytes("4A"), 1000, 5)), "55 00");
    EXPECT_EQ(from(line->packets(), 2),
              (std::vector<std::string>{"FE 01 00 04 C4 81", "FE 06 00 05 C1 01 01 00 30 4A AF"}));
}

// Data of the register's own came before the result, and the link breaks right after it: the re-arming of the
// asynchronous task (an ack of the task first) can no longer go out, and the result is still the query's.
TEST_P(Verk30Link, ResultTakenBeforeTheLinkBreaksIsReturnedThoughTheReArmingFails)
{
    auto line = makeLine(Time::Real);
    IdleChannelDriver driver;
    Lum::Sorn::Verk::VerkSornPinPadPort pinPad(&driver);
    Link link = openLink(*line);
    link->setPinPadDevice(&pinPad);
    link->setPinPadMode(2);
    pinPad.setState(VerkSornPort::Opened);
    // The owed abort (id 00), the arming add under DE and its request (id 01).
    link->startWaitAsync();
    ASSERT_TRUE(link->isWaitingAsync());
    line->onPacket("FE 06 00 02 C1 01 00 00 30 4A C9", "FE 05 00 F0 A3 00 FD EE 31 32 AD FE 03 00 02 A3 55 00 26", 0,
                   true);

    CmdBuf result;
    EXPECT_EQ(errorOf([&] { result = link->query(bytes("4A"), 1000, 5); }), 0);
    EXPECT_EQ(hexOf(result), "55 00");
    link.reset();
}

TEST_P(Verk30Link, AsynchronousDataInAnswersReachesItsReceiversAndTheQueryWaitsOn)
{
    auto line = makeLine();
    IdleChannelDriver driver;
    Lum::Sorn::Verk::VerkSornModemPort modem(&driver);
    Lum::Sorn::Verk::VerkSornWiFiPort wifi(&driver);
    OfdRecorder ofd;
    line->onPacket("FE 06 00 01 C1 01 00 00 30 4A C3", "FE 03 00 01 A3 55 00 BA");
    line->onPacket("FE 06 00 03 C1 01 01 00 30 4A BB",
                   "FE 01 00 03 A1 61 "
                   "FE 07 00 F0 A3 01 E3 02 00 41 42 C1 " // Wi-Fi data
                   "FE 06 00 F0 A3 01 E3 03 00 99 59 "    // a port that does not exist
                   "FE 05 00 F0 A3 01 DA 10 20 6F "       // data for the fiscal data operator
                   "FE 05 00 F0 A3 05 55 00 66 F0 "       // another task's result
                   "FE 05 00 F0 A3 01 55 00 09 6B");      // the result
    Link link = openLink(*line);
    link->query(bytes("4A"), 1000, 5);
    link->setModemDevice(&modem);
    link->setWiFiDevice(&wifi);
    link->setWiFiMode(2);
    wifi.setState(VerkSornPort::Opened);
    link->setOfdProxy(&ofd);

    EXPECT_EQ(hexOf(link->query(bytes("4A"), 1000, 5)), "55 00 09");

    EXPECT_EQ(queued(wifi), "41 42");
    EXPECT_EQ(queued(modem), "");
    EXPECT_EQ(ofd.received, std::vector<std::string>{"10 20"});

    // Receiving only, the data is the result as well; A7 is a result whatever its task.
    line->push("FE 06 00 F0 A7 05 E3 02 00 43 B2");
    EXPECT_EQ(hexOf(link->query(CmdBuf(), 5, 2)), "43");
    EXPECT_EQ(queued(wifi), "43");
}

TEST_P(Verk30Link, AnswerTooShortToReadRaisesMinus15)
{
    auto line = makeLine();
    Link link = openLink(*line);
    line->push("FE 01 00 F0 A7 F2");

    EXPECT_EQ(errorOf([&] { link->query(CmdBuf(), 5, 2); }), -15);
}

TEST_P(Verk30Link, BrokenAnswerIsRequestedAgain)
{
    struct Case {
        const char* what;
        std::vector<std::string> packets; // ack of the last task, add, req
        const char* reply;                // to the add
        const char* logged;
        int loggedId; // the script's packet id that ends what is logged; -1: none
    };
    const Case cases[] = {
        {"wrong check byte",
         {"FE 06 00 01 C1 01 00 00 30 4A C3", "FE 02 00 02 C3 00 40"},
         "FE 03 00 01 A3 55 00 45",
         "Нет связи (1)",
         -1},
        {"bad escape",
         {"FE 02 00 03 C2 00 F2", "FE 06 00 04 C1 01 01 00 30 4A 46", "FE 02 00 05 C3 01 92"},
         "FE 03 00 04 A3 FD 00 00 45",
         "Нет связи (7)",
         -1},
        {"empty payload",
         {"FE 02 00 06 C2 01 AC", "FE 06 00 07 C1 01 02 00 30 4A D0", "FE 02 00 08 C3 02 FC"},
         "FE 00 00 07 3B",
         "Пустой пакет (",
         7},
        {"packet cut short",
         {"FE 02 00 09 C2 02 4E", "FE 06 00 0A C1 01 03 00 30 4A 8A", "FE 02 00 0B C3 03 07"},
         "FE 03 00 0A A3",
         nullptr,
         -1},
    };
    const char* const answers[] = {"FE 04 00 02 A3 55 00 05 D5", "FE 04 00 05 A3 55 00 05 8E",
                                   "FE 04 00 08 A3 55 00 05 7C", "FE 04 00 0B A3 55 00 05 38"};
    auto line = makeLine();
    for (std::size_t i = 0; i < 4; ++i) {
        const std::vector<std::string>& p = cases[i].packets;
        line->onPacket(p[p.size() - 2], cases[i].reply);
        line->onPacket(p.back(), answers[i]);
    }
    Link link = openLink(*line);
    log()->setLogLvl(4);
    std::size_t sent = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogWatch log;

        EXPECT_EQ(hexOf(link->query(bytes("4A"), 1000, 5)), "55 00 05");

        EXPECT_EQ(from(line->packets(), sent), c.packets);
        sent += c.packets.size();
        if (c.logged) {
            const std::string logged = c.logged + (c.loggedId >= 0 ? packetId(c.loggedId) + ")" : std::string());
            EXPECT_NE(log.text().find(logged), std::string::npos) << logged;
        }
    }
    EXPECT_EQ(line->connections(), 1);
}

// The recovery takes of the packets the register sends on its own what the wait for the answer takes: one of the
// call's task, or an asynchronous result whatever its task. A result of another task is passed over, and the call's
// own answer to the same request taken, before the reconnection and after it. A whole result under the add's id after
// a damaged packet is the add's answer (the register answers each packet once, in turn), taken as the call's result.
TEST_P(Verk30Link, RecoveryTakesOnlyWhatTheWaitForTheAnswerTakes)
{
    const std::string otherTasksResult = "FE 05 00 F0 A3 77 55 00 07 D5 ";
    struct Case {
        const char* what;
        std::vector<std::string> packets; // ack of the last task, add, requests
        std::vector<std::pair<std::string, std::string>> replies;
        const char* result;
        bool passedOver;
        int connections;
    };
    const Case cases[] = {
        {"another task's result before the call's",
         {"FE 06 00 01 C1 01 00 00 30 4A C3", "FE 02 00 02 C3 00 40"},
         {{"FE 06 00 01 C1 01 00 00 30 4A C3", "FE 03 00 01 A3 55 00 45"},
          {"FE 02 00 02 C3 00 40", otherTasksResult + "FE 04 00 02 A3 55 00 05 D5"}},
         "55 00 05",
         true,
         1},
        {"an asynchronous result of another task",
         {"FE 02 00 03 C2 00 F2", "FE 06 00 04 C1 01 01 00 30 4A 46", "FE 02 00 05 C3 01 92"},
         {{"FE 06 00 04 C1 01 01 00 30 4A 46", "FE 03 00 04 A3 55 00 D0"},
          {"FE 02 00 05 C3 01 92", "FE 05 00 F0 A7 77 55 00 07 CA"}},
         "55 00 07",
         false,
         1},
        {"another task's result before the call's after the reconnection",
         {"FE 02 00 06 C2 01 AC", "FE 06 00 07 C1 01 02 00 30 4A D0", "FE 02 00 08 C3 02 FC", "FE 02 00 09 C3 02 BA",
          "FE 02 00 0A C3 02 70", "FE 02 00 0B C3 02 36"},
         {{"FE 02 00 0B C3 02 36", otherTasksResult + "FE 04 00 0B A3 55 00 05 38"}},
         "55 00 05",
         true,
         2},
        // A damaged packet in place of the add's answer, then a whole result under the add's id: nothing else was
        // owed under it, so it answers the add, and the first request's answer is left to come after the call.
        {"a whole result under the add's id after a damaged packet",
         {"FE 02 00 0C C2 02 21", "FE 06 00 0D C1 01 03 00 30 4A 77", "FE 02 00 0E C3 03 68"},
         {{"FE 06 00 0D C1 01 03 00 30 4A 77", "FE 03 00 0D A3 55 00 A9"},
          {"FE 02 00 0E C3 03 68", "FE 06 00 0D A3 55 00 77 77 77 C8"}},
         "55 00 77 77 77",
         false,
         2},
    };
    auto line = makeLine();
    for (const Case& c : cases) {
        for (const auto& reply : c.replies)
            line->onPacket(reply.first, reply.second);
    }
    Link link = openLink(*line);
    log()->setLogLvl(4);
    std::size_t sent = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogWatch log;

        EXPECT_EQ(hexOf(link->query(bytes("4A"), 1000, 5)), c.result);

        EXPECT_EQ(from(line->packets(), sent), c.packets);
        sent += c.packets.size();
        EXPECT_EQ(line->connections(), c.connections);
        EXPECT_EQ(log.text().find("Неожиданный асинхронный результат") != std::string::npos, c.passedOver);
    }
}

TEST_P(Verk30Link, AnswerThatNeverComesIsRequestedAfterTheTimeOut)
{
    auto line = makeLine();
    line->onPacket("FE 02 00 02 C3 00 40", "FE 04 00 02 A3 55 00 05 D5");
    Link link = openLink(*line);

    EXPECT_EQ(hexOf(link->query(bytes("4A"), 1000, 5)), "55 00 05");

    const auto written = line->written();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1].packet, "FE 06 00 01 C1 01 00 00 30 4A C3");
    EXPECT_EQ(written[2].packet, "FE 02 00 02 C3 00 40");
    EXPECT_GE(written[2].at - written[1].at, 1000u);
}

TEST_P(Verk30Link, SilentRegisterIsRequestedThriceReconnectedAndGivenUp)
{
    auto line = makeLine();
    Link link = openLink(*line);
    log()->setLogLvl(4);
    LogWatch log;

    EXPECT_EQ(errorOf([&] { link->query(bytes("4A"), 1000, 5); }), -1);

    const std::vector<std::string> before = {Abort00, "FE 06 00 01 C1 01 00 00 30 4A C3", "FE 02 00 02 C3 00 40",
                                             "FE 02 00 03 C3 00 06", "FE 02 00 04 C3 00 E5"};
    const std::vector<std::string> after = {"FE 02 00 05 C3 00 A3", "FE 02 00 06 C3 00 69"};
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(line->packets(), expected);
    const auto written = line->written();
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(written[4].connection, 1);
    EXPECT_EQ(written[5].connection, 2);
    EXPECT_EQ(line->connections(), 2);
    const std::string text = log.text();
    EXPECT_NE(text.find("EC_NOT_CONNECT " + taskId(0) + " 5 3"), std::string::npos);
    EXPECT_NE(text.find("Данные были отправлены, не повторяем"), std::string::npos);
}

namespace {

std::string packetOf(int id, const Emu::Bytes& payload)
{
    return toHex(Emu::Verk30::encodePacket(static_cast<std::uint8_t>(id), payload));
}

// The hex pairs of a packet as written out.
std::vector<std::string> pairsOf(const std::string& packet)
{
    std::istringstream in(packet);
    std::vector<std::string> pairs;
    for (std::string pair; in >> pair;)
        pairs.push_back(pair);
    return pairs;
}

// The packet id of the first add of task among packets; empty where there is none. Ids never need escaping.
std::string idOfAdd(const std::vector<std::string>& packets, const std::string& task)
{
    for (const std::string& packet : packets) {
        const std::vector<std::string> pairs = pairsOf(packet);
        if (pairs.size() > 6 && pairs[4] == "C1" && pairs[6] == task)
            return pairs[3];
    }
    return std::string();
}

} // namespace

// A register silent for minutes: the requests of one call for its task come round every packet id more than twice,
// each id owed the answers to several of them. Then the register restarts, owing nothing, and answers whatever it
// reads. The next call takes the owed answers off the line, asking again where the line falls quiet with every id still
// owed, and gets its own result; so does the call after it.
TEST_P(Verk30Link, NextCallGetsItsOwnResultOnceTheRegisterRestartsAfterOneCallsRequestsCameRoundEveryIdSeveralTimes)
{
    // Packet ids run 0 to 220.
    const int idCycle = 221;
    auto line = makeLine();
    Link link = openLink(*line);

    EXPECT_EQ(errorOf([&] { link->query(bytes("4A"), 300000, 5); }), -1);
    int requests = 0;
    for (const std::string& packet : line->packets()) {
        const std::vector<std::string> pairs = pairsOf(packet);
        requests += pairs.size() >= 7 && pairs[4] == "C3" && pairs[5] == "00" ? 1 : 0;
    }
    ASSERT_GT(requests, 2 * idCycle);

    // Restarted, the register answers the adds of tasks 01 and 02 under any id, and the requests for task 00 as often
    // as the ids came round with them.
    for (int id = 0; id < idCycle; ++id) {
        const auto b = static_cast<std::uint8_t>(id);
        for (int round = 0; round <= requests / idCycle; ++round)
            line->onPacket(packetOf(id, {0xC3, 0x00}), packetOf(id, {0xA3, 0x55, 0x00, 0x00, b}));
        for (const std::uint8_t task : {std::uint8_t(0x01), std::uint8_t(0x02)})
            line->onPacket(packetOf(id, {0xC1, 0x01, task, 0x00, 0x30, 0x45}),
                           packetOf(id, {0xA3, 0x55, 0x00, task, b, 0x45}));
    }
    for (const char* task : {"01", "02"}) {
        SCOPED_TRACE(std::string("task ") + task);
        const std::size_t before = line->written().size();

        CmdBuf result;
        EXPECT_EQ(errorOf([&] { result = link->query(bytes("45"), 2000, 5); }), 0);

        const std::string id = idOfAdd(from(line->packets(), before), task);
        ASSERT_FALSE(id.empty()) << "the call sent no add";
        EXPECT_EQ(hexOf(result), std::string("55 00 ") + task + " " + id + " 45");
    }
}

TEST_P(Verk30Link, SilenceEndsTheWaitWithoutAnswerUnderFlag0x20)
{
    auto line = makeLine();
    Link link = openLink(*line);

    EXPECT_TRUE(link->query(bytes("4A"), 1000, 0x25).is_empty());

    EXPECT_EQ(line->packets(), (std::vector<std::string>{Abort00, "FE 06 00 01 C1 05 00 00 30 4A DC"}));
    EXPECT_EQ(link->lastDeviceError(), 0);
}

TEST_P(Verk30Link, CommandThatNeverWentOutIsRepeatedOnceAfterAReconnection)
{
    auto line = makeLine();
    // Packet id 00 went to the failed write.
    line->onPacket("FE 06 00 02 C1 01 00 00 30 4A C9", "FE 03 00 02 A3 55 00 26");
    Link link = openLink(*line);
    line->breakLink(0);
    log()->setLogLvl(3);
    LogWatch log;

    EXPECT_EQ(hexOf(link->query(bytes("4A"), 1000, 5)), "55 00");

    EXPECT_EQ(line->packets(), (std::vector<std::string>{"FE 01 00 01 C4 F6", "FE 06 00 02 C1 01 00 00 30 4A C9"}));
    EXPECT_EQ(line->connections(), 2);
    EXPECT_NE(log.text().find("Данные не были отправлены, повторяем"), std::string::npos);
}

TEST_P(Verk30Link, LinkLostDuringAQueryIsReportedOnceAfterItOnTheQueryingThread)
{
    auto line = makeLine();
    line->onPacket("FE 06 00 01 C1 01 00 00 30 4A C3", "FE 03 00 01 A3 55 00 BA", 0, true);
    ErrorRecorder errors;
    Link link = openLink(*line);
    static_cast<Lum::Sorn::Verk::VerkProtocol&>(*link).setErrorHandler(&errors);

    EXPECT_EQ(hexOf(link->query(bytes("4A"), 1000, 5)), "55 00");

    EXPECT_EQ(errors.codes, std::vector<int>{-21});
    EXPECT_EQ(errors.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_P(Verk30Link, QueryOnALinkThatIsNotOpenRaisesMinus1)
{
    auto line = makeLine();
    Link link = line->makeLink();

    EXPECT_EQ(errorOf([&] { link->query(bytes("45"), 1000, 5); }), -1);
    EXPECT_TRUE(link->query(CmdBuf(), 5, 3).is_empty());
    EXPECT_TRUE(line->written().empty());
}

TEST_P(Verk30Link, CommandTooLongForOnePacketIsRefusedWithMinus6)
{
    auto line = makeLine();
    Link link = openLink(*line);
    // With the five bytes of the add command, one byte more than a packet carries.
    CmdBuf command;
    command.resize(16378, 0x41);

    try {
        link->query(command, 1000, 5);
        ADD_FAILURE() << "the command went out";
    } catch (const Lum::Exception& e) {
        EXPECT_EQ(e.code(), -6);
        EXPECT_EQ(e.codeDescription(), L"Ошибка транспортного уровня ВЭРК 3.0 (4)");
    }
    EXPECT_EQ(line->packets(), std::vector<std::string>{Abort00});
    EXPECT_EQ(line->connections(), 1);
}

TEST_P(Verk30Link, DumpsHideTheAccessAndModePasswords)
{
    auto line = makeLine();
    Settings settings;
    settings.set(L"AccessPassword", L"9876");
    Link link = openLink(*line, settings);
    // Level 5 adds the port's raw dump of what goes on the wire.
    log()->setLogLvl(5);
    LogWatch log;

    link->query(bytes("56 01 00 00 12 34"), 1000, 0x45);

    EXPECT_EQ(line->packets().back(), "FE 0B 00 01 C1 01 00 98 76 56 01 00 00 12 34 97");
    const std::string text = log.text();
    const std::string add = "C1 01 " + taskId(0) + " ** ** 56 01 ** ** ** ** ";
    // The check byte, a CRC linear in the passwords' bits, would narrow them down.
    for (const std::string& shown :
         {std::string("send 56 01 ** ** ** ** "), "add (" + taskId(0) + ") " + add,
          "send  transport (" + packetId(1) + ") FE 0B 00 " + packetId(1) + " " + add + "** ",
          "wire write: FE 0B 00 " + packetId(1) + " " + add + "** "})
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
    EXPECT_EQ(text.find("98 76"), std::string::npos);
    EXPECT_EQ(text.find("12 34"), std::string::npos);
    const Emu::Bytes sent = hex("C1 01 00 98 76 56 01 00 00 12 34");
    Emu::Bytes covered{static_cast<std::uint8_t>(ScriptIdShift::linkPacketId(1))};
    covered.insert(covered.end(), sent.begin(), sent.end());
    covered[3] = static_cast<std::uint8_t>(ScriptIdShift::linkTaskId(0));
    const std::string check = toHex(Emu::Bytes{Emu::Verk30::crc8(covered)});
    // The check byte ends the packet, after its start byte, two length bytes, id and eleven payload bytes (ids run to
    // DC, so nothing before it is escaped, and an escaped check byte would show as one byte too). Any other byte of the
    // log may well be the same value: only the packet's dumps, at that place, are looked at.
    for (const std::string& title : {"send  transport (" + packetId(1) + ")", std::string("wire write:")}) {
        const std::vector<std::string> dumped = dumpedPacket(text, title, "FE 0B 00 " + packetId(1));
        ASSERT_EQ(dumped.size(), 16u) << title << "\n" << text;
        EXPECT_EQ(dumped[15], "**") << title << ": the check byte is " << check;
    }
}

TEST_P(Verk30Link, AnEscapedCheckByteOfAPacketWithThePasswordShowsAsOneHiddenByte)
{
    auto line = makeLine();
    Settings settings;
    settings.set(L"AccessPassword", L"9876");
    Link link = openLink(*line, settings);
    log()->setLogLvl(5);
    LogWatch log;

    // The CRC of this packet is FE, sent as FD EE: an escape seen in a dump would leave two values of the CRC.
    link->query(bytes("45 D5"), 1000, 0x45);

    EXPECT_EQ(line->packets().back(), "FE 07 00 01 C1 01 00 98 76 45 D5 FD EE");
    const std::string text = log.text();
    const std::string add = "FE 07 00 " + packetId(1) + " C1 01 " + taskId(0) + " ** ** 45 D5 **";
    EXPECT_EQ(dumpedBytes(text, "send  transport (" + packetId(1) + ")"), add);
    EXPECT_NE(text.find("45 D5 **  (12/12 bytes)"), std::string::npos) << text;
    // The port's raw bytes too show and count the pair as one: the length would tell that the CRC was escaped.
    const Emu::Bytes abort = Emu::Verk30::encodePacket(static_cast<std::uint8_t>(ScriptIdShift::linkPacketId(0)),
                                                       {Emu::Verk30::TaskCommand::Abort});
    EXPECT_EQ(dumpedBytes(text, "wire write:"), toHex(abort) + " " + add);
    EXPECT_NE(text.find("wire write: " + add + "  (12/12 bytes)"), std::string::npos) << text;
}

TEST(Verk30Protocol, TheTransportWritesToThePortTheProtocolOwns)
{
    FakeClock clock;
    auto wire = std::make_shared<ScriptedWire>();
    Verk30Protocol link;
    auto* port = new ScriptedWirePort(wire);
    port->open();
    // A port replaced through the base (as init does) never leaves the transport on the deleted one.
    static_cast<Lum::Sorn::ProtocolBase&>(link).setPort(port);

    const int id = static_cast<Lum::Sorn::Verk::Verk30Transport&>(link).write(bytes("C4"), false);
    EXPECT_EQ(id, ScriptIdShift::linkPacketId(0));

    ASSERT_EQ(wire->written().size(), 1u);
    EXPECT_EQ(wire->written()[0].packet, Abort00);
    EXPECT_EQ(link.port(), port);
}

TEST(Verk30Protocol, SplitDataCutsBlocksThatFitOneCommandAfterEscaping)
{
    auto times = [](const char* byte, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += std::string(byte) + " ";
        return text;
    };
    struct Case {
        std::string data;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {times("41", 300), {236, 64}}, {times("FE", 118), {118}},
        {times("FE", 119), {118, 1}},  {times("41", 235) + times("FE", 3), {236, 2}},
        {times("FD", 120), {118, 2}},  {"", {}},
    };
    Verk30Protocol link;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 8) + "...");
        std::vector<CmdBuf> blocks{CmdBuf(3)};
        link.splitData(bytes(c.data), blocks);

        std::vector<int> sizes;
        CmdBuf joined;
        for (const CmdBuf& block : blocks) {
            sizes.push_back(block.size());
            joined += block;
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(hexOf(joined), hexOf(bytes(c.data)));
    }
}

TEST_P(Verk30Link, ScannerModeArmsTheAsynchronousTaskAndItsDataReachesTheHandler)
{
    auto line = makeLine(Time::Real);
    line->onPacket("FE 06 00 01 C1 01 00 00 30 45 ED", "FE 04 00 01 A3 55 00 07 F3");
    ScannerRecorder scanner;
    Link link = openLink(*line);
    link->query(bytes("45"), 1000, 5);
    link->setScannerEventHandler(&scanner);

    link->setScannerMode(1);

    EXPECT_TRUE(link->isWaitingAsync());
    // The pending task is acknowledged first; the arming add goes under packet id DE.
    EXPECT_EQ(from(line->packets(), 2),
              (std::vector<std::string>{"FE 02 00 02 C2 00 B4", "FE 03 00 DE C1 05 DE E6", "FE 02 00 03 C3 DE 1D"}));

    line->push("FE 07 00 F0 A3 DE FD EE 34 36 30 31 43");

    ASSERT_TRUE(scanner.waitForEvents(1));
    ASSERT_EQ(scanner.data().size(), 1u);
    EXPECT_EQ(toHex(scanner.data()[0]), "34 36 30 31");
    EXPECT_NE(scanner.threads()[0], std::this_thread::get_id());
    // Re-armed under the other task id and the other arming packet id.
    ASSERT_TRUE(line->waitForWritten(8));
    EXPECT_EQ(from(line->packets(), 5),
              (std::vector<std::string>{"FE 02 00 04 C2 DE 0A", "FE 03 00 DF C1 05 DF 4C", "FE 02 00 05 C3 DF 89"}));
    link.reset();
}

TEST_P(Verk30Link, ScannerModeBeforeAnyCommandSendsTheOwedAbortBeforeTheFirstArming)
{
    auto line = makeLine(Time::Real);
    ScannerRecorder scanner;
    Link link = openLink(*line);
    link->setScannerEventHandler(&scanner);

    link->setScannerMode(1);

    // An abort sent after the arming would end it and the re-arming would reuse task DE, so a code the register
    // sent in between would be lost.
    ASSERT_TRUE(line->waitForWritten(3));
    const std::vector<std::string> sent = line->packets();
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 2),
              (std::vector<std::string>{"FE 01 00 00 C4 02", "FE 03 00 DE C1 05 DE E6"}));
    for (std::size_t i = 2; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].find(" C4 "), std::string::npos) << sent[i];
    link.reset();
}

TEST_P(Verk30Link, QuietProtocolThreadRequestsTheAsynchronousTaskAgainAfterFiveSeconds)
{
    // The thread runs on the test's clock: its quiet runs pass in no real time.
    auto line = makeLine(Time::Fake);
    line->onPacket("FE 06 00 01 C1 01 00 00 30 45 ED", "FE 04 00 01 A3 55 00 07 F3");
    ScannerRecorder scanner;
    Link link = openLink(*line);
    link->query(bytes("45"), 1000, 5);
    link->setScannerEventHandler(&scanner);
    link->setScannerMode(1);

    ASSERT_TRUE(line->waitForWritten(6));
    link.reset();

    const auto written = line->written();
    EXPECT_EQ(written[4].packet, "FE 02 00 03 C3 DE 1D");
    EXPECT_EQ(written[5].packet, "FE 02 00 04 C3 DE FD EE");
    EXPECT_GT(written[5].at - written[4].at, 5000u);
    // The quiet time counts the 20 ms pauses; each run also waits 5 ms for a packet.
    EXPECT_LT(written[5].at - written[4].at, 6500u);
}

TEST_P(Verk30Link, ClosingTheLastConsumerAcksAndAbortsTheAsynchronousTask)
{
    auto line = makeLine(Time::Real);
    line->onPacket("FE 06 00 01 C1 00 00 00 30 4A 10", "FE 01 00 01 A1 B8");
    IdleChannelDriver driver;
    Lum::Sorn::Verk::VerkSornPinPadPort pinPad(&driver);
    Link link = openLink(*line);
    link->query(bytes("4A"), 1000, 1);
    link->setPinPadDevice(&pinPad);
    link->setPinPadMode(2);
    pinPad.setState(VerkSornPort::Opened);
    link->startWaitAsync();
    ASSERT_TRUE(link->isWaitingAsync());
    EXPECT_EQ(from(line->packets(), 2), (std::vector<std::string>{"FE 03 00 DE C1 05 DE E6", "FE 02 00 02 C3 DE 5B"}));

    link->stopWaitAsyncIfInactive();
    EXPECT_TRUE(link->isWaitingAsync()) << "the pin pad is still open";

    pinPad.setState(VerkSornPort::Closed);
    link->stopWaitAsyncIfInactive();

    EXPECT_FALSE(link->isWaitingAsync());
    EXPECT_EQ(from(line->packets(), 4), (std::vector<std::string>{"FE 02 00 03 C2 DE E9", "FE 01 00 04 C4 81"}));
}

TEST_P(Verk30Link, PolledChannelsGetTheirOwnData)
{
    auto line = makeLine();
    SornTest::FakeClock* clock = dynamic_cast<SornTest::FakeClock*>(&Lum::Utils::clock());
    ASSERT_NE(clock, nullptr);
    IdleChannelDriver driver;
    Lum::Sorn::Verk::VerkSornPinPadPort pinPad(&driver);
    Lum::Sorn::Verk::VerkSornModemPort modem(&driver);
    Lum::Sorn::Verk::VerkSornWiFiPort wifi(&driver);
    // The modem has nothing (register error 0xAF, -4101: quietly ignored), the Wi-Fi unit has data.
    line->onPacket("FE 07 00 01 C1 01 00 00 30 E2 01 ED", "FE 03 00 01 A3 55 AF 68");
    line->onPacket("FE 07 00 03 C1 01 01 00 30 E2 02 FF", "FE 05 00 03 A3 55 00 57 46 03");
    // The pin pad answers without data.
    line->onPacket("FE 07 00 05 C1 01 02 00 30 E2 00 5E", "FE 02 00 05 A3 55 7D");
    Link link = openLink(*line);
    link->setPinPadDevice(&pinPad);
    link->setModemDevice(&modem);
    link->setWiFiDevice(&wifi);
    link->setPinPadMode(1);
    link->setModemMode(1);
    link->setWiFiMode(1);
    modem.setState(VerkSornPort::Opened);
    wifi.setState(VerkSornPort::Opened);
    log()->setLogLvl(3);
    LogWatch log;

    link->thread_routine();

    EXPECT_EQ(from(line->packets(), 1),
              (std::vector<std::string>{"FE 07 00 01 C1 01 00 00 30 E2 01 ED", "FE 01 00 02 C4 DB",
                                        "FE 07 00 03 C1 01 01 00 30 E2 02 FF"}));
    EXPECT_EQ(queued(wifi), "57 46");
    EXPECT_EQ(queued(modem), "");
    ASSERT_FALSE(clock->sleeps().empty());
    EXPECT_EQ(clock->sleeps().back(), 50);
    EXPECT_EQ(log.text().find("Ошибка запроса данных модема"), std::string::npos);

    modem.setState(VerkSornPort::Closed);
    wifi.setState(VerkSornPort::Closed);
    pinPad.setState(VerkSornPort::Opened);
    link->thread_routine();

    EXPECT_EQ(from(line->packets(), 4),
              (std::vector<std::string>{"FE 02 00 04 C2 01 20", "FE 07 00 05 C1 01 02 00 30 E2 00 5E"}));
    EXPECT_EQ(queued(pinPad), "");
    EXPECT_EQ(clock->sleeps().back(), 500);
}

TEST_P(Verk30Link, ProtocolThreadRunEndsAtOnceWhenTheLinkIsGone)
{
    struct Case {
        int openResult;
        std::vector<int> sleeps;
    };
    // -1: the run ends without its pause; any other error pauses a second.
    const Case cases[] = {{-1, {5000}}, {-3, {5000, 1000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openResult);
        auto line = makeLine();
        SornTest::FakeClock* clock = dynamic_cast<SornTest::FakeClock*>(&Lum::Utils::clock());
        ASSERT_NE(clock, nullptr);
        IdleChannelDriver driver;
        Lum::Sorn::Verk::VerkSornPinPadPort pinPad(&driver);
        Link link = openLink(*line);
        link->setPinPadDevice(&pinPad);
        link->setPinPadMode(2);
        pinPad.setState(VerkSornPort::Opened);
        line->breakLink(c.openResult);
        log()->setLogLvl(3);
        LogWatch log;

        link->thread_routine();

        EXPECT_EQ(clock->sleeps(), c.sleeps);
        EXPECT_NE(log.text().find("Ошибка в потоке опроса ККТ ["), std::string::npos);
    }
}

TEST_P(Verk30Link, ThreadThatStoppedItselfIsJoinedAndStartedAgainByTheNextQuery)
{
    auto line = makeLine(Time::Real);
    line->onPacket("FE 06 00 01 C1 00 00 00 30 45 3E", "FE 01 00 01 A1 B8");
    line->onPacket("FE 06 00 09 C1 01 02 00 30 4A 1B", "FE 03 00 09 A3 55 00 A6");
    ScannerRecorder scanner;
    Link link = openLink(*line);
    link->query(bytes("45"), 1000, 1);
    link->setScannerEventHandler(&scanner);
    link->setScannerMode(1);
    ASSERT_TRUE(link->isWaitingAsync());

    // The register goes away: the thread's requests fail (ids 03 to 05), its reconnection fails, and it stops.
    line->breakLink(-1);
    ASSERT_TRUE(eventually([&] { return !link->isWaitingAsync(); }));
    line->restore();

    // The add (id 06) fails on the dead port before it goes out; the reconnection restarts the thread, which
    // re-arms the asynchronous task, and the command goes out once more.
    EXPECT_EQ(hexOf(link->query(bytes("4A"), 1000, 5)), "55 00");

    EXPECT_TRUE(link->isWaitingAsync());
    EXPECT_EQ(line->connections(), 2);
    EXPECT_EQ(from(line->packets(), 4),
              (std::vector<std::string>{"FE 02 00 07 C2 DE C0", "FE 03 00 DF C1 05 DF 4C", "FE 02 00 08 C3 DF B4",
                                        "FE 06 00 09 C1 01 02 00 30 4A 1B"}));
    link.reset();
}

TEST_P(Verk30Link, HandlerThatDisablesTheLinkOnTheProtocolThreadDoesNotDeadlock)
{
    auto line = makeLine(Time::Real);
    line->onPacket("FE 06 00 01 C1 01 00 00 30 45 ED", "FE 04 00 01 A3 55 00 07 F3");
    ScannerRecorder scanner;
    Link link = openLink(*line);
    link->query(bytes("45"), 1000, 5);
    std::promise<void> disabled;
    scanner.onEvent = [&] {
        link->stopWaitAsync();
        link->close();
        disabled.set_value();
    };
    link->setScannerEventHandler(&scanner);
    link->setScannerMode(1);

    line->push("FE 04 00 F0 A3 DE FD EE 31 8D");

    ASSERT_EQ(disabled.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(scanner.threads()[0], std::this_thread::get_id());
    EXPECT_TRUE(eventually([&] { return !link->isWaitingAsync(); }));
    EXPECT_FALSE(link->isEnabled());
    EXPECT_EQ(from(line->packets(), 5), (std::vector<std::string>{"FE 02 00 04 C2 DE 0A", "FE 01 00 05 C4 75"}));
    link.reset();
}

TEST_P(Verk30Link, HandlerThatStopsTheThreadInsideAHostQueryDoesNotDeadlock)
{
    auto line = makeLine(Time::Real);
    line->onPacket("FE 06 00 01 C1 01 00 00 30 45 ED", "FE 04 00 01 A3 55 00 07 F3");
    // The late answer keeps the lock held long enough for the protocol thread to wait for it.
    line->onPacket("FE 06 00 04 C1 01 01 00 30 4A 46",
                   "FE 01 00 04 A1 CF FE 04 00 F0 A3 DE FD EE 39 34 FE 05 00 F0 A3 01 55 00 09 6B", 300);
    ScannerRecorder scanner;
    Link link = openLink(*line);
    link->query(bytes("45"), 1000, 5);
    scanner.onEvent = [&] { link->stopWaitAsync(); };
    link->setScannerEventHandler(&scanner);
    link->setScannerMode(1);
    ASSERT_TRUE(link->isWaitingAsync());

    EXPECT_EQ(hexOf(link->query(bytes("4A"), 2000, 5)), "55 00 09");

    ASSERT_EQ(scanner.threads().size(), 1u);
    EXPECT_EQ(scanner.threads()[0], std::this_thread::get_id());
    EXPECT_FALSE(link->isWaitingAsync());
    EXPECT_EQ(from(line->packets(), 5), (std::vector<std::string>{"FE 06 00 04 C1 01 01 00 30 4A 46",
                                                                  "FE 02 00 05 C2 DE 4C", "FE 01 00 06 C4 58"}));
    link.reset();
}
