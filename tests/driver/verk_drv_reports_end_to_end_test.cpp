// Reports and report reading through the register driver, as the factory makes it, against the register model of the
// emulator over the 2.x link and over the 3.0 transport.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver/abstract_sorn_driver.h"
#include "driver/reports/abstract_report.h"
#include "facade/factory.h"
#include "tests/driver/scripted_driver_fixture.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Lum::Sorn::AbstractSornDriver;
using Lum::Sorn::Reports::AbstractReport;
using Lum::Sorn::Reports::AbstractReportItem;
using Strings = std::vector<std::string>;

namespace {

const unsigned long Caption = 32;
const unsigned long UserPassword = 34;
const unsigned long FontDblWidth = 96;

// Each test runs once per transport, with the driver made by the factory and the emulator as its
// peer. emu stands before drv, so the driver is destroyed while the emulator still exists.
class VerkDrvReportsEndToEnd : public ::testing::TestWithParam<RegisterTransport> {
protected:
    VerkDrvReportsEndToEnd()
        : emu(GetParam().emulatorOptions()),
          drv(Lum::Sorn::Factory::create(RegisterTransport::plainDriverModel, GetParam().plainDriverProtocol()))
    {
        // The settings are taken from the running emulator and must be in place before the driver
        // is enabled.
        drv->setSettings(tcpSettings(emu));
        drv->enable(1);
        props(UserPassword) = L"30";
    }

    // Clears the log after the mode change, so the command lists in the tests begin with the
    // report itself.
    void enterMode(int mode)
    {
        ASSERT_EQ(drv->setMode(mode, props), 0);
        emu.clearLog();
    }

    // The commands but the state polls between them.
    Strings commandsWithoutPolls() const
    {
        Strings out;
        for (const std::string& c : commandsOf(emu)) {
            if (c != "45")
                out.push_back(c);
        }
        return out;
    }

    SkipLongSleepsClock clock;
    Emu::RegisterEmulator emu;
    std::unique_ptr<AbstractSornDriver> drv;
    Properties props;
};

INSTANTIATE_TEST_SUITE_P(Transport, VerkDrvReportsEndToEnd, ::testing::ValuesIn(registerTransports), transportName);

// The Z report sends 5A, polls with 45 until the shift is closed, then reads register 0x37, which
// is 55, to see how the command ended.
TEST_P(VerkDrvReportsEndToEnd, ZReportWaitsForTheShiftToCloseAndChecksItsRecord)
{
    emu.model().update([](Emu::RegisterState& s) { s.shift.open = true; });
    enterMode(3);

    EXPECT_EQ(drv->report(1, props), 0);

    EXPECT_EQ(commandsWithoutPolls(), (Strings{"5A", "91 37 00 00"}));
    const Strings all = commandsOf(emu);
    // A lower bound, since the exact number of polls is not what is tested.
    EXPECT_GE(std::count(all.begin(), all.end(), "45"), 4);
    EXPECT_FALSE(emu.model().state().shift.open);
}

// Printing starts but does not finish. The record in register 0x37 is still read, and the report
// raises -3807.
TEST_P(VerkDrvReportsEndToEnd, ZReportStoppedForWantOfPaperFails)
{
    enterMode(3);
    emu.model().update([](Emu::RegisterState& s) { s.behaviour.paperRunsOutInNextReport = true; });

    const Raised r = raisedBy([&] { drv->report(1, props); });

    EXPECT_EQ(r.code, -3807);
    EXPECT_EQ(commandsWithoutPolls(), (Strings{"5A", "91 37 00 00"}));
}

// Properties 50, 51 and 52 give the first day and 81, 80 and 79 the last, sent day first with a
// two-digit year: 5.3.2017 becomes 05 03 17.
TEST_P(VerkDrvReportsEndToEnd, FiscalMemoryReportEndsBackInItsMode)
{
    enterMode(5);
    props(50) = 5;
    props(51) = 3;
    props(52) = 2017;
    props(81) = 6;
    props(80) = 4;
    props(79) = 2017;

    EXPECT_EQ(drv->report(3, props), 0);

    EXPECT_EQ(commandsWithoutPolls(), (Strings{"65 00 05 03 17 06 04 17"}));
    ASSERT_EQ(emu.model().state().reports.size(), 1u);
}

TEST_P(VerkDrvReportsEndToEnd, ReportInTheWrongModeIsRefusedByTheRegister)
{
    enterMode(2);
    EXPECT_EQ(raisedBy([&] { drv->report(3, props); }).code, -16);
}

// beginReport itself fetches the records: C3 03 for the first, then C3 02 until no more come, so
// two records take three requests.
TEST_P(VerkDrvReportsEndToEnd, LastDocumentIsReadRecordByRecord)
{
    emu.model().update([](Emu::RegisterState& s) {
        // The text starts after eleven bytes of attributes, and the 05 among them makes the line
        // double width. The second record is too short for text but still counts as an item.
        s.data.lastDocument = {Emu::hex("00 00 00 05 00 00 00 00 00 00 00 88 E2 AE A3"), Emu::hex("00 00 00 00")};
    });

    std::unique_ptr<AbstractReport> report(drv->beginReport(46, props, false));

    EXPECT_EQ(commandsOf(emu), (Strings{"C3 03 00 00", "C3 02 00 00", "C3 02 00 00"}));
    AbstractReportItem* first = report->next();
    ASSERT_NE(first, nullptr);
    first->toProperties(props);
    EXPECT_EQ(static_cast<const std::wstring&>(props(Caption)), L"Итог");
    EXPECT_EQ(props(FontDblWidth).toInt(-1), 1);
    ASSERT_NE(report->next(), nullptr);
    EXPECT_EQ(report->next(), nullptr);
}

} // namespace
