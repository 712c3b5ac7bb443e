// Receipts, positions, discounts, taxes, payments and cash on a scripted link: the bytes of each command and what the
// driver makes of the answers.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "tests/driver/scripted_driver_fixture.h"
#include "tests/support/capturing_logcat.h"

using namespace SornTest;
using Reply = ScriptedProtocol::Reply;
using Strings = std::vector<std::string>;
using Lum::Sorn::DestinationType;
using Lum::Sorn::DiscountType;
using Lum::Sorn::RegistrationType;

namespace {

// Error bytes the scripted register answers with, and the codes the driver raises for them. On a
// refused sale test the first makes a return go on as 57, while the second ends the registration.
const std::uint8_t ErrReturnReceiptOpen = 0x87; // -3821
const std::uint8_t ErrReceiptClosed = 0x9A;     // -3801

const unsigned long Department = 23;
const unsigned long DiscountTypeId = 24;
const unsigned long SummPointPosition = 26;
const unsigned long Name = 33;
const unsigned long CharLineLength = 36;
const unsigned long INN = 42;
const unsigned long MachineNumber = 46;
const unsigned long ModeWord = 64;
const unsigned long Destination = 105;
const unsigned long QuantityPointPosition = 107;
const unsigned long DiscountNumber = 121;
const unsigned long PrintCheck = 166;
const unsigned long TaxPassword = 170;

// Runs the driver on a scripted link that records what is sent. A command with no scripted answer
// succeeds. An answer given with on() stays in force, also after clear(), while one given with
// once() serves a single command, in the order the answers were added.
class VerkDrvReceipts : public ScriptedDriver {
protected:
    VerkDrvReceipts() : ScriptedDriver(51, 0xFDD)
    {
        // The receipt line width known, as after GetStatus: the name prints without a register read first.
        link->on({0x91, 0x18}, Reply::with({0x55, 0x00, 0x48, 0x05, 0x76, 0x48, 0x05, 0x76, 0x00, 0x00, 0x00}));
        // Done before clear(), so the register read belongs to the setup and does not show up
        // among the commands a test compares.
        drv->updateChequeLineWidth(props);
        link->clear();
        props(Department) = 1;
    }

    // at() throws if fewer commands went out than expected, so a missing command fails the test
    // and nothing is read past the end.
    int flagsOf(std::size_t i) const { return link->sent().at(i).flags; }
    int timeoutOf(std::size_t i) const { return link->sent().at(i).timeout; }
};

// Price 12.34 (1234 at point 2), quantity 1.000, department 1.
const char* const SaleFields = "00 00 00 12 34 00 00 00 10 00 01";

// The test comes before the name so that a refused sale leaves no name on the paper. The name goes
// as 4C with one byte for each of its six letters.
TEST_F(VerkDrvReceipts, SaleIsTestedThenItsNamePrintedThenRegistered)
{
    props(Name) = L"Молоко";

    ASSERT_EQ(drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props), 0);

    EXPECT_EQ(link->commands(), (Strings{std::string("52 01 ") + SaleFields, "4C 8C AE AB AE AA AE",
                                         std::string("52 00 ") + SaleFields}));
    // Index 1 is the name line, so 0 and 2 are the test and the registration.
    EXPECT_EQ(flagsOf(0), 5);
    EXPECT_EQ(flagsOf(2), 5);
}

// The flags byte is the mode word cut to its two low bits, and the test adds bit 0 to it. Mode
// word 2 gives 03 and then 02; mode word 4 has neither bit and gives 01 and then 00. No name is
// set, so only two commands go out.
TEST_F(VerkDrvReceipts, ModeWordGivesTheFlagsOfTestAndRegistration)
{
    struct Case {
        int modeWord;
        const char* test;
        const char* registered;
    };
    // Bit 0 test mode, bit 1 the receipt sum check off; the test always checks only.
    for (const Case& c : {Case{0, "52 01", "52 00"}, Case{1, "52 01", "52 01"}, Case{2, "52 03", "52 02"},
                          Case{3, "52 03", "52 03"}, Case{4, "52 01", "52 00"}}) {
        SCOPED_TRACE(c.modeWord);
        link->clear();
        props(ModeWord) = c.modeWord;
        ASSERT_EQ(drv->registration(Lum::Sorn::RegistrationSale, 1234, 1000, props), 0);
        EXPECT_EQ(link->commands(),
                  (Strings{std::string(c.test) + " " + SaleFields, std::string(c.registered) + " " + SaleFields}));
    }
}

