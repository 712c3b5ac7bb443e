// The register driver's command call and mode changes through a real 2.x link against the register emulator.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/verk_drv.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "tests/driver/scripted_driver_fixture.h"
#include "tests/link/verk_link_fixture.h"

using namespace SornTest;
using namespace SornTest::Emu;
using Lum::Sorn::Verk::VerkDrv;

namespace {

// Gives the code of a raised Lum::Exception and 0 when nothing was raised, so an expected code of
// 0 would mean success. Exceptions of other types pass through and fail the test.
int errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Lum::Exception& e) {
        return e.code();
    }
    return 0;
}

class VerkDrvEndToEnd : public ::testing::Test {
protected:
    // The driver is built on a link that is already open to the emulator. release() gives up the
    // smart pointer, which leaves the driver holding the link.
    VerkDrvEndToEnd() : emu(fastRegister()), drv(new VerkDrv(0, 0, nullptr, openLink(tcpSettings(emu)).release())) {}

    // Whole commands in the order the emulator logged them, so a comparison also fails on a
    // repeated, missing or reordered command.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> texts;
        for (const CommandRecord& c : emu.commands())
            texts.push_back(toHex(c.command));
        return texts;
    }

    // The order of these members matters: the clock is in place before the constructor opens the
    // link, and the driver goes away before the emulator it talks to.
    SkipLongSleepsClock clock;
    RegisterEmulator emu;
    std::unique_ptr<VerkDrv> drv;
    Properties props;
};

TEST_F(VerkDrvEndToEnd, BusyRegisterGetsTheCommandAgainUntilItAccepts)
{
    // The first rule is used up after three refusals, and the next rule for the same first byte
    // answers the fourth attempt. That makes four sends with three pauses of 1000 ms between them.
    emu.on({0x4A}, Reply::error(0x76), 3);
    emu.on({0x4A}, Reply::with({0x55, 0x00, 0x09}));

    const CmdBuf answer = drv->query(cmd({0x4A, 0x00, 0x01}), 5, 2000);

    EXPECT_EQ(toHex(bytesOf(answer)), "55 00 09");
    EXPECT_EQ(commands(), (std::vector<std::string>{"4A 00 01", "4A 00 01", "4A 00 01", "4A 00 01"}));
    EXPECT_EQ(clock.skipped(), (std::vector<int>{1000, 1000, 1000}));
}

TEST_F(VerkDrvEndToEnd, SetModeEntersTheModeWithTheUserPassword)
{
    props(34) = L"30";
    ASSERT_EQ(drv->setMode(3, props), 0);
    // The password is packed as BCD into four bytes after the mode byte, padded with zeros on the
    // left: "30" becomes 00 00 00 30.
    EXPECT_EQ(commands(), (std::vector<std::string>{"48", "56 03 00 00 00 30"}));
}

TEST_F(VerkDrvEndToEnd, WrongPasswordIsRaised)
{
    emu.once({0x56}, Reply::error(0x8C));
    props(34) = L"29";
    EXPECT_EQ(errorOf([&] { drv->setMode(3, props); }), -3825);
    // The list holds a single 56: unlike the busy error 0x76, a wrong password is not tried again.
    EXPECT_EQ(commands(), (std::vector<std::string>{"48", "56 03 00 00 00 29"}));
}

TEST_F(VerkDrvEndToEnd, ModePasswordNeverReachesTheLog)
{
    log()->setLogLvl(5);
    LogWatch watch;
    props(34) = L"87654321";
    ASSERT_EQ(drv->setMode(3, props), 0);
    const std::string text = watch.text();
    // Proves that the mode command was logged at this level. Without it the two checks below would
    // also pass on an empty log.
    EXPECT_NE(text.find("56 03"), std::string::npos);
    EXPECT_EQ(text.find("87 65 43 21"), std::string::npos);
    EXPECT_EQ(text.find("87654321"), std::string::npos);
}

TEST_F(VerkDrvEndToEnd, InterruptedReportIsContinuedThenTheCommandRepeated)
{
    // Only the first 4A is refused. The driver then reads the state, sends EE, polls until
    // printing is over and sends the same 4A again.
    emu.once({0x4A}, Reply::error(0x1A));
    // The register is in mode 1 throughout.
    emu.on({0x45}, Reply::with({0x55, 0x01, 0x00}));

    drv->query(cmd({0x4A, 0x00, 0x01}), 5, -1);

    EXPECT_EQ(commands(), (std::vector<std::string>{"4A 00 01", "45", "EE", "45", "4A 00 01"}));
}

