// A host of the C API drives the pin pad, the modem and the Wi-Fi unit that the register tunnels, writes raw data
// through the register's ports and sends raw commands, on the register emulator: the commands the register
// received, the data it recorded for each channel and the properties the host reads back looked at.

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"
#include "tests/support/register_tables.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Strings = std::vector<std::string>;

namespace {

const std::string openModem1234 = "E4 01 01 01 01 01 02 03 04 B3 15";

// Each test starts from an enabled driver, an empty command log, and channels 1 (modem) and 2
// (Wi-Fi) powered in state 2. The pin pad is channel 0 and is left as the emulator makes it. Tests
// put properties on the object, call a member, then compare the emulator's log or its model with
// what the host reads back.
class CApiPeripherals : public CApiRegisterFixture<> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        // An ASSERT inside a helper returns from that helper alone, so the wrapper is what stops
        // SetUp when no object was made.
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", 51), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        // No fiscal-data traffic on this link: the channels are the link thread's only business.
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"OfdPort", L"NONE"), 0);
        ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);
        // Enabled last, after the settings are applied: while disabled the members refuse with
        // -11.
        ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
        // Modem and Wi-Fi switched on, not connected.
        emulator.model().update([](Emu::RegisterState& s) {
            for (int channel : {1, 2}) {
                s.channels.channel[channel].powered = true;
                s.channels.channel[channel].state = 2;
            }
        });
        // Drops whatever creating and enabling the driver sent, so a test can compare the whole
        // log and not just its tail.
        emulator.clearLog();
    }

    // Returns a copy, a snapshot of that moment. Call it again after each operation to see the new
    // state.
    Emu::TunnelChannel channel(int number) { return emulator.model().state().channels.channel[number]; }

    void setChannel(int number, const std::function<void(Emu::TunnelChannel&)>& change)
    {
        // The change edits the model's own channel inside the update callback, so the reference
        // must not be kept after it returns.
        emulator.model().update([&](Emu::RegisterState& s) { change(s.channels.channel[number]); });
    }

    // Reads the channel until bytes came or a few seconds passed: the link's thread hands them over on its own.
    std::wstring readWhenArrived(int (*read)(void*), int size)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            // ReadSize is the request going in and the count coming out. A read that finds nothing
            // leaves 0 there, so without putting it again the next pass would ask for 0 bytes.
            SORN_C(put_ReadSize)(object, size);
            // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
            // returns a value.
            EXPECT_EQ(read(object), 0);
            // Returns at the first bytes, which may be fewer than asked for. After the deadline it
            // returns the text as it stands, so a missing delivery shows as a failed comparison in
            // the caller and not as a hang.
            if (intOf(&SORN_C(get_ReadSize)) > 0 || std::chrono::steady_clock::now() > deadline)
                return textOf(&SORN_C(get_AnswerBuffer));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_F(CApiPeripherals, OpenModemAsksTheStateSendsTheAddressAndPortAndWaitsForTheConnection)
{
    ASSERT_EQ(SORN_C(put_ModemAddress)(object, L"1.2.3.4"), 0);
    ASSERT_EQ(SORN_C(put_ModemPort)(object, 5555), 0);
    ASSERT_EQ(SORN_C(put_ModemMode)(object, 2), 0);
    ASSERT_EQ(SORN_C(OpenModem)(object), 0);
    // E5 asks for the channel's state: once before the open, then twice after it, by which time
    // the channel is in state 4.
    EXPECT_EQ(commands(), (Strings{"E5 01 00", openModem1234, "E5 01 00", "E5 01 00"}));
    EXPECT_EQ(channel(1).state, 4);

    // Connected already: closed first.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(OpenModem)(object), 0);
    // Found in state 4, the channel gets a close (E4 01 02) and a second state query. From there
    // the sequence is the same as for a first open.
    EXPECT_EQ(commands(), (Strings{"E5 01 00", "E4 01 02", "E5 01 00", openModem1234, "E5 01 00", "E5 01 00"}));

    // Polled (mode 1): the flag byte is 0; the connection type comes from ModemConnectionType.
    emulator.clearLog();
    // Closed by the host this time, so the open below finds nothing to close. That is why two E4
    // commands are expected and not three.
    ASSERT_EQ(SORN_C(CloseModem)(object), 0);
    ASSERT_EQ(SORN_C(put_ModemMode)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_ModemConnectionType)(object, 3), 0);
    ASSERT_EQ(SORN_C(OpenModem)(object), 0);
    const Strings sent = commandsOf(emulator, 0xE4);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "E4 01 02");
    // Next to the first open only two bytes differ: the flag is 00 for mode 1 and the connection
    // type is 03.
    EXPECT_EQ(sent[1], "E4 01 01 00 03 01 02 03 04 B3 15");
}