// A return is tried as a sale first, and the register's answer tells which kind of receipt is
// open. After 0x87 the driver tests again with 57, and only when that passes does it print the
// name and register. 57 carries price and quantity but no department byte.
TEST_F(VerkDrvReceipts, ReturnInAReturnReceiptGoesAs57WithoutDepartmentAfterTheSaleTestFails)
{
    link->once({0x52, 0x01}, Reply::error(ErrReturnReceiptOpen));
    props(Name) = L"Молоко";

    ASSERT_EQ(drv->registration(Lum::Sorn::RegistrationSaleReturn, 1234, 1000, props), 0);

    EXPECT_EQ(link->commands(), (Strings{std::string("52 01 ") + SaleFields, "57 01 00 00 00 12 34 00 00 00 10 00",
                                         "4C 8C AE AB AE AA AE", "57 00 00 00 00 12 34 00 00 00 10 00"}));
}

// Here the sale test passes, so the driver has no cause to turn to 57 and a return goes out with
// the same bytes as a sale.
TEST_F(VerkDrvReceipts, ReturnOutsideAReturnReceiptIsRegisteredAsASaleOrPurchase)
{
    for (RegistrationType type : {Lum::Sorn::RegistrationSaleReturn, Lum::Sorn::RegistrationPurchaseReturn}) {
        link->clear();
        ASSERT_EQ(drv->registration(type, 1234, 1000, props), 0);
        EXPECT_EQ(link->commands(), (Strings{std::string("52 01 ") + SaleFields, std::string("52 00 ") + SaleFields}));
    }
}

TEST_F(VerkDrvReceipts, ATestRefusedForAnotherReasonEndsTheRegistration)
{
    // Scripted on 52 alone, so it would meet a test or a registration. As the error is not 0x87,
    // it is raised at once: no 57 is tried and no name is printed.
    link->once({0x52}, Reply::error(ErrReceiptClosed));
    props(Name) = L"Молоко";

    const Raised r = raisedBy([&] { drv->registration(Lum::Sorn::RegistrationSaleReturn, 1234, 1000, props); });

    EXPECT_EQ(r.code, -3801);
    EXPECT_EQ(link->commands(), (Strings{std::string("52 01 ") + SaleFields}));
}

// The fallback to 57 works here as in a registration, but the call stops after the test that
// passes, so the name is not printed although it is set.
TEST_F(VerkDrvReceipts, RegistrationTestSendsTheTestOnly)
{
    props(Name) = L"Молоко";
    link->once({0x52, 0x01}, Reply::error(ErrReturnReceiptOpen));

    ASSERT_EQ(drv->registrationTest(Lum::Sorn::RegistrationPurchaseReturn, 1234, 1000, props), 0);

    EXPECT_EQ(link->commands(), (Strings{std::string("52 01 ") + SaleFields, "57 01 00 00 00 12 34 00 00 00 10 00"}));
}

TEST_F(VerkDrvReceipts, EachTypeHasItsCommandAndOnlySomeCarryTheDepartment)
{
    // Indexed by the number of the registration type, so the order of the rows matters. The
    // arguments are flags 0, price 1, quantity 1000 and department 7: price and quantity take five
    // BCD bytes each, and the 07 at the end appears for 4E and 52 but not for 57 and 41.
    const char* const expected[] = {
        "4E 00 00 00 00 00 01 00 00 00 10 00 07", // storno
        "52 00 00 00 00 00 01 00 00 00 10 00 07", // sale
        "57 00 00 00 00 00 01 00 00 00 10 00",    // sale return
        "41 00 00 00 00 00 01 00 00 00 10 00",    // sale annulment
        "52 00 00 00 00 00 01 00 00 00 10 00 07", // purchase
        "57 00 00 00 00 00 01 00 00 00 10 00",    // purchase return
        "41 00 00 00 00 00 01 00 00 00 10 00",    // purchase annulment
        "52 00 00 00 00 00 01 00 00 00 10 00 07", // sale correction
        "52 00 00 00 00 00 01 00 00 00 10 00 07", // sale return correction
        "52 00 00 00 00 00 01 00 00 00 10 00 07", // purchase correction
        "52 00 00 00 00 00 01 00 00 00 10 00 07", // purchase return correction
    };
    for (int type = 0; type <= 10; ++type) {
        SCOPED_TRACE(type);
        link->clear();
        EXPECT_EQ(drv->executeRegCommand(type, 0, 1, 1000, 7), 0);
        EXPECT_EQ(link->commands(), (Strings{expected[type]}));
    }
    // The numbers just outside 0 to 10 give the return value -1 and no exception, unlike the
    // refused fields of a registration.
    for (int type : {-1, 11}) {
        link->clear();
        EXPECT_EQ(drv->executeRegCommand(type, 0, 1, 1000, 7), -1);
        EXPECT_TRUE(link->sent().empty());
    }
    link->clear();
    // A negative department keeps its meaning: none, the register's own.
    EXPECT_EQ(drv->executeRegCommand(Lum::Sorn::RegistrationSale, 0, 1, 1000, -1), 0);
    EXPECT_EQ(link->commands(), (Strings{"52 00 00 00 00 00 01 00 00 00 10 00"}));
}

