/*
 * Runs the modem, Wi-Fi and pin-pad ports against a recording driver, with time and sleeps under a
 * fake clock. Received bytes enter a port through addData and leave through read. Outgoing bytes
 * go through write, which has splitData cut them, gathers the pieces into groups no larger than
 * maxBlockSize, sends each piece with writeToSornPort and calls waitForWrited between groups. The
 * recorded block types show a piece's place: 1 opens a transmission, 2 ends a group, 3 does both
 * and 0 does neither. A port remembers across writes that its transmission is open, until purge or
 * an error other than -3926 resets that.
 */
#include "link/tunnel/verk_sorn_modem_port.h"
#include "link/tunnel/verk_sorn_pin_pad_port.h"
#include "link/tunnel/verk_sorn_wifi_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "tests/support/fake_clock.h"

using Lum::Sorn::Verk::AbstractSornChannelDriver;
using Lum::Sorn::Verk::VerkSornModemPort;
using Lum::Sorn::Verk::VerkSornPinPadPort;
using Lum::Sorn::Verk::VerkSornPort;
using Lum::Sorn::Verk::VerkSornWiFiPort;

namespace {

using Bytes = std::vector<unsigned char>;

// One writeToSornPort call as the driver saw it. The bytes are copied, so a test can compare them
// after write has returned.
struct BlockWrite {
    int port;
    Bytes data;
    int blockType;
    bool wait;
};

// Records what the ports ask of the register driver. splitData cuts into pieces of a fixed size, standing in for
// the protocol's escaping rule; block writes and status polls answer from scripts.
class FakeChannelDriver : public AbstractSornChannelDriver {
public:
    explicit FakeChannelDriver(SornTest::FakeClock& clock) : m_clock(clock) {}

    // Upper limit of a piece; the last one may be shorter, so 250 bytes become 100, 100 and 50. It
    // must stay above zero, because splitData steps its loop by it.
    int pieceSize = 100;
    // Error codes for the coming block writes, in order; 0 accepts the block.
    std::deque<int> writeErrors;
    // Answers for the coming status polls; when empty, statusAnswer answers.
    std::deque<std::function<CmdBuf()>> statusScript;
    // By default bytes 2 and 3, the count of waiting bytes, are zero, so a wait between groups
    // ends at its first poll.
    std::function<CmdBuf()> statusAnswer = [] { return CmdBuf(Bytes{0x55, 0x00, 0x00, 0x00, 0x00, 0x00}); };
    // Time one status poll takes on the wire.
    unsigned long pollMs = 0;
    bool connectionLost = false;

    std::vector<BlockWrite> writes;
    // Port and request of each poll, noted before the answer is produced, so polls that fail are
    // counted too.
    std::vector<std::pair<int, int>> statusPolls;
    // Holds just the enable, open and close calls. Block writes and polls have lists of their own,
    // which lets tests compare this one exactly.
    std::vector<std::string> calls;
    unsigned long address = 0;
    unsigned int tcpPort = 0;
    // Starts at a value the tests don't expect, so an open that passes no type can't look like one
    // that passed 1.
    int type = -1;

