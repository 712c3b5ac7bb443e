// Register modes, the shift opening and the follow-ups of SetValue through ISorn against the register emulator's
// register model, over the 2.x link and over the 3.0 transport.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/register_tables.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

class SornModes : public ::testing::TestWithParam<RegisterTransport> {
protected:
    SornModes() : emulator(GetParam().emulatorOptions()), sorn(makeSorn()) {}

    // Enabled on a register whose receipt lines hold that many characters, with nothing sent yet.
    void enable(int receiptChars = 48)
    {
        emulator.model().update([&](Emu::RegisterState& s) {
            s.lineWidths.receiptChars = receiptChars;
            // One busy poll shows the wait as well as many and keeps the test short.
            s.behaviour.printingPolls = 1;
        });
        ASSERT_EQ(sorn->put_DeviceSettings(document(emulatorSettings(GetParam().model, emulator.port()), 5).c_str()), 0);
        ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
        emulator.clearLog();
    }

    std::vector<std::string> commands() const { return commandsOf(emulator); }

    std::vector<std::string> commandsFrom(std::uint8_t code) const { return commandsOf(emulator, code); }

    int mode()
    {
        int value = -1;
        sorn->get_Mode(&value);
        return value;
    }

    // In mode 1 with the shift closed, ready for an opening.
    void shiftClosedInMode1()
    {
        emulator.model().update([](Emu::RegisterState& s) {
            s.mode = 1;
            s.submode = 0;
            s.shift.open = false;
        });
        emulator.clearLog();
    }

    Emu::RegisterEmulator emulator;
    SornPtr sorn;
};

INSTANTIATE_TEST_SUITE_P(Transport, SornModes, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(SornModes, SetModeEntersTheModeAndReadsTheModeByteBack)
{
    enable();
    ASSERT_EQ(sorn->put_Mode(2), 0);
    ASSERT_EQ(sorn->put_UserPassword(L"30"), 0);
    EXPECT_EQ(sorn->SetMode(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"48", "56 02 00 00 00 30", "45"}));
    EXPECT_EQ(emulator.model().state().mode, 2);
    EXPECT_EQ(mode(), 2);

    // Mode 2 in submode 1, without paper: Mode is the mode and submode byte alone.
    emulator.on({0x45}, Emu::Reply::with({0x55, 0x12, 0x01}));
    EXPECT_EQ(sorn->SetMode(), 0);
    EXPECT_EQ(mode(), 18);
}

TEST_P(SornModes, RefusedSetModeKeepsTheRequestedMode)
{
    enable();
    ASSERT_EQ(sorn->put_Mode(2), 0);
    ASSERT_EQ(sorn->put_UserPassword(L"31"), 0);
    EXPECT_EQ(sorn->SetMode(), -1);
    EXPECT_EQ(resultCode(*sorn), -3825);
    // The register left its mode for nothing; read back, Mode would now be 0.
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(emulator.model().state().mode, 0);
}

TEST_P(SornModes, ResetModeSucceedsWhenOnlyTheStateReadAfterItFails)
{
    enable();
    emulator.model().update([](Emu::RegisterState& s) { s.mode = 3; });
    ASSERT_EQ(sorn->put_Mode(3), 0);
    // Bit 3 of the mode byte marks an error answer to 0x45.
    emulator.on({0x45}, Emu::Reply::with({0x55, 0x7A, 0x00}));
    EXPECT_EQ(sorn->ResetMode(), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    EXPECT_EQ(mode(), 3);
    EXPECT_EQ(emulator.model().state().mode, 0);
    ASSERT_FALSE(commands().empty());
    EXPECT_EQ(commands().front(), "48");
    EXPECT_FALSE(commandsFrom(0x45).empty());
}

TEST_P(SornModes, OpenSessionSendsTheCaptionPaddedToTheLineAndWaitsForThePrint)
{
    enable(10);
    shiftClosedInMode1();
    ASSERT_EQ(sorn->put_Caption(L"Касса 1"), 0);
    EXPECT_EQ(sorn->OpenSession(), 0);
    EXPECT_EQ(resultCode(*sorn), 0);
    EXPECT_TRUE(emulator.model().state().shift.open);

    std::vector<std::string> sent = commands();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], "91 18 00 00");
    EXPECT_EQ(sent[1], "9A 00 8A A0 E1 E1 A0 20 31 00 00 00");
    // Polled while the register shows 0x71, then once more to see it done.
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.end() - 1), (std::vector<std::string>{"45", "45"}));
    EXPECT_EQ(sent.back(), "91 37 00 00");

    // In test mode the register is told so.
    shiftClosedInMode1();
    ASSERT_EQ(sorn->put_TestMode(1), 0);
    EXPECT_EQ(sorn->OpenSession(), 0);
    EXPECT_EQ(commandsFrom(0x9A), (std::vector<std::string>{"9A 01 8A A0 E1 E1 A0 20 31 00 00 00"}));
    EXPECT_FALSE(emulator.model().state().shift.open);
}

