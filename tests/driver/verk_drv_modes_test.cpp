// Register modes, the packed state, the wait for the end of printing and continuing an interrupted print.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/driver/scripted_driver_fixture.h"

using namespace SornTest;
using Reply = ScriptedProtocol::Reply;
using Bytes = ScriptedProtocol::Bytes;

namespace {

// Runs the driver on a scripted link without an emulator: replies are set per command prefix, and
// the link records what was sent.
class VerkDrvModes : public ScriptedDriver {};

TEST_F(VerkDrvModes, SetModeLeavesTheModeThenEntersItWithTheUserPassword)
{
    props(34) = L"30";
    EXPECT_EQ(drv->setMode(3, props), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"48", "56 03 00 00 00 30"}));
    for (const auto& s : link->sent()) {
        // Both the leaving and the entering command go out with flags 5 and without a positive
        // timeout.
        EXPECT_EQ(s.flags, 5);
        EXPECT_LT(s.timeout, 1);
    }
}

TEST_F(VerkDrvModes, ModeZeroOnlyLeavesTheMode)
{
    props(34) = L"30";
    drv->setMode(0, props);
    // Mode 0 is the state after leaving, so no 56 follows and the password goes unused.
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"48"}));
}

TEST_F(VerkDrvModes, PasswordGoesAsEightBcdDigits)
{
    props(34) = L"12345678";
    drv->setMode(2, props);
    // A password that is not a number raises nothing: it is sent as four zero bytes, and the mode
    // is still requested.
    props(34) = L"пароль";
    drv->setMode(1, props);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"48", "56 02 12 34 56 78", "48", "56 01 00 00 00 00"}));
}

TEST_F(VerkDrvModes, WrongPasswordIsRaised)
{
    link->on({0x56}, Reply::error(0x8C));
    props(34) = L"31";
    EXPECT_EQ(raisedBy([&] { drv->setMode(3, props); }).code, -3825);
}

TEST_F(VerkDrvModes, RegisterWaitingForTheFiscalMemoryPasswordStillEntersModeFive)
{
    // The refusal stays in force for both calls. For mode 5 the driver ignores it and goes on to
    // 56; for mode 3 it raises -3842 before any 56 is sent, which is why the list ends with a lone
    // 48.
    link->on({0x48}, Reply::error(0x9D)); // -3842
    props(34) = L"30";
    EXPECT_EQ(drv->setMode(5, props), 0);
    EXPECT_EQ(raisedBy([&] { drv->setMode(3, props); }).code, -3842);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"48", "56 05 00 00 00 30", "48"}));
}

TEST_F(VerkDrvModes, ResetModeSendsLeaveMode)
{
    EXPECT_EQ(drv->resetMode(props), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"48"}));
}

TEST_F(VerkDrvModes, StatePacksModeSubmodeAndPrinterFlags)
{
    // The second byte becomes the low byte of the state and the third the high byte. In 0x0123 the
    // mode is 3, the submode 2 and the printer flags 01.
    link->on({0x45}, Reply::with({0x55, 0x23, 0x01}));
    EXPECT_EQ(drv->getState(), 0x0123);
    EXPECT_EQ(drv->state(props), 0x0123);
    EXPECT_EQ(drv->doGetCurrentMode(), 3);
}

TEST_F(VerkDrvModes, ShortStateAnswerIsBadData)
{
    // The byte with the printer flags is missing, and the driver raises -15 instead of returning
    // half a state.
    link->on({0x45}, Reply::with({0x55, 0x23}));
    EXPECT_EQ(raisedBy([&] { drv->getState(); }).code, -15);
}

TEST_F(VerkDrvModes, SessionIsOpenWhenRegister18IsNotZero)
{
    // Register 18 is 12 in hex. The two replies are used up in order: the value 1 means an open
    // session, the value 0 a closed one.
    link->once({0x91, 0x12}, Reply::with({0x55, 0x00, 0x01}));
    link->once({0x91, 0x12}, Reply::with({0x55, 0x00, 0x00}));
    EXPECT_TRUE(drv->isSessionOpened());
    EXPECT_FALSE(drv->isSessionOpened());
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"91 12 00 00", "91 12 00 00"}));
}

// A report type with a state, mode in the low four bits and submode above them, and whether that
// pair counts as still printing.
struct ProgressCase {
    int type;
    int state;
    bool printing;
};

class VerkDrvReportProgress : public ScriptedDriver, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(VerkDrvReportProgress, TellsThePrintingStateOfTheReport)
{
    EXPECT_EQ(drv->isReportInProgress(GetParam().type, GetParam().state), GetParam().printing);
}

