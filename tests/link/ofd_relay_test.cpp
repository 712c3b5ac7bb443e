// The relay to the fiscal data operator, one run at a time on the test's thread: the register's messages are written
// out here from the message rules, and a loopback server plays the operator.

#include "link/ports/tcp_port.h"
#include "link/tunnel/ofd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "tests/link/ofd_fixture.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/loopback_name_server.h"

using namespace SornTest;
using Strings = std::vector<std::string>;

namespace {

std::string hexRun(int first, int count)
{
    Emu::Bytes b;
    for (int i = 0; i < count; ++i)
        b.push_back(static_cast<unsigned char>(first + i));
    return Emu::toHex(b);
}

using OfdPending = OfdRelayFixture;

class OfdConfirmed : public OfdRelayFixture {
protected:
    void SetUp() override { confirmVersion(); }
};

// A register-side stream that hands out at most two bytes per read, like a USB interface, and can lose its link.
class TrickleTransport : public AbstractIODevice {
public:
    int read(void* buffer, int size) override
    {
        const int n = std::min({size, 2, static_cast<int>(pending.size())});
        std::copy(pending.begin(), pending.begin() + n, static_cast<unsigned char*>(buffer));
        pending.erase(pending.begin(), pending.begin() + n);
        return n;
    }
    int write(const void* data, int size) override
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        written.push_back(Emu::toHex(Emu::Bytes(p, p + size)));
        return size;
    }
    int init(const Settings&) override { return 0; }
    int open() override
    {
        ++opens;
        if (openResult == 0) {
            isOpen = true;
            lost = false;
        }
        return openResult;
    }
    int close() override
    {
        isOpen = false;
        return 0;
    }
    bool enabled() const override { return isOpen; }
    int clsid() const override { return PortClsid::Usb; }
    bool isConnectionLost() override { return lost; }

    void feed(const std::string& hexText)
    {
        const Emu::Bytes b = Emu::hex(hexText);
        pending.insert(pending.end(), b.begin(), b.end());
    }

    Emu::Bytes pending;
    Strings written;
    bool isOpen = false;
    bool lost = false;
    int openResult = 0;
    int opens = 0;
};

} // namespace

TEST_F(OfdPending, FirstRunOpensTheTransportGivesItTwoSecondsAndAsksForTheVersion)
{
    run();

    EXPECT_TRUE(softPort.enabled());
    const std::vector<int> sleeps = clock.sleeps();
    EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0), 2000);
    // Through the register protocol: command 0xDA, the query's default time-out, no answer wanted.
    EXPECT_EQ(protocol.journal(), Strings{"query DA 01 00 t=-1 f=0"});
}

TEST_F(OfdPending, VersionAnswerConfirmsOnlyVersionsUpToTwo)
{
    struct Case {
        const char* answer;
        bool confirmed;
        const char* logLine;
    };
    const Case cases[] = {
        {"40 01 02", true, nullptr},
        {"40 01 01", true, nullptr},
        {"40 01 03", false, "Ofd | Несовпадение версии протокола [3 > 2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Ofd relay;
        relay.setTransport(&softPort);
        relay.thread_routine();
        fromRegister(c.answer);
        relay.thread_routine();
        protocol.clear();

        // Only a confirmed relay answers the register's own version request.
        fromRegister("42 00");
        relay.thread_routine();

        if (c.confirmed)
            EXPECT_EQ(toRegister(true), Strings{"02 01 02"});
        else
            EXPECT_EQ(toRegister(true), Strings{"01 00"}) << "the relay keeps asking";
        if (c.logLine) {
            EXPECT_EQ(logged(c.logLine), 1);
        }
        relay.stop();
        logcat.clear();
    }
}

TEST_F(OfdPending, PendingRunsComeASecondApart)
{
    run();
    fromRegister("40 01 09");
    run(2);

    const auto sent = protocol.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].at - sent[1].at, 1000u);
}

TEST_F(OfdPending, ConnectAndDataBeforeConfirmationAreDropped)
{
    OperatorServer server;
    run();
    fromRegister(server.portMessage() + " " + connectMessage("127.0.0.1") + " 90 01 41");
    run(3);

    EXPECT_EQ(server.accept(200), -1);
    EXPECT_EQ(toRegister(), Strings{});
    EXPECT_EQ(logged("Ofd | Command <-- U2E_TLV_TX_CONNECT0"), 1);
}

