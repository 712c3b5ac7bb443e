// The register model behind the emulator, asked by a plain client that plays the host's half of the 2.x dialogue,
// so each answer below is the register's as the host receives it.

#include "tests/support/emulator/host_end.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/emulator/verk20_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

using namespace SornTest::Emu;
using namespace std::chrono_literals;

namespace {

// Both ask and tell put these two bytes in front of the command, so the tables below list only the
// command code and its parameters.
const Bytes kAccessPassword = {0x00, 0x30};

// With the model switched on, a command that no scripted rule claims is answered from a
// RegisterState, which the tests set and read back through emu.model().
EmulatorOptions modelOptions()
{
    EmulatorOptions o;
    o.registerModel = true;
    return o;
}

// Sends one command (after the access password) and returns the content of the register's answer frame.
std::string ask(HostEnd& host, const std::string& command)
{
    Bytes body = kAccessPassword;
    const Bytes bytes = hex(command);
    body.insert(body.end(), bytes.begin(), bytes.end());
    // The host bids for the line with 05 and goes on once 06 grants it. The frame is acknowledged
    // with 06 as well, and 04 ends the host's turn; only then does the register bid with a 05 of
    // its own to deliver the answer.
    host.send("05");
    EXPECT_EQ(host.readHex(1), "06");
    host.send(Verk20::encodeFrame(body));
    EXPECT_EQ(host.readHex(1), "06");
    host.send("04");
    EXPECT_EQ(host.readHex(1), "05") << "no answer to " << command;
    host.send("06");
    // The frame is tested for presence only after the closing 06 and 04, so the dialogue is played
    // to its end either way. A missing frame then comes back as text that matches no expected
    // answer, and the caller's comparison shows it beside the command.
    auto frame = host.readFrame();
    host.send("06");
    EXPECT_EQ(host.readHex(1), "04");
    if (!frame)
        return "no frame";
    // The loop starts at 1 because the reader takes what follows the frame's first byte. Its check
    // must hold before the body is worth comparing.
    Verk20::FrameReader reader;
    for (std::size_t i = 1; i < frame->size(); ++i)
        reader.feed((*frame)[i]);
    EXPECT_TRUE(reader.checkOk());
    return toHex(reader.body());
}

// Sends a command that gets no answer: the register stays silent after the host's EOT.
void tell(HostEnd& host, const std::string& command)
{
    Bytes body = kAccessPassword;
    const Bytes bytes = hex(command);
    body.insert(body.end(), bytes.begin(), bytes.end());
    host.send("05");
    EXPECT_EQ(host.readHex(1), "06");
    host.send(Verk20::encodeFrame(body));
    EXPECT_EQ(host.readHex(1), "06");
    host.send("04");
    // This waits the full 300 ms when the register is silent, as it should be, so each call costs
    // that much time.
    EXPECT_EQ(host.readHex(1, 300ms), "") << "answered " << command;
}

// The year is given in full and months count from 1: at(2024, 3, 15, ...) shows up in the answers
// as 24 03 15. Nothing is checked here, so an impossible date would go into the state as it is.
DateTime at(int year, int month, int day, int hour, int minute, int second)
{
    DateTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

} // namespace

TEST(RegisterModel, EntersAModeOnlyFromModeZeroAndWithThatModesPassword)
{
    RegisterEmulator emu(modelOptions());
    // Mode 3 gets a password unlike the 30 that opens mode 1. The decimal digits travel two to a
    // byte, so 12345678 is sent as 12 34 56 78.
    emu.model().update([](RegisterState& s) { s.modePasswords[3] = 12345678; });
    HostEnd host = HostEnd::tcp(emu.port());

    struct Step {
        const char* command;
        const char* answer;
    };
    // The order matters, for each step starts in the mode the one before it left. The 45 polls
    // show that mode in their second byte: still 00 after the wrong password, 01 after the right
    // one. Mode 3 is first tried with its correct password from mode 1, so the 66 can only come
    // from the mode.
    const Step steps[] = {
        {"45", "55 00 00"},
        {"56 01 00 00 00 29", "55 8C 00"}, // wrong password
        {"45", "55 00 00"},
        {"56 01 00 00 00 30", "55 00 00"},
        {"45", "55 01 00"},
        {"56 03 12 34 56 78", "55 66 00"}, // a mode is entered from mode 0 only
        {"48", "55 00 00"},
        {"45", "55 00 00"},
        {"56 03 00 00 00 30", "55 8C 00"}, // mode 3 has a password of its own
        {"56 03 12 34 56 78", "55 00 00"},
        {"45", "55 03 00"},
        {"48", "55 00 00"},
        {"56 09 00 00 00 30", "55 13 00"}, // no such mode
        {"56 01", "55 14 00"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(ask(host, step.command), step.answer);
    }
    EXPECT_EQ(emu.model().state().mode, 0);
}

TEST(RegisterModel, StatusAndStateAnswersCarryTheRegisterStateAtTheirOffsets)
{
    RegisterEmulator emu(modelOptions());
    emu.model().update([](RegisterState& s) {
        // The clock is stopped before it is set, so that the status answer can be compared to the
        // second.
        s.clock.stop();
        s.clock.set(at(2024, 3, 15, 10, 20, 30));
        // Mode and submode share one byte in the answers, the submode in the upper half: submode 2
        // and mode 1 give 21.
        s.mode = 1;
        s.submode = 2;
        s.fiscal = true;
        s.setPaperOut(true);
        s.shift.open = true;
        s.shift.number = 12;
        s.shift.openedAt = at(2024, 3, 15, 8, 5, 0);
        s.shift.closesAt = at(2024, 3, 16, 8, 5, 0);
        s.receipt.state = 1;
        // Numbers and sums are sent as decimal digits, two to a byte: receipt 345 is 03 45 and the
        // sum 12345 fills five bytes as 00 00 01 23 45. The model number is plain binary instead,
        // so 57 appears as 39.
        s.receipt.number = 345;
        s.receipt.sum = 12345;
        s.receipt.documentNumber = 678;
        s.receipt.operatorNumber = 7;
        s.identity.model = 57;
        s.identity.logicalNumber = 2;
        s.identity.slot = 3;
    });
    HostEnd host = HostEnd::tcp(emu.port());

    // 0x3F: operator, logical number, year month day, time, status byte (fiscal, shift open, drawer closed, no
    // receipt paper, control paper), four unused, model, two unused, mode, receipt number, shift number, receipt
    // state, sum, point position, slot.
    EXPECT_EQ(ask(host, "3F"), "44 07 02 24 03 15 10 20 30 17 00 00 00 00 39 00 00 21 03 45 00 12 01 00 00 01 23 45 "
                               "02 03");
    EXPECT_EQ(ask(host, "45"), "55 21 01");
    // After 55 00 come the mode byte 21, the receipt state 01, the receipt number 03 45 and the
    // document number 678 in four bytes.
    EXPECT_EQ(ask(host, "91 13 00 00"), "55 00 21 01 03 45 00 00 06 78");
    // The date stands day first here, 16 03 24, while 3F sends the year first.
    EXPECT_EQ(ask(host, "91 12 00 00"), "55 00 01 16 03 24 08 05 00"); // open, to be closed by then
    EXPECT_EQ(ask(host, "91 15 00 00"), "55 00 00 12");
    EXPECT_EQ(ask(host, "91 40 00 00"), "55 6C 00");
    EXPECT_EQ(ask(host, "75 00"), "55 67 00"); // no paper to cut
    EXPECT_EQ(ask(host, "48"), "55 9B 00");    // the receipt is still open

    // Register 40 was refused with 6C above; once it has been given content, its bytes follow 55
    // 00 unchanged.
    emu.model().update([](RegisterState& s) { s.presetRegister(0x40, {0xAB, 0xCD}); });
    EXPECT_EQ(ask(host, "91 40 01 02"), "55 00 AB CD");
}

TEST(RegisterModel, Register37HoldsTheLastCommandAndItsErrorWhateverAnsweredIt)
{
    RegisterEmulator emu(modelOptions());
    HostEnd host = HostEnd::tcp(emu.port());

    // [2-3] the command, [4] 0x55 and [5] its error byte.
    EXPECT_EQ(ask(host, "56 01 00 00 00 29"), "55 8C 00");
    // Status polls in between leave the record alone.
    EXPECT_EQ(ask(host, "45"), "55 00 00");
    // Only the first byte is compared, because the clock runs in this test and the rest of the
    // answer holds the time.
    EXPECT_EQ(ask(host, "3F").substr(0, 2), "44");
    EXPECT_EQ(ask(host, "91 37 00 00"), "55 00 00 56 55 8C 00 00 00 00");

    // This answer comes from a scripted rule and not from the model, yet register 37 must report
    // it all the same.
    emu.once({0x4A}, Reply::error(0x1A));
    EXPECT_EQ(ask(host, "4A 00 01"), "55 1A 00");
    EXPECT_EQ(ask(host, "91 37 00 00"), "55 00 00 4A 55 1A 00 00 00 00");

    // The register is still in mode 0, where 9A would get 66, so the 67 shows that the injected
    // error comes before the command's own checks.
    emu.model().failNext(0x67);
    EXPECT_EQ(ask(host, "9A 00"), "55 67 00");
    EXPECT_EQ(ask(host, "91 37 00 00"), "55 00 00 9A 55 67 00 00 00 00");

    // A fiscal storage error: the error word and its detail stand in the record, the answer carries 0xEE.
    Fault fault;
    fault.code = RegisterError::FiscalStorage;
    // The word takes the place of 55 and the error byte in the record, as 03 01, and the detail
    // byte 02 follows it.
    fault.errorWord = 0x0301;
    fault.detail = {0x02};
    emu.model().inject(fault);
    EXPECT_EQ(ask(host, "4A 00 01"), "55 EE 00");
    EXPECT_EQ(ask(host, "91 37 00 00"), "55 00 00 4A 03 01 02 00 00 00");

    // A command that succeeds is recorded too: its 00 replaces the earlier error.
    EXPECT_EQ(ask(host, "80"), "55 00 00");
    EXPECT_EQ(ask(host, "91 37 00 00"), "55 00 00 80 55 00 00 00 00 00");
}

TEST(RegisterModel, PrintedLinesGoToThePrintLogDecoded)
{
    RegisterEmulator emu(modelOptions());
    emu.model().update([](RegisterState& s) {
        // Command 6C prints the header lines and 73 the footer lines, each line as a log entry of
        // its own.
        s.header = {L"ООО Ромашка", L"ИНН 1234"};
        s.footer = {L"Спасибо"};
    });
    HostEnd host = HostEnd::tcp(emu.port());

    struct Step {
        const char* command;
        const char* answer;
    };
    // Seven lines should reach the log: one from each 4C, one from each of the first two 87
    // commands, two of the header and one of the footer. The last three 87 commands add none,
    // whether accepted as a test or refused.
    const Step steps[] = {
        {"4C 68 65 6C 6C 6F", "55 00 00"},
        {"4C 20", "55 00 00"},
        {"87 00 01 52 00 00 00 01 01 00 00 00 88 E2 AE A3", "55 00 00"},
        {"87 00 03 00 00 00 00 00 00 01 00 00 09 61 09 62", "55 00 00"},
        {"87 01 01 00 00 00 00 01 01 00 00 00 41", "55 00 00"}, // test mode: checked, not printed
        {"87 00 04 00 00 00 00 01 01 00 00 00 41", "55 13 00"}, // no such purpose
        {"87 00 01 00", "55 14 00"},
        {"6C", "55 00 00"},
        {"73", "55 00 00"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(ask(host, step.command), step.answer);
    }
    // Paper runs out before the log is read, so the count of seven also proves that the refused
    // line was not logged.
    emu.model().setPaperOut(true);
    EXPECT_EQ(ask(host, "4C 41"), "55 67 00");

    const std::vector<PrintedLine> log = emu.model().printLog();
    ASSERT_EQ(log.size(), 7u);
    const std::vector<std::pair<int, std::wstring>> expected = {
        {0x4C, L"hello"},       {0x4C, L" "},        {0x87, L"Итог"},    {0x87, L"\ta\tb"},
        {0x6C, L"ООО Ромашка"}, {0x6C, L"ИНН 1234"}, {0x73, L"Спасибо"},
    };
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].command, expected[i].first);
        EXPECT_EQ(log[i].text, expected[i].second);
    }
    // The log keeps the raw bytes beside the decoded text. These four are the letters of the
    // expected word in code page 866.
    EXPECT_EQ(toHex(log[2].bytes), "88 E2 AE A3");
    // The format is the eleven bytes between the command code and the text of 87. A line printed
    // by 4C has none.
    EXPECT_EQ(toHex(log[2].format), "00 01 52 00 00 00 01 01 00 00 00");
    EXPECT_TRUE(log[0].format.empty());

