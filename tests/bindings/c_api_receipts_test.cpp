// A host of the C API sells, discounts, taxes, takes payment and closes receipts on the register emulator, over the
// 2.x link and over the 3.0 transport: libsorn.so loaded at run time, only its exported C functions called, the
// commands the register received and what it booked looked at.

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"

using namespace SornTest;
using Strings = std::vector<std::string>;

namespace {

// What GetStatus asks the register.
const Strings statusCommands = {"A5", "45", "3F", "91 16 00 00", "91 13 00 00", "91 18 00 00"};

// Price 12.34, quantity 1.000 and department 1 as the position commands carry them.
const std::string saleFields = "00 00 00 12 34 00 00 00 10 00 01";
// "Молоко" in the register's code page.
const std::string nameLine = "4C 8C AE AB AE AA AE";

// Runs each scenario over every transport of the parameter list against the same expected
// commands, so the two links must carry identical command bytes. A test puts properties, calls an
// operation, then compares commands() with what was sent and the emulator's model with what was
// booked.
class CApiReceipts : public CApiRegisterFixture<::testing::TestWithParam<RegisterTransport>> {
protected:
    // GetParam() is static in googletest, so it can be used here before the base is constructed.
    CApiReceipts() : CApiRegisterFixture(GetParam().emulatorOptions()) {}

    void SetUp() override
    {
        // The SORN_C calls below go to functions of the loaded library, so a failed load ends the
        // set-up here.
        ASSERT_TRUE(library.loaded()) << library.error();
        // In mode 1 with the shift open: ready to sell.
        emulator.model().update([&](Emu::RegisterState& s) {
            s.identity.model = static_cast<std::uint8_t>(GetParam().model);
            s.mode = 1;
            s.shift.open = true;
            s.lineWidths.receiptChars = 42;
        });
        // A fatal failure inside a helper returns from the helper alone; the wrapper is what makes
        // it stop the set-up too.
        ASSERT_NO_FATAL_FAILURE(create());
        // The plain register driver on either transport; the 54-ФЗ driver's receipts are tested on their own.
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", RegisterTransport::plainDriverModel), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", GetParam().plainDriverProtocol()), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        // Comes back in NewDocument's mode command, whose last byte is 30.
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
        // Last, after model, protocol, address and password are put.
        ASSERT_NO_FATAL_FAILURE(enable());
    }

    // A sale position of 12.34 × 1 in department 1 named "Молоко".
    void milk()
    {
        // Just puts properties; the operation called next turns them into a command. They stay put
        // afterwards, so a test can repeat the operation or change a single one of them.
        ASSERT_EQ(SORN_C(put_Price)(object, 12.34), 0);
        ASSERT_EQ(SORN_C(put_Quantity)(object, 1), 0);
        ASSERT_EQ(SORN_C(put_Department)(object, 1), 0);
        ASSERT_EQ(SORN_C(put_Name)(object, L"Молоко"), 0);
    }

    // The status read once, so that later operations are not mixed with the reads that learn the register.
    void statusRead()
    {
        ASSERT_EQ(SORN_C(GetStatus)(object), 0);
        // Dropping the status commands lets a test compare the whole log with an exact list.
        emulator.clearLog();
    }
};

INSTANTIATE_TEST_SUITE_P(Transport, CApiReceipts, ::testing::ValuesIn(registerTransports), transportName);

// Each position goes out twice, first with 01 after the command byte as a test and then with 00
// for real. With no receipt open the test is sent before 92 opens one, so a position the register
// would refuse doesn't leave an empty receipt behind. It is then tested again inside the open
// receipt, and the name line is sent just before the real command.
TEST_P(CApiReceipts, AFirstPositionOpensTheReceiptAfterTheRegisterTookItsTest)
{
    statusRead();
    milk();
    ASSERT_EQ(SORN_C(Registration)(object), 0);
    EXPECT_EQ(commands(), (Strings{"91 13 00 00", "52 01 " + saleFields, "92 00 01", "91 13 00 00",
                                   "52 01 " + saleFields, nameLine, "52 00 " + saleFields}));

    // With the receipt open only its state is asked first.
    emulator.clearLog();
    ASSERT_EQ(SORN_C(Registration)(object), 0);
    EXPECT_EQ(commands(), (Strings{"91 13 00 00", "52 01 " + saleFields, nameLine, "52 00 " + saleFields}));

    // Prices are rounded half up on their decimal text, never through double arithmetic.
    for (const auto& price : {std::make_pair(12.345, "00 00 00 12 35"), std::make_pair(0.005, "00 00 00 00 01")}) {
        // Cleared for each price, so back() is this sale's real command. 12.345 becomes 1235
        // hundredths and 0.005 becomes 1.
        emulator.clearLog();
        ASSERT_EQ(SORN_C(put_Price)(object, price.first), 0);
        ASSERT_EQ(SORN_C(Registration)(object), 0);
        EXPECT_EQ(commands().back(), std::string("52 00 ") + price.second + " 00 00 00 10 00 01");
    }

    const Emu::RegisterState state = emulator.model().state();
    EXPECT_EQ(state.receipt.state, 1);
    // Four calls, four positions: the test commands reach the register but book nothing.
    ASSERT_EQ(state.book.positions.size(), 4u);
    EXPECT_EQ(state.book.positions[0].price, 1234u);
    EXPECT_EQ(state.book.positions[0].department, 1);
    EXPECT_EQ(state.receipt.sum, 1234u + 1234u + 1235u + 1u);
}