TEST_F(CApiPeripherals, AnAddressPortOrModeTheDriverCannotUseIsRefusedBeforeAnythingIsSent)
{
    struct Case {
        const wchar_t* address;
        int port;
        int mode;
        int param;
    };
    // Each row has one unusable value, so the parameter code tells which check refused it: -204
    // address, -205 port, -206 mode. Port 65536 is the first that does not fit the command's two
    // bytes.
    const Case cases[] = {
        {L"1.2", 5555, 2, -204},        {L"1.2.3.256", 5555, 2, -204},
        {L"0.0.0.0", 5555, 2, -204},    {L"255.255.255.255", 5555, 2, -204},
        {L"localhost", 5555, 2, -204},  {L"0x7f.0.0.1", 5555, 2, -204},
        {L"1.2.3.4.", 5555, 2, -204},   {L" 1.2.3.4", 5555, 2, -204},
        {L"1.2.3.0004", 5555, 2, -204}, {L"", 5555, 2, -204},
        {L"1.2.3.4", 65536, 2, -205},   {L"1.2.3.4", -1, 2, -205},
        {L"1.2.3.4", 5555, 0, -206},
    };
    for (const Case& c : cases) {
        // The setters accept bad values and return 0. The check comes when the channel is opened.
        ASSERT_EQ(SORN_C(put_ModemAddress)(object, c.address), 0);
        ASSERT_EQ(SORN_C(put_ModemPort)(object, c.port), 0);
        ASSERT_EQ(SORN_C(put_ModemMode)(object, c.mode), 0);
        SCOPED_TRACE(testing::Message() << "address " << std::string(c.address, c.address + wcslen(c.address))
                                        << " port " << c.port << " mode " << c.mode);
        expectRefused(SORN_C(OpenModem)(object), -6, c.param);
        ASSERT_EQ(SORN_C(put_WiFiAddress)(object, c.address), 0);
        ASSERT_EQ(SORN_C(put_WiFiPort)(object, c.port), 0);
        ASSERT_EQ(SORN_C(put_WiFiMode)(object, c.mode), 0);
        expectRefused(SORN_C(OpenWiFi)(object), -6, c.param);
    }
    // Looked at once for all rows and both devices: a refused open does not even send the E5 state
    // query.
    EXPECT_TRUE(commands().empty());
}

// The modem and Wi-Fi members differ on the wire by the channel byte, 02 here. No Wi-Fi mode is
// put, and the open still carries flag byte 01, the one mode 2 gives.
TEST_F(CApiPeripherals, OpenWiFiOpensChannelTwoWithItsConnectionTypeAndLeavesTheModemAlone)
{
    ASSERT_EQ(SORN_C(put_WiFiAddress)(object, L"1.2.3.4"), 0);
    ASSERT_EQ(SORN_C(put_WiFiPort)(object, 5555), 0);
    ASSERT_EQ(SORN_C(OpenWiFi)(object), 0);
    EXPECT_EQ(commands(), (Strings{"E5 02 00", "E4 02 01 01 01 01 02 03 04 B3 15", "E5 02 00", "E5 02 00"}));
    EXPECT_TRUE(channel(1).connects.empty());
    // Still the state SetUp gave it, so opening Wi-Fi did not touch channel 1.
    EXPECT_EQ(channel(1).state, 2);

    ASSERT_EQ(SORN_C(CloseWiFi)(object), 0);
    EXPECT_EQ(commandsOf(emulator, 0xE4).back(), "E4 02 02");
}

