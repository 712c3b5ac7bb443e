// A command field and an answer part that the sender marks secret on its thread never show in the 3.0 link's dumps,
// down to the port's raw bytes at level 5, while the packets on the wire carry them unchanged. Packets are written
// out from the packet and task rules with the ids of a test alone in its process (packet and task ids from 00); the
// wire moves them to the ids the link uses, and what the link dumps carries its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/log.h"
#include "link/protocol/verk30_protocol.h"
#include "tests/link/verk30_line.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/verk30_packet.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_dumps.h"

using namespace SornTest;
using Emu::hex;
using Emu::toHex;

namespace {

// A port on the scripted wire that dumps what it reads from a buffer of its own, as the real ports do.
class DumpingWirePort : public ScriptedWirePort {
public:
    using ScriptedWirePort::ScriptedWirePort;

    int read(void* buffer, int size) override
    {
        std::vector<unsigned char> own(static_cast<std::size_t>(size > 0 ? size : 0) + 1);
        const int got = ScriptedWirePort::read(own.data(), size);
        if (got > 0) {
            write_dmp(5, L"wire read:", own.data(), got, -1);
            std::memcpy(buffer, own.data(), static_cast<std::size_t>(got));
        }
        return got;
    }
};

using DumpingLink = LinkOnWire<ScriptedWire, DumpingWirePort>;

CmdBuf bytes(const std::string& hexText)
{
    const Emu::Bytes b = hex(hexText);
    return CmdBuf(b.data(), static_cast<int>(b.size()));
}

std::string hexOf(const CmdBuf& buffer)
{
    return toHex(Emu::Bytes(buffer.begin(), buffer.end()));
}

// The link's packet and task ids for the script's, as its dumps show them.
std::string packetId(int scriptId)
{
    return toHex(Emu::Bytes{static_cast<std::uint8_t>(ScriptIdShift::linkPacketId(scriptId))});
}

std::string taskId(int scriptId)
{
    return toHex(Emu::Bytes{static_cast<std::uint8_t>(ScriptIdShift::linkTaskId(scriptId))});
}

// The byte that, put after the link's packet id and payload, gives the packet the check byte check.
std::uint8_t byteGivingCheck(Emu::Bytes idAndPayload, std::uint8_t check)
{
    idAndPayload.push_back(0);
    for (int value = 0; value < 256; ++value) {
        idAndPayload.back() = static_cast<std::uint8_t>(value);
        if (Emu::Verk30::crc8(idAndPayload) == check)
            return idAndPayload.back();
    }
    ADD_FAILURE() << "no byte gives the check byte " << int(check);
    return 0;
}

const char* const Abort00 = "FE 01 00 00 C4 02";
const char* const WritePassword = "FE 0E 00 01 C1 01 00 00 30 50 03 00 01 01 87 65 43 21 0F";
const char* const Ack00 = "FE 02 00 02 C2 00 B4";
const char* const ReadPassword = "FE 0A 00 03 C1 01 01 00 30 46 03 00 01 01 41";
const char* const Ack01 = "FE 02 00 04 C2 01 20";
const char* const ReadPasswordAgain = "FE 0A 00 05 C1 01 02 00 30 46 03 00 01 01 AC";
const char* const Add45 = "FE 06 00 01 C1 01 00 00 30 45 ED";
const char* const Done45 = "FE 04 00 01 A3 55 00 07 F3";

// A 3.0 link on the scripted wire with the log at level 5, whose port dumps what it reads too.
class Verk30SecretFields : public ::testing::Test {
protected:
    Verk30SecretFields() : wire(std::make_shared<ScriptedWire>()), link(wire), m_level(log()->currentLevel())
    {
        Settings settings;
        settings.set(L"Port", L"TCPIP");
        settings.set(L"IPAddress", L"127.0.0.1");
        settings.set(L"IPPort", 9);
        settings.set(L"AccessPassword", L"30");
        settings.set(L"OfdPort", L"NONE");
        link.init(settings);
        log()->setLogLvl(5);
    }
    ~Verk30SecretFields() override { log()->setLogLvl(m_level); }