    int enablePort(bool enable, int port) override
    {
        calls.push_back("enablePort(" + std::to_string(enable) + "," + std::to_string(port) + ")");
        return 0;
    }
    // The write is recorded before a scripted error is raised, so refused blocks appear in writes
    // as well; the resend tests count on that.
    int writeToSornPort(int port, const void* data, int size, int blockType, bool wait) override
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        writes.push_back({port, Bytes(bytes, bytes + size), blockType, wait});
        if (!writeErrors.empty()) {
            const int code = writeErrors.front();
            // Taken off before raiseError, which leaves by exception for a nonzero code. Popped
            // later, the same refusal would meet each resend.
            writeErrors.pop_front();
            Lum::raiseError(code);
        }
        return size;
    }
    CmdBuf portStatus(int port, int request) override
    {
        statusPolls.emplace_back(port, request);
        // Time moves before the answer is chosen, so a poll that throws costs as much as one that
        // succeeds.
        m_clock.advance(pollMs);
        if (!statusScript.empty()) {
            // Copied and removed before it is called, since the answer may throw and would then
            // stay at the front of the script.
            auto answer = statusScript.front();
            statusScript.pop_front();
            return answer();
        }
        return statusAnswer();
    }
    void splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks) override
    {
        // The result replaces whatever the caller's vector held; empty data leaves it empty.
        blocks.clear();
        for (int pos = 0; pos < data.size(); pos += pieceSize) {
            blocks.push_back(data.mid(pos, std::min(pieceSize, data.size() - pos)));
        }
    }
    bool isConnectionLost() override { return connectionLost; }
    int openModemConnection(unsigned long a, unsigned int p, int t) override
    {
        return connection("openModemConnection", a, p, t);
    }
    int closeModemConnection() override { return record("closeModemConnection"); }
    int openWiFiConnection(unsigned long a, unsigned int p, int t) override
    {
        return connection("openWiFiConnection", a, p, t);
    }
    int closeWiFiConnection() override { return record("closeWiFiConnection"); }
    int openExternalSerialPort() override { return record("openExternalSerialPort"); }
    int closeExternalSerialPort() override { return record("closeExternalSerialPort"); }

    std::vector<int> blockTypes() const
    {
        std::vector<int> types;
        for (const BlockWrite& w : writes) {
            types.push_back(w.blockType);
        }
        return types;
    }

private:
    int record(const std::string& name)
    {
        calls.push_back(name);
        return 0;
    }
    // Shared by both network opens. The settings land in the same fields whichever port connects,
    // so the name in calls is what tells them apart.
    int connection(const std::string& name, unsigned long a, unsigned int p, int t)
    {
        address = a;
        tcpPort = p;
        type = t;
        return record(name);
    }

    SornTest::FakeClock& m_clock;
};

// Builds a status answer with the count in bytes 2 and 3, low byte first: 0x0102 is stored as
// 0x02, 0x01. Counts from 0 to 65535 fit.
CmdBuf bufferAnswer(int waiting)
{
    return CmdBuf(Bytes{0x55, 0x00, static_cast<unsigned char>(waiting & 0xFF),
                        static_cast<unsigned char>(waiting >> 8), 0x00, 0x00});
}

// Gives 1, 8, 15 and so on, modulo 256. As 7 is odd, values repeat only after 256 bytes, so lost
// or swapped 100-byte pieces show up in a comparison.
Bytes pattern(int size)
{
    Bytes bytes(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + 1);
    }
    return bytes;
}

// Declaration order matters: the driver keeps a reference to the clock and the ports are given a
// pointer to the driver, so each must be built after, and destroyed before, what it uses.
class VerkSornPortTest : public ::testing::Test {
protected:
    SornTest::FakeClock clock;
    FakeChannelDriver driver{clock};
    VerkSornModemPort modem{&driver};
    VerkSornWiFiPort wifi{&driver};
    VerkSornPinPadPort pinPad{&driver};
};

TEST_F(VerkSornPortTest, KindsFixChannelAndBlockSizeAndStartClosed)
{
    EXPECT_EQ(pinPad.port(), 0);
    EXPECT_EQ(pinPad.maxBlockSize(), 1024);
    EXPECT_EQ(modem.port(), 1);
    EXPECT_EQ(modem.maxBlockSize(), 250);
    EXPECT_EQ(wifi.port(), 2);
    EXPECT_EQ(wifi.maxBlockSize(), 250);
    EXPECT_EQ(modem.state(), VerkSornPort::Closed);
    modem.setState(VerkSornPort::Opened);
    // Compared with the bare number, which also pins Opened to the value 0.
    EXPECT_EQ(modem.state(), 0);
}

