// Receipts and money through the register driver, as the factory makes it, against the register model of the
// emulator over the 2.x link and over the 3.0 transport.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/abstract_sorn_driver.h"
#include "facade/factory.h"
#include "foundation/log.h"
#include "tests/driver/scripted_driver_fixture.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/log_dumps.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Lum::Sorn::AbstractSornDriver;
using Strings = std::vector<std::string>;

namespace {

// Keys into props, the table through which a test hands the driver the values that a call does not
// take as arguments.
const unsigned long Department = 23;
const unsigned long Name = 33;
const unsigned long UserPassword = 34;
const unsigned long INN = 42;
const unsigned long MachineNumber = 46;
const unsigned long Destination = 105;
const unsigned long TaxPassword = 170;

// Each test gets a fresh emulator and a driver set up to reach it, once per transport. Members are
// built in declaration order and destroyed in reverse, so the emulator exists before the driver is
// given its settings and outlives it.
class VerkDrvReceiptsEndToEnd : public ::testing::TestWithParam<RegisterTransport> {
protected:
    VerkDrvReceiptsEndToEnd()
        : emu(GetParam().emulatorOptions()),
          drv(Lum::Sorn::Factory::create(RegisterTransport::plainDriverModel, GetParam().plainDriverProtocol())),
          m_level(log()->currentLevel())
    {
        drv->setSettings(tcpSettings(emu));
        drv->enable(1);
        props(UserPassword) = L"30";
    }
    // One test raises the level of the shared log to 5; unless it is put back, later tests in the
    // same process would run at that level.
    ~VerkDrvReceiptsEndToEnd() override { log()->setLogLvl(m_level); }

    // Mode 1 with the shift open, and the commands so far forgotten.
    void openShift()
    {
        // A failed ASSERT leaves only this helper. The calling test carries on, with the shift
        // still closed.
        ASSERT_EQ(drv->setMode(1, props), 0);
        // The shift is opened in the model's own state, not by a command, so nothing has to be
        // printed or answered for it.
        emu.model().update([](Emu::RegisterState& s) {
            s.shift.open = true;
            s.shift.number = 1;
        });
        emu.clearLog();
    }

    Strings commands() const { return commandsOf(emu); }

    SkipLongSleepsClock clock;
    Emu::RegisterEmulator emu;
    std::unique_ptr<AbstractSornDriver> drv;
    Properties props;

private:
    int m_level;
};

INSTANTIATE_TEST_SUITE_P(Transport, VerkDrvReceiptsEndToEnd, ::testing::ValuesIn(registerTransports), transportName);

TEST_P(VerkDrvReceiptsEndToEnd, ASaleIsRegisteredNamedPaidAndClosed)
{
    openShift();
    props(Department) = 1;
    props(Name) = L"Молоко";
    props(Destination) = 1;
    long long remainder = -1;
    long long change = -1;

    // The sums run through the whole receipt: 12.34 × 1.000 plus the charge of 1.00 makes 13.34,
    // and the tax line leaves that total alone.
    ASSERT_EQ(drv->openCheque(0, 1, props), 0);
    ASSERT_EQ(drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props), 0);
    ASSERT_EQ(drv->discount(0, Lum::Sorn::DiscountSum, 1, 100, props), 0); // a charge of 1.00 on the position
    ASSERT_EQ(drv->summTax(100, Lum::Sorn::DestinationCheque, 1, props), 0);
    // The first 10.00 leaves 1334 - 1000 = 334 to pay. The second covers this and gives 1000 - 334
    // = 666 back.
    ASSERT_EQ(drv->payment(0, 0, 1000, remainder, change, props), 0);
    EXPECT_EQ(remainder, 334);
    EXPECT_EQ(change, 0);
    ASSERT_EQ(drv->payment(0, 0, 1000, remainder, change, props), 0);
    EXPECT_EQ(remainder, 0);
    EXPECT_EQ(change, 666);
    ASSERT_EQ(drv->closeCheque(0, 0, props), 0);

    // The drawer keeps what was handed over less the change: 2000 - 666 = 1334, the same as the
    // receipt total.
    long long cash = 0;
    ASSERT_EQ(drv->summ(cash, props), 0);
    EXPECT_EQ(cash, 1334);
    EXPECT_EQ(drv->lastSummary(), 1334);

