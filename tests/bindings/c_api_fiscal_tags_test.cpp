// A host of the C API composes, queues, writes and reads fiscal tags and runs raw fiscal storage commands on the
// emulated 54-FZ register (model 61 over the 3.0 transport): libsorn.so loaded at run time, the commands the register
// received and the tags it stored looked at.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"

using namespace SornTest;
using Strings = std::vector<std::string>;

namespace {

// Joins the copies with single spaces and leaves none at either end, so repeated("30", 3) gives
// "30 30 30" and a count of 0 gives an empty string. Callers put their own space where it meets
// other bytes.
std::string repeated(const std::string& byte, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " " : "") + byte;
    return text;
}

// Fixture for the tag tests: an enabled object on an emulated register with an open shift. Derived
// fixtures choose another register by passing another transport, or add a test parameter.
class CApiFiscalTags : public CApiFiscalStorageFixture {
protected:
    // The base is built before the member, so the emulator's options come from the constructor
    // parameter, which hides the member of the same name here. Without an argument the tests run
    // on the second of the register transports.
    explicit CApiFiscalTags(const RegisterTransport& transport = registerTransports[1])
        : CApiFiscalStorageFixture(transport.emulatorOptions()), transport(transport)
    {
    }

    // The register gets its state before the object is created and enabled, so that whatever
    // enabling reads from it is already in place.
    void SetUp() override
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        emulator.model().update([&](Emu::RegisterState& s) {
            // The emulated register reports the same model that the "Model" setting names below.
            s.identity.model = static_cast<std::uint8_t>(transport.model);
            s.mode = 1;
            s.shift.open = true;
            // FFD 1.05 (register 54: versions, then the firmware date).
            s.presetRegister(0x36, {0x02, 0x02, 0x02, 0x11, 0x03, 0x15});
        });
        // A fatal failure inside a helper returns only from that helper; the macro around the call
        // is what stops SetUp as well.
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", transport.model), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", 0), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
        ASSERT_NO_FATAL_FAILURE(enable());
    }

    // Sets the properties that the next add, write or read call works from; setting them sends
    // nothing by itself. They stay until set again, so a test may change just one of them. In the
    // block commands the two flags share a byte: print is bit 0 and user is bit 1, so print 0 with
    // user 1 goes out as 02, and both as 03.
    void tag(int number, int type, const wchar_t* value, int print = 0, int user = 0)
    {
        ASSERT_EQ(SORN_C(put_FiscalPropertyNumber)(object, number), 0);
        ASSERT_EQ(SORN_C(put_FiscalPropertyType)(object, type), 0);
        ASSERT_EQ(SORN_C(put_FiscalPropertyValue)(object, value), 0);
        ASSERT_EQ(SORN_C(put_FiscalPropertyPrint)(object, print), 0);
        ASSERT_EQ(SORN_C(put_FiscalPropertyUser)(object, user), 0);
    }

    std::wstring fiscalPropertyValue() const
    {
        // The vector starts zeroed, so the result is an empty string if the getter writes nothing.
        std::vector<wchar_t> buffer(2048);
        SORN_C(get_FiscalPropertyValue)(object, buffer.data(), static_cast<int>(buffer.size()));
        return buffer.data();
    }

    std::wstring answerBuffer() const
    {
        wchar_t buffer[256] = {};
        SORN_C(get_AnswerBuffer)(object, buffer, 256);
        return buffer;
    }

    // The tag and position commands, each cut after the bytes that tell them apart.
    Strings tagsAndPositions() const
    {
        Strings found;
        for (const std::string& c : commandsOf(emulator)) {
            // rfind with position 0 looks at the start of the text only, so a code that turns up
            // later among the data does not count.
            if (c.rfind("E8", 0) == 0)
                found.push_back(c);
            else if (c.rfind("EA", 0) == 0)
                found.push_back(c);
            else if (c.rfind("EB", 0) == 0)
                found.push_back(c.substr(0, 5));
        }
        return found;
    }

    RegisterTransport transport;
};

struct ComposeCase {
    const char* name;
    int number;
    // How the value text is turned into bytes: 0 takes hex pairs, 1 one byte, 2 two bytes, 3 and 4
    // four bytes, 5 text in code page 866. Numbers outside 0 to 5 are refused when composing ends.
    int type;
    const wchar_t* value;
    // The expected tag as hex text: number and length as two bytes each, low byte first, then the
    // value. Tag 1008 is 0x03F0, so "abc" gives F0 03, 03 00, 61 62 63.
    std::string bytes;
};