    emu.model().clearPrintLog();
    EXPECT_TRUE(emu.model().printLog().empty());
}

TEST(RegisterModel, DemoPrintReceiptCopyAndShiftOpeningShowTheirPrintingStateForTheSetPolls)
{
    RegisterEmulator emu(modelOptions());
    emu.model().update([](RegisterState& s) {
        // Each printing state should last for two 45 polls, and the third shows the plain mode
        // again. The polls themselves use it up, so an extra 45 in the table would shift the
        // answers after it.
        s.behaviour.printingPolls = 2;
        // With the clock standing still the shift opens at exactly 07:08:09 on 6 May, and its
        // closing time can be given to the second as 7 May, 07:08:09.
        s.clock.stop();
        s.clock.set(at(2024, 5, 6, 7, 8, 9));
    });
    HostEnd host = HostEnd::tcp(emu.port());

    struct Step {
        const char* command;
        const char* answer;
    };
    const Step steps[] = {
        {"82 02 00 00", "55 00 00"},
        {"45", "55 27 00"},
        {"45", "55 27 00"},
        {"45", "55 00 00"},
        {"82 04 00 00", "55 13 00"},
        {"82 01", "55 14 00"},
        {"95", "55 00 00"},
        {"45", "55 22 00"},
        {"45", "55 22 00"},
        {"45", "55 00 00"},
        {"9A 00 41", "55 66 00"}, // the shift opens in mode 1 only
        {"56 01 00 00 00 30", "55 00 00"},
        {"9A 01 41", "55 00 00"},
        {"45", "55 01 00"}, // the test flag opens nothing
        {"91 12 00 00", "55 00 00 01 01 00 00 00 00"},
        {"9A 00 41", "55 00 00"},
        {"45", "55 71 00"},
        {"45", "55 71 00"},
        {"45", "55 01 00"},
        {"91 12 00 00", "55 00 01 07 05 24 07 08 09"}, // to be closed 24 hours after its opening
        {"9A 00 41", "55 9C 00"},                      // already open
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(ask(host, step.command), step.answer);
    }
    // Of the four 9A commands only the third opens a shift: the first comes in the wrong mode, the
    // second is a test and the last finds the shift open.
    EXPECT_EQ(emu.model().state().shift.number, 1);
}