TEST_F(CApiPeripherals, TheWiFiModeReachesTheDriverAndEveryDriverMadeLater)
{
    ASSERT_EQ(SORN_C(put_WiFiAddress)(object, L"1.2.3.4"), 0);
    ASSERT_EQ(SORN_C(put_WiFiPort)(object, 5555), 0);
    ASSERT_EQ(SORN_C(put_WiFiMode)(object, 0), 0);
    expectRefused(SORN_C(OpenWiFi)(object), -6, -206);
    ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);
    // The mode is not put again after the settings were applied. A mode lost on the way would let
    // this open go through.
    expectRefused(SORN_C(OpenWiFi)(object), -6, -206);
    EXPECT_TRUE(commandsOf(emulator, 0xE4).empty());

    ASSERT_EQ(SORN_C(put_WiFiMode)(object, 1), 0);
    ASSERT_EQ(SORN_C(OpenWiFi)(object), 0);
    // Flag byte 00 after the open action shows mode 1 arrived.
    EXPECT_EQ(commandsOf(emulator, 0xE4), Strings{"E4 02 01 00 01 01 02 03 04 B3 15"});
}

TEST_F(CApiPeripherals, PowerMembersSwitchTheirChannelOnly)
{
    ASSERT_EQ(SORN_C(PowerOnPinPad)(object), 0);
    ASSERT_EQ(SORN_C(PowerOffPinPad)(object), 0);
    ASSERT_EQ(SORN_C(PowerOnModem)(object), 0);
    ASSERT_EQ(SORN_C(PowerOffModem)(object), 0);
    ASSERT_EQ(SORN_C(PowerOnWiFi)(object), 0);
    ASSERT_EQ(SORN_C(PowerOffWiFi)(object), 0);
    // E0 takes the channel, then 01 for on and 00 for off. Comparing the whole log also shows that
    // no member sends anything besides its switch.
    EXPECT_EQ(commands(), (Strings{"E0 00 01", "E0 00 00", "E0 01 01", "E0 01 00", "E0 02 01", "E0 02 00"}));
}

TEST_F(CApiPeripherals, GetModemStatusReadsTheFiveItemsInOrder)
{
    setChannel(1, [](Emu::TunnelChannel& ch) {
        ch.signal = 20;
        ch.operatorName = {0x0C, 0x12, 0x11};                            // "МТС" in the register's code page
        ch.errorText = {0x8D, 0xA5, 0xE2, 0x20, 0xE1, 0xA5, 0xE2, 0xA8}; // "Нет сети" in code page 866
        // The two bytes differ, so reading them in the wrong order would give 0x1001 and not
        // 0x0110.
        ch.waitingOut = 0x0110;
        ch.received = 3;
    });
    ASSERT_EQ(SORN_C(GetModemStatus)(object), 0);
    // Item 00 is the state and item 04 the two buffer sizes.
    EXPECT_EQ(commands(), (Strings{"E5 01 00", "E5 01 01", "E5 01 02", "E5 01 03", "E5 01 04"}));
    EXPECT_EQ(intOf(&SORN_C(get_ModemStatus)), 2);
    // A reading of 20 on the usual modem scale is -113 + 2 * 20 = -73 dBm. The reading 99 used
    // below means unknown on that scale.
    EXPECT_EQ(intOf(&SORN_C(get_ModemSignal)), -73);
    EXPECT_EQ(textOf(&SORN_C(get_ModemOperator)), L"МТС");
    EXPECT_EQ(textOf(&SORN_C(get_ModemError)), L"Нет сети");
    EXPECT_EQ(intOf(&SORN_C(get_WriteSize)), 0x0110);
    EXPECT_EQ(intOf(&SORN_C(get_ReadSize)), 3);

    // No reading, no operator: 0 dBm and empty texts.
    setChannel(1, [](Emu::TunnelChannel& ch) {
        ch.signal = 99;
        ch.operatorName.clear();
        ch.errorText.clear();
    });
    ASSERT_EQ(SORN_C(GetModemStatus)(object), 0);
    EXPECT_EQ(intOf(&SORN_C(get_ModemSignal)), 0);
    EXPECT_EQ(textOf(&SORN_C(get_ModemOperator)), L"");
    EXPECT_EQ(textOf(&SORN_C(get_ModemError)), L"");

    // A state answer of another length leaves the state cleared.
    emulator.on({0xE5, 0x01, 0x00}, Emu::Reply::with({0x55, 0x00, 0x04, 0x00}));
    ASSERT_EQ(SORN_C(GetModemStatus)(object), 0);
    // The four-byte answer carries 04 where the state stands, yet neither that nor the earlier 2
    // is shown, and the call itself succeeds.
    EXPECT_EQ(intOf(&SORN_C(get_ModemStatus)), 0);
}

