// The register side of the relay: its channel through the register protocol (on its own, and with the relay over a
// scripted 3.0 line whose packets are written out here from the packet rules) and its USB interface. Packet and task
// ids are process-wide: each test runs in its own process, so the line's test starts at packet id 00 and task id 00.

#include "link/tunnel/verk_ofd_soft_port.h"
#include "link/tunnel/verk_ofd_usb_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/tunnel/ofd.h"
#include "tests/link/ofd_fixture.h"
#include "tests/link/verk30_line.h"

using namespace SornTest;
using Lum::Sorn::Verk::VerkOfdSoftPort;
using Lum::Sorn::Verk::VerkOfdUsbPort;
using Strings = std::vector<std::string>;

namespace {

std::string readHex(AbstractIODevice& port, int size)
{
    unsigned char buffer[16] = {0};
    const int got = port.read(buffer, size);
    return got > 0 ? Emu::toHex(Emu::Bytes(buffer, buffer + got)) : std::to_string(got);
}

// A register packet of the 3.0 line, for the one packet whose bytes depend on the port the server got: start byte,
// length low 7 bits and high bits, then id, payload and CRC-8 (polynomial 0x31, start 0xFF) with 0xFE and 0xFD
// escaped as FD EE and FD ED.
std::string packet30(unsigned char id, const std::string& payloadHex)
{
    const Emu::Bytes payload = Emu::hex(payloadHex);
    Emu::Bytes body{id};
    body.insert(body.end(), payload.begin(), payload.end());
    unsigned char crc = 0xFF;
    for (unsigned char b : body) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<unsigned char>((crc & 0x80) ? (crc << 1) ^ 0x31 : crc << 1);
    }
    body.push_back(crc);
    Emu::Bytes packet{0xFE, static_cast<unsigned char>(payload.size() & 0x7F),
                      static_cast<unsigned char>(payload.size() >> 7)};
    for (unsigned char b : body) {
        if (b == 0xFE || b == 0xFD) {
            packet.push_back(0xFD);
            packet.push_back(b == 0xFE ? 0xEE : 0xED);
        } else {
            packet.push_back(b);
        }
    }
    return Emu::toHex(packet);
}

} // namespace

TEST(VerkOfdSoftPort, ReadTakesAllItAsksForOrNothing)
{
    ScriptedProtocol protocol;
    VerkOfdSoftPort port(&protocol);
    port.sendDataToOfd(cmdOf("01 02"));
    port.sendDataToOfd(cmdOf("03"));

    EXPECT_EQ(readHex(port, 4), "0");
    EXPECT_EQ(readHex(port, 2), "01 02");
    EXPECT_EQ(readHex(port, 1), "03");
    EXPECT_EQ(readHex(port, 1), "0");
}