// Found by GoogleTest through the argument's type; without it a failure would print the raw bytes
// of the struct.
void PrintTo(const ComposeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture below is not a parameterized one, so WithParamInterface is what brings in
// GetParam().
class CApiComposeTag : public CApiFiscalTags, public ::testing::WithParamInterface<ComposeCase> {};

TEST_P(CApiComposeTag, ComposedAloneGivesItsTagBytes)
{
    const ComposeCase& c = GetParam();
    ASSERT_EQ(SORN_C(BeginFormFiscalProperty)(object), 0);
    // Both flags are set on purpose: they belong to the write command and must leave no trace in
    // the composed bytes.
    tag(c.number, c.type, c.value, 1, 1);
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);

    ASSERT_EQ(SORN_C(EndFormFiscalProperty)(object), 0);

    // The result replaces the value that was set for the tag. Widening character by character is
    // enough, since the expected text holds only hex digits and spaces.
    EXPECT_EQ(fiscalPropertyValue(), std::wstring(c.bytes.begin(), c.bytes.end()));
    EXPECT_TRUE(commandsOf(emulator).empty());
}

// The cases cover padding and conversion. Tag 1037 is 20 bytes wide: "123" gets 13 zeros to make
// 16 digits, then 4 spaces, while 17 digits get only 3 spaces. A value longer than its width, 13
// characters in tag 1018, is not cut. Integers keep their low bytes: 300 is 0x012C, so one byte
// gives 2C, and 70000 is 0x00011170, so four bytes give 70 11 01 00.
INSTANTIATE_TEST_SUITE_P(
    TagBytes, CApiComposeTag,
    ::testing::Values(
        ComposeCase{"Text", 1008, 5, L"abc", "F0 03 03 00 61 62 63"},
        ComposeCase{"MachineNumberZeroFilledAndSpacePadded", 1037, 5, L"123",
                    "0D 04 14 00 " + repeated("30", 13) + " 31 32 33 " + repeated("20", 4)},
        ComposeCase{"MachineNumberOfSeventeenDigitsOnlySpacePadded", 1037, 5, L"12345678901234567",
                    "0D 04 14 00 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 20 20 20"},
        ComposeCase{"IntegerOfAFixedWidthTag", 1016, 1, L"5", "F8 03 0C 00 05 " + repeated("20", 11)},
        ComposeCase{"TextOfAFixedWidthTag", 1203, 5, L"1234567890", "B3 04 0C 00 31 32 33 34 35 36 37 38 39 30 20 20"},
        ComposeCase{"FixedWidthTagAlreadyLonger", 1018, 5, L"1234567890123",
                    "FA 03 0D 00 31 32 33 34 35 36 37 38 39 30 31 32 33"},
        ComposeCase{"ByteKeepsTheLowestByte", 1212, 1, L"300", "BC 04 01 00 2C"},
        ComposeCase{"TwoBytesLittleEndian", 1212, 2, L"4660", "BC 04 02 00 34 12"},
        ComposeCase{"NegativeFourBytes", 1212, 4, L"-1", "BC 04 04 00 FF FF FF FF"},
        ComposeCase{"IntegerAfterBlanksWithTextAfterIt", 1212, 3, L"  70000 kg", "BC 04 04 00 70 11 01 00"},
        ComposeCase{"HexPairsOfEitherCase", 1212, 0, L"0a  1B", "BC 04 02 00 0A 1B"},
        ComposeCase{"EmptyHexText", 1212, 0, L"", "BC 04 00 00"},
        ComposeCase{"TextInCodePage866", 1227, 5, L"Ёж", "CB 04 02 00 F0 A6"}),
    [](const ::testing::TestParamInfo<ComposeCase>& info) { return std::string(info.param.name); });

TEST_F(CApiFiscalTags, TagsComposeInTheOrderAdded)
{
    ASSERT_EQ(SORN_C(BeginFormFiscalProperty)(object), 0);
    tag(1030, 5, L"ab");
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    tag(1079, 1, L"7");
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    ASSERT_EQ(SORN_C(EndFormFiscalProperty)(object), 0);

    // Tags simply follow one another with nothing between them: 1030 is 0x0406 with two bytes of
    // text, 1079 is 0x0437 with the single byte 07.
    EXPECT_EQ(fiscalPropertyValue(), L"06 04 02 00 61 62 37 04 01 00 07");

    // The list was emptied: ending again gives nothing.
    ASSERT_EQ(SORN_C(EndFormFiscalProperty)(object), 0);
    EXPECT_EQ(fiscalPropertyValue(), L"");
}