TEST_F(VerkDrvReceipts, FieldsThatDoNotFitAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        long long price;
        long long quantity;
        int department;
        int param;
    };
    // param tells which field was refused: -5 the price, -7 the quantity, -8 the department. Price
    // and quantity have five BCD bytes, hence ten digits and no sign.
    const Case cases[] = {
        {10000000000LL, 1000, 1, -5}, // eleven digits
        {-1, 1000, 1, -5},
        {1234, 10000000000LL, 1, -7},
        {1234, -1000, 1, -7},
        {1234, 1000, 100, -8}, // one BCD byte holds 99 at most
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        props(Department) = c.department;
        const Raised r = raisedBy([&] { drv->registration(Lum::Sorn::RegistrationSale, c.price, c.quantity, props); });
        EXPECT_EQ(r.code, -6);
        EXPECT_EQ(r.param, c.param);
        // The link is not cleared inside the loop, so this covers the earlier cases too. Not even
        // the 52 01 test may go out with a bad field.
        EXPECT_TRUE(link->sent().empty());
    }
    // The largest values that fit go out whole.
    props(Department) = 99;
    ASSERT_EQ(drv->registrationTest(Lum::Sorn::RegistrationSale, 9999999999LL, 9999999999LL, props), 0);
    EXPECT_EQ(link->commands(), (Strings{"52 01 99 99 99 99 99 99 99 99 99 99 99"}));
}

// One discount call and what it must lead to: either the exact command, or a refusal with code -6
// and the given param. param is compared only when command is nullptr.
struct DiscountCase {
    // Becomes part of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    int flags;
    DiscountType type;
    int charge;
    long long value;
    // Kept as text because it is set as a property; this also lets a case pass something that is
    // not a number, and \"x\" counts as 0, the receipt.
    const wchar_t* destination;
    // 0 sends the plain discount 43. 1 to 16 picks a programmed one and sends BA, which has no
    // type or charge byte.
    int number;
    const char* command; // nullptr: refused
    int param;
};

// Without it a failing case would be shown by gtest as raw bytes.
std::ostream& operator<<(std::ostream& os, const DiscountCase& c)
{
    return os << c.name;
}

// Takes only the parameter interface: TestWithParam would bring in a second ::testing::Test base
// beside the one of the fixture.
class VerkDrvDiscount : public VerkDrvReceipts, public ::testing::WithParamInterface<DiscountCase> {};

TEST_P(VerkDrvDiscount, SendsTheCommandOrRefusesWithoutSending)
{
    const DiscountCase& c = GetParam();
    props(Destination) = c.destination;
    props(DiscountNumber) = c.number;

    const Raised r = raisedBy([&] { drv->discount(c.flags, c.type, c.charge, c.value, props); });

    if (c.command) {
        EXPECT_FALSE(r.raised) << r.code;
        EXPECT_EQ(link->commands(), (Strings{c.command}));
    } else {
        EXPECT_EQ(r.code, -6);
        EXPECT_EQ(r.param, c.param);
        EXPECT_TRUE(link->sent().empty());
    }
}