TEST_F(CApiPeripherals, StatusItemsOfTheBuffersGiveWriteAndReadSizesAndAShortAnswerLeavesThemCleared)
{
    // After 55 and the error byte 00 come two sizes, low byte first: 10 00 is 16 to write and 02
    // 00 is 2 to read.
    emulator.once({0xE5, 0x00, 0x04}, Emu::Reply::with({0x55, 0x00, 0x10, 0x00, 0x02, 0x00}));
    ASSERT_EQ(SORN_C(GetPinPadStatus)(object), 0);
    EXPECT_EQ(intOf(&SORN_C(get_WriteSize)), 16);
    EXPECT_EQ(intOf(&SORN_C(get_ReadSize)), 2);

    emulator.once({0xE5, 0x00, 0x04}, Emu::Reply::with({0x55, 0x00, 0x10, 0x00}));
    ASSERT_EQ(SORN_C(GetPinPadStatus)(object), 0);
    EXPECT_EQ(resultCode(), 0);
    // The short answer does hold a complete first size, 10 00, but it is not taken in part: both
    // values are 0, not 16 and not the earlier figures.
    EXPECT_EQ(intOf(&SORN_C(get_WriteSize)), 0);
    EXPECT_EQ(intOf(&SORN_C(get_ReadSize)), 0);

    setChannel(2, [](Emu::TunnelChannel& ch) {
        ch.state = 1;
        ch.waitingOut = 7;
        ch.received = 9;
    });
    emulator.clearLog();
    ASSERT_EQ(SORN_C(GetWiFiStatus)(object), 0);
    // Wi-Fi is asked for items 00 and 04 alone, while the modem status takes all of 00 to 04.
    EXPECT_EQ(commands(), (Strings{"E5 02 00", "E5 02 04"}));
    EXPECT_EQ(intOf(&SORN_C(get_WiFiStatus)), 1);
    EXPECT_EQ(intOf(&SORN_C(get_WriteSize)), 7);
    EXPECT_EQ(intOf(&SORN_C(get_ReadSize)), 9);

    // A state answer without its byte and a short buffer answer: both left cleared.
    emulator.once({0xE5, 0x02, 0x00}, Emu::Reply::with({0x55, 0x00}));
    emulator.once({0xE5, 0x02, 0x04}, Emu::Reply::with({0x55, 0x00, 0x07}));
    ASSERT_EQ(SORN_C(GetWiFiStatus)(object), 0);
    EXPECT_EQ(intOf(&SORN_C(get_WiFiStatus)), 0);
    EXPECT_EQ(intOf(&SORN_C(get_WriteSize)), 0);
    EXPECT_EQ(intOf(&SORN_C(get_ReadSize)), 0);
}