TEST_P(CApiReceipts, AReturnInAReturnReceiptGoesAsAReturnWithoutDepartment)
{
    statusRead();
    milk();
    // Sent as the last byte of the opening command, 92 00 02.
    ASSERT_EQ(SORN_C(put_CheckType)(object, 2), 0);
    ASSERT_EQ(SORN_C(OpenCheck)(object), 0);
    ASSERT_EQ(SORN_C(Return)(object), 0);
    // The sale fields less their final department byte.
    const std::string returnFields = "00 00 00 12 34 00 00 00 10 00";
    EXPECT_EQ(commands(), (Strings{"92 00 02", "91 13 00 00", "52 01 " + saleFields, "57 01 " + returnFields, nameLine,
                                   "57 00 " + returnFields}));

    // A storno carries the department.
    emulator.clearLog();
    // An empty name drops the 4C line, leaving just the test and the real command.
    ASSERT_EQ(SORN_C(put_Name)(object, L""), 0);
    ASSERT_EQ(SORN_C(Storno)(object), 0);
    EXPECT_EQ(commands(), (Strings{"4E 01 " + saleFields, "4E 00 " + saleFields}));

    const Emu::RegisterState state = emulator.model().state();
    ASSERT_EQ(state.book.positions.size(), 2u);
    EXPECT_EQ(state.book.positions[0].command, 0x57);
    // -1 is how the emulator's book marks a position that came without a department.
    EXPECT_EQ(state.book.positions[0].department, -1);
    // The storno is a position of its own, not a removal: two are booked and the sum is 1234 -
    // 1234 = 0.
    EXPECT_EQ(state.receipt.sum, 0u);
}

TEST_P(CApiReceipts, AnAnnulmentOpensItsOwnReceiptAndCarriesNoDepartment)
{
    statusRead();
    milk();
    ASSERT_EQ(SORN_C(put_Name)(object, L""), 0);
    // CheckType isn't put here: the annulment itself opens a receipt of type 3, seen in 92 00 03
    // and in the receipt state.
    ASSERT_EQ(SORN_C(Annulate)(object), 0);
    const std::string fields = "00 00 00 12 34 00 00 00 10 00";
    EXPECT_EQ(commands(), (Strings{"91 13 00 00", "41 01 " + fields, "92 00 03", "91 13 00 00", "41 01 " + fields,
                                   "41 00 " + fields}));
    EXPECT_EQ(emulator.model().state().receipt.state, 3);
}

TEST_P(CApiReceipts, OpenCheckSendsTheTypeWithThePrintAndTestFlagsAndZeroesSumm)
{
    ASSERT_EQ(SORN_C(put_CheckType)(object, 1), 0);
    // Any amount but zero, to show that opening the receipt clears it.
    ASSERT_EQ(SORN_C(put_Summ)(object, 7), 0);
    ASSERT_EQ(SORN_C(OpenCheck)(object), 0);
    EXPECT_EQ(doubleOf(&SORN_C(get_Summ)), 0.0);
    // Closes the receipt again so that the next OpenCheck starts from none; it is the 59 between
    // the openings.
    ASSERT_EQ(SORN_C(CancelCheck)(object), 0);

    ASSERT_EQ(SORN_C(put_PrintCheck)(object, 0), 0);
    ASSERT_EQ(SORN_C(OpenCheck)(object), 0);
    ASSERT_EQ(SORN_C(CancelCheck)(object), 0);

    // Back to 1, so that the last opening shows the test flag alone: 01, not 05 together with the
    // 04 of the unprinted receipt.
    ASSERT_EQ(SORN_C(put_PrintCheck)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_TestMode)(object, 1), 0);
    ASSERT_EQ(SORN_C(OpenCheck)(object), 0);
    EXPECT_EQ(commands(), (Strings{"92 00 01", "59", "92 04 01", "59", "92 01 01"}));
    // The last opening was a test, so no receipt is left open and none needs cancelling.
    EXPECT_EQ(emulator.model().state().receipt.state, 0);
}