    std::vector<std::string> packets() const
    {
        std::vector<std::string> out;
        for (const Verk30Line::Written& w : wire->written())
            out.push_back(w.packet);
        return out;
    }

    FakeClock clock;
    std::shared_ptr<ScriptedWire> wire;
    DumpingLink link;

private:
    int m_level;
};

TEST_F(Verk30SecretFields, CaptionPasswordNeverReachesTheLogWhileTheWireCarriesIt)
{
    wire->onPacket(hex(WritePassword), hex("FE 03 00 01 A3 55 00 BA"), 0, false);
    // The result straight away, then as a packet of the register's own (F0: A3, task 02, result) after A1.
    wire->onPacket(hex(ReadPassword), hex("FE 07 00 03 A3 55 00 87 65 43 21 A4"), 0, false);
    wire->onPacket(hex(ReadPasswordAgain), hex("FE 01 00 05 A1 3B FE 08 00 F0 A3 02 55 00 87 65 43 21 0A"), 0, false);
    link.open();
    LogWatch watch;

    {
        const ScopedSecretFields secret(0x50, 5, 4, -1);
        EXPECT_EQ(hexOf(link.query(bytes("50 03 00 01 01 87 65 43 21"), 1000, 5)), "55 00");
    }
    for (int i = 0; i < 2; ++i) {
        const ScopedSecretFields secret(0x46, 0, 0, 2);
        EXPECT_EQ(hexOf(link.query(bytes("46 03 00 01 01"), 1000, 5)), "55 00 87 65 43 21");
    }

    EXPECT_EQ(packets(),
              (std::vector<std::string>{Abort00, WritePassword, Ack00, ReadPassword, Ack01, ReadPasswordAgain}));
    const std::string text = watch.text();
    const std::string written = dumpedBytes(text, "wire write:");
    const std::string received = dumpedBytes(text, "wire read:");
    EXPECT_EQ(text.find("87 65 43 21"), std::string::npos);
    EXPECT_EQ(written.find("87 65 43 21"), std::string::npos) << written;
    EXPECT_EQ(received.find("87 65 43 21"), std::string::npos) << received;
    // Everything else still shows; the check bytes would tell the secret bytes' sum.
    const std::string writePassword =
        "FE 0E 00 " + packetId(1) + " C1 01 " + taskId(0) + " ** ** 50 03 00 01 01 ** ** ** ** **";
    for (const std::string& shown :
         {std::string("send 50 03 00 01 01 ** ** ** ** "),
          "add (" + taskId(0) + ") C1 01 " + taskId(0) + " ** ** 50 03 00 01 01 ** ** ** ** ",
          "send  transport (" + packetId(1) + ") " + writePassword + " ", std::string("send 46 03 00 01 01 "),
          "reply transport (" + packetId(3) + ") A3 55 00 ** ** ** ** ",
          "reply transport (F0) A3 " + taskId(2) + " 55 00 ** ** ** ** ", std::string("reply 55 00 ** ** ** ** ")})
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
    EXPECT_NE(written.find(writePassword), std::string::npos) << written;
    EXPECT_NE(received.find("FE 07 00 " + packetId(3) + " A3 55 00 ** ** ** ** **"), std::string::npos) << received;
    EXPECT_NE(received.find("FE 08 00 F0 A3 " + taskId(2) + " 55 00 ** ** ** ** **"), std::string::npos) << received;
}

TEST_F(Verk30SecretFields, EscapedSecretAndCheckBytesShowAsOneInTheRawReadDump)
{
    // Read one byte at a time, an escape pair is two port reads; a hidden byte shown twice would tell that it was FD or
    // FE, and a shown FD of the check byte would leave two values of it.
    // Query k goes as packet 2k + 1 with task k, after the acknowledgement of task k - 1.
    auto scriptPacketId = [](std::uint8_t k) { return static_cast<std::uint8_t>(2 * k + 1); };
    // The open tells the link's packet ids, and with them the secret that makes the check byte FD where the link reads.
    link.open();
    const auto firstAnswerId = static_cast<std::uint8_t>(ScriptIdShift::linkPacketId(scriptPacketId(0)));
    const Emu::Bytes secrets[] = {
        {0x87, 0x65, 0x43, byteGivingCheck({firstAnswerId, 0xA3, 0x55, 0x00, 0x87, 0x65, 0x43}, 0xFD)},
        {0xFE, 0x65, 0x43, 0x21},
        {0xFD, 0xFD, 0xFE, 0xFD},
    };
    for (std::uint8_t k = 0; k < 3; ++k) {
        Emu::Bytes payload = {0xA3, 0x55, 0x00};
        payload.insert(payload.end(), secrets[k].begin(), secrets[k].end());
        const Emu::Bytes add = {0xC1, 0x01, k, 0x00, 0x30, 0x46, 0x03, 0x00, 0x01, 0x01};
        wire->onPacket(Emu::Verk30::encodePacket(scriptPacketId(k), add),
                       Emu::Verk30::encodePacket(scriptPacketId(k), payload), 0, false);
    }

    for (std::uint8_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(toHex(secrets[k]));
        LogWatch watch;
        {
            const ScopedSecretFields fields(0x46, 0, 0, 2);
            EXPECT_EQ(hexOf(link.query(bytes("46 03 00 01 01"), 1000, 5)), "55 00 " + toHex(secrets[k]));
        }
        EXPECT_EQ(dumpedBytes(watch.text(), "wire read:"),
                  "FE 07 00 " + packetId(scriptPacketId(k)) + " A3 55 00 ** ** ** ** **");
    }
}

TEST_F(Verk30SecretFields, EscapedSecretAndCheckBytesShowAndCountAsOneInTheRawWriteDump)
{
    // A first command tells the link's packet and task ids; the password then goes as packet 03 with task 01.
    wire->onPacket(hex(Add45), hex(Done45), 0, false);
    link.open();
    EXPECT_EQ(hexOf(link.query(bytes("45"), 1000, 5)), "55 00 07");
    // The secret starts with FE and the CRC of the packet as the link writes it is FD: both go as escape pairs, two
    // bytes longer than WritePassword.
    const Emu::Bytes command = {0x50, 0x03, 0x00, 0x01, 0x01, 0xFE, 0x65, 0x43};
    Emu::Bytes linkPacket = {static_cast<std::uint8_t>(ScriptIdShift::linkPacketId(3)), 0xC1, 0x01,
                             static_cast<std::uint8_t>(ScriptIdShift::linkTaskId(1)),   0x00, 0x30};
    linkPacket.insert(linkPacket.end(), command.begin(), command.end());
    Emu::Bytes secretCommand = command;
    secretCommand.push_back(byteGivingCheck(linkPacket, 0xFD));
    Emu::Bytes add = {0xC1, 0x01, 0x01, 0x00, 0x30};
    add.insert(add.end(), secretCommand.begin(), secretCommand.end());
    const Emu::Bytes escaped = Emu::Verk30::encodePacket(3, add);
    wire->onPacket(escaped, Emu::Verk30::encodePacket(3, hex("A3 55 00")), 0, false);
    LogWatch watch;

    {
        const ScopedSecretFields secret(0x50, 5, 4, -1);
        EXPECT_EQ(hexOf(link.query(CmdBuf(secretCommand.data(), static_cast<int>(secretCommand.size())), 1000, 5)),
                  "55 00");
    }

    EXPECT_EQ(packets(), (std::vector<std::string>{Abort00, Add45, Ack00, toHex(escaped)}));
    // Shown and counted as WritePassword would be: the length does not tell which bytes needed escaping.
    const std::string text = watch.text();
    const std::string shown =
        "FE 0E 00 " + packetId(3) + " C1 01 " + taskId(1) + " ** ** 50 03 00 01 01 ** ** ** ** **  (19/19 bytes)";
    for (const std::string& title : {"send  transport (" + packetId(3) + ") ", std::string("wire write: ")})
        EXPECT_NE(text.find(title + shown), std::string::npos) << title << "\n" << text;
}

TEST_F(Verk30SecretFields, CommandsOfAnotherCodeAreNotCovered)
{
    wire->onPacket(hex(Add45), hex(Done45), 0, false);
    link.open();
    LogWatch watch;

    {
        // As a recovery would send it meanwhile.
        const ScopedSecretFields secret(0x46, 0, 0, 2);
        EXPECT_EQ(hexOf(link.query(bytes("45"), 1000, 5)), "55 00 07");
    }

    const std::string text = watch.text();
    EXPECT_NE(text.find("reply transport (" + packetId(1) + ") A3 55 00 07 "), std::string::npos);
    EXPECT_NE(text.find("reply 55 00 07 "), std::string::npos);
    // As the link read it: under its own packet id, with the check byte that id gives.
    const std::string received =
        toHex(Emu::Verk30::encodePacket(static_cast<std::uint8_t>(ScriptIdShift::linkPacketId(1)), hex("A3 55 00 07")));
    EXPECT_NE(dumpedBytes(text, "wire read:").find(received), std::string::npos) << received;
}

// The register took the read of a caption password (A1) and sends its result only while the next command runs: under
// the read's packet id, or as a packet of its own (F0) naming the read's task.
struct LateResult {
    const char* what;
    Emu::Bytes packet;
    std::string (*shown)(); // its level-4 dump, with the link's ids
};

void PrintTo(const LateResult& late, std::ostream* out)
{
    *out << late.what;
}

const LateResult lateResults[] = {
    {"under the read's packet id", Emu::Verk30::encodePacket(0x01, hex("A3 55 00 87 65 43 21")),
     [] { return "oldid transport (" + packetId(1) + ") A3 55 00 ** ** ** ** "; }},
    {"on its own with the read's task", Emu::Verk30::encodePacket(0xF0, hex("A3 00 55 00 87 65 43 21")),
     [] { return "reply transport (F0) A3 " + taskId(0) + " 55 00 ** ** ** ** "; }},
};

class Verk30LateSecretResult : public Verk30SecretFields, public ::testing::WithParamInterface<LateResult> {};

TEST_P(Verk30LateSecretResult, StaysHiddenWhenItArrivesDuringTheNextCommand)
{
    // After the abort, the read goes as packet 01 with task 00.
    wire->onPacket(Emu::Verk30::encodePacket(0x01, hex("C1 01 00 00 30 46 03 00 01 01")),
                   Emu::Verk30::encodePacket(0x01, hex("A1")), 0, false);
    link.open();
    LogWatch watch;

    {
        const ScopedSecretFields secret(0x46, 0, 0, 2);
        EXPECT_THROW(link.query(bytes("46 03 00 01 01"), 1000, 5), Lum::Exception);
    }
    // The next command: the acknowledgement of task 00, then its add with task 01.
    const auto next = static_cast<std::uint8_t>(wire->written().size() + 1);
    Emu::Bytes reply = GetParam().packet;
    const Emu::Bytes own = Emu::Verk30::encodePacket(next, hex("A3 55 00 07"));
    reply.insert(reply.end(), own.begin(), own.end());
    wire->onPacket(Emu::Verk30::encodePacket(next, hex("C1 01 01 00 30 45")), reply, 0, false);

    EXPECT_EQ(hexOf(link.query(bytes("45"), 1000, 5)), "55 00 07");

    const std::string text = watch.text();
    EXPECT_EQ(text.find("87 65 43 21"), std::string::npos) << text;
    EXPECT_EQ(dumpedBytes(text, "wire read:").find("87 65 43 21"), std::string::npos) << text;
    EXPECT_NE(text.find(GetParam().shown()), std::string::npos) << GetParam().shown() << "\n" << text;
    EXPECT_NE(text.find("reply 55 00 07 "), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Forms, Verk30LateSecretResult, ::testing::ValuesIn(lateResults));

} // namespace