// The same state can mean different things by type: 0x17 is printing for type 1 but not for type
// 0, and 0x26 is printing for types 22, 33 and -2 but not for 21 or -1.
INSTANTIATE_TEST_SUITE_P(
    VerkDrv, VerkDrvReportProgress,
    ::testing::Values(ProgressCase{0, 0x23, true}, ProgressCase{36, 0x23, true}, ProgressCase{0, 0x17, false},
                      ProgressCase{1, 0x17, true}, ProgressCase{1, 0x23, true}, ProgressCase{42, 0x22, true},
                      ProgressCase{49, 0x22, true}, ProgressCase{3, 0x25, true}, ProgressCase{6, 0x25, true},
                      ProgressCase{22, 0x26, true}, ProgressCase{33, 0x26, true}, ProgressCase{-2, 0x26, true},
                      ProgressCase{-1, 0x71, true}, ProgressCase{-1, 0x26, false}, ProgressCase{9, 0x27, true},
                      ProgressCase{37, 0x27, true}, ProgressCase{21, 0x26, false}, ProgressCase{2, 0x23, false}));

TEST_F(VerkDrvModes, WaitPollsWhileTheReportPrintsAndAcceptsAnyEnd)
{
    // For type 1 both 0x23 and 0x17 count as printing, so three polls are each followed by a sleep
    // of 500 ms. The fourth state, 0x01, ends the wait, and the empty list of expected states
    // accepts it.
    link->states({0x23, 0x17, 0x23, 0x01});
    EXPECT_EQ(drv->waitEOR(1, 30000, std::vector<int>{}), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"45", "45", "45", "45"}));
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{500, 500, 500}));
}

// T1 is also the link's pause after a NAK: stretched to the whole wait, five NAKs would hold one poll for five
// times the wait.
TEST_F(VerkDrvModes, EachPollRunsAtTheLinksOwnTimeouts)
{
    link->states({0x22, 0x02});
    drv->waitEOR(42, 10000, 2);
    // Each poll passes -1 as its timeout instead of the 10000 ms of the wait, and the link's
    // timeouts are restored after each one.
    EXPECT_EQ(link->journal(), (std::vector<std::string>{"query 45 t=-1 f=5", "restoreTimeouts", "query 45 t=-1 f=5",
                                                         "restoreTimeouts"}));
}

TEST_F(VerkDrvModes, WaitWithoutTimeNeverPollsSoNoExpectedStateIsReached)
{
    EXPECT_EQ(raisedBy([&] { drv->waitEOR(0, 0, 3); }).code, -3883);
    // A state that was never read does not count as 0, so expecting 0 fails as well. Only -1,
    // which accepts any end, succeeds.
    EXPECT_EQ(raisedBy([&] { drv->waitEOR(0, 0, 0); }).code, -3883);
    EXPECT_EQ(drv->waitEOR(0, 0, -1), 0);
    EXPECT_TRUE(link->sent().empty());
}

TEST_F(VerkDrvModes, ExpectedStateThatNeverComesEndsTheWaitWithReportBroken)
{
    // The only scripted state is repeated for every poll, so the report never stops printing.
    link->states({0x23});
    const Raised r = raisedBy([&] { drv->waitEOR(0, 5000, std::vector<int>{0x03, 0x17}); });
    EXPECT_EQ(r.code, -3883);
    // Polls half a second apart for the whole time-out.
    EXPECT_NEAR(static_cast<double>(link->sent().size()), 11.0, 1.0);
}

TEST_F(VerkDrvModes, RegisterThatNeverAnswersEndsTheWaitWithReportBroken)
{
    // A failed poll does not end the wait: -20 never reaches the caller, who gets -3883 once the
    // time is up.
    link->on({0x45}, Reply::failure(-20));
    EXPECT_EQ(raisedBy([&] { drv->waitEOR(0, 5000, 3); }).code, -3883);
    // State 0 is not reached by a register that said nothing.
    EXPECT_EQ(raisedBy([&] { drv->waitEOR(-3, 5000, 0); }).code, -3883);
    // With any end accepted, even a register that stayed silent for the whole wait gives success.
    EXPECT_EQ(drv->waitEOR(0, 5000, -1), 0);
    EXPECT_EQ(link->journal().back(), "restoreTimeouts");
}

