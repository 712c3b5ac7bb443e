// A host of the C API lists, writes, reads and deletes files on the SD card of a model 52 register, and runs the
// service operations beside them, on the register emulator: the commands the register received and the files it
// keeps looked at.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"

using namespace SornTest;
using Strings = std::vector<std::string>;

namespace {

// Each byte comes with a leading space, so the result can be appended straight to a command byte:
// zeros(2) is " 00 00".
std::string zeros(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += " 00";
    return text;
}

// The bytes of a name field: the name's bytes, then zero bytes up to the width.
std::string nameField(const std::string& name, std::size_t width)
{
    std::string text;
    // unsigned char keeps bytes from 0x80 up, such as Cyrillic in Windows-1251, from being
    // negative, where c >> 4 would index before the digits.
    for (unsigned char c : name) {
        static const char digits[] = "0123456789ABCDEF";
        text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    // The name must not be longer than the width: the difference is unsigned and would wrap round.
    // nameField("A", 3) gives " 41 00 00".
    return text + zeros(width - name.size());
}

// Uses the fixture's default transport. SetUp makes no object, because the model is a choice of
// each test: connect(model) must come first, and after it the log is empty.
class CApiSdCard : public CApiRegisterFixture<> {
protected:
    void SetUp() override { ASSERT_TRUE(library.loaded()) << library.error(); }

    void connect(int model)
    {
        emulator.model().update([&](Emu::RegisterState& s) { s.identity.model = static_cast<std::uint8_t>(model); });
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", model), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        ASSERT_NO_FATAL_FAILURE(enable());
    }

    void putFile(const std::string& name, const Emu::Bytes& bytes)
    {
        emulator.model().update([&](Emu::RegisterState& s) { s.sdCard.files[name] = bytes; });
    }

    Emu::Bytes fileOf(const std::string& name) { return emulator.model().state().sdCard.files.at(name); }
};

// The empty name goes out as 2F, the slash, in a field of 122 bytes. Each ReadDirectory sends one
// CC and puts one entry in FileName and FileSize; the third CC, the refused one, is in the log as
// well. The size 300 does not fit one byte, so B.BIN also checks the bytes above the lowest.
TEST_F(CApiSdCard, ADirectoryIsListedOneEntryPerCallWithAnEmptyNameSentAsTheRoot)
{
    connect(52);
    putFile("A.TXT", Emu::Bytes(5, 1));
    putFile("B.BIN", Emu::Bytes(300, 2));

    ASSERT_EQ(SORN_C(put_Directory)(object, L""), 0);
    ASSERT_EQ(SORN_C(OpenDirectory)(object), 0);
    EXPECT_EQ(commands(), Strings{"CB 2F" + zeros(121)});

    ASSERT_EQ(SORN_C(ReadDirectory)(object), 0);
    EXPECT_EQ(textOf(&SORN_C(get_FileName)), L"A.TXT");
    EXPECT_EQ(intOf(&SORN_C(get_FileSize)), 5);
    ASSERT_EQ(SORN_C(ReadDirectory)(object), 0);
    EXPECT_EQ(textOf(&SORN_C(get_FileName)), L"B.BIN");
    EXPECT_EQ(intOf(&SORN_C(get_FileSize)), 300);
    // Past the last entry the register refuses; the last entry stays in the properties.
    expectRefused(SORN_C(ReadDirectory)(object), -4012, 0);
    EXPECT_EQ(textOf(&SORN_C(get_FileName)), L"B.BIN");
    ASSERT_EQ(SORN_C(CloseDirectory)(object), 0);
    EXPECT_EQ(commands(), (Strings{"CB 2F" + zeros(121), "CC", "CC", "CC", "CD"}));
}

TEST_F(CApiSdCard, ModelsWithoutACardAreRefusedBeforeAnythingIsSent)
{
    connect(51);
    for (const auto& member : {"OpenDirectory", "ReadDirectory", "CloseDirectory", "OpenFile", "CloseFile",
                               "DeleteFileFromSD", "WriteFileToSD", "ReadFile_", "ExecSystemOperation"}) {
        // With an empty caption there is nothing to write, so an empty log would prove little;
        // real input for writing and reading makes it mean a refusal.
        ASSERT_EQ(SORN_C(put_Caption)(object, L"0A"), 0);
        ASSERT_EQ(SORN_C(put_FileReadSize)(object, 10), 0);
        expectRefused(library.get<int(void*)>(member)(object), -12, 0);
        EXPECT_TRUE(commands().empty()) << member;
    }
}

// The flag byte joins mode and type: mode 0 gives 1 and mode 2 gives 3, type 0 gives 4 and type 1
// gives 8. So mode 2 with type 1 is 3 | 8 = 0B, and the name follows in 121 bytes.
TEST_F(CApiSdCard, OpenFileSendsTheModeAndTypeBitsAndTheNameAndReadsTheSize)
{
    connect(52);
    putFile("OLD.TXT", Emu::Bytes(42, 7));
    ASSERT_EQ(SORN_C(put_FileName)(object, L"NEW.TXT"), 0);
    ASSERT_EQ(SORN_C(put_FileOpenMode)(object, 2), 0);
    ASSERT_EQ(SORN_C(put_FileOpenType)(object, 1), 0);
    ASSERT_EQ(SORN_C(OpenFile)(object), 0);
    EXPECT_EQ(commands(), Strings{"C6 0B" + nameField("NEW.TXT", 121)});
    EXPECT_EQ(intOf(&SORN_C(get_FileSize)), 0);
    ASSERT_EQ(SORN_C(CloseFile)(object), 0);

    // Read-only, an existing file: 1 | 4.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_FileName)(object, L"OLD.TXT"), 0);
    ASSERT_EQ(SORN_C(put_FileOpenMode)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_FileOpenType)(object, 0), 0);
    ASSERT_EQ(SORN_C(OpenFile)(object), 0);
    EXPECT_EQ(commands(), Strings{"C6 05" + nameField("OLD.TXT", 121)});
    EXPECT_EQ(intOf(&SORN_C(get_FileSize)), 42);

    // A file that is not there: the register's SD error.
    ASSERT_EQ(SORN_C(put_FileName)(object, L"NONE.TXT"), 0);
    expectRefused(SORN_C(OpenFile)(object), -4012, 0);
}

// OpenFile with type 1 creates the file on the card, and ReadDirectory lists that same file later,
// so the name passes both conversions: to the bytes D7 E5 EA on the way out and back to Cyrillic
// on the way in. The open mode is never set and acts as 0, hence 09 = 1 | 8.
TEST_F(CApiSdCard, NamesTravelInWindows1251BothWays)
{
    connect(52);
    // "Чек.txt" in Windows-1251.
    const std::string name = "\xD7\xE5\xEA.txt";
    ASSERT_EQ(SORN_C(put_FileName)(object, L"Чек.txt"), 0);
    ASSERT_EQ(SORN_C(put_FileOpenType)(object, 1), 0);
    ASSERT_EQ(SORN_C(OpenFile)(object), 0);
    EXPECT_EQ(commands(), Strings{"C6 09" + nameField(name, 121)});

    ASSERT_EQ(SORN_C(put_Directory)(object, L"Архив"), 0);
    ASSERT_EQ(SORN_C(OpenDirectory)(object), 0);
    EXPECT_EQ(commands().back(), "CB" + nameField("\xC0\xF0\xF5\xE8\xE2", 122));
    ASSERT_EQ(SORN_C(ReadDirectory)(object), 0);
    EXPECT_EQ(textOf(&SORN_C(get_FileName)), L"Чек.txt");
}

// Modes run from 0 to 2 and types from 0 to 1. Each case has one bad value beside a good one, so
// the bad parameter, -120 or -119, must name the right property. The log is not cleared in
// between, which lets the last check cover all four.
TEST_F(CApiSdCard, AnOpenModeOrTypeOutsideItsListIsRefusedBeforeAnythingIsSent)
{
    connect(52);
    struct Case {
        int mode;
        int type;
        int param;
    };
    for (const Case& c : {Case{3, 0, -120}, Case{-1, 0, -120}, Case{0, 2, -119}, Case{1, -1, -119}}) {
        ASSERT_EQ(SORN_C(put_FileOpenMode)(object, c.mode), 0);
        ASSERT_EQ(SORN_C(put_FileOpenType)(object, c.type), 0);
        expectRefused(SORN_C(OpenFile)(object), -6, c.param);
    }
    EXPECT_TRUE(commands().empty());
}

// The name field holds 121 bytes in the open command, which spends one more on the flags, and 122
// in the delete command. The same 130 characters thus name two files: the opened one with 121
// letters and the deleted one with 122, which putFile has to provide.
TEST_F(CApiSdCard, LongNamesAreCutToTheirFieldsAndDeletingRemovesTheFile)
{
    connect(52);
    const std::string longName(130, 'N');
    putFile(longName.substr(0, 122), Emu::Bytes(3, 0));
    const std::wstring wideName(130, L'N');
    ASSERT_EQ(SORN_C(put_FileName)(object, wideName.c_str()), 0);
    ASSERT_EQ(SORN_C(put_FileOpenType)(object, 1), 0);
    ASSERT_EQ(SORN_C(OpenFile)(object), 0);
    ASSERT_EQ(SORN_C(CloseFile)(object), 0);
    ASSERT_EQ(SORN_C(DeleteFileFromSD)(object), 0);
    const Strings sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "C6 09" + nameField(longName.substr(0, 121), 121));
    EXPECT_EQ(sent[2], "CA" + nameField(longName.substr(0, 122), 122));
    EXPECT_EQ(emulator.model().state().sdCard.deleted, Strings{longName.substr(0, 122)});