TEST(VerkOfdSoftPort, WriteIsOneCommandDAThatWantsNoAnswer)
{
    struct Case {
        const char* name;
        ScriptedProtocol::Reply reply;
        int result;
    };
    const Case cases[] = {
        {"accepted", ScriptedProtocol::Reply::with({}), 3},
        {"register error, not raised", ScriptedProtocol::Reply::error(0x01), 3},
        {"link failure", ScriptedProtocol::Reply::failure(-21), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProtocol protocol;
        protocol.open();
        protocol.once({0xDA}, c.reply);
        VerkOfdSoftPort port(&protocol);
        const Emu::Bytes data = Emu::hex("10 01 01");

        EXPECT_EQ(port.write(data.data(), 3), c.result);
        EXPECT_EQ(protocol.journal(), Strings{"query DA 10 01 01 t=-1 f=0"});
    }
}

TEST(VerkOfdSoftPort, IsItsOwnDeviceOfClassZero)
{
    ScriptedProtocol protocol;
    VerkOfdSoftPort port(&protocol);

    EXPECT_EQ(port.proxyDevice(), static_cast<AbstractIODevice*>(&port));
    EXPECT_EQ(port.clsid(), 0);
    EXPECT_EQ(port.init(Settings()), 0);
    EXPECT_FALSE(port.enabled());
    EXPECT_EQ(port.open(), 0);
    EXPECT_TRUE(port.enabled());
    EXPECT_EQ(port.setTimeouts(100, 0, 0), 0);
    EXPECT_FALSE(port.isConnectionLost());
    EXPECT_EQ(port.close(), 0);
    EXPECT_FALSE(port.enabled());
}

TEST(OfdOver30Protocol, RelayTalksToTheRegisterInsideProtocolPackets)
{
    auto line = makeScriptedLine(Verk30Line::Time::Fake);
    OperatorServer server;
    const std::string ip = "31 32 37 2E 30 2E 30 2E 31"; // "127.0.0.1"
    ASSERT_EQ(packet30(0xF0, "A7 01 DA 60 02 5B 1D 70 09 " + ip),
              "FE 12 00 F0 A7 01 DA 60 02 5B 1D 70 09 31 32 37 2E 30 2E 30 2E 31 09");
    // The register answers each write of the relay (command DA, add flags 00) with A1, after slipping in its own
    // messages as asynchronous results (A7, task id, DA, messages).
    line->onPacket("FE 08 00 01 C1 00 00 00 30 DA 01 00 EB", "FE 06 00 F0 A7 00 DA 40 01 02 37 FE 01 00 01 A1 B8");
    line->onPacket("FE 08 00 02 C1 00 01 00 30 DA 01 00 52",
                   packet30(0xF0, "A7 01 DA " + server.portMessage() + " 70 09 " + ip) + " FE 01 00 02 A1 95");
    // The data message is cut after its first two value bytes.
    line->onPacket("FE 09 00 03 C1 00 02 00 30 DA 10 01 01 7B",
                   "FE 07 00 F0 A7 02 DA 90 05 41 42 07 FE 01 00 03 A1 61");
    line->onPacket("FE 0B 00 04 C1 00 03 00 30 DA 20 03 AA BB CC 96", "FE 01 00 04 A1 CF");
    auto link = line->makeLink();
    link->open();
    VerkOfdSoftPort softPort(link.get());
    link->setOfdProxy(&softPort);
    Ofd relay;
    relay.setTransport(&softPort);

    // Opens its channel, asks for the version, is confirmed, and its keep-alive count starts with a request.
    relay.thread_routine();
    relay.thread_routine();
    relay.thread_routine();
    const int peer = server.accept();
    ASSERT_NE(peer, -1);
    OperatorServer::sendBytes(peer, "AA BB CC");
    relay.thread_routine();
    // The rest of the data message and a read request come in an answer to the protocol thread's receive-only query.
    line->push("FE 09 00 F0 A7 00 DA 43 44 45 50 01 40 27");
    link->query(CmdBuf(), 5, 3);
    relay.thread_routine();
    EXPECT_EQ(Emu::toHex(OperatorServer::receive(peer, 5)), "41 42 43 44 45");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    relay.thread_routine();
    relay.thread_routine();

    EXPECT_EQ(line->packets(),
              (Strings{"FE 01 00 00 C4 02", "FE 08 00 01 C1 00 00 00 30 DA 01 00 EB",
                       "FE 08 00 02 C1 00 01 00 30 DA 01 00 52", "FE 09 00 03 C1 00 02 00 30 DA 10 01 01 7B",
                       "FE 0B 00 04 C1 00 03 00 30 DA 20 03 AA BB CC 96"}));
    link->setOfdProxy(nullptr);
}

TEST(VerkOfdUsbPort, OpensTheRegistersThirdInterfaceWithPermission)
{
    Settings settings;
    settings.set(L"Port", L"USB");
    settings.set(L"Interface", 1);
    VerkOfdUsbPort port(settings);

    for (const Settings* given : {&port.ofdSettings(), &port.settings()}) {
        EXPECT_EQ(given->value(L"Interface").toInt(0), 3);
        EXPECT_TRUE(given->value(L"NeedPermission").toBool(false));
        EXPECT_EQ(std::wstring(given->value(L"Port").toWString(L"")), L"USB");
    }
    EXPECT_EQ(port.proxyDevice(), static_cast<AbstractIODevice*>(&port));
    EXPECT_EQ(port.clsid(), PortClsid::Usb);
    EXPECT_EQ(port.onDataFromOfdReceived(cmdOf("01")), 0);
    EXPECT_EQ(port.sendDataToOfd(cmdOf("01")), 0);
}