TEST_F(CApiPeripherals, OpenPinPadTriesTwiceAndReportsTheSecondRefusalWithoutItsParameter)
{
    // 0x73 (-3810) and 0x75 (-3906): two different refusals, so the second one is told.
    emulator.once({0xE4, 0x00, 0x01}, Emu::Reply::error(0x73));
    // The scripted replies are used in the order they were queued, one for each attempt. The three
    // bytes match the start of the command, which goes on with another 01.
    emulator.once({0xE4, 0x00, 0x01}, Emu::Reply::error(0x75));
    const int result = SORN_C(OpenPinPad)(object);
    EXPECT_EQ(commands(), (Strings{"E4 00 01 01", "E4 00 01 01"}));
    expectRefused(result, -3906, 0);
    EXPECT_FALSE(channel(0).serialOpen);

    // Refused once only: the second attempt opens it.
    emulator.clearLog();
    emulator.once({0xE4, 0x00, 0x01}, Emu::Reply::error(0x73));
    // The first refusal leaves no trace in the result: the host sees success, and the log alone
    // shows there were two attempts.
    ASSERT_EQ(SORN_C(OpenPinPad)(object), 0);
    EXPECT_EQ(commands(), (Strings{"E4 00 01 01", "E4 00 01 01"}));
    EXPECT_TRUE(channel(0).serialOpen);
}

TEST_F(CApiPeripherals, ClosePinPadSendsItsCloseAndReportsARefusal)
{
    ASSERT_EQ(SORN_C(OpenPinPad)(object), 0);
    emulator.clearLog();
    emulator.once({0xE4, 0x00, 0x02}, Emu::Reply::error(0x73));
    // Unlike the open, a refused close is not tried again: one command is logged, and the host has
    // to call once more.
    expectRefused(SORN_C(ClosePinPad)(object), -3810, 0);
    EXPECT_EQ(commands(), Strings{"E4 00 02"});
    ASSERT_EQ(SORN_C(ClosePinPad)(object), 0);
    EXPECT_FALSE(channel(0).serialOpen);
}

// E1 carries the channel, a flag byte and the data. The first write is both first block and last,
// so its flags are 1 + 2 = 03. The second is only the last block of its group, so 02. Lower-case
// digits and extra spaces in the text are accepted.
TEST_F(CApiPeripherals, WritePinPadSendsTheHexTextAsOneBlock)
{
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"01 0a FF"), 0);
    ASSERT_EQ(SORN_C(WritePinPad)(object), 0);
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"  02  0B "), 0);
    ASSERT_EQ(SORN_C(WritePinPad)(object), 0);
    // The first block after the port was emptied carries bit 0; each write is one group, its last block bit 1.
    EXPECT_EQ(commands(), (Strings{"E1 00 03 01 0A FF", "E1 00 02 02 0B"}));

    // Nothing to write sends nothing.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L""), 0);
    ASSERT_EQ(SORN_C(WritePinPad)(object), 0);
    EXPECT_TRUE(commands().empty());
}

TEST_F(CApiPeripherals, CommandBufferThatIsNotSpacedHexIsRefusedByEveryWriterWithNothingSent)
{
    // One text for each way to miss the format: digits run together, a single digit, another
    // separator, a 0x prefix and a character that is no hex digit.
    for (const wchar_t* text : {L"010A", L"1 0A", L"01,0A", L"0x01", L"0G"}) {
        ASSERT_EQ(SORN_C(put_CommandBuffer)(object, text), 0);
        for (const char* member : {"WritePinPad", "WriteModem", "WriteWiFi", "WriteData", "RunCommand"}) {
            SCOPED_TRACE(member);
            // The member is looked up by name, so the compiler cannot check its signature. A name
            // added to the list must take the object alone and return int.
            expectRefused(library.get<int(void*)>(member)(object), -6, -118);
        }
    }
    EXPECT_TRUE(commands().empty());
}

TEST_F(CApiPeripherals, WriteDataSendsTheBytesToTheSlotInBlocksOf38)
{
    std::wstring text;
    std::string bytes;
    // Eighty different bytes, 0x20 to 0x6F, so a lost, repeated or swapped block changes the
    // recorded data. 80 is 38 + 38 + 4, which gives two full blocks and a short one.
    for (int i = 0; i < 80; ++i) {
        static const wchar_t digits[] = L"0123456789ABCDEF";
        if (i > 0)
            text += L' ';
        // High digit first: for i = 10 the byte is 0x2A, written as 2 and then A.
        text += digits[(i + 0x20) >> 4];
        text += digits[(i + 0x20) & 15];
    }
    ASSERT_EQ(SORN_C(put_SlotNumber)(object, 2), 0);
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, text.c_str()), 0);
    ASSERT_EQ(SORN_C(WriteData)(object), 0);
    const std::vector<Emu::CommandRecord> sent = emulator.commands();
    // Fatal, because the loop below indexes three records.
    ASSERT_EQ(sent.size(), 3u);
    const std::size_t sizes[] = {38, 38, 4};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].command[0], 0x8F);
        EXPECT_EQ(sent[i].command[1], 0x02);
        // Two bytes come before the data, the command 8F and the slot, so a full block is 40 bytes
        // long and the last one 6.
        EXPECT_EQ(sent[i].command.size(), 2 + sizes[i]);
    }
    Emu::Bytes all;
    for (int i = 0; i < 80; ++i)
        all.push_back(static_cast<std::uint8_t>(i + 0x20));
    EXPECT_EQ(emulator.model().state().service.rawData, all);
}

