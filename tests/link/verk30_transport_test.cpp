// The 3.0 packet layer on a scripted wire. Every packet below is written out from the packet rules (length, id,
// escaping, CRC-8/NRSC-5); none is produced by the library. Packet ids are process-wide: the packets give those of a
// test alone in its process (its first packet 00), and the wire moves the ids the transport writes to them; what the
// transport returns carries its own.

#include "link/protocol/verk30_transport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/log.h"
#include "link/protocol/verk30_protocol.h"
#include "tests/link/verk30_line.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/fake_clock.h"

using namespace SornTest;
using Emu::hex;
using Emu::toHex;
using Lum::Sorn::Verk::TransportException;
using Lum::Sorn::Verk::Verk30Protocol;
using Lum::Sorn::Verk::Verk30Transport;

namespace {

// A transport on its own open port of a scripted wire, on the test's clock.
struct WiredTransport {
    FakeClock clock;
    std::shared_ptr<ScriptedWire> wire = std::make_shared<ScriptedWire>();
    ScriptedWirePort port{wire};
    Verk30Transport transport;

    WiredTransport()
    {
        port.open();
        transport.setPort(&port);
    }

    std::vector<std::string> packets() const
    {
        std::vector<std::string> out;
        for (const Verk30Line::Written& w : wire->written())
            out.push_back(w.packet);
        return out;
    }
};

CmdBuf bytes(const std::string& hexText)
{
    const Emu::Bytes b = hex(hexText);
    return CmdBuf(b.data(), static_cast<int>(b.size()));
}

std::string hexOf(const CmdBuf& buffer)
{
    return toHex(Emu::Bytes(buffer.begin(), buffer.end()));
}

int transportError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const TransportException& e) {
        return e.code();
    }
    return 0;
}

int driverError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Lum::Exception& e) {
        return e.code();
    }
    return 0;
}

} // namespace

TEST(Verk30Transport, CheckByteOfTheDigitsOneToNineIsF7)
{
    const std::string digits = "123456789";
    EXPECT_EQ(Verk30Transport::calcCRC(CmdBuf(digits.data(), static_cast<int>(digits.size()))), 0xF7);
}

TEST(Verk30Transport, PacketsCarryLengthIdEscapedBodyAndCheckByte)
{
    struct Case {
        const char* payload;
        const char* packet;
    };
    const Case cases[] = {
        {"C4", "FE 01 00 00 C4 02"},
        {"C1 01 00 00 30 45", "FE 06 00 01 C1 01 00 00 30 45 ED"},
        // The length counts the payload before escaping.
        {"FE FD", "FE 02 00 02 FD EE FD ED 7C"},
    };
    WiredTransport w;
    std::vector<std::string> expected;
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // Written before the wire is asked for the ids: the first packet tells them.
        const int written = w.transport.write(bytes(c.payload), false);
        EXPECT_EQ(written, ScriptIdShift::linkPacketId(id++));
        expected.push_back(c.packet);
        EXPECT_EQ(w.packets(), expected);
    }
}

TEST(Verk30Transport, PayloadOf16382BytesIsTheLongestSent)
{
    WiredTransport w;
    CmdBuf longest;
    longest.resize(16382, 0x41);

    const int written = w.transport.write(longest, false);
    EXPECT_EQ(written, ScriptIdShift::linkPacketId(0));
    ASSERT_EQ(w.packets().size(), 1u);
    const std::string packet = w.packets()[0];
    EXPECT_EQ(packet.substr(0, 12), "FE 7E 7F 00 ");
    EXPECT_EQ(packet.size(), 16387u * 3 - 1);
    EXPECT_EQ(packet.substr(packet.size() - 8), "41 41 BE");

    CmdBuf tooLong;
    tooLong.resize(16383, 0x41);
    try {
        w.transport.write(tooLong, false);
        ADD_FAILURE() << "a payload of 16383 bytes was sent";
    } catch (const TransportException& e) {
        EXPECT_EQ(e.code(), 4);
        EXPECT_STREQ(e.what(), "Ошибка транспортного уровня ВЭРК 3.0 (4)");
    }
    EXPECT_EQ(w.packets().size(), 1u);

    // The refused payload took no packet id.
    w.transport.write(bytes("C4"), false);
    EXPECT_EQ(w.packets().back(), "FE 01 00 01 C4 F6");
}