TEST_F(OfdConfirmed, ConnectsWhereTheRegisterSaysAndReportsTheChannelOpen)
{
    OperatorServer server;
    fromRegister(server.portMessage());
    run();
    fromRegister(connectMessage("127.0.0.1"));
    run();

    EXPECT_NE(server.accept(), -1);
    EXPECT_EQ(toRegister(), Strings{"10 01 01"});
    EXPECT_EQ(logged("Ofd | Connect to 127.0.0.1:" + std::to_string(server.port())), 1);
    EXPECT_EQ(logged("Ofd | Connect OK"), 1);
}

TEST_F(OfdConfirmed, ConnectsToTheUsualOperatorPortNamedLowByteFirst)
{
    OperatorServer server(OperatorServer::UsualPort);
    if (server.port() != OperatorServer::UsualPort)
        GTEST_SKIP() << "port 7515 is taken on this machine; the other tests derive the port message";
    fromRegister("60 02 5B 1D " + connectMessage("127.0.0.1"));
    run(2);

    EXPECT_NE(server.accept(), -1);
    EXPECT_EQ(logged("Ofd | Connect to 127.0.0.1:7515"), 1);
}

// The operator's server named by host name, as the register usually names it, while the shop's first name server is
// dead: the relay reaches it once the lookup has given that server up and asked the next.
TEST_F(OfdConfirmed, ReachesTheOperatorByNameWhenTheFirstNameServerIsSilent)
{
    LoopbackNameServer silent;
    LoopbackNameServer answering(0);
    const NameServersInUse servers({&silent, &answering}, "options timeout:1 attempts:1\n");
    OperatorServer server;
    fromRegister(server.portMessage() + " " + connectMessage("ofd.example"));
    run(2);

    EXPECT_NE(server.accept(), -1);
    EXPECT_EQ(toRegister(), Strings{"10 01 01"});
    EXPECT_EQ(silent.queries(1).size(), 1u);
    EXPECT_EQ(answering.queries(1).size(), 1u);
}

// Both channels carry data both ways under their own tags.
class OfdChannels : public OfdConfirmed, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Channel, OfdChannels, ::testing::Values(0, 1));

TEST_P(OfdChannels, DataGoesOutUnchangedAndReadsReturnAtMostTheAskedSize)
{
    const int channel = GetParam();
    char tag[8];
    OperatorServer server;
    const int peer = connectToServer(server, channel);
    ASSERT_NE(peer, -1);

    std::snprintf(tag, sizeof tag, "%02X", 0x90 + channel);
    fromRegister(std::string(tag) + " 06 00 FE FD 7F 80 FF");
    run();
    EXPECT_EQ(Emu::toHex(OperatorServer::receive(peer, 6)), "00 FE FD 7F 80 FF");

    OperatorServer::sendBytes(peer, hexRun(0, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::snprintf(tag, sizeof tag, "%02X", 0x50 + channel);
    fromRegister(std::string(tag) + " 01 40 " + tag + " 01 FF");
    const std::string data = channel == 0 ? "20" : "21";
    ASSERT_TRUE(runUntil([&] { return toRegister().size() == 3; }));

    const std::string state = channel == 0 ? "10 01 01" : "11 01 01";
    EXPECT_EQ(toRegister(), (Strings{state, data + " 40 " + hexRun(0, 64), data + " 24 " + hexRun(64, 36)}));
}

TEST_F(OfdConfirmed, ReadRequestWaitsForDataOverLaterRuns)
{
    OperatorServer server;
    const int peer = connectToServer(server);
    ASSERT_NE(peer, -1);
    fromRegister("50 01 40");
    run(3);
    EXPECT_EQ(toRegister(), Strings{"10 01 01"});

    OperatorServer::sendBytes(peer, "31 32 33");
    ASSERT_TRUE(runUntil([&] { return toRegister().size() == 2; }));

    EXPECT_EQ(toRegister().back(), "20 03 31 32 33");
}

TEST_F(OfdConfirmed, ServerClosingWithUnreadBytesHandsThemOverBeforeTheClosedState)
{
    OperatorServer server;
    const int peer = connectToServer(server);
    ASSERT_NE(peer, -1);
    OperatorServer::sendBytes(peer, hexRun(0x41, 10));
    server.drop(peer);
    // Data from the register on the broken connection goes nowhere.
    fromRegister("90 01 41");

    // Runs meanwhile do not report the loss: the register has not read what came before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run(5);
    EXPECT_EQ(toRegister(), Strings{"10 01 01"});

    fromRegister("50 01 40");
    ASSERT_TRUE(runUntil([&] { return sentToRegister("10 01 00"); }));

    EXPECT_EQ(toRegister(), (Strings{"10 01 01", "20 0A " + hexRun(0x41, 10), "10 01 00"}));
    EXPECT_EQ(server.accept(200), -1) << "the relay never reconnects on its own";
}

// A server that floods its channel while the register asks for 255 bytes now and then: the channel takes in a bounded
// amount, the server is cut off, and the register learns that the channel closed. Between two asks the channel's
// reader has the socket again and takes what comes; a register that asked without a pause would read at its own pace,
// the server's sends waiting for it.
TEST_F(OfdConfirmed, FloodingServerIsCutOffWithBoundedMemoryAndReportedClosed)
{
    OperatorServer server;
    const int peer = connectToServer(server);
    ASSERT_NE(peer, -1);
    const long before = residentKb();

    std::atomic<bool> done{false};
    FloodResult flooded;
    std::thread flooder([&] {
        flooded = flood(peer, std::size_t{300} << 20);
        done = true;
    });
    while (!done) {
        fromRegister("50 01 FF");
        run();
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * PortTcpIp::ReceiveTimeoutMs));
    }
    flooder.join();

    EXPECT_TRUE(flooded.cutOff) << flooded.sent << " bytes went out";
    EXPECT_LT(residentKb() - before, 8 * 1024);
    EXPECT_TRUE(runUntil([&] { return sentToRegister("10 01 00"); }));
}