TEST_F(VerkSornPortTest, ReadTakesQueuedBytesOldestFirstAndNeverWaits)
{
    unsigned char buffer[16] = {};
    EXPECT_EQ(modem.read(buffer, sizeof buffer), 0);

    const unsigned char first[] = {1, 2, 3};
    const unsigned char second[] = {4, 5};
    modem.addData(first, 3);
    // A null pointer or a zero size must add nothing; the reads below would otherwise find more
    // than the five bytes 1 to 5.
    modem.addData(nullptr, 4);
    modem.addData(second, 0);
    modem.addData(second, 2);

    ASSERT_EQ(modem.read(buffer, 2), 2);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{1, 2}));
    // Asks for 16 and gets the 3 that are left. They come from two addData calls, so a read isn't
    // bound to the portions in which bytes arrived.
    ASSERT_EQ(modem.read(buffer, sizeof buffer), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{3, 4, 5}));
    EXPECT_EQ(modem.read(buffer, sizeof buffer), 0);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(VerkSornPortTest, PurgeDropsQueueButCloseKeepsIt)
{
    const unsigned char data[] = {9, 8, 7};
    pinPad.addData(data, 3);
    pinPad.close();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"closeExternalSerialPort"}));

    unsigned char buffer[4] = {};
    // Proves that close kept the queue, and leaves two bytes behind so that the empty read after
    // purge means something.
    EXPECT_EQ(pinPad.read(buffer, 1), 1);
    pinPad.purge();
    EXPECT_EQ(pinPad.read(buffer, sizeof buffer), 0);
}

TEST_F(VerkSornPortTest, BytesAddedByAnotherThreadArriveWholeAndInOrder)
{
    const Bytes sent = pattern(20000);
    std::thread producer([&] {
        // Portions of 37 bytes, the last one 20, against reads of up to 64, so the two sides'
        // boundaries keep shifting. The reader simply loops on empty reads until the full count is
        // in.
        for (std::size_t pos = 0; pos < sent.size(); pos += 37) {
            modem.addData(sent.data() + pos, static_cast<int>(std::min<std::size_t>(37, sent.size() - pos)));
        }
    });
    Bytes received;
    unsigned char buffer[64];
    while (received.size() < sent.size()) {
        const int n = modem.read(buffer, sizeof buffer);
        received.insert(received.end(), buffer, buffer + n);
    }
    // The thread refers to locals of this test, so it has to finish before they go out of scope.
    producer.join();
    EXPECT_EQ(received, sent);
}

TEST_F(VerkSornPortTest, WriteOfNothingSendsNothing)
{
    const unsigned char data[] = {1};
    EXPECT_EQ(modem.write(data, 0), 0);
    EXPECT_TRUE(driver.writes.empty());
}