TEST(RegisterModel, ACommandCanBeAcceptedButRecordedAsRefused)
{
    RegisterEmulator emu(modelOptions());
    // Mode 1 is set directly, since 9A would be refused with 66 in mode 0 and the prepared refusal
    // could not be told apart.
    emu.model().update([](RegisterState& s) { s.mode = 1; });
    // The host is told 55 00 while register 37 records 67 and the shift stays closed, so only
    // reading the register reveals the failure. It holds for one 9A: the second one below opens
    // the shift.
    emu.model().recordRefusal(0x9A, RegisterError::NoPaper);
    HostEnd host = HostEnd::tcp(emu.port());

    EXPECT_EQ(ask(host, "45"), "55 01 00");
    EXPECT_EQ(ask(host, "9A 00"), "55 00 00");
    EXPECT_EQ(ask(host, "45"), "55 01 00") << "nothing printed";
    EXPECT_EQ(ask(host, "91 37 00 00"), "55 00 00 9A 55 67 00 00 00 00");
    EXPECT_FALSE(emu.model().state().shift.open);

    EXPECT_EQ(ask(host, "9A 00"), "55 00 00");
    EXPECT_EQ(ask(host, "91 37 00 00"), "55 00 00 9A 55 00 00 00 00 00");
    EXPECT_TRUE(emu.model().state().shift.open);
}