TEST(Verk30Transport, PacketIdsRunFrom0To220AndArmingIdsAlternate)
{
    // The ids go on from wherever the tests before left them: a full round and one more passes 220 and 0 once.
    const int first = Verk30Transport::nextID();
    ASSERT_LE(first, 220);
    for (int k = 1; k <= 222; ++k)
        ASSERT_EQ(Verk30Transport::nextID(), (first + k) % 221) << "after " << first;

    const int arming = Verk30Transport::nextAsyncID();
    ASSERT_TRUE(arming == 0xDE || arming == 0xDF) << arming;
    const int other = arming == 0xDE ? 0xDF : 0xDE;
    EXPECT_EQ(Verk30Transport::nextAsyncID(), other);
    EXPECT_EQ(Verk30Transport::nextAsyncID(), arming);
    EXPECT_EQ(Verk30Transport::nextAsyncID(), other);
}

TEST(Verk30Transport, CountersHandOutEveryIdEquallyAcrossThreads)
{
    // 8 x 1105 ids are 40 full rounds of 221 ids (0 ... 220) wherever the counters stood.
    const int threads = 8;
    const int perThread = 1105;
    std::vector<std::map<int, int>> packetIds(threads), taskIds(threads), asyncIds(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                ++packetIds[t][Verk30Transport::nextID()];
                ++taskIds[t][Verk30Protocol::nextTID()];
                ++asyncIds[t][Verk30Transport::nextAsyncID()];
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    auto merged = [](const std::vector<std::map<int, int>>& parts) {
        std::map<int, int> all;
        for (const auto& part : parts)
            for (const auto& entry : part)
                all[entry.first] += entry.second;
        return all;
    };
    std::map<int, int> rounds;
    for (int id = 0; id <= 220; ++id)
        rounds[id] = 40;
    EXPECT_EQ(merged(packetIds), rounds);
    EXPECT_EQ(merged(taskIds), rounds);
    EXPECT_EQ(merged(asyncIds), (std::map<int, int>{{0xDE, 4420}, {0xDF, 4420}}));
}

TEST(Verk30Transport, ReadTakesTheAwaitedPacketAndRefusesTheRest)
{
    struct Case {
        const char* what;
        const char* incoming;
        int awaited;
        const char* payload; // null: refused with error
        int error;
        bool unsolicited;
        const char* logged;
    };
    const Case cases[] = {
        {"stray bytes before the start", "00 13 FE 01 00 05 A1 3B", 5, "A1", 0, false, "reply transport (05) A1 "},
        {"unsolicited", "FE 03 00 F0 A3 00 41 E4", 5, "A3 00 41", 0, true, "reply transport (F0) A3 00 41 "},
        {"wrong check byte", "FE 03 00 05 A3 55 00 B5", 5, nullptr, 1, false, nullptr},
        {"empty under the awaited id", "FE 00 00 05 59", 5, nullptr, 9, false, "Пустой пакет (05)"},
        {"empty under another id", "FE 00 00 06 0A", 5, nullptr, 2, false, "Пустой пакет (06)"},
        {"stale id", "FE 01 00 04 A1 CF", 5, nullptr, 2, false, "oldid transport (04) A1 "},
        {"the arming packet's id", "FE 01 00 DE A1 E5", 5, nullptr, 2, false, "async transport (DE) A1 "},
        {"bad escape", "FE 02 00 05 A3 FD 00 11", 5, nullptr, 7, false, nullptr},
        {"start byte inside", "FE 03 00 05 A3 FE", 5, nullptr, 6, false, nullptr},
        {"nothing", "", 5, nullptr, 3, false, nullptr},
        {"no start byte", "01 02 03", 5, nullptr, 3, false, nullptr},
        {"cut short", "FE 03 00 05 A3", 5, nullptr, 5, false, nullptr},
        {"no id", "FE 03", 5, nullptr, 5, false, nullptr},
    };
    log()->setLogLvl(4);
    // The arming packet's id is the one last handed out; the tests before may have left either.
    if (Verk30Transport::nextAsyncID() != 0xDE) {
        ASSERT_EQ(Verk30Transport::nextAsyncID(), 0xDE);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WiredTransport w;
        if (*c.incoming)
            w.wire->push(hex(c.incoming), 0);
        LogWatch log;

        bool unsolicited = !c.unsolicited;
        CmdBuf payload;
        EXPECT_EQ(transportError([&] { payload = w.transport.read(1000, unsolicited, c.awaited); }), c.error);

        if (c.payload) {
            EXPECT_EQ(hexOf(payload), c.payload);
            EXPECT_EQ(unsolicited, c.unsolicited);
        }
        if (c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.logged;
        }
    }
}

TEST(Verk30Transport, PacketAfterABrokenOneIsReadNormally)
{
    struct Case {
        const char* what;
        const char* broken;
        int error;
    };
    const Case cases[] = {
        {"wrong check byte", "FE 03 00 05 A3 55 00 B5", 1},
        {"bad escape", "FE 02 00 05 A3 FD 00 11", 7},
        // The start byte that cut the packet opens the next one.
        {"cut by the next packet", "FE 03 00 05 A3", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WiredTransport w;
        w.wire->push(hex(c.broken), 0);
        w.wire->push(hex("FE 03 00 05 A3 55 00 B4"), 0);
        bool unsolicited = false;

        EXPECT_EQ(transportError([&] { w.transport.read(1000, unsolicited, 5); }), c.error);
        CmdBuf payload;
        EXPECT_EQ(transportError([&] { payload = w.transport.read(1000, unsolicited, 5); }), 0);
        EXPECT_EQ(hexOf(payload), "A3 55 00");
    }
}

// A packet cut by a start byte leaves what came after it for the next packet; a packet read from those bytes that
// breaks again (a bad escape) leaves the rest in the order it came.
TEST(Verk30Transport, BytesLeftByBrokenPacketsAreReadInTheirOrder)
{
    WiredTransport w;
    w.wire->push(hex("FE 09 00 05 A3 FE 02 00 05 A3 FD 00 11 FE 03 00 05 A3 55 00 B4"), 0);
    bool unsolicited = false;

    EXPECT_EQ(transportError([&] { w.transport.read(1000, unsolicited, 5); }), 6);
    EXPECT_EQ(transportError([&] { w.transport.read(1000, unsolicited, 5); }), 7);
    CmdBuf payload;
    EXPECT_EQ(transportError([&] { payload = w.transport.read(1000, unsolicited, 5); }), 0);
    EXPECT_EQ(hexOf(payload), "A3 55 00");
}

TEST(Verk30Transport, NoStartByteWithinTheTimeOutEndsTheRead)
{
    WiredTransport w;
    const unsigned long start = w.clock.now();
    bool unsolicited = false;

    EXPECT_EQ(transportError([&] { w.transport.read(700, unsolicited, 0); }), 3);
    EXPECT_EQ(w.clock.now() - start, 700u);
}

TEST(Verk30Transport, PortFailuresAreDriverErrors)
{
    Verk30Transport unwired;
    bool unsolicited = false;
    EXPECT_EQ(driverError([&] { unwired.write(bytes("C4"), false); }), -23);
    EXPECT_EQ(driverError([&] { unwired.read(100, unsolicited, 0); }), -23);

    WiredTransport w;
    w.port.close();
    // A port that takes fewer bytes than the packet has.
    EXPECT_EQ(driverError([&] { w.transport.write(bytes("C4"), false); }), -1);
    EXPECT_EQ(transportError([&] { w.transport.read(100, unsolicited, 0); }), 5);
}