// 43 is followed by flags, destination, type, charge and value. A sum has five BCD bytes, so
// eleven digits are refused; a percent has three, so 1000000 with its seven digits is refused
// while 500 goes as 00 05 00. The number of a programmed discount is binary, not BCD: 16 goes as
// 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerkDrvDiscount,
    ::testing::Values(
        DiscountCase{"ChargeOnTheLastPosition", 0, Lum::Sorn::DiscountSum, 1, 1000, L"1", 0,
                     "43 00 01 01 01 00 00 00 10 00", 0},
        DiscountCase{"PercentOnTheReceipt", 0, Lum::Sorn::DiscountPercent, 0, 500, L"0", 0, "43 00 00 00 00 00 05 00",
                     0},
        DiscountCase{"NegativeDiscountAsACharge", 0, Lum::Sorn::DiscountSum, 1, 500, L"0", 0,
                     "43 00 00 01 01 00 00 00 05 00", 0},
        DiscountCase{"TestMode", 1, Lum::Sorn::DiscountSum, 0, 500, L"0", 0, "43 01 00 01 00 00 00 00 05 00", 0},
        DiscountCase{"DestinationNoNumberIsTheReceipt", 0, Lum::Sorn::DiscountSum, 0, 500, L"x", 0,
                     "43 00 00 01 00 00 00 00 05 00", 0},
        DiscountCase{"ProgrammedDiscount", 0, Lum::Sorn::DiscountSum, 0, 500, L"1", 3, "BA 00 01 03 00 00 00 05 00", 0},
        DiscountCase{"ProgrammedDiscount16", 0, Lum::Sorn::DiscountSum, 0, 500, L"0", 16, "BA 00 00 10 00 00 00 05 00",
                     0},
        DiscountCase{"ProgrammedDiscount17", 0, Lum::Sorn::DiscountSum, 0, 500, L"0", 17, nullptr, -113},
        DiscountCase{"ProgrammedDiscountMinus1", 0, Lum::Sorn::DiscountSum, 0, 500, L"0", -1, nullptr, -113},
        DiscountCase{"ProgrammedDiscountDestination2", 0, Lum::Sorn::DiscountSum, 0, 500, L"2", 3, nullptr, -34},
        DiscountCase{"Destination2", 0, Lum::Sorn::DiscountSum, 0, 500, L"2", 0, nullptr, -34},
        DiscountCase{"DiscountType2", 0, static_cast<DiscountType>(2), 0, 500, L"0", 0, nullptr, -111},
        DiscountCase{"SumOfElevenDigits", 0, Lum::Sorn::DiscountSum, 1, 99999999990LL, L"0", 0, nullptr, -9},
        DiscountCase{"PercentOfSevenDigits", 0, Lum::Sorn::DiscountPercent, 0, 1000000, L"0", 0, nullptr, -9},
        DiscountCase{"ProgrammedOfElevenDigits", 0, Lum::Sorn::DiscountSum, 0, 10000000000LL, L"0", 1, nullptr, -9}),
    [](const ::testing::TestParamInfo<DiscountCase>& info) { return std::string(info.param.name); });

// Only bit 0 of the mode word reaches the flags byte: 3 gives 01 and 2 gives 00. B8 carries the
// destination before the tax number, and B9 has no destination.
TEST_F(VerkDrvReceipts, TaxesTakeTheTestBitFromTheModeWordAndRefuseWhatDoesNotFit)
{
    props(ModeWord) = 3;
    ASSERT_EQ(drv->summTax(1000, Lum::Sorn::DestinationLastPosition, 2, props), 0);
    props(ModeWord) = 2;
    ASSERT_EQ(drv->stornoTax(1000, 3, props), 0);
    EXPECT_EQ(link->commands(), (Strings{"B8 01 01 02 00 00 00 10 00", "B9 00 03 00 00 00 10 00"}));

    link->clear();
    struct Case {
        std::function<void()> call;
        int param;
    };
    // The tax number has one BCD byte, so 100 and -1 are refused as -40; a sum that is negative or
    // has eleven digits is refused as -9.
    const Case cases[] = {
        {[&] { drv->summTax(1000, Lum::Sorn::DestinationCheque, 100, props); }, -40},
        {[&] { drv->summTax(1000, Lum::Sorn::DestinationCheque, -1, props); }, -40},
        {[&] { drv->summTax(-1, Lum::Sorn::DestinationCheque, 1, props); }, -9},
        {[&] { drv->stornoTax(10000000000LL, 1, props); }, -9},
        {[&] { drv->stornoTax(1000, 100, props); }, -40},
    };
    for (const Case& c : cases) {
        const Raised r = raisedBy(c.call);
        EXPECT_EQ(r.code, -6);
        EXPECT_EQ(r.param, c.param);
    }
    EXPECT_TRUE(link->sent().empty());
}