struct BadTagCase {
    const char* name;
    int type;
    const wchar_t* value;
};

void PrintTo(const BadTagCase& c, std::ostream* os)
{
    *os << c.name;
}

class CApiBadComposedTag : public CApiFiscalTags, public ::testing::WithParamInterface<BadTagCase> {};

// Adding does not look at the value; conversion waits until composing ends. One bad tag then fails
// the whole list, and the good tag before it is not handed out alone.
TEST_P(CApiBadComposedTag, IsAddedButFailsAtTheEndAndKeepsComposing)
{
    ASSERT_EQ(SORN_C(BeginFormFiscalProperty)(object), 0);
    tag(1008, 5, L"abc");
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    tag(1227, GetParam().type, GetParam().value);
    EXPECT_EQ(SORN_C(AddFiscalProperty)(object), 0);

    expectRefused(SORN_C(EndFormFiscalProperty)(object), -6);
    // A refused end leaves the property as the host set it, with no partly composed bytes in it.
    EXPECT_EQ(fiscalPropertyValue(), GetParam().value);
    // Still composing with the same list: it fails again, and a new start is the way out.
    expectRefused(SORN_C(EndFormFiscalProperty)(object), -6);
    ASSERT_EQ(SORN_C(BeginFormFiscalProperty)(object), 0);
    ASSERT_EQ(SORN_C(EndFormFiscalProperty)(object), 0);
    EXPECT_EQ(fiscalPropertyValue(), L"");
    EXPECT_TRUE(commandsOf(emulator).empty());
}

// Hex text must be pairs set apart by blanks, with no prefix; an integer must begin with a digit
// after any blanks or sign; the type must lie within 0 to 5.
INSTANTIATE_TEST_SUITE_P(TagBytes, CApiBadComposedTag,
                         ::testing::Values(BadTagCase{"HexWithoutSpaces", 0, L"0A1B"},
                                           BadTagCase{"NotAHexDigit", 0, L"0G"}, BadTagCase{"HexPrefix", 0, L"0x01"},
                                           BadTagCase{"NoInteger", 1, L"abc"}, BadTagCase{"TypeAboveText", 6, L"1"},
                                           BadTagCase{"NegativeType", -1, L"1"}),
                         [](const ::testing::TestParamInfo<BadTagCase>& info) { return std::string(info.param.name); });

TEST_F(CApiFiscalTags, EveryTagOperationNeedsAnEnabledDevice)
{
    ASSERT_EQ(SORN_C(BeginFormFiscalProperty)(object), 0);
    tag(1008, 5, L"abc");
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    // A well-formed command, so that the refusal of RunFNCommand below can come only from the
    // disabled device.
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"30"), 0);

    for (auto operation : {SORN_C(BeginFormFiscalProperty), SORN_C(AddFiscalProperty), SORN_C(EndFormFiscalProperty),
                           SORN_C(WriteFiscalProperty), SORN_C(ReadFiscalProperty), SORN_C(ResetFiscalProperties),
                           SORN_C(RunFNCommand)}) {
        expectRefused(operation(object), -11);
    }
    // The refused end did not put composed bytes in place of the value.
    EXPECT_EQ(fiscalPropertyValue(), L"abc");

    // The composed list outlived the refusals.
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
    ASSERT_EQ(SORN_C(EndFormFiscalProperty)(object), 0);
    EXPECT_EQ(fiscalPropertyValue(), L"F0 03 03 00 61 62 63");
}

TEST_F(CApiFiscalTags, WrittenTagGoesAtOnceInBlocksWithItsFlags)
{
    // The tag is 4 bytes of number and length plus 250 of text, 254 in all. Blocks carry up to 100
    // bytes, so it takes three: 4 + 96, 100 and 54.
    tag(1227, 5, std::wstring(250, L'A').c_str(), 0, 1);
    ASSERT_EQ(SORN_C(WriteFiscalProperty)(object), 0);
    tag(1008, 5, L"abc", 1, 1);
    ASSERT_EQ(SORN_C(WriteFiscalProperty)(object), 0);

    // After the code E8 come the flags, the number of blocks and the index of this block from 0.
    // Only the first block holds the tag's number and length.
    EXPECT_EQ(commandsOf(emulator), (Strings{
                                        "E8 02 03 00 CB 04 FA 00 " + repeated("41", 96),
                                        "E8 02 03 01 " + repeated("41", 100),
                                        "E8 02 03 02 " + repeated("41", 54),
                                        "E8 03 01 00 F0 03 03 00 61 62 63",
                                    }));
    const auto written = emulator.model().state().fiscalTags.written;
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].number, 1227);
    EXPECT_EQ(written[0].flag, 0x02);
    EXPECT_EQ(written[0].value, Emu::Bytes(250, 0x41));
    EXPECT_EQ(written[1].number, 1008);
    EXPECT_EQ(written[1].flag, 0x03);
}