TEST_F(CApiPeripherals, BytesThePinPadSendsAreReadUpToReadSize)
{
    ASSERT_EQ(SORN_C(OpenPinPad)(object), 0);
    emulator.pushTunnelled(0, false, {0x10, 0xAB, 0x0C});
    ASSERT_TRUE(emulator.waitForPushes(1));
    // That the push went out does not mean the driver has the bytes ready for the host, hence the
    // polling read.
    EXPECT_EQ(readWhenArrived(&SORN_C(ReadPinPad), 16), L"10 AB 0C");
    EXPECT_EQ(intOf(&SORN_C(get_ReadSize)), 3);

    // Nothing more queued.
    for (int size : {16, 0}) {
        // Read directly and not through readWhenArrived, which would wait out its full deadline
        // when nothing comes.
        ASSERT_EQ(SORN_C(put_ReadSize)(object, size), 0);
        ASSERT_EQ(SORN_C(ReadPinPad)(object), 0);
        EXPECT_EQ(intOf(&SORN_C(get_ReadSize)), 0);
        EXPECT_EQ(textOf(&SORN_C(get_AnswerBuffer)), L"");
    }
}

TEST_F(CApiPeripherals, NegativeReadSizeIsRefusedByEveryReaderAndTakesNothing)
{
    ASSERT_EQ(SORN_C(OpenPinPad)(object), 0);
    emulator.pushTunnelled(0, false, {0x10, 0xAB});
    ASSERT_TRUE(emulator.waitForPushes(1));
    // Taking one byte of two sets up both things checked below: AB stays queued and 10 stays in
    // AnswerBuffer, which the three readers share.
    ASSERT_EQ(readWhenArrived(&SORN_C(ReadPinPad), 1), L"10");
    for (int (*read)(void*) : {&SORN_C(ReadPinPad), &SORN_C(ReadModem), &SORN_C(ReadWiFi)}) {
        // INT_MIN is included because it has no positive counterpart in an int, so code that
        // negates the size would go wrong there.
        for (int size : {-1, -5, INT_MIN}) {
            ASSERT_EQ(SORN_C(put_ReadSize)(object, size), 0);
            expectRefused(read(object), -6, 0);
            EXPECT_EQ(intOf(&SORN_C(get_ReadSize)), size) << "the request stays as the host gave it";
            EXPECT_EQ(textOf(&SORN_C(get_AnswerBuffer)), L"10");
        }
    }
    // The pin pad's last byte is still queued for a read that asks properly.
    EXPECT_EQ(readWhenArrived(&SORN_C(ReadPinPad), 16), L"AB");
}