// The sizes are written one after another through the same port; the expected types and polls
// cover all of these writes together.
struct GroupCase {
    const char* name;
    std::vector<int> writeSizes;
    std::vector<int> expectedTypes;
    int expectedPolls;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the object's
// raw bytes.
void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkSornPortGroups : public VerkSornPortTest, public ::testing::WithParamInterface<GroupCase> {};

// Pieces of 100 bytes against the modem's 250-byte groups.
TEST_P(VerkSornPortGroups, BlockTypesMarkFirstBlockAndEndOfGroup)
{
    const GroupCase& c = GetParam();
    for (int size : c.writeSizes) {
        const Bytes data = pattern(size);
        EXPECT_EQ(modem.write(data.data(), size), size);
    }
    EXPECT_EQ(driver.blockTypes(), c.expectedTypes);
    EXPECT_EQ(static_cast<int>(driver.statusPolls.size()), c.expectedPolls);
    for (const BlockWrite& w : driver.writes) {
        EXPECT_EQ(w.port, 1);
        EXPECT_TRUE(w.wait);
    }
}

// For 300 bytes the third piece would bring the group to 300, above 250, so the groups are 200 and
// 100 bytes: types 1, 2, then 2, with one poll between them. In {40, 600} the first write opens
// the transmission with 3, and the six pieces of the second form three groups of 0, 2 with two
// polls. No poll separates one write from the next.
INSTANTIATE_TEST_SUITE_P(VerkSornPort, VerkSornPortGroups,
                         ::testing::Values(GroupCase{"OneBlockAfterConstruction", {40}, {3}, 0},
                                           GroupCase{"LaterWritesOpenNoTransmission", {40, 40}, {3, 2}, 0},
                                           GroupCase{"BlocksThatFitTheLimitGoAsOneGroup", {250}, {1, 0, 2}, 0},
                                           GroupCase{"TwoGroupsWaitOnceBetweenThem", {300}, {1, 2, 2}, 1},
                                           GroupCase{"LaterGroupOfThree", {40, 250}, {3, 0, 0, 2}, 0},
                                           GroupCase{"ThreeGroupsWaitTwice", {40, 600}, {3, 0, 2, 0, 2, 0, 2}, 2}),
                         [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

TEST_F(VerkSornPortTest, WriteSplitsTheBytesInOrderWithoutLosingAny)
{
    const Bytes data = pattern(730);
    // Eight pieces, the last of 30 bytes, in four groups, so order is checked across group
    // boundaries as well.
    ASSERT_EQ(modem.write(data.data(), 730), 730);
    Bytes sent;
    for (const BlockWrite& w : driver.writes) {
        EXPECT_LE(w.data.size(), 100u);
        sent.insert(sent.end(), w.data.begin(), w.data.end());
    }
    EXPECT_EQ(sent, data);
}

TEST_F(VerkSornPortTest, PurgeMakesTheNextBlockFirstAgain)
{
    const Bytes data = pattern(10);
    modem.write(data.data(), 10);
    modem.write(data.data(), 10);
    modem.purge();
    modem.write(data.data(), 10);
    EXPECT_EQ(driver.blockTypes(), (std::vector<int>{3, 2, 3}));
}

TEST_F(VerkSornPortTest, PreviousOperationPendingResendsTheWholeGroupAfterHalfASecond)
{
    const Bytes data = pattern(200);
    // The first block is accepted and the second refused, twice over. Once the opening block has
    // been accepted, resends carry 0 in its place, hence 1, 2, then 0, 2 and 0, 2.
    driver.writeErrors = {0, -3926, 0, -3926};
    ASSERT_EQ(modem.write(data.data(), 200), 200);

    ASSERT_EQ(driver.writes.size(), 6u);
    EXPECT_EQ(driver.blockTypes(), (std::vector<int>{1, 2, 0, 2, 0, 2}));
    for (std::size_t i = 0; i < driver.writes.size(); i += 2) {
        EXPECT_EQ(driver.writes[i].data, Bytes(data.begin(), data.begin() + 100));
        EXPECT_EQ(driver.writes[i + 1].data, Bytes(data.begin() + 100, data.end()));
    }
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{500, 500}));
}

TEST_F(VerkSornPortTest, ARegisterBusyForHalfAnHourEndsTheResendsWithItsError)
{
    const Bytes data = pattern(10);
    // More refusals than the 3601 expected attempts, so the script can't run dry and accept a
    // block before the time limit ends the resends.
    driver.writeErrors.assign(5000, -3926);
    try {
        modem.write(data.data(), 10);
        FAIL() << "no exception";
    } catch (const Lum::Exception& e) {
        EXPECT_EQ(e.code(), -3926);
    }
    // Half a second between resends for 30 minutes.
    EXPECT_NEAR(static_cast<double>(driver.writes.size()), 3601.0, 1.0);
}

TEST_F(VerkSornPortTest, ARefusedOpeningBlockIsSentAgainAsFirst)
{
    const Bytes data = pattern(10);
    // The refusal hits the very block that opens the transmission, so the transmission counts as
    // not yet open and the resend is marked 3 again, not 2.
    driver.writeErrors = {-3926};
    ASSERT_EQ(modem.write(data.data(), 10), 10);
    EXPECT_EQ(driver.blockTypes(), (std::vector<int>{3, 3}));
}

TEST_F(VerkSornPortTest, OtherErrorPassesOnAndNextWriteStartsANewTransmission)
{
    const Bytes data = pattern(300);
    // Opens the transmission, so the failing write below starts with type 0 and the 3 after the
    // error can only come from a reset.
    modem.write(data.data(), 10);
    driver.writes.clear();

    driver.writeErrors = {0, 0, -3897};
    try {
        modem.write(data.data(), 300);
        FAIL() << "no exception";
    } catch (const Lum::Exception& e) {
        EXPECT_EQ(e.code(), -3897);
    }
    // The first group went out; the failing second one is not retried.
    EXPECT_EQ(driver.blockTypes(), (std::vector<int>{0, 2, 2}));

    driver.writes.clear();
    ASSERT_EQ(modem.write(data.data(), 10), 10);
    EXPECT_EQ(driver.blockTypes(), (std::vector<int>{3}));
}

TEST_F(VerkSornPortTest, RegisterThatNeverDrainsEndsWriteWithMinusOne)
{
    // Seventeen bytes stay waiting at one second a poll, so the wait after the first group times
    // out. The result is -1 even though 200 bytes were already sent.
    driver.statusAnswer = [] { return bufferAnswer(17); };
    driver.pollMs = 1000;
    const Bytes data = pattern(300);
    EXPECT_EQ(modem.write(data.data(), 300), -1);
    // The group after the wait is not sent.
    EXPECT_EQ(driver.blockTypes(), (std::vector<int>{1, 2}));
}

struct DrainCase {
    const char* name;
    std::vector<int> answers; // bytes waiting; -1 a failed poll, -2 a five-byte answer
    unsigned long pollMs;
    bool expected;
    std::size_t expectedPolls;
};

void PrintTo(const DrainCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerkSornPortDrain : public VerkSornPortTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(VerkSornPortDrain, ModemAndWiFiPollTheOutputBuffer)
{
    const DrainCase& c = GetParam();
    for (VerkSornPort* port : {static_cast<VerkSornPort*>(&modem), static_cast<VerkSornPort*>(&wifi)}) {
        // A pass may leave answers unused, such as the final 0 after a fifth failure, and the
        // Wi-Fi pass must not start with the modem's leftovers.
        driver.statusPolls.clear();
        driver.statusScript.clear();
        for (int answer : c.answers) {
            driver.statusScript.push_back([answer]() -> CmdBuf {
                if (answer == -1) {
                    Lum::raiseError(-20);
                }
                if (answer == -2) {
                    return CmdBuf(Bytes{0x55, 0x00, 0x00, 0x00, 0x00});
                }
                return bufferAnswer(answer);
            });
        }
        // Answers once the script is used up. It reports 258 waiting bytes, so a wait can't end in
        // success by running past its script.
        driver.statusAnswer = [] { return bufferAnswer(0x0102); };
        driver.pollMs = c.pollMs;
        EXPECT_EQ(port->waitForWrited(), c.expected) << port->port();
        EXPECT_EQ(driver.statusPolls.size(), c.expectedPolls) << port->port();
        for (const auto& poll : driver.statusPolls) {
            EXPECT_EQ(poll, std::make_pair(port->port(), 4));
        }
    }
}

// Failures add up over the whole wait: in FifthFailureGivesUp the good answer 5 doesn't reset the
// count, so the sixth poll is the fifth failure and the closing 0 is never asked for. The 0x0100
// answer has a zero low byte and would pass for empty if the high byte were ignored.
INSTANTIATE_TEST_SUITE_P(VerkSornPort, VerkSornPortDrain,
                         ::testing::Values(DrainCase{"EmptyAtOnce", {0}, 10, true, 1},
                                           DrainCase{"DrainsAfterTwoPolls", {0x0100, 3, 0}, 10, true, 3},
                                           DrainCase{"ShortAnswerIsIgnored", {-2, 0}, 10, true, 2},
                                           DrainCase{"FourFailuresAreTolerated", {-1, -1, -1, -1, 0}, 10, true, 5},
                                           DrainCase{"FifthFailureGivesUp", {-1, -1, 5, -1, -1, -1, 0}, 10, false, 6},
                                           DrainCase{"GivesUpAfterThirtySeconds", {}, 1000, false, 30}),
                         [](const ::testing::TestParamInfo<DrainCase>& info) { return std::string(info.param.name); });

TEST_F(VerkSornPortTest, PinPadWaitsATenthOfASecondWithoutAsking)
{
    EXPECT_TRUE(pinPad.waitForWrited());
    EXPECT_TRUE(driver.statusPolls.empty());
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{100}));
}