TEST_F(CApiFiscalTags, TagErrorInTheSecondBlockNamesTheTag)
{
    emulator.model().update([](Emu::RegisterState& s) { s.fiscalTags.refusal = {1, 0x0201, 0}; });
    tag(1227, 5, std::wstring(250, L'A').c_str(), 0, 1);

    expectRefused(SORN_C(WriteFiscalProperty)(object), -4025);

    EXPECT_EQ(resultDescription(), L"Ошибка программирования реквизита (1227)");
    // Two of the three blocks went out: writing stops at the refused one, and the register keeps
    // nothing of the tag.
    EXPECT_EQ(commandsOf(emulator, 0xE8).size(), 2u);
    EXPECT_TRUE(emulator.model().state().fiscalTags.written.empty());
}

TEST_F(CApiFiscalTags, TagReadBackByType)
{
    // The emulator stores a tag whole, with its number and length; the host is given only the
    // value.
    emulator.model().update([](Emu::RegisterState& s) { s.fiscalTags.tags[1212] = {0xBC, 0x04, 0x01, 0x00, 0x05}; });
    tag(1008, 5, L"user@example.com", 1, 0);
    ASSERT_EQ(SORN_C(WriteFiscalProperty)(object), 0);
    emulator.clearLog();

    // Emptied first, so that the text seen below must have come from the register and not from the
    // write above.
    ASSERT_EQ(SORN_C(put_FiscalPropertyValue)(object, L""), 0);
    ASSERT_EQ(SORN_C(ReadFiscalProperty)(object), 0);
    EXPECT_EQ(fiscalPropertyValue(), L"user@example.com");

    ASSERT_EQ(SORN_C(put_FiscalPropertyNumber)(object, 1212), 0);
    ASSERT_EQ(SORN_C(put_FiscalPropertyType)(object, 1), 0);
    ASSERT_EQ(SORN_C(ReadFiscalProperty)(object), 0);
    EXPECT_EQ(fiscalPropertyValue(), L"5");
    // The register's answer does not say how to show the value; the host's type does. The same
    // byte 05 reads as "5" for type 1 and as "05" for type 0.
    ASSERT_EQ(SORN_C(put_FiscalPropertyType)(object, 0), 0);
    ASSERT_EQ(SORN_C(ReadFiscalProperty)(object), 0);
    EXPECT_EQ(fiscalPropertyValue(), L"05");

    EXPECT_EQ(commandsOf(emulator), (Strings{"E9 F0 03 00", "E9 BC 04 00", "E9 BC 04 00"}));
}

TEST_F(CApiFiscalTags, RawFiscalStorageCommandGivesTheAnswerDataAsHex)
{
    // The host gives only the storage command, 30, and the library puts A4 before it. Of the
    // answer, the first two bytes are held back and the data after them, 01 AB, is handed over.
    emulator.on({0xA4, 0x30}, Emu::Reply::with({0x55, 0x00, 0x01, 0xAB}));
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"30"), 0);

    ASSERT_EQ(SORN_C(RunFNCommand)(object), 0);

    EXPECT_EQ(commandsOf(emulator), (Strings{"A4 30"}));
    EXPECT_EQ(answerBuffer(), L"01 AB");

    // Malformed text: nothing sent, and the earlier answer is gone.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"0x30"), 0);
    expectRefused(SORN_C(RunFNCommand)(object), -6, -118);
    EXPECT_EQ(answerBuffer(), L"");
    EXPECT_TRUE(commandsOf(emulator).empty());
}

// With no composing begun, AddFiscalProperty queues the tag for the next position instead of
// adding it to a composed list.
TEST_F(CApiFiscalTags, QueuedTagsGoAroundThePositionOpening)
{
    openReceipt();
    tag(1227, 5, L"Ivan", 0, 1);
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    // A later tag of the same number replaces the earlier one.
    tag(1008, 5, L"old", 1, 0);
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    tag(1008, 5, L"abc", 1, 0);
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    milk();

    ASSERT_EQ(SORN_C(Registration)(object), 0);

    // The position's test carries no tags; 1008 goes before the position opens, the rest after it.
    EXPECT_EQ(tagsAndPositions(), (Strings{"EA 01 01 00", "EB 01", "E8 01 01 00 F0 03 03 00 61 62 63", "EA 00 01 00",
                                           "E8 02 01 00 CB 04 04 00 49 76 61 6E", "EB 00"}));

    // The queue was emptied by the position.
    emulator.clearLog();
    // The same position again, now with an empty queue: no tag command may go out.
    ASSERT_EQ(SORN_C(Registration)(object), 0);
    EXPECT_EQ(commandsOf(emulator, 0xE8), Strings{});
}