TEST_F(CApiPeripherals, ModemDataGoesOutAsE1AndItsEchoIsReadBackInPieces)
{
    // Set before the write: the emulator's echo is the only source of the bytes read back below.
    setChannel(1, [](Emu::TunnelChannel& ch) { ch.echo = true; });
    ASSERT_EQ(SORN_C(put_ModemAddress)(object, L"10.0.0.1"), 0);
    ASSERT_EQ(SORN_C(put_ModemPort)(object, 80), 0);
    ASSERT_EQ(SORN_C(OpenModem)(object), 0);
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"47 45 54"), 0);
    ASSERT_EQ(SORN_C(WriteModem)(object), 0);
    // One entry in the list, so the three bytes arrived as a single block.
    EXPECT_EQ(channel(1).written, std::vector<Emu::Bytes>{Emu::hex("47 45 54")});
    EXPECT_EQ(readWhenArrived(&SORN_C(ReadModem), 2), L"47 45");
    // The size is an upper limit. A request for 100000000 returns the one byte left over from the
    // read of two.
    EXPECT_EQ(readWhenArrived(&SORN_C(ReadModem), 100000000), L"54");
    // The other channels got nothing.
    ASSERT_EQ(SORN_C(put_ReadSize)(object, 10), 0);
    // Reading a channel that was never opened succeeds with an empty answer.
    ASSERT_EQ(SORN_C(ReadWiFi)(object), 0);
    EXPECT_EQ(textOf(&SORN_C(get_AnswerBuffer)), L"");
}

TEST_F(CApiPeripherals, RunFNCommandOnARegisterWithoutFiscalStorageEmptiesTheAnswer)
{
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"A5"), 0);
    ASSERT_EQ(SORN_C(RunCommand)(object), 0);
    // Makes sure there is an answer to lose; otherwise the empty text expected at the end would
    // prove nothing.
    ASSERT_NE(textOf(&SORN_C(get_AnswerBuffer)), L"");
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"20"), 0);
    expectRefused(SORN_C(RunFNCommand)(object), -12, 0);
    EXPECT_EQ(textOf(&SORN_C(get_AnswerBuffer)), L"");
}

TEST_F(CApiPeripherals, RunCommandSendsTheBytesAndShowsTheAnswerAsSpacedHex)
{
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L" a5 "), 0);
    ASSERT_EQ(SORN_C(RunCommand)(object), 0);
    EXPECT_EQ(commands(), Strings{"A5"});

    emulator.on({0xB0, 0x01}, Emu::Reply::with({0x55, 0x00, 0x0F}));
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"B0 01"), 0);
    ASSERT_EQ(SORN_C(RunCommand)(object), 0);
    // The answer is shown whole, with its leading 55 and the error byte, not just the data after
    // them.
    EXPECT_EQ(textOf(&SORN_C(get_AnswerBuffer)), L"55 00 0F");

    // An error byte fails the call with its code and keeps the answer.
    emulator.on({0xB0, 0x02}, Emu::Reply::with({0x55, 0x73, 0x00}));
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"B0 02"), 0);
    // The second byte of the answer, 0x73, is what becomes -3810.
    expectRefused(SORN_C(RunCommand)(object), -3810, 0);
    EXPECT_EQ(textOf(&SORN_C(get_AnswerBuffer)), L"55 73 00");

    // A text that is no command empties the answer.
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"A500"), 0);
    expectRefused(SORN_C(RunCommand)(object), -6, -118);
    // The opposite of a refusal by the register, which keeps its answer: here nothing was sent, so
    // no older answer may pass for this command's.
    EXPECT_EQ(textOf(&SORN_C(get_AnswerBuffer)), L"");
}