TEST(RegisterModel, InjectedFaultsHitTheNextCommandsOnlyAndScriptedRulesGoFirst)
{
    RegisterEmulator emu(modelOptions());
    HostEnd host = HostEnd::tcp(emu.port());
    // A mode other than 0 makes a 48 that was carried out visible, as that command returns the
    // register to mode 0.
    emu.model().update([](RegisterState& s) { s.mode = 2; });

    // Two commands are to meet 76. The first 45 is taken by the rule and uses up neither, so the
    // next 45 and the first 48 get them, and the second 48 succeeds.
    emu.model().busyFor(2);
    emu.once({0x45}, Reply::with({0x55, 0x07, 0x00}));
    EXPECT_EQ(ask(host, "45"), "55 07 00"); // the rule answers; the faults wait
    EXPECT_EQ(ask(host, "45"), "55 76 00");
    EXPECT_EQ(ask(host, "48"), "55 76 00");
    EXPECT_EQ(emu.model().state().mode, 2) << "a refused command is not carried out";
    EXPECT_EQ(ask(host, "48"), "55 00 00");

    emu.model().failNext(0x68);
    EXPECT_EQ(ask(host, "80"), "55 68 00");
    // Command 80 opens the drawer, so a count still at 0 shows that the refused command had no
    // effect.
    EXPECT_EQ(emu.model().state().service.drawerOpenings, 0);

    emu.model().leaveUnanswered();
    tell(host, "45");
    EXPECT_EQ(ask(host, "45"), "55 00 00");

    // The dialogue is played by hand because ask would wait for an answer. The command is still
    // accepted with 06, and the connection closes only after the host's 04. This must stay the
    // last part of the test, as the host has no connection afterwards.
    emu.model().dropOnNext();
    host.send("05");
    EXPECT_EQ(host.readHex(1), "06");
    Bytes body = kAccessPassword;
    body.push_back(0x45);
    host.send(Verk20::encodeFrame(body));
    EXPECT_EQ(host.readHex(1), "06");
    host.send("04");
    EXPECT_TRUE(host.closedByEmulator());
}