TEST_F(VerkDrvModes, OneAnsweredPollIsEnoughWhenTheLaterOnesFail)
{
    int polls = 0;
    // Only the first poll is answered, with submode 2 of mode 7; the later ones fail. The captured
    // counter tells them apart.
    link->on({0x45}, [&polls](const ScriptedProtocol::Sent&) {
        return polls++ == 0 ? Reply::state(0x27) : Reply::failure(-20);
    });
    // Polls that fail keep the state of the last answer: the print never seen ending is still printing.
    EXPECT_EQ(drv->waitEOR(-3, 2000, 0x27), 0);
    // Shows that polling went on after the failures and did not stop at the first one.
    EXPECT_GT(polls, 2);
    // The second wait needs an answered first poll too; otherwise it would repeat the case of the
    // silent register.
    polls = 0;
    EXPECT_EQ(raisedBy([&] { drv->waitEOR(-3, 2000, 0); }).code, -3883);
}

TEST_F(VerkDrvModes, PrinterFaultsCountOnlyOutsideASubmode)
{
    // No paper while the report prints (submode 2) is not a fault yet.
    link->states({0x0123, 0x0003});
    EXPECT_EQ(drv->waitEOR(0, 30000, 3), 0);
}

// One set of printer flags for a given register model, with the error code it must lead to.
struct FaultCase {
    const char* name;
    int model;
    int flags;
    int code; // 0: no fault
};

// GoogleTest finds this function by the argument's type and prints the case's name on a failure
// instead of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// Does not use the shared driver fixture, because the model is a constructor argument and differs
// from case to case.
class VerkDrvPrinterFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(VerkDrvPrinterFault, RaisesTheFirstFlagInItsOrder)
{
    const FaultCase& c = GetParam();
    FakeClock clock;
    auto* link = new ScriptedProtocol();
    Lum::Sorn::Verk::VerkDrv drv(c.model, 0, nullptr, link);
    link->open();
    // The shift is done before the OR, so flags 0x1F give the state 0x1F01: mode 1 without a
    // submode, where printer faults count at the first poll.
    link->states({0x01 | c.flags << 8});
    EXPECT_EQ(raisedBy([&] { drv.waitEOR(0, 30000, -1); }).code, c.code);
}

// With five flags set at once, 0x1F, missing paper is raised first. The bits 0x20 and 0x40 are
// faults for model 27, while model 57 ignores them. The last argument names the tests, and
// GoogleTest needs those names to be unique.
INSTANTIATE_TEST_SUITE_P(
    VerkDrv, VerkDrvPrinterFault,
    ::testing::Values(FaultCase{"NoPaper", 0, 0x01, -3807}, FaultCase{"NoPrinterLink", 0, 0x02, -3873},
                      FaultCase{"PrinterError", 0, 0x04, -3909}, FaultCase{"CutterError", 0, 0x08, -3943},
                      FaultCase{"Overheated", 0, 0x10, -3942}, FaultCase{"NoPaperFirst", 0, 0x1F, -3807},
                      FaultCase{"SlipBufferEmpty", 27, 0x20, -3944}, FaultCase{"SlipBufferFull", 27, 0x40, -3945},
                      FaultCase{"SlipBitsOfAnotherModel", 57, 0x60, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(VerkDrvModes, ContinuedPrintWaitsUntilTheRegisterIsBackInItsMode)
{
    // The first state, 0x02, is read before EE and gives the mode to return to. The three polls
    // after it see 0x22 twice and then 0x02, which ends the wait.
    link->states({0x02, 0x22, 0x22, 0x02});
    EXPECT_EQ(drv->continuePrint(props), 0);
    EXPECT_EQ(link->commands(), (std::vector<std::string>{"45", "EE", "45", "45", "45"}));
    const auto sent = link->sent();
    EXPECT_EQ(sent[1].flags, 5);
    // The third journal entry is the first poll after EE; it runs at the link's own timeouts, as
    // in the report wait.
    EXPECT_EQ(link->journal()[2], "query 45 t=-1 f=5");
}

TEST_F(VerkDrvModes, ContinuedPrintEndingInAnotherModeIsReportBroken)
{
    // Printing does end here, but in mode 1 instead of the mode 2 read before EE, and that counts
    // as a broken report.
    link->states({0x02, 0x22, 0x01});
    EXPECT_EQ(raisedBy([&] { drv->doContinuePrint(); }).code, -3883);
}

TEST_F(VerkDrvModes, AsynchronousModesGoToTheProtocol)
{
    EXPECT_EQ(drv->setScannerMode(1), 0);
    EXPECT_EQ(drv->setPinPadMode(2), 0);
    EXPECT_EQ(drv->setModemMode(1), 0);
    EXPECT_EQ(drv->setWiFiMode(0), 0);
    // The scanner mode is checked on the link itself, the other three through the driver's
    // getters.
    EXPECT_EQ(link->scannerMode(), 1);
    EXPECT_EQ(drv->pinPadMode(), 2);
    EXPECT_EQ(drv->modemMode(), 1);
    EXPECT_EQ(drv->wiFiMode(), 0);
}

} // namespace