// Ten pieces make 1000 bytes and an eleventh would pass 1024, so the groups hold ten pieces and
// one. The single 100 ms sleep is the pin pad's wait between them.
TEST_F(VerkSornPortTest, PinPadGroupsUpToItsKilobyte)
{
    const Bytes data = pattern(1100);
    ASSERT_EQ(pinPad.write(data.data(), 1100), 1100);
    EXPECT_EQ(driver.blockTypes(), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2}));
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{100}));
    for (const BlockWrite& w : driver.writes) {
        EXPECT_EQ(w.port, 0);
    }
}

TEST_F(VerkSornPortTest, ModemOpenPowersTheChannelAndConnectsWithItsSettings)
{
    EXPECT_EQ(modem.setSettings(L"IPAddress:16777343;;IPPort:5555;junk;Extra:x:y"), 0);
    modem.open();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"enablePort(1,1)", "openModemConnection"}));
    EXPECT_EQ(driver.address, 16777343ul);
    EXPECT_EQ(driver.tcpPort, 5555u);
    EXPECT_EQ(driver.type, 1);

    driver.calls.clear();
    modem.close();
    // Closing doesn't call enablePort again; the exact list would show it.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"closeModemConnection"}));
}

TEST_F(VerkSornPortTest, SecondSettingsTextDropsTheFirst)
{
    modem.setSettings(L"IPAddress:16777343;IPPort:5555");
    modem.setSettings(L"IPPort:7");
    modem.open();
    // Zero, not the earlier address: a new text replaces the settings as a whole instead of
    // merging into them.
    EXPECT_EQ(driver.address, 0ul);
    EXPECT_EQ(driver.tcpPort, 7u);
}