// The flags byte is bit 0 of the caller's flags, plus 4 when PrintCheck is 0. Flags 7 with
// printing off give 1 + 4 = 05, and flags 6 with printing on give 00, so a caller cannot set the
// not printed bit by the argument.
TEST_F(VerkDrvReceipts, OpeningSetsTheNotPrintedBitAndKeepsOnlyTheTestBitOfTheCaller)
{
    struct Case {
        int flags;
        const wchar_t* printCheck;
        int type;
        const char* command;
    };
    // The receipt type is BCD: 10 goes as the byte 10, and 100 no longer fits and is refused below
    // with param -80.
    for (const Case& c : {Case{0, L"1", 1, "92 00 01"}, Case{1, L"1", 1, "92 01 01"}, Case{0, L"0", 1, "92 04 01"},
                          Case{7, L"0", 2, "92 05 02"}, Case{6, L"1", 10, "92 00 10"}}) {
        SCOPED_TRACE(c.command);
        link->clear();
        props(PrintCheck) = c.printCheck;
        ASSERT_EQ(drv->openCheque(c.flags, c.type, props), 0);
        EXPECT_EQ(link->commands(), (Strings{c.command}));
        EXPECT_EQ(timeoutOf(0), 20000);
        EXPECT_EQ(flagsOf(0), 5);
    }
    link->clear();
    const Raised r = raisedBy([&] { drv->openCheque(0, 100, props); });
    EXPECT_EQ(r.code, -6);
    EXPECT_EQ(r.param, -80);
    EXPECT_TRUE(link->sent().empty());
}

// The driver counts payment types from 0 and the register from 1: 0 goes as 01, and 9 becomes ten,
// the BCD byte 10. The five bytes after it are the sum, left at zero.
TEST_F(VerkDrvReceipts, ClosingSendsThePaymentTypePlusOneAndNoSum)
{
    ASSERT_EQ(drv->closeCheque(0, 0, props), 0);
    ASSERT_EQ(drv->closeCheque(1, 9, props), 0);
    EXPECT_EQ(link->commands(), (Strings{"4A 00 01 00 00 00 00 00", "4A 01 10 00 00 00 00 00"}));
    EXPECT_EQ(timeoutOf(0), 45000);

    link->clear();
    // The range is checked after adding one: 99 becomes 100, too much for one BCD byte, and -2
    // becomes -1.
    for (int payType : {99, -2}) {
        const Raised r = raisedBy([&] { drv->closeCheque(0, payType, props); });
        EXPECT_EQ(r.code, -6);
        EXPECT_EQ(r.param, -10);
    }
    EXPECT_TRUE(link->sent().empty());
}