TEST(RegisterModel, ALostLinkOrAPowerOffSilencesTheRegisterUntilItIsBack)
{
    RegisterEmulator emu(modelOptions());
    HostEnd host = HostEnd::tcp(emu.port());
    // Scanner data turns the roles round: the register bids with 05, the host grants the line,
    // acknowledges the frame and receives the closing 04.
    emu.pushScanner({0x31});
    EXPECT_EQ(host.readHex(1), "05");
    host.send("06");
    EXPECT_TRUE(host.readFrame());
    host.send("06");
    EXPECT_EQ(host.readHex(1), "04");

    emu.model().loseLink();
    // This 05 is lost for good: the first byte after the link returns is the register's own 05 and
    // not a late 06.
    host.send("05");
    EXPECT_EQ(host.readHex(1, 300ms), "");
    emu.pushScanner({0x32});
    EXPECT_EQ(host.readHex(1, 300ms), "") << "nothing of its own either";
    emu.model().restoreLink();
    EXPECT_EQ(host.readHex(1), "05") << "the held data goes out once the link is back";
    host.send("06");
    EXPECT_TRUE(host.readFrame());
    host.send("06");
    EXPECT_EQ(host.readHex(1), "04");

    // Mode 1 is entered first so that the mode 0 found after the power returns proves a reset.
    EXPECT_EQ(ask(host, "56 01 00 00 00 30"), "55 00 00");
    // CE 00 is answered in full before the register goes silent.
    EXPECT_EQ(ask(host, "CE 00"), "55 00 00");
    host.send("05");
    EXPECT_EQ(host.readHex(1, 300ms), "");
    emu.model().powerOn();
    EXPECT_EQ(ask(host, "45"), "55 00 00") << "a register powered on again starts in mode 0";
}