TEST_F(CApiPeripherals, ByteArrayTableFieldsTravelAsPackedHex)
{
    RegisterTables tables(emulator.model());
    // The field has to exist in the register first. Field 7, never set here, is refused at the
    // end.
    tables.set(2, 1, 5, {0x00, 0x00});
    ASSERT_EQ(SORN_C(put_Table)(object, 2), 0);
    ASSERT_EQ(SORN_C(put_Row)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_Field)(object, 5), 0);
    // Type 2 treats the caption as hex for raw bytes, type 1 as the text itself.
    ASSERT_EQ(SORN_C(put_FieldType)(object, 2), 0);
    ASSERT_EQ(SORN_C(put_Caption)(object, L"0a1B"), 0);
    ASSERT_EQ(SORN_C(SetTableField)(object), 0);
    EXPECT_EQ(tables.get(2, 1, 5), (Emu::Bytes{0x0A, 0x1B}));
    // The field is read (46) before it is written (50). The address is table 02, row 00 01 with
    // its high byte first, field 05.
    EXPECT_EQ(commands(), (Strings{"46 02 00 01 05", "50 02 00 01 05 0A 1B"}));

    // Unchanged contents: only the read.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(SetTableField)(object), 0);
    // The caption still says 0a1B and the register holds 0A 1B, so the comparison is made on bytes
    // and the write is left out.
    EXPECT_EQ(commands(), Strings{"46 02 00 01 05"});

    emulator.clearLog();
    // The spaced form that CommandBuffer needs is refused here, as are an odd number of digits and
    // a prefix. The refusal comes before the field is read.
    for (const wchar_t* caption : {L"0A 1B", L"0A1", L"0x0A"}) {
        ASSERT_EQ(SORN_C(put_Caption)(object, caption), 0);
        expectRefused(SORN_C(SetTableField)(object), -6, -3);
    }
    EXPECT_TRUE(commands().empty());

    tables.set(2, 1, 5, {0x0A, 0xFF});
    ASSERT_EQ(SORN_C(GetTableField)(object), 0);
    EXPECT_EQ(textOf(&SORN_C(get_Caption)), L"0AFF");

    // A text field passes as it is, both ways.
    tables.set(2, 1, 6, {0x00, 0x00});
    ASSERT_EQ(SORN_C(put_Field)(object, 6), 0);
    ASSERT_EQ(SORN_C(put_FieldType)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_Caption)(object, L"0A"), 0);
    ASSERT_EQ(SORN_C(SetTableField)(object), 0);
    // As text, 0A is stored as its two characters, 0x30 0x41, and not as the byte 0x0A.
    EXPECT_EQ(tables.get(2, 1, 6), (Emu::Bytes{'0', 'A'}));
    // Emptied first so that the caption found afterwards must come from the register.
    ASSERT_EQ(SORN_C(put_Caption)(object, L""), 0);
    ASSERT_EQ(SORN_C(GetTableField)(object), 0);
    EXPECT_EQ(textOf(&SORN_C(get_Caption)), L"0A");

    // A field the register lacks: its refusal, the caption unchanged.
    ASSERT_EQ(SORN_C(put_Field)(object, 7), 0);
    ASSERT_EQ(SORN_C(GetTableField)(object), -1);
    EXPECT_EQ(textOf(&SORN_C(get_Caption)), L"0A");
}

TEST_F(CApiPeripherals, EveryMemberAnswersNotEnabledWhileDisabledAndKeepsTheAnswer)
{
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"A5"), 0);
    ASSERT_EQ(SORN_C(RunCommand)(object), 0);
    // Kept to compare after each refused call: a disabled driver must not empty or replace the
    // last answer.
    const std::wstring answer = textOf(&SORN_C(get_AnswerBuffer));
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    // Cleared after disabling, so anything sent by that step is not counted against the members
    // below.
    emulator.clearLog();
    for (const char* member : {"SetTableField",    "GetTableField",   "RunCommand",    "TestConnector",
                               "DemoPrint",        "PowerOff",        "WriteData",     "OpenDirectory",
                               "ReadDirectory",    "CloseDirectory",  "OpenFile",      "CloseFile",
                               "DeleteFileFromSD", "WriteFileToSD",   "ReadFile_",     "ExecSystemOperation",
                               "WritePinPad",      "ReadPinPad",      "PowerOnPinPad", "PowerOffPinPad",
                               "WriteModem",       "ReadModem",       "PowerOnModem",  "PowerOffModem",
                               "OpenPinPad",       "ClosePinPad",     "OpenModem",     "CloseModem",
                               "GetModemStatus",   "GetPinPadStatus", "WriteWiFi",     "ReadWiFi",
                               "PowerOnWiFi",      "PowerOffWiFi",    "GetWiFiStatus", "OpenWiFi",
                               "CloseWiFi",        "RunFNCommand"}) {
        SCOPED_TRACE(member);
        expectRefused(library.get<int(void*)>(member)(object), -11, 0);
        EXPECT_EQ(textOf(&SORN_C(get_AnswerBuffer)), answer);
    }
    // Even members that would otherwise ask the register for something first are stopped before
    // any traffic.
    EXPECT_TRUE(emulator.commands().empty());
}

} // namespace