// A server that accepts and then takes nothing while the register uploads: the relay's send times out, which breaks
// the session. The register is told that the channel closed, no second connection carries the rest of its stream,
// and what reaches the server is the beginning of that stream and nothing else.
TEST_F(OfdConfirmed, ServerThatTakesNothingIsReportedClosedAndGetsNoSecondConnection)
{
    OperatorServer server;
    takeLittle(server.listeningSocket());
    const int peer = connectToServer(server);
    ASSERT_NE(peer, -1);

    Emu::Bytes stream;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sentToRegister("10 01 00") && std::chrono::steady_clock::now() < end) {
        Emu::Bytes value(255);
        for (unsigned char& b : value) {
            b = static_cast<unsigned char>((stream.size() * 131 + (stream.size() >> 8)) & 0xFF);
            stream.push_back(b);
        }
        fromRegister("90 FF " + Emu::toHex(value));
        run();
    }
    ASSERT_TRUE(sentToRegister("10 01 00"));
    // The register goes on uploading before it reads the report: that must not bring the connection back.
    fromRegister("90 01 41 90 01 42");
    run(3);

    EXPECT_EQ(toRegister(), (Strings{"10 01 01", "10 01 00"}));
    EXPECT_EQ(server.accept(300), -1) << "a second connection was opened";
    const Emu::Bytes got = OperatorServer::receive(peer, stream.size(), 5000);
    EXPECT_LT(got.size(), stream.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin())) << "the server got bytes out of place";
    EXPECT_TRUE(OperatorServer::closedByPeer(peer, 1000)) << "the channel stays open";
}

TEST_F(OfdConfirmed, LostConnectionIsReportedOnceAndNotReconnected)
{
    OperatorServer server;
    const int peer = connectToServer(server);
    ASSERT_NE(peer, -1);
    // The register keeps asking for data: that must not bring the connection back.
    fromRegister("50 01 40");
    run();
    server.drop(peer);

    ASSERT_TRUE(runUntil([&] { return sentToRegister("10 01 00"); }));
    run(5);

    EXPECT_EQ(toRegister(), (Strings{"10 01 01", "10 01 00"}));
    EXPECT_EQ(server.accept(200), -1);
}