TEST_F(CApiFiscalTags, QueueOutlivesAFailedPosition)
{
    openReceipt();
    tag(1008, 5, L"abc", 1, 0);
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    tag(1227, 5, L"Ivan", 0, 1);
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    milk();
    // Only the next EB 00 is refused. By then both tags have been sent, since they go out ahead of
    // that command.
    emulator.once({0xEB, 0x00}, Emu::Reply::error(0x13));
    EXPECT_EQ(SORN_C(Registration)(object), -1);

    emulator.clearLog();
    ASSERT_EQ(SORN_C(Registration)(object), 0);

    // 1008 had gone out already; 1227 goes with the next position.
    EXPECT_EQ(commandsOf(emulator, 0xE8), (Strings{"E8 02 01 00 CB 04 04 00 49 76 61 6E"}));
}

// The queue and the composed list are separate: the tests here empty the first in each way and
// check that the second is untouched.
TEST_F(CApiFiscalTags, ResetAndCancelEmptyTheQueueButNotTheComposedList)
{
    openReceipt();
    ASSERT_EQ(SORN_C(BeginFormFiscalProperty)(object), 0);
    tag(1030, 5, L"ab");
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    ASSERT_EQ(SORN_C(ResetFiscalProperties)(object), 0);
    // Ending also leaves composing, so the tags added from here on go to the queue.
    ASSERT_EQ(SORN_C(EndFormFiscalProperty)(object), 0);
    EXPECT_EQ(fiscalPropertyValue(), L"06 04 02 00 61 62");

    tag(1227, 5, L"Ivan", 0, 1);
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    ASSERT_EQ(SORN_C(ResetFiscalProperties)(object), 0);
    tag(1008, 5, L"abc", 1, 0);
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    // Cancelling closes the receipt along with emptying the queue, which is why another is opened
    // before the position.
    ASSERT_EQ(SORN_C(CancelCheck)(object), 0);
    // A tag written at once is not queued either.
    tag(1228, 5, L"123", 0, 1);
    ASSERT_EQ(SORN_C(WriteFiscalProperty)(object), 0);
    openReceipt();
    milk();

    ASSERT_EQ(SORN_C(Registration)(object), 0);

    EXPECT_EQ(commandsOf(emulator, 0xE8), Strings{});
}

TEST_F(CApiFiscalTags, TestModeSendsOnlyTag1008)
{
    openReceipt();
    tag(1008, 5, L"abc", 1, 0);
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    tag(1227, 5, L"Ivan", 0, 1);
    ASSERT_EQ(SORN_C(AddFiscalProperty)(object), 0);
    milk();
    // In test mode the position is only tried, so the tag that goes before its opening is sent and
    // the one that belongs after it is not.
    ASSERT_EQ(SORN_C(put_TestMode)(object, 1), 0);

    ASSERT_EQ(SORN_C(Registration)(object), 0);
    ASSERT_EQ(SORN_C(put_TestMode)(object, 0), 0);
    ASSERT_EQ(SORN_C(Registration)(object), 0);

    // The test-mode position emptied the queue, 1227 included.
    EXPECT_EQ(commandsOf(emulator, 0xE8), (Strings{"E8 01 01 00 F0 03 03 00 61 62 63"}));
}

// Runs on the first of the register transports, whose model has no fiscal storage commands.
class CApiFiscalTagsWithoutStorage : public CApiFiscalTags {
protected:
    CApiFiscalTagsWithoutStorage() : CApiFiscalTags(registerTransports[0]) {}
};

TEST_F(CApiFiscalTagsWithoutStorage, TagOperationsAreNotSupported)
{
    tag(1008, 5, L"abc");
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"30"), 0);

    // The refusal comes from the driver before anything reaches the line. Beginning and ending a
    // composed list are not among these operations.
    for (auto operation : {SORN_C(WriteFiscalProperty), SORN_C(ReadFiscalProperty), SORN_C(AddFiscalProperty),
                           SORN_C(ResetFiscalProperties), SORN_C(RunFNCommand)}) {
        expectRefused(operation(object), -12);
    }
    EXPECT_TRUE(commandsOf(emulator).empty());
}

} // namespace