    // Gone now: the register's SD error.
    expectRefused(SORN_C(DeleteFileFromSD)(object), -4012, 0);
}

// 250 bytes split into 118, 118 and 14. Starting from 10, the offsets are 10, 128 and 246, sent
// lowest byte first as 0A, 80 and F6, and FileOffset ends at 246 + 14 = 260.
TEST_F(CApiSdCard, WriteFileToSDSendsBlocksOf118EachAtTheOffsetTheRegisterReturned)
{
    connect(52);
    ASSERT_EQ(SORN_C(put_FileName)(object, L"LOG.BIN"), 0);
    ASSERT_EQ(SORN_C(put_FileOpenMode)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_FileOpenType)(object, 1), 0);
    ASSERT_EQ(SORN_C(OpenFile)(object), 0);
    emulator.clearLog();

    Emu::Bytes data(250);
    std::wstring caption;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Steps of 7 do not repeat within 256 bytes, so a block sent twice or out of order would
        // not match. The digits are lower case, which writing accepts although reading gives upper
        // case.
        data[i] = static_cast<std::uint8_t>(i * 7);
        static const wchar_t digits[] = L"0123456789abcdef";
        caption += digits[data[i] >> 4];
        caption += digits[data[i] & 15];
    }
    ASSERT_EQ(SORN_C(put_FileOffset)(object, 10), 0);
    ASSERT_EQ(SORN_C(put_Caption)(object, caption.c_str()), 0);
    ASSERT_EQ(SORN_C(WriteFileToSD)(object), 0);

    const std::vector<Emu::CommandRecord> sent = emulator.commands();
    ASSERT_EQ(sent.size(), 3u);
    const std::size_t sizes[] = {118, 118, 14};
    const std::string offsets[] = {"0A 00 00 00", "80 00 00 00", "F6 00 00 00"};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Emu::toHex(Emu::Bytes(sent[i].command.begin(), sent[i].command.begin() + 5)), "C8 " + offsets[i]);
        EXPECT_EQ(Emu::Bytes(sent[i].command.begin() + 5, sent[i].command.end()),
                  Emu::Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(at + sizes[i])));
        at += sizes[i];
    }
    EXPECT_EQ(intOf(&SORN_C(get_FileOffset)), 260);
    const Emu::Bytes file = fileOf("LOG.BIN");
    EXPECT_EQ(Emu::Bytes(file.begin() + 10, file.end()), data);

    // Nothing to write sends nothing.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_Caption)(object, L""), 0);
    ASSERT_EQ(SORN_C(WriteFileToSD)(object), 0);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(intOf(&SORN_C(get_FileOffset)), 260);
}

