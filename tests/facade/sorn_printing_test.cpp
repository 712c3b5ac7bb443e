// Text printing through ISorn against the register emulator's register model, over the 2.x link and over the 3.0
// transport: the bytes of every print command, and what the facade refuses before anything is sent.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

// Fixture for one emulated register and one ISorn object. Construction sends nothing: a test calls
// enable() to connect, while the disabled-device test applies its own settings and counts
// connections instead.
class SornPrinting : public ::testing::TestWithParam<RegisterTransport> {
protected:
    SornPrinting() : emulator(GetParam().emulatorOptions()), sorn(makeSorn()) {}

    // Enabled on a register whose receipt lines hold that many characters, with nothing sent yet.
    void enable(int receiptChars)
    {
        // The width has to be in the model before a print runs, because the object asks the
        // register for it with 91 18 00 00 and lays out the text by the answer.
        emulator.model().update([&](Emu::RegisterState& s) { s.lineWidths.receiptChars = receiptChars; });
        ASSERT_EQ(sorn->put_DeviceSettings(document(emulatorSettings(GetParam().model, emulator.port()), 5).c_str()), 0);
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
        // Drops the commands that enabling itself caused, so a test can compare the whole log with
        // what its own calls sent.
        emulator.clearLog();
    }

    std::vector<std::string> commands() const { return commandsOf(emulator); }

    std::vector<std::string> commandsFrom(std::uint8_t code) const { return commandsOf(emulator, code); }

    std::wstring badParamDescription()
    {
        return textOf([&](wchar_t* b, int s) { return sorn->get_BadParamDescription(b, s); });
    }

    // Declared before sorn, so it is destroyed after it: the object still has a register to talk
    // to while it shuts down.
    Emu::RegisterEmulator emulator;
    SornPtr sorn;
};

INSTANTIATE_TEST_SUITE_P(Transport, SornPrinting, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(SornPrinting, PrintStringSendsOneLineACommandAfterLearningTheWidth)
{
    // At 10 characters a line, "hello world" (11) does not fit and neither does "world again"
    // (11), so the 17 characters break at both spaces. The spaces themselves are not sent.
    enable(10);
    ASSERT_EQ(sorn->put_Caption(L"hello world again"), 0);
    EXPECT_EQ(sorn->PrintString(), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"91 18 00 00", "4C 68 65 6C 6C 6F", "4C 77 6F 72 6C 64", "4C 61 67 61 69 6E"}));
    int width = 0;
    sorn->get_CharLineLength(&width);
    EXPECT_EQ(width, 10);

    // The width is known now; an empty text still prints a line.
    emulator.clearLog();
    // The empty text goes out as a single space, 4C 20, and 91 18 00 00 is absent because the
    // first print already learned the width.
    ASSERT_EQ(sorn->put_Caption(L""), 0);
    EXPECT_EQ(sorn->PrintString(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"4C 20"}));
}

TEST_P(SornPrinting, PrintFormattedTextSendsTheFontsOfTheProperties)
{
    // The text bytes 88 E2 AE A3 are "Итог" in code page 866. The bytes before them carry the font
    // and layout properties.
    enable(48);
    ASSERT_EQ(sorn->put_Caption(L"Итог"), 0);
    EXPECT_EQ(sorn->PrintFormattedText(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"91 18 00 00", "87 00 01 00 00 00 00 01 01 00 00 00 88 E2 AE A3"}));

    emulator.clearLog();
    // Both fonts share one byte, the journal's in the high half and the receipt's in the low half:
    // 5 * 16 + 2 gives 0x52.
    ASSERT_EQ(sorn->put_ReceiptFont(2), 0);
    ASSERT_EQ(sorn->put_JournalFont(5), 0);
    EXPECT_EQ(sorn->PrintFormattedText(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"87 00 01 52 00 00 00 01 01 00 00 00 88 E2 AE A3"}));
}

TEST_P(SornPrinting, DoubleWidthHalvesTheLineOfFormattedTextOnly)
{
    // Double width leaves 48 / 2 = 24 characters a line, so the 26-character caption splits after
    // the 24th, and each character is preceded by a 09 byte.
    enable(48);
    ASSERT_EQ(sorn->put_FontDblWidth(1), 0);
    ASSERT_EQ(sorn->put_Caption((std::wstring(24, L'x') + L"ab").c_str()), 0);
    EXPECT_EQ(sorn->PrintFormattedText(), 0);
    std::string doubled;
    for (int i = 0; i < 24; ++i)
        doubled += " 09 78";
    EXPECT_EQ(commandsFrom(0x87), (std::vector<std::string>{"87 00 01 00 00 00 00 01 01 00 00 00" + doubled,
                                                            "87 00 01 00 00 00 00 01 01 00 00 00 09 61 09 62"}));

    // A plain line keeps the whole width.
    emulator.clearLog();
    // FontDblWidth is still 1 here, yet all 26 characters go in one 4C command without any 09
    // bytes.
    EXPECT_EQ(sorn->PrintString(), 0);
    std::string plain = "4C";
    for (int i = 0; i < 24; ++i)
        plain += " 78";
    EXPECT_EQ(commands(), (std::vector<std::string>{plain + " 61 62"}));
}