    const Emu::RegisterState s = emu.model().state();
    ASSERT_EQ(s.book.positions.size(), 1u);
    EXPECT_EQ(s.book.positions[0].price, 1234u);
    EXPECT_EQ(s.book.positions[0].quantity, 1000u);
    EXPECT_EQ(s.book.positions[0].department, 1);
    ASSERT_EQ(s.book.payments.size(), 2u);
    ASSERT_EQ(s.book.closed.size(), 1u);
    EXPECT_EQ(s.book.closed[0].total, 1334u);
    // The name has to come back from the register's print log letter for letter, which also checks
    // its encoding on the way there.
    bool named = false;
    for (const Emu::PrintedLine& line : s.printLog)
        named = named || line.text == L"Молоко";
    EXPECT_TRUE(named);
}

TEST_P(VerkDrvReceiptsEndToEnd, AReturnGoesAs57OnceTheRegisterRefusesTheSale)
{
    openShift();
    // The return pays money out, so the drawer is filled first: 10000 less 5.00 × 2.000 leaves the
    // 9000 checked at the end.
    emu.model().update([](Emu::RegisterState& s) { s.book.cash = 10000; });
    props(Department) = 2;
    long long remainder = -1;
    long long change = -1;

    ASSERT_EQ(drv->openCheque(0, 2, props), 0);
    ASSERT_EQ(drv->registration(Lum::Sorn::RegistrationSaleReturn, 500, 2000, props), 0);
    EXPECT_EQ(raisedBy([&] { drv->closeCheque(0, 0, props); }).code, -3897); // not paid
    ASSERT_EQ(drv->payment(0, 0, 1000, remainder, change, props), 0);
    ASSERT_EQ(drv->closeCheque(0, 0, props), 0);

    // The refused sale test (52 01) is followed by the return test (57 01) and the return itself
    // (57 00). 4A stands twice because the first closing reached the register and was refused
    // there.
    EXPECT_EQ(commands(), (Strings{"92 00 02", "52 01 00 00 00 05 00 00 00 00 20 00 02",
                                   "57 01 00 00 00 05 00 00 00 00 20 00", "57 00 00 00 00 05 00 00 00 00 20 00",
                                   "4A 00 01 00 00 00 00 00", "99 00 01 00 00 00 10 00", "4A 00 01 00 00 00 00 00"}));
    EXPECT_EQ(emu.model().state().book.cash, 9000u);
}

TEST_P(VerkDrvReceiptsEndToEnd, CancellingWithNoReceiptIsRefusedAndCashMovesReadTheirRegister)
{
    openShift();
    // The refusal comes from the register: 59 is sent even though no receipt is open.
    EXPECT_EQ(raisedBy([&] { drv->cancelCheque(props); }).code, -3801);
    ASSERT_EQ(drv->moveCash(Lum::Sorn::CashIncome, 0, 500, props), 0);
    ASSERT_EQ(drv->moveCash(Lum::Sorn::CashOutcome, 0, 200, props), 0);
    EXPECT_EQ(raisedBy([&] { drv->moveCash(Lum::Sorn::CashOutcome, 0, 400, props); }).code, -3800);

    // The last outcome asks for 400 with 500 - 200 = 300 in the drawer. Its 4F is still sent, so
    // the register and not the driver does the refusing, and the cash stays at 300.
    EXPECT_EQ(commands(), (Strings{"59", "91 04 00 00", "49 00 00 00 00 05 00", "91 05 00 00", "4F 00 00 00 00 02 00",
                                   "91 05 00 00", "4F 00 00 00 00 04 00"}));
    EXPECT_EQ(emu.model().state().book.cash, 300u);
}

TEST_P(VerkDrvReceiptsEndToEnd, TheTaxPasswordOfTheFiscalizationReachesTheRegisterButNoDump)
{
    props(MachineNumber) = L"1234567890";
    props(INN) = L"007712345678";
    props(TaxPassword) = L"87654321";
    emu.clearLog();
    // At this level the log holds the dump of the command, which the last check needs; at a level
    // without dumps the search for the password would pass for nothing.
    log()->setLogLvl(5);
    LogWatch watch;

    ASSERT_EQ(drv->fiscalization(props), 0);

    // The mask belongs to the log only: the register receives the real digits, two to a byte.
    EXPECT_EQ(commands(), (Strings{"62 12 34 56 78 90 00 77 12 34 56 78 87 65 43 21"}));
    const std::string text = watch.text();
    // The password is looked for both as the bytes of a dump and as the plain text of the
    // property.
    for (const char* secret : {"87 65 43 21", "87654321"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // The rest of the command is still there to read.
    EXPECT_NE(text.find("12 34 56 78 90 00 77 12 34 56 78 ** ** ** **"), std::string::npos) << text;
}

} // namespace