TEST_F(CApiSdCard, ACaptionThatIsNotPackedHexIsRefusedWithNothingSentAndTheOffsetKept)
{
    connect(52);
    ASSERT_EQ(SORN_C(put_FileOffset)(object, 33), 0);
    // In turn: a space between bytes, an odd number of digits, a 0x prefix and a character that is
    // no hex digit.
    for (const wchar_t* caption : {L"0D 0A", L"0D0", L"0x0A", L"0G"}) {
        ASSERT_EQ(SORN_C(put_Caption)(object, caption), 0);
        expectRefused(SORN_C(WriteFileToSD)(object), -6, -3);
        EXPECT_EQ(intOf(&SORN_C(get_FileOffset)), 33);
    }
    EXPECT_TRUE(commands().empty());
}

TEST_F(CApiSdCard, ReadFileAsksInBlocksOf118UpToTheSizeAndStopsAtTheEndOfTheFile)
{
    connect(52);
    Emu::Bytes data(450);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    putFile("DATA", data);
    ASSERT_EQ(SORN_C(put_FileName)(object, L"DATA"), 0);
    ASSERT_EQ(SORN_C(OpenFile)(object), 0);
    emulator.clearLog();

    ASSERT_EQ(SORN_C(put_FileOffset)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_FileReadSize)(object, 200), 0);
    ASSERT_EQ(SORN_C(ReadFile_)(object), 0);
    // The 200 bytes are asked for as 118 (76) at offset 0 and the remaining 82 (52) at offset 118.
    EXPECT_EQ(commands(), (Strings{"C7 00 00 00 00 76", "C7 76 00 00 00 52"}));
    EXPECT_EQ(intOf(&SORN_C(get_FileReadSize)), 200);
    EXPECT_EQ(intOf(&SORN_C(get_FileOffset)), 200);
    const std::wstring caption = textOf(&SORN_C(get_Caption));
    ASSERT_EQ(caption.size(), 400u);
    EXPECT_EQ(caption.substr(0, 8), L"00010203");
    EXPECT_EQ(caption.substr(392), L"C4C5C6C7");

    // 250 bytes are left: two blocks bring them, the third answer carries none and ends the read.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_FileReadSize)(object, 300), 0);
    ASSERT_EQ(SORN_C(ReadFile_)(object), 0);
    // Reading starts at offset 200 and asks for 118, 118, then 300 - 236 = 64 bytes (40). That
    // third answer brings the last 14, and a short answer does not end the read: 50 more (32) are
    // asked for at offset 450, and the empty answer stops it.
    EXPECT_EQ(commands(),
              (Strings{"C7 C8 00 00 00 76", "C7 3E 01 00 00 76", "C7 B4 01 00 00 40", "C7 C2 01 00 00 32"}));
    EXPECT_EQ(intOf(&SORN_C(get_FileReadSize)), 250);
    EXPECT_EQ(intOf(&SORN_C(get_FileOffset)), 450);
    EXPECT_EQ(textOf(&SORN_C(get_Caption)).size(), 500u);

    // Nothing asked, nothing sent.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_FileReadSize)(object, -3), 0);
    ASSERT_EQ(SORN_C(ReadFile_)(object), 0);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(intOf(&SORN_C(get_FileReadSize)), 0);
    EXPECT_EQ(textOf(&SORN_C(get_Caption)), L"");
}