TEST_P(SornPrinting, BadFormattedTextPropertiesAreRefusedBeforeAnyLineIsSent)
{
    enable(48);
    ASSERT_EQ(sorn->put_Caption(L"Итог"), 0);
    // One above the highest accepted brightness, 15. The setter takes it, and the refusal comes
    // only when the print reads the property.
    ASSERT_EQ(sorn->put_JournalBrightness(16), 0);
    EXPECT_EQ(sorn->PrintFormattedText(), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_EQ(badParam(*sorn), -86);
    EXPECT_EQ(badParamDescription(), L"Ошибка в свойстве JournalBrightness");

    // The purpose is checked first.
    ASSERT_EQ(sorn->put_PrintPurpose(3), 0);
    EXPECT_EQ(sorn->PrintFormattedText(), -1);
    EXPECT_EQ(badParam(*sorn), -65);
    EXPECT_EQ(badParamDescription(), L"Ошибка в свойстве PrintPurpose");
    EXPECT_TRUE(commandsFrom(0x87).empty());
}

TEST_P(SornPrinting, TooLongLineWithoutWrappingIsACaptionErrorAndPrintsNothing)
{
    // "ok" would fit into 5 characters, but "abcdef" has 6. No 4C command goes out even for "ok",
    // so the whole text is laid out before its first line is sent.
    enable(5);
    ASSERT_EQ(sorn->put_TextWrap(0), 0);
    ASSERT_EQ(sorn->put_Caption(L"ok\nabcdef"), 0);
    EXPECT_EQ(sorn->PrintString(), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_EQ(badParam(*sorn), -3);
    EXPECT_EQ(badParamDescription(), L"Ошибка в свойстве Caption");
    EXPECT_TRUE(commandsFrom(0x4C).empty());
}

// Over the 3.0 transport a line goes without its outcome being awaited, so only the 2.x link hears a refusal.
class SornPrintingRefusedLine : public SornPrinting {};

INSTANTIATE_TEST_SUITE_P(Transport, SornPrintingRefusedLine, ::testing::Values(registerTransports[0]), transportName);

TEST_P(SornPrintingRefusedLine, EndsThePrintWithTheRegistersErrorAndKeepsTheLinesBefore)
{
    enable(5);
    ASSERT_EQ(sorn->put_TextWrap(2), 0);
    ASSERT_EQ(sorn->put_Caption(L"abcdefghij"), 0);
    // The error is set for a 4C command whose text begins with 66, the letter f. With wrapping at
    // 5 characters that is the second line, "fghij", so "abcde" is printed before the failure.
    emulator.once({0x4C, 0x66}, Emu::Reply::error(Emu::RegisterError::NoPaper));
    EXPECT_EQ(sorn->PrintString(), -1);
    EXPECT_EQ(resultCode(*sorn), -3807);
    EXPECT_EQ(commandsFrom(0x4C), (std::vector<std::string>{"4C 61 62 63 64 65", "4C 66 67 68 69 6A"}));
}

TEST_P(SornPrinting, AddTextFieldSendsTheWholeCaptionAsAFieldOnBothTapes)
{
    enable(48);
    ASSERT_EQ(sorn->put_Caption(L"Итог"), 0);
    ASSERT_EQ(sorn->put_FontBold(1), 0);
    // The field command carries 03 in its third byte although the purpose is 1, so this property
    // does not choose the tape here. FontBold shows up as the 01 three bytes before the text.
    ASSERT_EQ(sorn->put_PrintPurpose(1), 0);
    EXPECT_EQ(sorn->AddTextField(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"91 18 00 00", "87 00 03 00 00 00 00 00 00 01 00 00 88 E2 AE A3"}));

    emulator.clearLog();
    // An empty caption succeeds without sending a field. The width is asked for again, unlike in
    // PrintString, which remembers it.
    ASSERT_EQ(sorn->put_Caption(L""), 0);
    EXPECT_EQ(sorn->AddTextField(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"91 18 00 00"}));
}

TEST_P(SornPrinting, DisabledDeviceRefusesEveryPrintWithoutTraffic)
{
    // The settings lead to the emulator's own port but the device is never enabled, so a print
    // that tried to connect would be counted in connections().
    Settings settings;
    settings.set(L"Model", GetParam().model);
    settings.set(L"Port", L"TCPIP");
    settings.set(L"IPAddress", L"127.0.0.1");
    settings.set(L"IPPort", emulator.port());
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    ASSERT_EQ(sorn->put_Caption(L"abc"), 0);
    for (auto member : {&ISorn::PrintString, &ISorn::PrintFormattedText, &ISorn::AddTextField}) {
        EXPECT_EQ(((*sorn).*member)(), -1);
        EXPECT_EQ(resultCode(*sorn), -11);
    }
    EXPECT_EQ(emulator.connections(), 0);
}

TEST(SornWithoutRegisterDriver, OperationsThatWouldDoNothingFailAsNotEnabled)
{
    SornPtr sorn = makeSorn();
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Model", 89), 0);
    ASSERT_EQ(sorn->ApplySingleSettings(), -1);
    ASSERT_EQ(sorn->put_Caption(L"abc"), 0);
    const struct {
        const char* name;
        int (ISorn::*member)();
    } members[] = {
        {"OpenSession", &ISorn::OpenSession},
        {"AddTextField", &ISorn::AddTextField},
        {"SetValue", &ISorn::SetValue},
        {"SetMode", &ISorn::SetMode},
        {"ResetMode", &ISorn::ResetMode},
        {"PrintString", &ISorn::PrintString},
        {"PrintFormattedText", &ISorn::PrintFormattedText},
    };
    for (const auto& m : members) {
        // A new capture for each member, so that the line logged by the previous one cannot
        // satisfy the check.
        LogCapture log;
        EXPECT_EQ(((*sorn).*(m.member))(), -1) << m.name;
        EXPECT_TRUE(log.contains("присвоен код ошибки -11 (Устройство не включено)")) << m.name;
        // The host sees what any object without a register driver shows.
        EXPECT_EQ(resultCode(*sorn), -23) << m.name;
    }
}

} // namespace