EmulatorOptions modelRegister()
{
    EmulatorOptions options = fastRegister();
    options.registerModel = true;
    return options;
}

// The driver against the register model, which keeps the mode, the shift and the record of the last command.
class VerkDrvModelEndToEnd : public ::testing::Test {
protected:
    // A line of 10 characters fixes the length of the text field in the 9A command, and one
    // printing poll makes the wait after it take two state reads.
    VerkDrvModelEndToEnd() : emu(modelRegister()), drv(new VerkDrv(0, 0, nullptr, openLink(tcpSettings(emu)).release()))
    {
        emu.model().update([](RegisterState& s) {
            s.lineWidths.receiptChars = 10;
            s.behaviour.printingPolls = 1;
        });
        props(34) = L"30";
    }

    std::vector<std::string> commands() const
    {
        std::vector<std::string> texts;
        for (const CommandRecord& c : emu.commands())
            texts.push_back(toHex(c.command));
        return texts;
    }

    SkipLongSleepsClock clock;
    RegisterEmulator emu;
    std::unique_ptr<VerkDrv> drv;
    Properties props;
};

TEST_F(VerkDrvModelEndToEnd, ShiftOpensInModeOneAndTheRecordIsRead)
{
    ASSERT_EQ(drv->setMode(1, props), 0);
    // Drops the commands of setMode(), so that the list below starts with the shift opening.
    emu.clearLog();

    ASSERT_EQ(drv->openSession(0, L"Касса 1", props), 0);

    // The text is sent in code page 866 and filled with zeros to the line width: seven bytes for
    // the seven characters, then three zeros. The two 45 polls wait for printing, and the record
    // in register 37 (hex) is read last.
    EXPECT_EQ(commands(), (std::vector<std::string>{"91 18 00 00", "9A 00 8A A0 E1 E1 A0 20 31 00 00 00", "45", "45",
                                                    "91 37 00 00"}));
    EXPECT_TRUE(emu.model().state().shift.open);
}

TEST_F(VerkDrvModelEndToEnd, ShiftOpeningRecordedAsRefusedFailsWithTheRecordedError)
{
    ASSERT_EQ(drv->setMode(1, props), 0);
    emu.model().recordRefusal(0x9A, RegisterError::NoPaper);

    // The failure comes from the record: -3807 is the code for missing paper, and the shift stays
    // closed.
    const Raised r = raisedBy([&] { drv->openSession(0, L"", props); });

    EXPECT_EQ(r.code, -3807);
    EXPECT_FALSE(emu.model().state().shift.open);
}

TEST_F(VerkDrvModelEndToEnd, InterruptedShiftOpeningIsOpenedAgainAndTheFormerModeRestored)
{
    ASSERT_EQ(drv->setMode(3, props), 0);
    // Done before the log is cleared, so the 9A below carries ten text bytes with no width read
    // (91 18) ahead of it.
    drv->updateChequeLineWidth(props);
    // The fiscal storage reports an interrupted shift opening (word 0x0301, kind 2) for the receipt closing, twice.
    emu.on({0x4A}, Reply::error(0xEE), 2);
    // The register model would refuse this short closing; here it stands for any command.
    emu.on({0x4A}, Reply::success());
    emu.model().update([](RegisterState& s) { s.presetRegister(0x37, {0x00, 0x4A, 0x03, 0x01, 0x02, 0x00, 0x00}); });
    emu.clearLog();

    drv->query(cmd({0x4A, 0x00, 0x01}), 5, -1);

    // The first refusal leads to a continued print and a repeat. The second leads to mode 1, the
    // shift opening, its wait and record, and then back to mode 3, where the third 4A is accepted.
    // query() gets no properties, so the driver has to find password 30 without them.
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"4A 00 01", "91 37 00 00", "45", "EE", "45", "4A 00 01", "91 37 00 00", "45",
                                        "48", "56 01 00 00 00 30", "9A 00 00 00 00 00 00 00 00 00 00 00", "45", "45",
                                        "91 37 00 00", "45", "48", "56 03 00 00 00 30", "4A 00 01"}));
    const RegisterState s = emu.model().state();
    EXPECT_TRUE(s.shift.open);
    EXPECT_EQ(s.mode, 3);
}

} // namespace