// A successful read replaces both properties: FileReadSize with the number of bytes read and
// Caption with their digits. On failure both keep what the host set.
TEST_F(CApiSdCard, AFailedReadBlockLeavesTheSizeAndTheCaption)
{
    connect(52);
    ASSERT_EQ(SORN_C(put_Caption)(object, L"AB"), 0);
    ASSERT_EQ(SORN_C(put_FileReadSize)(object, 20), 0);
    // No file is open.
    expectRefused(SORN_C(ReadFile_)(object), -4012, 0);
    EXPECT_EQ(intOf(&SORN_C(get_FileReadSize)), 20);
    EXPECT_EQ(textOf(&SORN_C(get_Caption)), L"AB");
}

// No file is open here, yet the code is -15 and not -4012: the prepared answers replace the
// emulator's own, and neither reports an error, so the refusal comes from their length.
TEST_F(CApiSdCard, AnAnswerShorterThanItsLayoutIsBadData)
{
    connect(52);
    emulator.on({0xCC}, Emu::Reply::with({0x55, 0x00, 0x05, 0x00, 0x00}));
    emulator.on({0xC7}, Emu::Reply::with({0x55, 0x00, 0x05}));
    expectRefused(SORN_C(ReadDirectory)(object), -15, 0);
    ASSERT_EQ(SORN_C(put_FileReadSize)(object, 10), 0);
    expectRefused(SORN_C(ReadFile_)(object), -15, 0);
}

TEST_F(CApiSdCard, ServiceOperationsSendTheirCommands)
{
    connect(52);
    // SlotNumber never set: connector 1.
    ASSERT_EQ(SORN_C(TestConnector)(object), 0);
    ASSERT_EQ(SORN_C(put_SlotNumber)(object, 3), 0);
    ASSERT_EQ(SORN_C(TestConnector)(object), 0);
    EXPECT_EQ(commands(), (Strings{"01 01", "01 03"}));

    emulator.clearLog();
    ASSERT_EQ(SORN_C(DemoPrint)(object), 0);
    // DemoPrint is checked by its first command byte alone, and front() needs a log that is not
    // empty.
    ASSERT_FALSE(commands().empty());
    EXPECT_EQ(commands().front().substr(0, 2), "82");

    emulator.clearLog();
    ASSERT_EQ(SORN_C(PowerOff)(object), 0);
    EXPECT_EQ(commands(), Strings{"CE 00"});
}

} // namespace