TEST_P(CApiReceipts, OpenCheckOnADisabledDeviceFailsForWantOfAConnection)
{
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    expectRefused(SORN_C(OpenCheck)(object), -1, 0);
    // The refusal comes from the driver: nothing reaches the register.
    EXPECT_TRUE(commands().empty());
}

TEST_P(CApiReceipts, AShiftIsOpenedAndASaleWithChargeDiscountAndTaxIsPaidAndClosed)
{
    // Undoes the open shift of SetUp, so that OpenSession has something to open.
    emulator.model().update([](Emu::RegisterState& s) { s.shift.open = false; });
    statusRead();
    ASSERT_EQ(SORN_C(put_Caption)(object, L"Касса 1"), 0);
    ASSERT_EQ(SORN_C(OpenSession)(object), 0);
    ASSERT_TRUE(emulator.model().state().shift.open);
    milk();
    ASSERT_EQ(SORN_C(Registration)(object), 0);
    emulator.clearLog();

    // DiscountType 0 is an amount and 1 a percentage, while the command says it the other way
    // round: 01 for an amount, 00 for a percentage.
    ASSERT_EQ(SORN_C(put_DiscountType)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_Destination)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_Summ)(object, 10), 0);
    ASSERT_EQ(SORN_C(Charge)(object), 0);
    ASSERT_EQ(SORN_C(put_Destination)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_DiscountType)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_Summ)(object, 5), 0);
    ASSERT_EQ(SORN_C(Discount)(object), 0);
    // A negative discount is a charge.
    ASSERT_EQ(SORN_C(put_DiscountType)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_Summ)(object, -5), 0);
    ASSERT_EQ(SORN_C(Discount)(object), 0);
    ASSERT_EQ(SORN_C(put_Summ)(object, 1.23), 0);
    ASSERT_EQ(SORN_C(put_TaxNumber)(object, 3), 0);
    ASSERT_EQ(SORN_C(SummTax)(object), 0);
    // After 43 and the flags come the destination, amount or percentage, charge (01) or discount
    // (00), and the value. An amount takes five bytes (10.00 is 00 00 00 10 00), a percentage
    // three (5.00 is 00 05 00). The discount of -5 goes out as a charge of 5.00, its sign moved
    // into the direction byte.
    EXPECT_EQ(commands(), (Strings{"43 00 01 01 01 00 00 00 10 00", "43 00 00 00 00 00 05 00",
                                   "43 00 00 01 01 00 00 00 05 00", "B8 00 00 03 00 00 00 01 23"}));

    // Refused before anything is sent.
    emulator.clearLog();
    // Each bad value is put back before the next is tried; otherwise the earlier refusal would
    // hide the later one.
    ASSERT_EQ(SORN_C(put_DiscountNumber)(object, 17), 0);
    expectRefused(SORN_C(Discount)(object), -6, -113);
    ASSERT_EQ(SORN_C(put_DiscountNumber)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_DiscountType)(object, 2), 0);
    expectRefused(SORN_C(Charge)(object), -6, -111);
    ASSERT_EQ(SORN_C(put_DiscountType)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_SummPointPosition)(object, 3), 0);
    // With three decimals this is 99999999990, eleven digits where the five-byte field holds ten.
    // The setter takes it, and the charge refuses it.
    ASSERT_EQ(SORN_C(put_Summ)(object, 99999999.99), 0);
    expectRefused(SORN_C(Charge)(object), -6, -9);
    ASSERT_EQ(SORN_C(put_Summ)(object, -1), 0);
    expectRefused(SORN_C(SummTax)(object), -6, -9);
    EXPECT_TRUE(commands().empty());
    // The payment below is again in hundredths.
    ASSERT_EQ(SORN_C(put_SummPointPosition)(object, 2), 0);

    // 12.34 + 10.00 - 5 % + 5.00, the percent taken of the receipt at that moment.
    const std::uint64_t total = emulator.model().state().receipt.sum;
    ASSERT_GT(total, 0u);
    ASSERT_EQ(SORN_C(put_TypeClose)(object, 0), 0);
    ASSERT_EQ(SORN_C(put_Summ)(object, 100), 0);
    ASSERT_EQ(SORN_C(Payment)(object), 0);
    EXPECT_EQ(doubleOf(&SORN_C(get_Remainder)), 0.0);
    EXPECT_DOUBLE_EQ(doubleOf(&SORN_C(get_Change)), (10000.0 - static_cast<double>(total)) / 100.0);
    emulator.clearLog();
    ASSERT_EQ(SORN_C(CloseCheck)(object), 0);
    // The receipt is already paid in full, so closing carries a zero amount. TypeClose 0 travels
    // as 01, one higher than the property.
    EXPECT_EQ(commands(), (Strings{"4A 00 01 00 00 00 00 00"}));

    const Emu::RegisterState state = emulator.model().state();
    EXPECT_EQ(state.receipt.state, 0);
    ASSERT_EQ(state.book.closed.size(), 1u);
    EXPECT_EQ(state.book.closed[0].total, total);
    EXPECT_FALSE(state.book.closed[0].cancelled);
}