TEST(RegisterModel, ServiceCommandsSetTheClockAndSerialNumberAndRefuseBadValues)
{
    RegisterEmulator emu(modelOptions());
    emu.model().update([](RegisterState& s) {
        // The clock must stand still: set to 23:59:58 below, a running one could pass midnight
        // before the status answer is read.
        s.clock.stop();
        s.clock.set(at(2023, 6, 1, 12, 0, 0));
    });
    HostEnd host = HostEnd::tcp(emu.port());

    struct Step {
        const char* command;
        const char* answer;
    };
    // The accepted values carry over to the checks after the loop, and a refused one must leave
    // them alone: the date stays 29 February 2024 and the time 23:59:58 after the bad attempts.
    const Step steps[] = {
        {"64 29 02 24", "55 00 00"}, // 29 February of a leap year
        {"64 29 02 23", "55 94 00"},
        {"64 1A 01 24", "55 94 00"}, // not BCD
        {"4B 23 59 58", "55 00 00"},
        {"4B 24 00 00", "55 95 00"},
        {"64 01 01", "55 14 00"},
        {"61 00 12 34 56", "55 00 00"},
        {"61 00 65 43 21", "55 9E 00"}, // the serial number is set once
        {"91 16 00 00", "55 00 00 12 34 56"},
        {"88 FC 67 19", "55 00 00"},
        {"85 00 10 00 10 02", "55 00 00"},
        {"75 01", "55 00 00"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(ask(host, step.command), step.answer);
    }
    // Year, month, day and the time in the status answer.
    EXPECT_EQ(ask(host, "3F").substr(9, 17), "24 02 29 23 59 58");
    tell(host, "47");

    // ED sets date and time in one command, the date day first, while the status answer gives the
    // year first. In that text a byte takes three characters, so position 9 is the fourth byte and
    // 17 characters cover six bytes.
    EXPECT_EQ(ask(host, "ED 31 12 99 01 02 03"), "55 00 00");
    EXPECT_EQ(ask(host, "3F").substr(9, 17), "99 12 31 01 02 03");

    // The effects that no answer shows are checked on one copy of the state: the beep of 47, the
    // parameters of 88 and 85 as they were sent, the drawer that 85 opened and the partial cut of
    // 75 01.
    const RegisterState s = emu.model().state();
    EXPECT_EQ(s.service.beeps, 1);
    EXPECT_EQ(toHex(s.service.lastSound), "FC 67 19");
    EXPECT_EQ(toHex(s.service.lastDrawerPulse), "00 10 00 10 02");
    EXPECT_TRUE(s.drawerOpen);
    EXPECT_EQ(s.service.partialCuts, 1);
}

TEST(RegisterModel, ARegisterThatWantsDatesConfirmedOrLacksTheCombinedCommandSaysSo)
{
    RegisterEmulator emu(modelOptions());
    emu.model().update([](RegisterState& s) {
        // A date is taken only when the same 64 command comes twice running. The first date below
        // is sent once and never set; the second is refused with 16 and accepted on its repeat.
        s.behaviour.dateNeedsConfirmation = true;
        s.behaviour.dateTimeCommand = false;
    });
    HostEnd host = HostEnd::tcp(emu.port());

    EXPECT_EQ(ask(host, "ED 01 02 25 10 00 00"), "55 7A 00");
    EXPECT_EQ(ask(host, "64 01 02 25"), "55 16 00");
    EXPECT_EQ(ask(host, "64 02 02 25"), "55 16 00"); // another date asks again
    EXPECT_EQ(ask(host, "64 02 02 25"), "55 00 00");
    const DateTime now = emu.model().state().clock.now();
    // Only the date is compared, as the clock runs on. The sum packs it into one number: 2025, 2
    // and 2 give 20250202.
    EXPECT_EQ(now.year * 10000 + now.month * 100 + now.day, 20250202);
}

TEST(RegisterModel, FiscalTagsAreStoredByBlocksAndReadBackByBlocks)
{
    RegisterEmulator emu(modelOptions());
    HostEnd host = HostEnd::tcp(emu.port());
    // Reading uses a block size of its own, unrelated to how the tag was written: four bytes of
    // number and length and five of value make blocks of 4, 4 and 1, so block 02 holds only the
    // last byte, 65.
    emu.model().update([](RegisterState& s) { s.fiscalTags.readBlockSize = 4; });

    // Tag 1008 with the five bytes "abcde", printed, in two blocks.
    EXPECT_EQ(ask(host, "E8 01 02 00 F0 03 05 00 61 62"), "55 00 00");
    EXPECT_EQ(ask(host, "E8 01 02 01 63 64 65"), "55 00 00");
    const auto written = emu.model().state().fiscalTags.written;
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].number, 1008);
    EXPECT_EQ(written[0].flag, 0x01);
    EXPECT_EQ(toHex(written[0].value), "61 62 63 64 65");
    // Nine bytes in blocks of four: the count, then the block's bytes.
    EXPECT_EQ(ask(host, "E9 F0 03 00"), "55 00 03 F0 03 05 00");
    EXPECT_EQ(ask(host, "E9 F0 03 02"), "55 00 03 65");

    // A tag has to begin with block 00; a block 01 with none before it is refused.
    EXPECT_EQ(ask(host, "E8 00 02 01 61"), "55 13 00");
    // A length that disagrees with the bytes: a tag error, register 0x37 naming the tag.
    EXPECT_EQ(ask(host, "E8 00 01 00 CB 04 05 00 61"), "55 EE 00");
    // The record names the tag high byte first, 04 CB, although the command sent it as CB 04.
    EXPECT_EQ(ask(host, "91 37 00 00"), "55 00 00 E8 02 01 04 CB 00 00");
    // The refused tag was not stored, so reading it back fails too.
    EXPECT_EQ(ask(host, "E9 CB 04 00"), "55 EE 00");
}