TEST_P(SornModes, CaptionOfOpenSessionMustFitTheLine)
{
    enable(10);
    shiftClosedInMode1();
    ASSERT_EQ(sorn->put_Caption(L"Касса 1234"), 0);
    EXPECT_EQ(sorn->OpenSession(), 0);
    EXPECT_EQ(commandsFrom(0x9A), (std::vector<std::string>{"9A 00 8A A0 E1 E1 A0 20 31 32 33 34"}));

    shiftClosedInMode1();
    ASSERT_EQ(sorn->put_Caption(L"Касса 12345"), 0);
    EXPECT_EQ(sorn->OpenSession(), -1);
    EXPECT_EQ(resultCode(*sorn), -6);
    EXPECT_EQ(badParam(*sorn), -3);
    EXPECT_EQ(textOf([&](wchar_t* b, int s) { return sorn->get_BadParamDescription(b, s); }),
              L"Ошибка в свойстве Caption");
    EXPECT_TRUE(commandsFrom(0x9A).empty());
}

TEST_P(SornModes, ShiftOpeningTheRegisterRecordsAsRefusedFailsWithItsError)
{
    enable(10);
    shiftClosedInMode1();
    emulator.model().recordRefusal(0x9A, 0x67);
    ASSERT_EQ(sorn->put_Caption(L"Касса 1"), 0);
    EXPECT_EQ(sorn->OpenSession(), -1);
    EXPECT_EQ(resultCode(*sorn), -3807);
    EXPECT_EQ(resultDescription(*sorn), L"Нет бумаги");
}

TEST_P(SornModes, ShiftOpeningOnARegisterWithoutLineWidthSendsTheFlagsAlone)
{
    enable(0);
    shiftClosedInMode1();
    EXPECT_EQ(sorn->OpenSession(), 0);
    EXPECT_EQ(commandsFrom(0x9A), (std::vector<std::string>{"9A 00"}));
}

// A register on a serial line, whose port speed SetValue can change.
class SornModesOverSerial : public ::testing::Test {
protected:
    SornModesOverSerial() : emulator(options()), tables(emulator.model()), sorn(makeSorn()) {}

    static Emu::EmulatorOptions options()
    {
        Emu::EmulatorOptions o;
        o.registerModel = true;
        o.wire = Emu::Wire::Pty;
        return o;
    }

    Emu::RegisterEmulator emulator;
    RegisterTables tables;
    SornPtr sorn;
};

TEST_F(SornModesOverSerial, NewSpeedWhoseDriverCannotBeMadeFailsSetValue)
{
    Settings settings;
    settings.set(L"Model", 57);
    settings.set(L"Protocol", 1);
    settings.set(L"AccessPassword", L"30");
    settings.set(L"Port", L"TTY");
    const std::string name = emulator.ptyName();
    settings.set(L"TTYSuffix", std::wstring(name.begin(), name.end()).c_str());
    settings.set(L"BaudRate", 115200);
    ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    tables.set(9, 1, 2, {0x08});
    // Staged earlier by the host and applied with the new speed.
    ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Model", 89), 0);
    ASSERT_EQ(sorn->put_ValuePurpose(34), 0);
    ASSERT_EQ(sorn->put_Value(4), 0);

    LogCapture log;
    EXPECT_EQ(sorn->SetValue(), -1);
    EXPECT_EQ(tables.get(9, 1, 2), (Emu::Bytes{0x04}));
    EXPECT_TRUE(log.contains("присвоен код ошибки -24 (Не удалось создать драйвер для модели 89)"));
    EXPECT_EQ(resultCode(*sorn), -23);
}

} // namespace
