// The register driver's command call and mode changes through a real 2.x link against the register emulator.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/verk_drv.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "tests/link/verk_link_fixture.h"

using namespace SornTest;
using namespace SornTest::Emu;
using Lum::Sorn::Verk::VerkDrv;

namespace {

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
    VerkDrvEndToEnd() : emu(fastRegister()), drv(new VerkDrv(0, 0, nullptr, openLink(tcpSettings(emu)).release())) {}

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

TEST_F(VerkDrvEndToEnd, BusyRegisterGetsTheCommandAgainUntilItAccepts)
{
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
    EXPECT_EQ(commands(), (std::vector<std::string>{"48", "56 03 00 00 00 30"}));
}

TEST_F(VerkDrvEndToEnd, WrongPasswordIsRaised)
{
    emu.once({0x56}, Reply::error(0x8C));
    props(34) = L"29";
    EXPECT_EQ(errorOf([&] { drv->setMode(3, props); }), -3825);
    EXPECT_EQ(commands(), (std::vector<std::string>{"48", "56 03 00 00 00 29"}));
}

TEST_F(VerkDrvEndToEnd, ModePasswordNeverReachesTheLog)
{
    log()->setLogLvl(5);
    LogWatch watch;
    props(34) = L"87654321";
    ASSERT_EQ(drv->setMode(3, props), 0);
    const std::string text = watch.text();
    EXPECT_NE(text.find("56 03"), std::string::npos);
    EXPECT_EQ(text.find("87 65 43 21"), std::string::npos);
    EXPECT_EQ(text.find("87654321"), std::string::npos);
}

TEST_F(VerkDrvEndToEnd, InterruptedReportIsContinuedThenTheCommandRepeated)
{
    emu.once({0x4A}, Reply::error(0x1A));
    // The register is in mode 1 throughout.
    emu.on({0x45}, Reply::with({0x55, 0x01, 0x00}));

    drv->query(cmd({0x4A, 0x00, 0x01}), 5, -1);

    EXPECT_EQ(commands(), (std::vector<std::string>{"4A 00 01", "45", "EE", "45", "4A 00 01"}));
}

} // namespace