// 3F asks the register for its point position. It goes before the first payment, and the storno
// that follows does without it. The remainder follows each step: 150 - 100 leaves 50, and taking
// back 20 makes it 70.
TEST_P(CApiReceipts, PaymentReadsThePointPositionOnceAndGivesTheRemainder)
{
    milk();
    ASSERT_EQ(SORN_C(put_Name)(object, L""), 0);
    ASSERT_EQ(SORN_C(put_Price)(object, 150), 0);
    ASSERT_EQ(SORN_C(Registration)(object), 0);
    emulator.clearLog();

    ASSERT_EQ(SORN_C(put_Summ)(object, 100), 0);
    ASSERT_EQ(SORN_C(Payment)(object), 0);
    EXPECT_EQ(commands(), (Strings{"3F", "99 00 01 00 00 01 00 00"}));
    EXPECT_EQ(doubleOf(&SORN_C(get_Remainder)), 50.0);
    EXPECT_EQ(doubleOf(&SORN_C(get_Change)), 0.0);

    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_Summ)(object, 20), 0);
    ASSERT_EQ(SORN_C(StornoPayment)(object), 0);
    EXPECT_EQ(doubleOf(&SORN_C(get_Remainder)), 70.0);
    // The setter accepts a negative sum; it is the payment calls that refuse it, before sending.
    // The log therefore holds the one storno of 20.00.
    ASSERT_EQ(SORN_C(put_Summ)(object, -0.01), 0);
    expectRefused(SORN_C(Payment)(object), -3803, 0);
    expectRefused(SORN_C(StornoPayment)(object), -3803, 0);
    EXPECT_EQ(commands(), (Strings{"9B 00 01 00 00 00 20 00"}));
}

TEST_P(CApiReceipts, APaymentWithoutAnAnswerKeepsRemainderAndChange)
{
    milk();
    ASSERT_EQ(SORN_C(put_Name)(object, L""), 0);
    ASSERT_EQ(SORN_C(put_Price)(object, 150), 0);
    ASSERT_EQ(SORN_C(Registration)(object), 0);
    ASSERT_EQ(SORN_C(put_Summ)(object, 100), 0);
    ASSERT_EQ(SORN_C(Payment)(object), 0);
    ASSERT_EQ(doubleOf(&SORN_C(get_Remainder)), 50.0);

    // Model 77 takes payments without answering their amounts.
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", 77), 0);
    // The protocol number depends on the model as well as the transport, so it is put anew with
    // the model, and ApplySingleSettings puts both into force.
    ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", GetParam().verk30() ? 2 : 1), 0);
    ASSERT_EQ(SORN_C(ApplySingleSettings)(object), 0);
    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_Summ)(object, 20), 0);
    ASSERT_EQ(SORN_C(Payment)(object), 0);
    EXPECT_EQ(commands(), (Strings{"99 00 01 00 00 00 20 00"}));
    // Still the 50 of the first payment, not 30: these values come from the register's answer,
    // which this model doesn't give. The register did book the money, 100.00 + 20.00 = 12000 under
    // payment type 1.
    EXPECT_EQ(doubleOf(&SORN_C(get_Remainder)), 50.0);
    EXPECT_EQ(doubleOf(&SORN_C(get_Change)), 0.0);
    EXPECT_EQ(emulator.model().state().book.paid.at(1), 12000u);
}