TEST_F(OfdConfirmed, NewConnectionIsNotClosedForTheLossOfTheOneItReplaced)
{
    OperatorServer server;
    const int first = connectToServer(server);
    ASSERT_NE(first, -1);
    OperatorServer::sendBytes(first, "41");
    server.drop(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run();

    // The register connects again without reading what was left.
    const int second = connectToServer(server);
    ASSERT_NE(second, -1);
    run(3);

    EXPECT_EQ(toRegister(), (Strings{"10 01 01", "10 01 01"}));
    EXPECT_FALSE(OperatorServer::closedByPeer(second, 100));
}

TEST_F(OfdConfirmed, FailedConnectIsReportedClosedOnTheNextRun)
{
    const int port = OperatorServer::unusedPort();
    char portMessage[32];
    std::snprintf(portMessage, sizeof portMessage, "60 02 %02X %02X ", port & 0xFF, port >> 8);
    fromRegister(portMessage + connectMessage("127.0.0.1"));
    run(2);
    EXPECT_EQ(logged("Ofd | Connect ERROR"), 1);
    EXPECT_EQ(toRegister(), Strings{});

    run();

    EXPECT_EQ(toRegister(), Strings{"10 01 00"});
}

TEST_F(OfdConfirmed, RegisterClosesTheChannelWithoutAReport)
{
    OperatorServer server;
    const int peer = connectToServer(server);
    ASSERT_NE(peer, -1);

    fromRegister("80 00");
    run(3);

    EXPECT_TRUE(OperatorServer::closedByPeer(peer));
    EXPECT_EQ(toRegister(), Strings{"10 01 01"});
}

TEST_F(OfdConfirmed, MessageSplitAcrossTransportBlocksIsDeliveredWhole)
{
    struct Case {
        const char* first;
        const char* rest;
        int sizeLines; // the late value is logged once, when its length is known
    };
    // Cut after the tag, after the length, and inside the value.
    const Case cases[] = {
        {"90", "05 41 42 43 44 45", 0}, {"90 05", "41 42 43 44 45", 1}, {"90 05 41 42", "43 44 45", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        OperatorServer server;
        const int peer = connectToServer(server);
        ASSERT_NE(peer, -1);
        logcat.clear();

        fromRegister(c.first);
        run(2);
        // The message behind it must still be read as a message.
        fromRegister(std::string(c.rest) + " 90 01 46");
        run(2);

        EXPECT_EQ(Emu::toHex(OperatorServer::receive(peer, 6)), "41 42 43 44 45 46");
        EXPECT_EQ(logged("Ofd | Ошибка чтения данных - не совпадает размер [0 != 5]"), c.sizeLines);
        fromRegister("80 00");
        run();
    }
}

TEST_F(OfdPending, MessageTrickledThroughAStreamIsGatheredInOneRun)
{
    TrickleTransport stream;
    relay.setTransport(&stream);
    run();
    stream.feed("40 01 02");
    run(2);
    stream.written.clear();
    OperatorServer server;

    stream.feed(server.portMessage(1) + " " + connectMessage("127.0.0.1", 1));
    run(2);

    EXPECT_NE(server.accept(), -1);
    EXPECT_EQ(stream.written, Strings{"11 01 01"});
    EXPECT_EQ(logged("Ofd | Ошибка чтения данных"), 0);
}

TEST_F(OfdPending, LostTransportIsClosedAndTheVersionAskedAgain)
{
    TrickleTransport stream;
    relay.setTransport(&stream);
    run();
    stream.feed("40 01 02");
    run(2);
    stream.written.clear();

    stream.lost = true;
    run();
    EXPECT_FALSE(stream.isOpen);
    EXPECT_EQ(stream.written, Strings{});

    run();

    EXPECT_EQ(stream.opens, 2);
    EXPECT_EQ(stream.written, Strings{"01 00"});
}

TEST_F(OfdPending, TransportThatCannotBeOpenedIsTriedAgainTwoSecondsLater)
{
    TrickleTransport stream;
    stream.openResult = -3;
    relay.setTransport(&stream);
    run();
    EXPECT_EQ(stream.written, Strings{});
    const std::size_t before = clock.sleeps().size();

    run();

    const std::vector<int> sleeps = clock.sleeps();
    EXPECT_EQ(std::accumulate(sleeps.begin() + static_cast<long>(before), sleeps.end(), 0), 2000);
    EXPECT_EQ(stream.opens, 2);
}

TEST(OfdTags, UnknownTagsAreNamedUnknown)
{
    EXPECT_STREQ(Ofd::tagName(0x70), L"U2E_TLV_TX_CONNECT0");
    EXPECT_STREQ(Ofd::tagName(0x21), L"U2E_TLV_RX_DATA1");
    EXPECT_STREQ(Ofd::tagName(0x33), L"UNKNOWN");
}