// Only a model that keeps the electronic journal, with "UseJournal" on, copies the closed receipt to it.
TEST_F(VerkDrvReceipts, ClosingWithoutTheJournalInUseLeavesTheJournalAlone)
{
    // The setting missing, the setting off, and the setting on with model flags that lack some of
    // the bits of 0xFDD.
    const struct {
        int flags;
        const wchar_t* useJournal;
    } cases[] = {{0xFDD, nullptr}, {0xFDD, L"0"}, {0x1DD, L"1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ScriptedProtocol* line = new ScriptedProtocol();
        // The model flags are a constructor argument, so each case needs a driver of its own and
        // cannot use the one of the fixture.
        Lum::Sorn::Verk::VerkDrv driver(61, c.flags, nullptr, line);
        Settings settings;
        // A null value leaves the setting out altogether, which is a different case from setting
        // it to 0.
        if (c.useJournal)
            settings.set(L"UseJournal", c.useJournal);
        driver.setSettings(settings);
        line->open();
        // Capturing starts after the setup, so the entries searched below come from the closing.
        // An error that is only logged would not show in the return value, hence the search for
        // the word for error.
        const CapturingLogcat log;

        ASSERT_EQ(driver.closeCheque(0, 0, props), 0);

        EXPECT_EQ(line->commands(), (Strings{"4A 00 01 00 00 00 00 00"}));
        for (const CapturingLogcat::Entry& entry : log.entries())
            EXPECT_EQ(entry.text.find("Ошибка"), std::string::npos) << entry.text;
    }
}

TEST_F(VerkDrvReceipts, CancellingWithNoReceiptPassesTheRegistersErrorOn)
{
    // Only the first 59 fails. The second goes out and succeeds, so a refused cancel does not stop
    // the driver from sending the next one.
    link->once({0x59}, Reply::error(ErrReceiptClosed));
    EXPECT_EQ(raisedBy([&] { drv->cancelCheque(props); }).code, -3801);
    ASSERT_EQ(drv->cancelCheque(props), 0);
    EXPECT_EQ(link->commands(), (Strings{"59", "59"}));
}

TEST_F(VerkDrvReceipts, SimpleCommandsGoWithTheirFlagsAndTimeouts)
{
    struct Case {
        std::function<void()> call;
        const char* command;
        int flags;
        int timeout;
    };
    // Flags and timeout are compared as the link received them. beginDocument goes with flags 1
    // where the others have 5, and commands with no time of their own show -1.
    const Case cases[] = {
        {[&] { drv->beginDocument(props); }, "B0 00 04", 1, -1},
        {[&] { drv->resetLastDiscount(props); }, "78", 5, -1},
        {[&] { drv->techZero(props); }, "6B", 5, 60000},
        {[&] { drv->resetSummary(props); }, "77", 5, -1},
        {[&] { drv->updateChequeState(props); }, "91 13 00 00", 5, 45000},
    };
    // Set with on(), since the loop clears the link before each call. The receipt number is BCD:
    // the bytes 00 12 mean 12, where a binary reading would give 18.
    link->on({0x91, 0x13}, Reply::with({0x55, 0x00, 0x21, 0x01, 0x00, 0x12, 0x00, 0x00, 0x00, 0x34}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        link->clear();
        c.call();
        EXPECT_EQ(link->commands(), (Strings{c.command}));
        EXPECT_EQ(flagsOf(0), c.flags);
        EXPECT_EQ(timeoutOf(0), c.timeout);
    }
    // Filled by updateChequeState, the last case. The default of -1 keeps a property that was
    // never set from passing as a value.
    EXPECT_EQ(props(18).toInt(-1), 1);  // CheckState
    EXPECT_EQ(props(17).toInt(-1), 12); // CheckNumber
}

TEST_F(VerkDrvReceipts, PaymentReadsRemainderAndChangeFromTheAnswer)
{
    // Two leading bytes, then five BCD bytes of remainder and five of change: 00 00 00 50 00 is
    // 5000 and 00 00 00 01 25 is 125.
    link->once({0x99}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x01, 0x25}));
    long long remainder = -1;
    long long change = -1;

    ASSERT_EQ(drv->payment(0, 0, 10000, remainder, change, props), 0);

    EXPECT_EQ(link->commands(), (Strings{"99 00 01 00 00 01 00 00"}));
    EXPECT_EQ(flagsOf(0), 5);
    EXPECT_EQ(remainder, 5000);
    EXPECT_EQ(change, 125);

    link->clear();
    link->once({0x9B}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // The layout is that of a payment, with 9B in place of 99: flags 01, payment type 2 + 1 = 03,
    // then the sum of 99 in five BCD bytes.
    ASSERT_EQ(drv->stornoPayment(1, 2, 99, remainder, change, props), 0);
    EXPECT_EQ(link->commands(), (Strings{"9B 01 03 00 00 00 00 99"}));
    EXPECT_EQ(remainder, 7);
    EXPECT_EQ(change, 0);
}

// Each amount is taken only if the answer is long enough for it. Three bytes hold neither, and
// seven hold the two leading bytes and the remainder, so the change stays at 22. Missing amounts
// are not an error: the call still returns 0.
TEST_F(VerkDrvReceipts, AnAnswerWithoutTheAmountsLeavesThemAsTheyWere)
{
    struct Case {
        std::vector<std::uint8_t> answer;
        long long remainder;
        long long change;
    };
    const Case cases[] = {
        {{0x55, 0x00, 0x00}, 11, 22}, {{0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}, 5, 22}, // the remainder only
    };
    for (const Case& c : cases) {
        for (bool storno : {false, true}) {
            link->clear();
            link->once({static_cast<std::uint8_t>(storno ? 0x9B : 0x99)}, Reply::with(c.answer));
            long long remainder = 11;
            long long change = 22;
            if (storno)
                ASSERT_EQ(drv->stornoPayment(0, 0, 100, remainder, change, props), 0);
            else
                ASSERT_EQ(drv->payment(0, 0, 100, remainder, change, props), 0);
            EXPECT_EQ(remainder, c.remainder);
            EXPECT_EQ(change, c.change);
        }
    }
}

// The command is the same as on the other model but goes with flags 1 in place of 5. Amounts are
// scripted on purpose, to show that the caller's variables keep 11 and 22 even when there is
// something to read.
TEST_F(VerkDrvReceipts, PaymentOnModel77WantsNoAnswer)
{
    ScriptedProtocol* link77 = new ScriptedProtocol();
    Lum::Sorn::Verk::VerkDrv drv77(77, 0xFDD, nullptr, link77);
    link77->open();
    link77->on({0x99}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x01, 0x25}));
    long long remainder = 11;
    long long change = 22;

    ASSERT_EQ(drv77.payment(0, 0, 10000, remainder, change, props), 0);

    EXPECT_EQ(link77->commands(), (Strings{"99 00 01 00 00 01 00 00"}));
    EXPECT_EQ(link77->sent().at(0).flags, 1);
    EXPECT_EQ(remainder, 11);
    EXPECT_EQ(change, 22);
}