TEST_P(CApiReceipts, CashMovesAreRangeCheckedFirstAndCountedInTheDrawer)
{
    // Checked at the point position the host put, even on a disabled device.
    ASSERT_EQ(SORN_C(put_SummPointPosition)(object, 3), 0);
    // At three decimals this is 10000000000, one digit too many for five bytes.
    ASSERT_EQ(SORN_C(put_Summ)(object, 10000000), 0);
    expectRefused(SORN_C(CashIncome)(object), -3803, 0);
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 0), 0);
    // Still -3803 and not the missing connection: the range is checked before the connection.
    expectRefused(SORN_C(CashIncome)(object), -3803, 0);
    ASSERT_EQ(SORN_C(put_DeviceEnabled)(object, 1), 0);
    EXPECT_TRUE(commands().empty());

    // Sent as 00 00 00 05 00, so in hundredths although the host put three decimals: the position
    // the register gave in answer to 3F is the one used for sending. It is asked once and serves
    // the outcome too.
    ASSERT_EQ(SORN_C(put_Summ)(object, 5), 0);
    ASSERT_EQ(SORN_C(CashIncome)(object), 0);
    ASSERT_EQ(SORN_C(put_Summ)(object, 2), 0);
    ASSERT_EQ(SORN_C(CashOutcome)(object), 0);
    ASSERT_EQ(SORN_C(GetSumm)(object), 0);
    EXPECT_EQ(commands(),
              (Strings{"3F", "91 04 00 00", "49 00 00 00 00 05 00", "91 05 00 00", "4F 00 00 00 00 02 00", "4D"}));
    EXPECT_EQ(doubleOf(&SORN_C(get_Summ)), 3.0);
    EXPECT_EQ(emulator.model().state().book.cash, 300u);
}

TEST_P(CApiReceipts, GetRegisterSendsTheSelectorsOfItsRegister)
{
    ASSERT_EQ(SORN_C(GetStatus)(object), 0);
    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_RegisterNumber)(object, 3), 0);
    ASSERT_EQ(SORN_C(put_CheckType)(object, 1), 0);
    ASSERT_EQ(SORN_C(put_TypeClose)(object, 0), 0);
    // The result is left unchecked because the test is about the request; other commands may
    // precede it, so the last one is compared.
    SORN_C(GetRegister)(object);
    ASSERT_FALSE(commands().empty());
    // Register 3, receipt type 1, then TypeClose 0 sent as 01.
    EXPECT_EQ(commands().back(), "91 03 01 01");
}

TEST_P(CApiReceipts, NewDocumentAbandonsNothingWhenNoReceiptIsOpen)
{
    // The same cancel that NewDocument sends first, shown on its own to fail with -3801.
    // NewDocument passes over that refusal, going on to the mode change and the status, and ends
    // with result code 0.
    expectRefused(SORN_C(CancelCheck)(object), -3801, 0);
    EXPECT_EQ(resultDescription(), L"Чек закрыт - операция невозможна");

    emulator.clearLog();
    ASSERT_EQ(SORN_C(put_Mode)(object, 1), 0);
    ASSERT_EQ(SORN_C(NewDocument)(object), 0);
    EXPECT_EQ(resultCode(), 0);
    // 56 carries the mode put above, 01, and the access password from SetUp, 00 00 00 30.
    Strings expected = {"59", "48", "56 01 00 00 00 30", "45"};
    expected.insert(expected.end(), statusCommands.begin(), statusCommands.end());
    EXPECT_EQ(commands(), expected);
}

TEST_P(CApiReceipts, NewDocumentCancelsAnOpenReceipt)
{
    statusRead();
    milk();
    ASSERT_EQ(SORN_C(Registration)(object), 0);
    ASSERT_EQ(SORN_C(put_Mode)(object, 1), 0);
    ASSERT_EQ(SORN_C(NewDocument)(object), 0);
    const Emu::RegisterState state = emulator.model().state();
    EXPECT_EQ(state.receipt.state, 0);
    // The book lists a cancelled receipt among the closed ones too, so the count alone doesn't
    // prove a sale; the flag tells them apart.
    ASSERT_EQ(state.book.closed.size(), 1u);
    EXPECT_TRUE(state.book.closed[0].cancelled);
}

TEST_P(CApiReceipts, BeginDocumentOnARegisterWithoutDocumentsReadsTheStatusThenRefuses)
{
    expectRefused(SORN_C(BeginDocument)(object), -12, 0);
    // All six status reads go out first: the refusal comes after the register has been asked, not
    // from the settings alone.
    EXPECT_EQ(commands(), statusCommands);
}

} // namespace