TEST_F(VerkSornPortTest, WiFiOpenPowersItsChannelAndConnects)
{
    wifi.setSettings(L"IPPort:5555;IPAddress:16777343");
    wifi.open();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"enablePort(1,2)", "openWiFiConnection"}));
    EXPECT_EQ(driver.address, 16777343ul);
    EXPECT_EQ(driver.tcpPort, 5555u);
    EXPECT_EQ(driver.type, 1);
    driver.calls.clear();
    wifi.close();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"closeWiFiConnection"}));
}

// 192.168.1.200 with the first octet in the low byte is above the signed 32-bit range.
TEST_F(VerkSornPortTest, AddressWithHighLastOctetKeepsItsValue)
{
    // Comes to 3355551936, while a signed 32-bit number ends at 2147483647, so parsing through
    // such a type would change it.
    const unsigned long address = 192ul | (168ul << 8) | (1ul << 16) | (200ul << 24);
    const std::wstring text = L"IPAddress:" + std::to_wstring(address) + L";IPPort:80";
    for (VerkSornPort* port : {static_cast<VerkSornPort*>(&modem), static_cast<VerkSornPort*>(&wifi)}) {
        // Cleared so that the Wi-Fi pass can't succeed on the value the modem left.
        driver.address = 0;
        port->setSettings(text.c_str());
        port->open();
        EXPECT_EQ(driver.address, address) << port->port();
    }
}

// The pin pad takes network settings without using them: its open leads to the serial call, which
// has no arguments, and to no network connection.
TEST_F(VerkSornPortTest, PinPadOpenPowersChannelZeroAndOpensTheSerialPort)
{
    pinPad.setSettings(L"IPAddress:1;IPPort:2");
    pinPad.open();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"enablePort(1,0)", "openExternalSerialPort"}));
}

TEST_F(VerkSornPortTest, ConnectionLostComesFromTheDriver)
{
    EXPECT_FALSE(modem.isConnectionLost());
    // The flag belongs to the driver, so one change is seen through a different port than the one
    // asked before.
    driver.connectionLost = true;
    EXPECT_TRUE(pinPad.isConnectionLost());
}

} // namespace