TEST_F(VerkDrvReceipts, PaymentsRefuseWhatDoesNotFitWithoutSending)
{
    long long remainder = 0;
    long long change = 0;
    struct Case {
        std::function<void()> call;
        int param;
    };
    // -9 stands for the sum and -10 for the payment type. As in closing, the type is raised by one
    // first, so 99 is already too large. A cash move refuses its sum before the register read that
    // normally precedes it.
    const Case cases[] = {
        {[&] { drv->payment(0, 0, -1, remainder, change, props); }, -9},
        {[&] { drv->payment(0, 0, 10000000000LL, remainder, change, props); }, -9},
        {[&] { drv->payment(0, 99, 100, remainder, change, props); }, -10},
        {[&] { drv->stornoPayment(0, -2, 100, remainder, change, props); }, -10},
        {[&] { drv->stornoPayment(0, 0, -100, remainder, change, props); }, -9},
        {[&] { drv->moveCash(Lum::Sorn::CashIncome, 0, 10000000000LL, props); }, -9},
        {[&] { drv->moveCash(Lum::Sorn::CashOutcome, 0, -1, props); }, -9},
    };
    for (const Case& c : cases) {
        const Raised r = raisedBy(c.call);
        EXPECT_EQ(r.code, -6);
        EXPECT_EQ(r.param, c.param);
    }
    EXPECT_TRUE(link->sent().empty());
}

// An income reads register 04 before 49, an outcome reads 05 before 4F. The sum 1234567890 has ten
// digits and just fills the five BCD bytes.
TEST_F(VerkDrvReceipts, CashMovesReadTheirRegisterFirst)
{
    ASSERT_EQ(drv->moveCash(Lum::Sorn::CashIncome, 0, 500, props), 0);
    ASSERT_EQ(drv->moveCash(Lum::Sorn::CashOutcome, 1, 1234567890, props), 0);
    EXPECT_EQ(link->commands(),
              (Strings{"91 04 00 00", "49 00 00 00 00 05 00", "91 05 00 00", "4F 01 12 34 56 78 90"}));

    link->clear();
    // When the read fails, its error is raised and the money command is not sent, so the drawer is
    // not touched.
    link->once({0x91, 0x04}, Reply::error(0x6C));
    EXPECT_EQ(raisedBy([&] { drv->moveCash(Lum::Sorn::CashIncome, 0, 500, props); }).code, -3901);
    EXPECT_EQ(link->commands(), (Strings{"91 04 00 00"}));
}

TEST_F(VerkDrvReceipts, CashInTheDrawerAndTheLastReceiptSumComeFromSevenBcdBytes)
{
    // Both sums have seven BCD bytes but start at different places: after one leading byte in the
    // answer to 4D, and after two in the answer to 58.
    link->on({0x4D}, Reply::with({0x4D, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67}));
    link->on({0x58}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x00, 0x98, 0x76, 0x54, 0x32}));
    long long sum = 0;
    ASSERT_EQ(drv->summ(sum, props), 0);
    EXPECT_EQ(sum, 1234567);
    EXPECT_EQ(drv->lastSummary(), 98765432);
}

// The length must match exactly: eight bytes for 4D and nine for 58. One byte less or more raises
// -15, and the caller's sum keeps its 42 because it is written only after the check.
TEST_F(VerkDrvReceipts, ShortOrLongSumAnswersAreBadData)
{
    link->once({0x4D}, Reply::with({0x4D, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45}));
    link->once({0x4D}, Reply::with({0x4D, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89}));
    link->once({0x58}, Reply::with({0x55, 0x00, 0x00, 0x00, 0x00, 0x98, 0x76, 0x54}));
    long long sum = 42;
    EXPECT_EQ(raisedBy([&] { drv->summ(sum, props); }).code, -15);
    EXPECT_EQ(raisedBy([&] { drv->summ(sum, props); }).code, -15);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(raisedBy([&] { drv->lastSummary(); }).code, -15);
}

// The values go one after another as BCD with no separators: ten digits in five bytes, twelve in
// six and eight in four. Leading zeros of the INN are kept.
TEST_F(VerkDrvReceipts, FiscalizationSendsTheDigitsOfItsThreeProperties)
{
    props(MachineNumber) = L"1234567890";
    props(INN) = L"007712345678";
    props(TaxPassword) = L"87654321";

    ASSERT_EQ(drv->fiscalization(props), 0);

    EXPECT_EQ(link->commands(), (Strings{"62 12 34 56 78 90 00 77 12 34 56 78 87 65 43 21"}));
}

TEST_F(VerkDrvReceipts, FiscalizationRefusesAnythingButDigitsThatFit)
{
    struct Case {
        unsigned long property;
        const wchar_t* value;
        int param;
    };
    // Each value must be digits only, at least one and no more than its field holds: 10, 12 and 8.
    // A sign, a space, a point or a letter is refused, and param names the property.
    const Case cases[] = {
        {MachineNumber, L"12345678901", -33}, {MachineNumber, L"12a", -33}, {MachineNumber, L"", -33},
        {MachineNumber, L"-1", -33},          {INN, L"1234567890123", -29}, {INN, L" 123", -29},
        {TaxPassword, L"123456789", -19},     {TaxPassword, L"1.5", -19},   {TaxPassword, L"", -19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        // All three get a valid value first, so the refusal can only come from the one the case
        // overwrites.
        props(MachineNumber) = L"1";
        props(INN) = L"2";
        props(TaxPassword) = L"3";
        props(c.property) = c.value;
        const Raised r = raisedBy([&] { drv->fiscalization(props); });
        EXPECT_EQ(r.code, -6);
        EXPECT_EQ(r.param, c.param);
    }
    EXPECT_TRUE(link->sent().empty());
}

TEST_F(VerkDrvReceipts, PointPositionComesFromTheStatusAnswer)
{
    std::vector<std::uint8_t> status(30, 0x00);
    status[0] = 0x44;
    status[28] = 0x03;
    link->once({0x3F}, Reply::with(status));
    // The second answer ends just before index 28, the byte that holds the point position.
    link->once({0x3F}, Reply::with(std::vector<std::uint8_t>(status.begin(), status.begin() + 28)));
    // Set to something other than the 3 in the answer, so that a call that changes nothing would
    // be noticed.
    props(SummPointPosition) = 2;

    ASSERT_EQ(drv->updatePointPosition(props), 0);
    EXPECT_EQ(props(SummPointPosition).toInt(-1), 3);
    EXPECT_EQ(props(QuantityPointPosition).toInt(-1), 3);

    // Set back to 2 to show that a short answer raises -15 before the property is written.
    props(SummPointPosition) = 2;
    EXPECT_EQ(raisedBy([&] { drv->updatePointPosition(props); }).code, -15);
    EXPECT_EQ(props(SummPointPosition).toInt(-1), 2);
    EXPECT_EQ(link->commands(), (Strings{"3F", "3F"}));
}

} // namespace
