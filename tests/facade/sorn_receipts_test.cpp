// Receipts, positions and money through ISorn over a register driver that records what it is asked: the values the
// facade reads from the properties, converts and hands over, and what it refuses before the driver is asked at all.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"

using namespace SornTest;
using Lum::Sorn::ISorn;

namespace {

// What the recording driver answers, and what it was asked.
struct Register {
    // Calls in order, each as a name followed by its arguments, separated by spaces. A call is
    // noted before it can fail, so failed ones appear too.
    std::vector<std::string> calls;
    // Raised by the operation of that name when set.
    std::string failing;
    // Handed to raiseError together with failParam, where 0 blames no property.
    int failCode = 0;
    int failParam = 0;
    // Written into the bag by the status refresh.
    std::vector<std::pair<unsigned long, std::wstring>> status;
    // CheckState of the receipt-state refresh; a receipt opened sets it to its type.
    int chequeState = 0;
    // Decimal places of money as the register keeps them: setPointPosition changes the value and
    // updatePointPosition copies it into the bag.
    int pointPosition = 2;
    // Written into SummPointPosition by the opening of a receipt when not negative.
    int pointPositionOnOpening = -1;
    // -1: the answer carries no such amount.
    long long remainder = -1;
    // A count in the smallest money unit, so 99 at two decimals is 0.99. Zero is a real answer,
    // which is why absence needs a negative value.
    long long change = -1;
    long long drawer = 0;
    // Makes isModel answer true for 27 besides the configured model, which is what BeginDocument
    // and EndDocument depend on.
    bool servesModel27 = false;
};

// One Register is shared by the tests and the drivers the builder makes, so the answers do not
// depend on which driver object is in use.
Register& reg()
{
    static Register value;
    return value;
}

// Enumeration arguments such as Mode and ChequeType convert to long long here and appear in the
// calls as plain numbers.
std::string text(long long v)
{
    return std::to_string(v);
}

// Passes its operations through record() and, for some, answers by writing into the bag or the out
// parameters. A method that is not overridden here leaves no entry, so an empty list means that no
// recorded operation was reached, not that the driver was left alone.
class RecordingDriver : public FakeDriver {
public:
    RecordingDriver(const Lum::Sorn::Factory::DriverDesc& row, Lum::Sorn::Verk::VerkProtocol* protocol)
        : FakeDriver(row, protocol), m_model(row.model), m_flags(row.flags)
    {
    }

    // The model and flags come from the table row the factory passed in, so capability questions
    // are answered for the configured model.
    bool isModel(int id) const override { return id == m_model || (id == 27 && reg().servesModel27); }
    bool isFlag(int mask) const override { return (m_flags & mask) != 0; }

    int info(Properties& p) override
    {
        record("info");
        // The values are written as text, so the bag has to convert them: modeWord(7) stores "7",
        // which is later used as a number.
        for (const auto& slot : reg().status)
            p(slot.first) = slot.second;
        return 0;
    }
    // Succeeds without an entry, so the expected lists do not show whether it was asked.
    int state(Properties&) override { return 0; }
    int setMode(Lum::Sorn::Mode mode, Properties&) override { return record("setMode " + text(mode)); }
    int beginDocument(Properties&) override { return record("beginDocument"); }
    int printHeader(Properties&) override { return record("printHeader"); }
    int printFooter(Properties&) override { return record("printFooter"); }
    int resetFiscalProperties(Properties&) override { return record("resetFiscalProperties"); }
    int openCheque(int flags, Lum::Sorn::ChequeType type, Properties& p) override
    {
        record("openCheque " + text(flags) + " " + text(type));
        // From here the register has a receipt of this type open, and the next updateChequeState
        // reports it. A test that wants it closed again sets chequeState to 0.
        reg().chequeState = type;
        // Plays a register whose money point position turns out different once a receipt is open,
        // so that the facade has to count the price again.
        if (reg().pointPositionOnOpening >= 0)
            p(26) = reg().pointPositionOnOpening;
        return 0;
    }
    int closeCheque(int flags, int payType, Properties&) override
    {
        return record("closeCheque " + text(flags) + " " + text(payType));
    }
    int cancelCheque(Properties&) override { return record("cancelCheque"); }
    int summTax(long long sum, Lum::Sorn::DestinationType destination, int taxNumber, Properties&) override
    {
        return record("summTax " + text(sum) + " " + text(destination) + " " + text(taxNumber));
    }
    int stornoTax(long long sum, int taxNumber, Properties&) override
    {
        return record("stornoTax " + text(sum) + " " + text(taxNumber));
    }
    int discount(int flags, Lum::Sorn::DiscountType type, int charge, long long value, Properties&) override
    {
        return record("discount " + text(flags) + " " + text(type) + " " + text(charge) + " " + text(value));
    }
    int resetLastDiscount(Properties&) override { return record("resetLastDiscount"); }
    int printLastChequeCopy(Properties&) override { return record("printLastChequeCopy"); }
    int addTextAttribute(Properties&) override { return record("addTextAttribute"); }
    int addFormattedTextAttribute(Properties&) override { return record("addFormattedTextAttribute"); }

    // Property 26 takes the money point position and 107 that of quantities, fixed at 3, so a
    // quantity of 1 is a count of 1000.
    int updatePointPosition(Properties& p) override
    {
        record("updatePointPosition");
        p(26) = reg().pointPosition;
        p(107) = 3;
        return 0;
    }
    int setPointPosition(int position, Properties&) override
    {
        record("setPointPosition " + text(position));
        reg().pointPosition = position;
        return 0;
    }
    int payment(int flags, int type, long long sum, long long& remainder, long long& change, Properties&) override
    {
        record("payment " + text(flags) + " " + text(type) + " " + text(sum));
        answerAmounts(remainder, change);
        return 0;
    }
    int stornoPayment(int flags, int type, long long sum, long long& remainder, long long& change, Properties&) override
    {
        record("stornoPayment " + text(flags) + " " + text(type) + " " + text(sum));
        answerAmounts(remainder, change);
        return 0;
    }
    int summ(long long& sum, Properties&) override
    {
        record("summ");
        sum = reg().drawer;
        return 0;
    }
    int moveCash(Lum::Sorn::CashMoveDirection direction, int flags, long long sum, Properties&) override
    {
        return record("moveCash " + text(direction) + " " + text(flags) + " " + text(sum));
    }
    int getRegister(Properties&, int number, int first, int second) override
    {
        return record("getRegister " + text(number) + " " + text(first) + " " + text(second));
    }

    int updateChequeState(Properties& p) override
    {
        record("updateChequeState");
        // 0 means that no receipt is open; otherwise this is the type it was opened with.
        p(18) = reg().chequeState;
        return 0;
    }
    int registrationTest(Lum::Sorn::RegistrationType type, long long price, long long quantity, Properties&) override
    {
        return record("registrationTest " + text(type) + " " + text(price) + " " + text(quantity));
    }
    int registration(Lum::Sorn::RegistrationType type, long long price, long long quantity, Properties&) override
    {
        return record("registration " + text(type) + " " + text(price) + " " + text(quantity));
    }

private:
    // Adds the entry, then raises the chosen failure if the name matches. The name is the text
    // before the first space, or the whole entry if there is none, and it is compared in full, so
    // failing on "registration" leaves "registrationTest 1 0 0" alone. An empty failing matches
    // nothing, as no entry has an empty name.
    int record(const std::string& call)
    {
        reg().calls.push_back(call);
        const std::string name = call.substr(0, call.find(' '));
        if (reg().failing == name)
            Lum::raiseError(reg().failCode, reg().failParam);
        return 0;
    }
    // A negative answer leaves the reference as the facade passed it in, which shows what becomes
    // of amounts the register does not report.
    static void answerAmounts(long long& remainder, long long& change)
    {
        if (reg().remainder >= 0)
            remainder = reg().remainder;
        if (reg().change >= 0)
            change = reg().change;
    }

    int m_model;
    int m_flags;
};

class RecordingBuilder : public FakeBuilder {
public:
    // Clears the answers and calls left by the test before, since the shared state outlives a
    // test.
    RecordingBuilder() { reg() = Register(); }
    Lum::Sorn::AbstractSornDriver* makeDriver(Lum::Sorn::Factory::DriverClass,
                                              const Lum::Sorn::Factory::DriverDesc& row,
                                              Lum::Sorn::Verk::VerkProtocol* protocol) override
    {
        return new RecordingDriver(row, protocol);
    }
};

using Calls = std::vector<std::string>;
using Member = int (ISorn::*)();

// Holds one object over a RecordingDriver. A test calls configure(), sets the answers in reg(),
// puts properties, calls a member and compares reg().calls with the exact list expected. The
// helpers use ASSERT_ macros, which on failure leave the helper but not the test that called it.
class SornReceipts : public ::testing::Test {
protected:
    SornReceipts() : sorn(makeSorn()) {}

    // Configured for the model, enabled or not, with nothing asked yet.
    void configure(int model, bool enabled = true)
    {
        Settings settings;
        settings.set(L"Model", model);
        ASSERT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
        if (enabled) {
            ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
        }
        reg().calls.clear();
    }

    // The register driver is gone: no row of the model table carries model 89.
    void dropDriver()
    {
        ASSERT_EQ(sorn->put_DeviceSingleSetting(L"Model", 89), 0);
        ASSERT_EQ(sorn->ApplySingleSettings(), -1);
        reg().calls.clear();
    }

    // The mode word as a status read leaves it.
    void modeWord(int word)
    {
        reg().status = {{64, std::to_wstring(word)}};
        ASSERT_EQ(sorn->GetStatus(), 0);
        // Emptied so that a later status refresh does not write the old word over what the facade
        // has changed since.
        reg().status.clear();
        reg().calls.clear();
    }

    int call(Member member) { return ((*sorn).*member)(); }

    double doubleOf(int (ISorn::*get)(double*))
    {
        // No test expects -1, so a getter that writes nothing is noticed.
        double v = -1;
        ((*sorn).*get)(&v);
        return v;
    }

    int intOf(int (ISorn::*get)(int*))
    {
        int v = -1;
        ((*sorn).*get)(&v);
        return v;
    }

    // The caller's member call is evaluated before this body runs, so the record read here is the
    // one that call left.
    void expectRefused(int result, int code, int param)
    {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(resultCode(*sorn), code);
        EXPECT_EQ(badParam(*sorn), param);
    }

    // Must stand before sorn: members are constructed in this order, so the builder and a fresh
    // Register exist when makeSorn() runs, and the object is destroyed before the builder.
    RecordingBuilder builder;
    SornPtr sorn;
};

TEST_F(SornReceipts, OpenCheckDropsTheDoneBitPassesTestModeAndZeroesSumm)
{
    configure(51);
    // 7 is test mode (bit 0), sum check off (bit 1) and the done bit (bit 2). The opening leaves 3
    // in the word and passes 1 as its flags.
    modeWord(7);
    ASSERT_EQ(sorn->put_Summ(12.5), 0);
    EXPECT_EQ(sorn->OpenCheck(), 0);
    EXPECT_EQ(reg().calls, (Calls{"resetFiscalProperties", "openCheque 1 0"}));
    EXPECT_EQ(sorn->GetStatus(), 0);
    EXPECT_EQ(doubleOf(&ISorn::get_Summ), 0.0);

    // Read back through a status that leaves the bag alone: bit 2 went, bits 0 and 1 stayed.
    EXPECT_EQ(intOf(&ISorn::get_TestMode), 1);
    ASSERT_EQ(sorn->put_TestMode(0), 0);
    ASSERT_EQ(sorn->put_CheckType(4), 0);
    reg().calls.clear();
    EXPECT_EQ(sorn->OpenCheck(), 0);
    // Bit 1 stays in the word but is no flag of the opening.
    EXPECT_EQ(reg().calls, (Calls{"resetFiscalProperties", "openCheque 0 4"}));
}

TEST_F(SornReceipts, OpenCheckGoesOnWithoutATagQueueButStopsOnOtherFailures)
{
    configure(51);
    reg().failing = "resetFiscalProperties";
    reg().failCode = -12;
    ASSERT_EQ(sorn->put_Summ(3), 0);
    EXPECT_EQ(sorn->OpenCheck(), 0);
    EXPECT_EQ(reg().calls, (Calls{"resetFiscalProperties", "openCheque 0 0"}));
    EXPECT_EQ(doubleOf(&ISorn::get_Summ), 0.0);

    reg().calls.clear();
    reg().failCode = -1;
    ASSERT_EQ(sorn->put_Summ(3), 0);
    // Any code but the tolerated one has to end the call before openCheque is sent. Summ keeps its
    // 3, so it must not be zeroed ahead of the tag reset.
    expectRefused(sorn->OpenCheck(), -1, 0);
    EXPECT_EQ(reg().calls, (Calls{"resetFiscalProperties"}));
    EXPECT_EQ(doubleOf(&ISorn::get_Summ), 3.0);
}

TEST_F(SornReceipts, OpenCheckAndStornoReachTheDriverOfADisabledDevice)
{
    configure(51, false);
    reg().failing = "openCheque";
    // The code -1 tells the driver's own failure from the -11 of a disabled device, which proves
    // that the call got through.
    reg().failCode = -1;
    expectRefused(sorn->OpenCheck(), -1, 0);
    reg().failing = "registration";
    expectRefused(sorn->Storno(), -1, 0);
    EXPECT_EQ(reg().calls, (Calls{"resetFiscalProperties", "openCheque 0 0", "registration 0 0 0"}));
}

TEST_F(SornReceipts, WithoutARegisterDriverNothingPassesForDone)
{
    configure(51);
    dropDriver();
    LogCapture log;
    for (Member m : {&ISorn::OpenCheck, &ISorn::NewDocument, &ISorn::Payment, &ISorn::StornoPayment, &ISorn::GetSumm,
                     &ISorn::CashIncome, &ISorn::CashOutcome, &ISorn::Registration, &ISorn::Storno,
                     &ISorn::BuyReturnCorrection, &ISorn::CloseCheck, &ISorn::Discount}) {
        // Without this, a line logged by an earlier member would satisfy the check.
        log.clear();
        EXPECT_EQ(call(m), -1);
        // The record ends at -23 although -11 was assigned on the way, so the first code shows in
        // the log alone. The space after -11 in the searched text keeps longer codes such as -111
        // from matching.
        EXPECT_EQ(resultCode(*sorn), -23);
        EXPECT_TRUE(log.contains("присвоен код ошибки -11 ")) << log.messages().size();
    }
    // The cash movements check their amount first.
    ASSERT_EQ(sorn->put_Summ(-1), 0);
    log.clear();
    EXPECT_EQ(sorn->CashIncome(), -1);
    EXPECT_TRUE(log.contains("присвоен код ошибки -3803 "));
    EXPECT_TRUE(reg().calls.empty());
}

TEST_F(SornReceipts, NewDocumentTakesNoReceiptAsNothingToAbandon)
{
    const struct {
        int cancelCode;
        int result;
        Calls calls;
    } cases[] = {
        {-3801, 0, {"cancelCheque", "setMode 1", "info"}},
        {-16, 0, {"cancelCheque", "setMode 1", "info"}},
        {0, 0, {"cancelCheque", "setMode 1", "info"}},
        {-3, -1, {"cancelCheque"}},
    };
    configure(51);
    for (const auto& c : cases) {
        reg().calls.clear();
        reg().failing = c.cancelCode != 0 ? "cancelCheque" : "";
        reg().failCode = c.cancelCode;
        ASSERT_EQ(sorn->put_Mode(1), 0);
        EXPECT_EQ(sorn->NewDocument(), c.result) << c.cancelCode;
        // A tolerated failure must not stay in the record: -3801 and -16 end with code 0, while -3
        // is kept and stops the sequence before setMode.
        EXPECT_EQ(resultCode(*sorn), c.result == 0 ? 0 : c.cancelCode) << c.cancelCode;
        EXPECT_EQ(reg().calls, c.calls) << c.cancelCode;
    }

    reg().failing = "setMode";
    reg().failCode = -3825;
    EXPECT_EQ(sorn->NewDocument(), -1);
    EXPECT_EQ(resultCode(*sorn), -3825);
}

TEST_F(SornReceipts, DocumentsAreBracketedOnlyWhereTheModelServesThem)
{
    configure(51);
    expectRefused(sorn->BeginDocument(), -12, 0);
    expectRefused(sorn->EndDocument(), -12, 0);
    // Both members refresh the status before they decide, so info appears even for a refusal.
    EXPECT_EQ(reg().calls, (Calls{"info", "info"}));

    reg().calls.clear();
    reg().servesModel27 = true;
    EXPECT_EQ(sorn->BeginDocument(), 0);
    EXPECT_EQ(sorn->EndDocument(), 0);
    // BeginDocument sends a call of its own after the refresh; EndDocument succeeds with the
    // refresh alone.
    EXPECT_EQ(reg().calls, (Calls{"info", "beginDocument", "info"}));
}

TEST_F(SornReceipts, ForwardedOperationsNeedAnEnabledDevice)
{
    const struct {
        Member member;
        // Null where the member succeeds without a recorded call.
        const char* call;
    } cases[] = {
        {&ISorn::PrintHeader, "printHeader"},
        {&ISorn::PrintFooter, "printFooter"},
        {&ISorn::CancelCheck, "cancelCheque"},
        {&ISorn::ResetChargeDiscount, "resetLastDiscount"},
        {&ISorn::PrintLastCheckCopy, "printLastChequeCopy"},
        {&ISorn::AddTextAttribute, "addTextAttribute"},
        {&ISorn::AddFormattedTextAttribute, "addFormattedTextAttribute"},
        {&ISorn::FlushBuffer, nullptr},
        {&ISorn::Feed, nullptr},
    };
    configure(51, false);
    for (const auto& c : cases)
        expectRefused(call(c.member), -11, 0);
    expectRefused(sorn->ClearOutput(), -11, 0);
    EXPECT_TRUE(reg().calls.empty());

    ASSERT_EQ(sorn->put_DeviceEnabled(1), 0);
    for (const auto& c : cases) {
        reg().calls.clear();
        EXPECT_EQ(call(c.member), 0);
        EXPECT_EQ(reg().calls, c.call ? Calls{c.call} : Calls{});
    }
    // The check for an enabled device comes first, so ClearOutput changes from -11 to -12 once the
    // device is on and succeeds in neither state.
    expectRefused(sorn->ClearOutput(), -12, 0);
}

TEST_F(SornReceipts, CloseCheckPassesTestModeAndThePaymentType)
{
    configure(51);
    ASSERT_EQ(sorn->put_TypeClose(2), 0);
    ASSERT_EQ(sorn->put_TestMode(1), 0);
    EXPECT_EQ(sorn->CloseCheck(), 0);
    // The payment type goes out as it was put, whereas GetRegister sends the same property one
    // higher.
    EXPECT_EQ(reg().calls, (Calls{"closeCheque 1 2"}));
}

TEST_F(SornReceipts, DiscountsAndChargesAreScaledAndSignedOrRefusedUnsent)
{
    const struct {
        Member member;
        int type;
        double summ;
        int pointPosition;
        // Flags, type, charge mark and an unsigned count, or null for a refusal. At two decimals
        // -5 becomes charge mark 1 and 500, and 12.345 is rounded from 1234.5 to 1235.
        const char* call;
        int param;
    } cases[] = {
        // A negative discount is a charge of the amount.
        {&ISorn::Discount, 0, -5, 2, "discount 0 0 1 500", 0},
        {&ISorn::Charge, 0, -5, 2, "discount 0 0 1 500", 0},
        {&ISorn::Discount, 0, 12.345, 2, "discount 0 0 0 1235", 0},
        {&ISorn::Charge, 0, 10, 0, "discount 0 0 1 10", 0},
        // A percentage has two decimals whatever the money point position.
        {&ISorn::Discount, 1, 10.5, 3, "discount 0 1 0 1050", 0},
        {&ISorn::Discount, 2, 5, 2, nullptr, -111},
        {&ISorn::Charge, -1, 5, 2, nullptr, -111},
        // Eleven digits fit no register field.
        {&ISorn::Charge, 0, 99999999.99, 3, nullptr, -9},
    };
    configure(51);
    for (const auto& c : cases) {
        reg().calls.clear();
        ASSERT_EQ(sorn->put_DiscountType(c.type), 0);
        ASSERT_EQ(sorn->put_Summ(c.summ), 0);
        ASSERT_EQ(sorn->put_SummPointPosition(c.pointPosition), 0);
        if (c.call) {
            EXPECT_EQ(call(c.member), 0) << c.call;
            EXPECT_EQ(reg().calls, Calls{c.call});
        } else {
            expectRefused(call(c.member), -6, c.param);
            EXPECT_TRUE(reg().calls.empty()) << c.summ;
        }
    }

    reg().calls.clear();
    // The last case left 99999999.99 at three decimals, so type, amount and position are put again
    // before the test mode flag is tried.
    ASSERT_EQ(sorn->put_DiscountType(0), 0);
    ASSERT_EQ(sorn->put_Summ(1), 0);
    ASSERT_EQ(sorn->put_SummPointPosition(2), 0);
    ASSERT_EQ(sorn->put_TestMode(1), 0);
    EXPECT_EQ(sorn->Discount(), 0);
    EXPECT_EQ(reg().calls, (Calls{"discount 1 0 0 100"}));
}

TEST_F(SornReceipts, TaxesAreScaledAndANegativeOrOversizedTaxIsRefusedUnsent)
{
    configure(51);
    ASSERT_EQ(sorn->put_Summ(12.345), 0);
    ASSERT_EQ(sorn->put_TaxNumber(3), 0);
    ASSERT_EQ(sorn->put_Destination(1), 0);
    EXPECT_EQ(sorn->SummTax(), 0);
    EXPECT_EQ(sorn->StornoTax(), 0);
    // There is no updatePointPosition in front: taxes are counted at the position already in
    // force, two decimals here. The storno carries no destination.
    EXPECT_EQ(reg().calls, (Calls{"summTax 1235 1 3", "stornoTax 1235 3"}));

    reg().calls.clear();
    ASSERT_EQ(sorn->put_Summ(-1), 0);
    // A negative tax is not turned round as a negative discount is. Parameter -9 blames the
    // amount, here and for 99999999.99 at three decimals, which is 99999999990.
    expectRefused(sorn->SummTax(), -6, -9);
    expectRefused(sorn->StornoTax(), -6, -9);
    ASSERT_EQ(sorn->put_Summ(99999999.99), 0);
    ASSERT_EQ(sorn->put_SummPointPosition(3), 0);
    expectRefused(sorn->SummTax(), -6, -9);
    EXPECT_TRUE(reg().calls.empty());
}

TEST_F(SornReceipts, PaymentReadsThePointPositionOnceAndConvertsBothWays)
{
    configure(51);
    reg().remainder = 5000;
    reg().change = 0;
    ASSERT_EQ(sorn->put_Summ(100), 0);
    ASSERT_EQ(sorn->put_TypeClose(3), 0);
    // The first money operation fetches the register's position, 2, and the next two rely on it.
    // 100 goes out as 10000, and the answered 5000 comes back as 50.
    EXPECT_EQ(sorn->Payment(), 0);
    EXPECT_EQ(doubleOf(&ISorn::get_Remainder), 50.0);
    EXPECT_EQ(doubleOf(&ISorn::get_Change), 0.0);
    EXPECT_EQ(sorn->StornoPayment(), 0);
    EXPECT_EQ(sorn->GetSumm(), 0);
    EXPECT_EQ(reg().calls, (Calls{"updatePointPosition", "payment 0 3 10000", "stornoPayment 0 3 10000", "summ"}));

    // The host's point position holds until SetPointPosition, which reads the register's back.
    reg().calls.clear();
    ASSERT_EQ(sorn->put_SummPointPosition(3), 0);
    // GetSumm has stored the drawer's 0 in Summ, so an amount has to be put again. At three
    // decimals 1 is sent as 1000.
    ASSERT_EQ(sorn->put_Summ(1), 0);
    EXPECT_EQ(sorn->Payment(), 0);
    ASSERT_EQ(sorn->put_SummPointPosition(1), 0);
    EXPECT_EQ(sorn->SetPointPosition(), 0);
    EXPECT_EQ(intOf(&ISorn::get_SummPointPosition), 1);
    EXPECT_EQ(reg().calls, (Calls{"payment 0 3 1000", "setPointPosition 1", "updatePointPosition"}));
}

TEST_F(SornReceipts, PaymentKeepsTheAmountsItsAnswerDoesNotCarry)
{
    configure(51);
    reg().remainder = 1234;
    reg().change = 99;
    ASSERT_EQ(sorn->put_Summ(1), 0);
    ASSERT_EQ(sorn->Payment(), 0);
    reg().remainder = -1;
    reg().change = -1;
    // This answer carries neither amount, so 12.34 and 0.99 from the first payment must survive
    // instead of becoming 0 or -0.01.
    EXPECT_EQ(sorn->Payment(), 0);
    EXPECT_DOUBLE_EQ(doubleOf(&ISorn::get_Remainder), 12.34);
    EXPECT_DOUBLE_EQ(doubleOf(&ISorn::get_Change), 0.99);
}

TEST_F(SornReceipts, MoneyAmountsOutsideTenDigitsAreRefusedUnsent)
{
    const struct {
        Member member;
        double summ;
        const char* call;
    } cases[] = {
        {&ISorn::Payment, -0.01, nullptr},
        // Within the tolerance of the check, and no count below 0.
        {&ISorn::Payment, -0.000001, "payment 0 0 0"},
        {&ISorn::StornoPayment, -5, nullptr},
        {&ISorn::CashOutcome, 99999999.99, "moveCash 1 0 9999999999"},
        {&ISorn::CashIncome, 5, "moveCash 0 0 500"},
        {&ISorn::CashIncome, -0.01, nullptr},
    };
    configure(51);
    // Gets the single reading of the point position out of the way, so that updatePointPosition
    // does not turn up in the first case's list.
    ASSERT_EQ(sorn->GetSumm(), 0);
    for (const auto& c : cases) {
        reg().calls.clear();
        // At two decimals 99999999.99 is 9999999999, the largest ten-digit count, and is still
        // sent. A refusal carries -3803 and no parameter, unlike the -6 and -9 of discounts and
        // taxes.
        ASSERT_EQ(sorn->put_Summ(c.summ), 0);
        if (c.call) {
            EXPECT_EQ(call(c.member), 0) << c.summ;
            EXPECT_EQ(reg().calls, Calls{c.call});
        } else {
            expectRefused(call(c.member), -3803, 0);
            EXPECT_TRUE(reg().calls.empty()) << c.summ;
        }
    }
}

TEST_F(SornReceipts, CashMovementChecksTheAmountBeforeTheDeviceOrThePointPosition)
{
    configure(51, false);
    // Checked at the point position the bag holds, before the register's is read.
    ASSERT_EQ(sorn->put_SummPointPosition(3), 0);
    // 10000000 at three decimals is 10000000000, eleven digits, so the amount is refused although
    // the device is disabled too. With an amount that fits, the disabled device is the reason
    // left.
    ASSERT_EQ(sorn->put_Summ(10000000), 0);
    expectRefused(sorn->CashIncome(), -3803, 0);
    ASSERT_EQ(sorn->put_Summ(1), 0);
    expectRefused(sorn->CashIncome(), -11, 0);
    EXPECT_TRUE(reg().calls.empty());
}

TEST_F(SornReceipts, GetSummScalesTheDrawerCount)
{
    configure(51);
    reg().drawer = 12345;
    // The drawer's amount is stored in Summ itself and replaces what the host had put there.
    EXPECT_EQ(sorn->GetSumm(), 0);
    EXPECT_DOUBLE_EQ(doubleOf(&ISorn::get_Summ), 123.45);
}

TEST_F(SornReceipts, GetRegisterPassesTheSelectorsOfTheRegister)
{
    const struct {
        int number;
        // The register number and two selectors, with 0 for one that is not used. The numbers 99,
        // -3 and 20 select by nothing and are still passed on.
        const char* call;
    } cases[] = {
        {1, "getRegister 1 1 0"},   {3, "getRegister 3 1 5"},    {56, "getRegister 56 1 5"},
        {31, "getRegister 31 1 6"}, {41, "getRegister 41 1 7"},  {32, "getRegister 32 8 0"},
        {33, "getRegister 33 9 0"}, {34, "getRegister 34 9 11"}, {38, "getRegister 38 12 0"},
        {61, "getRegister 61 6 0"}, {12, "getRegister 12 1 0"},  {13, "getRegister 13 1 13"},
        {99, "getRegister 99 0 0"}, {-3, "getRegister -3 0 0"},  {20, "getRegister 20 0 0"},
    };
    configure(51);
    // The numbers differ so that an entry shows which properties were picked: 34 gives 9 and 11,
    // the counter type and the step counter type. CheckType and OperationType share the value 1.
    ASSERT_EQ(sorn->put_CheckType(1), 0);
    // Sent one higher, as the 5 in the entries of registers 3 and 56.
    ASSERT_EQ(sorn->put_TypeClose(4), 0);
    ASSERT_EQ(sorn->put_TaxNumber(6), 0);
    ASSERT_EQ(sorn->put_Department(7), 0);
    ASSERT_EQ(sorn->put_DiscountNumber(8), 0);
    ASSERT_EQ(sorn->put_CounterType(9), 0);
    ASSERT_EQ(sorn->put_StepCounterType(11), 0);
    ASSERT_EQ(sorn->put_PowerSupplyType(12), 0);
    // Expense counts on a model with the capability.
    ASSERT_EQ(sorn->put_OperationType(1), 0);
    ASSERT_EQ(sorn->put_CounterDimension(13), 0);
    // GetRegister would otherwise read the point position in the first case and add an entry to
    // its list.
    ASSERT_EQ(sorn->GetSumm(), 0);
    for (const auto& c : cases) {
        reg().calls.clear();
        ASSERT_EQ(sorn->put_RegisterNumber(c.number), 0);
        EXPECT_EQ(sorn->GetRegister(), 0) << c.number;
        EXPECT_EQ(reg().calls, Calls{c.call});
    }

    // The highest payment type wraps instead of overflowing; the register driver refuses it.
    reg().calls.clear();
    ASSERT_EQ(sorn->put_TypeClose(2147483647), 0);
    ASSERT_EQ(sorn->put_RegisterNumber(3), 0);
    EXPECT_EQ(sorn->GetRegister(), 0);
    EXPECT_EQ(reg().calls, Calls{"getRegister 3 1 -2147483648"});
}

TEST_F(SornReceipts, OlderModelsCountNoExpenseByOperationType)
{
    configure(31);
    ASSERT_EQ(sorn->put_OperationType(1), 0);
    // These registers select by OperationType. On this model the value 1 is refused with parameter
    // -109 before even the point position is read.
    for (int number : {12, 13, 14, 30}) {
        ASSERT_EQ(sorn->put_RegisterNumber(number), 0);
        expectRefused(sorn->GetRegister(), -6, -109);
    }
    EXPECT_TRUE(reg().calls.empty());

    ASSERT_EQ(sorn->put_OperationType(0), 0);
    // The loop left register number 30, which passes now that the operation type is 0. Register 1
    // does not select by that type, so a 1 there is no obstacle.
    EXPECT_EQ(sorn->GetRegister(), 0);
    ASSERT_EQ(sorn->put_RegisterNumber(1), 0);
    ASSERT_EQ(sorn->put_OperationType(1), 0);
    EXPECT_EQ(sorn->GetRegister(), 0);
    EXPECT_EQ(reg().calls, (Calls{"updatePointPosition", "getRegister 30 0 0", "getRegister 1 0 0"}));
}

TEST_F(SornReceipts, APositionOpensAReceiptOfItsTypeWhenNoneIsOpen)
{
    const struct {
        Member member;
        int type;
    } cases[] = {
        {&ISorn::Registration, 1},  {&ISorn::Return, 2},
        {&ISorn::Annulate, 3},      {&ISorn::Buy, 4},
        {&ISorn::BuyReturn, 5},     {&ISorn::BuyAnnulate, 6},
        {&ISorn::Correction, 7},    {&ISorn::ReturnCorrection, 8},
        {&ISorn::BuyCorrection, 9}, {&ISorn::BuyReturnCorrection, 10},
    };
    configure(51);
    ASSERT_EQ(sorn->put_Price(12.34), 0);
    ASSERT_EQ(sorn->put_Quantity(1), 0);
    for (const auto& c : cases) {
        reg().calls.clear();
        // The opening in the case before left its type here; 0 makes the driver report that no
        // receipt is open.
        reg().chequeState = 0;
        const std::string t = std::to_string(c.type);
        // The position is tried with registrationTest before the opening, so one that the register
        // refuses leaves no empty receipt behind. The state is asked again once the receipt is
        // open.
        EXPECT_EQ(call(c.member), 0) << c.type;
        EXPECT_EQ(reg().calls, (Calls{"updateChequeState", "registrationTest " + t + " 1234 1000", "openCheque 0 " + t,
                                      "updateChequeState", "registration " + t + " 1234 1000"}));

        // With the receipt open only the state is asked.
        reg().calls.clear();
        EXPECT_EQ(call(c.member), 0) << c.type;
        EXPECT_EQ(reg().calls, (Calls{"updateChequeState", "registration " + t + " 1234 1000"}));
    }
}

TEST_F(SornReceipts, StornoAndModel77NeverOpenAReceipt)
{
    configure(51);
    EXPECT_EQ(sorn->Storno(), 0);
    // Storno goes out as type 0 without a state query. Price and quantity are 0 because none was
    // put.
    EXPECT_EQ(reg().calls, (Calls{"registration 0 0 0"}));

    configure(77);
    EXPECT_EQ(sorn->Registration(), 0);
    EXPECT_EQ(reg().calls, (Calls{"registration 1 0 0"}));
}

TEST_F(SornReceipts, AutomaticOpeningDropsTheDoneBitAndPassesTestMode)
{
    configure(51);
    modeWord(7);
    EXPECT_EQ(sorn->Registration(), 0);
    // Index 2 comes after the state query and the test registration. The word 7 loses bit 2, and
    // the getters read the remaining 3 as test mode on and sum check off.
    EXPECT_EQ(reg().calls[2], "openCheque 1 1");
    EXPECT_EQ(intOf(&ISorn::get_TestMode), 1);
    EXPECT_EQ(intOf(&ISorn::get_EnableCheckSumm), 0);

    // Neither Summ nor the tag queue is touched.
    ASSERT_EQ(sorn->put_Summ(5), 0);
    reg().chequeState = 0;
    reg().calls.clear();
    EXPECT_EQ(sorn->Buy(), 0);
    EXPECT_EQ(doubleOf(&ISorn::get_Summ), 5.0);
    // State, test, opening, state and registration make five, which leaves no room for the
    // resetFiscalProperties that OpenCheck sends.
    EXPECT_EQ(reg().calls.size(), 5u);
}

TEST_F(SornReceipts, APositionOnADisabledDeviceIsRefusedUnsent)
{
    configure(51, false);
    // Unlike Storno, which reaches the driver of a disabled device.
    expectRefused(sorn->Registration(), -11, 0);
    EXPECT_TRUE(reg().calls.empty());
}

TEST_F(SornReceipts, PriceAndQuantityBecomeCountsOrAreRefusedUnsent)
{
    const struct {
        double price;
        double quantity;
        int pointPosition;
        const char* call;
        int param;
    } cases[] = {
        {12.345, 2, 2, "registration 1 1235 2000", 0},
        {0.005, 1.5, 2, "registration 1 1 1500", 0},
        {123.4, 0.001, 0, "registration 1 123 1", 0},
        // The point position grew after the price was put: eleven digits.
        {99999999.99, 1, 3, nullptr, -5},
    };
    configure(51);
    // A receipt is already open, so an accepted case gives just the state query and the
    // registration.
    reg().chequeState = 1;
    for (const auto& c : cases) {
        reg().calls.clear();
        ASSERT_EQ(sorn->put_SummPointPosition(2), 0);
        ASSERT_EQ(sorn->put_Price(c.price), 0);
        ASSERT_EQ(sorn->put_Quantity(c.quantity), 0);
        // Changed after the price was put, because the count is taken when Registration runs:
        // 123.4 without decimals becomes 123, and 99999999.99 at three decimals becomes
        // 99999999990.
        ASSERT_EQ(sorn->put_SummPointPosition(c.pointPosition), 0);
        if (c.call) {
            EXPECT_EQ(sorn->Registration(), 0) << c.price;
            EXPECT_EQ(reg().calls, (Calls{"updateChequeState", c.call}));
        } else {
            expectRefused(sorn->Registration(), -6, c.param);
            EXPECT_TRUE(reg().calls.empty());
        }
    }

    // A quantity point position the register reported larger than the quantity was put with.
    reg().calls.clear();
    ASSERT_EQ(sorn->put_SummPointPosition(2), 0);
    ASSERT_EQ(sorn->put_Price(1), 0);
    ASSERT_EQ(sorn->put_Quantity(9999999.999), 0);
    // Property 107 goes from three decimals to four, so 9999999.999, ten digits when it was put,
    // now counts 99999999990 and is refused with parameter -7.
    reg().status = {{107, L"4"}};
    ASSERT_EQ(sorn->GetStatus(), 0);
    reg().calls.clear();
    expectRefused(sorn->Storno(), -6, -7);
    EXPECT_TRUE(reg().calls.empty());
}

TEST_F(SornReceipts, ThePositionIsCountedAgainWhenTheOpeningChangedThePointPosition)
{
    configure(51);
    ASSERT_EQ(sorn->put_Price(12.345), 0);
    ASSERT_EQ(sorn->put_Quantity(1), 0);
    // The test registration is still counted at two decimals, 1235, and the real one at three,
    // 12345. The price has to be kept as put, since one recovered from 1235 would give 12350.
    reg().pointPositionOnOpening = 3;
    EXPECT_EQ(sorn->Registration(), 0);
    EXPECT_EQ(reg().calls, (Calls{"updateChequeState", "registrationTest 1 1235 1000", "openCheque 0 1",
                                  "updateChequeState", "registration 1 12345 1000"}));
}

TEST_F(SornReceipts, AFailedTestRegistrationOpensNoReceipt)
{
    configure(51);
    reg().failing = "registrationTest";
    reg().failCode = -3807;
    expectRefused(sorn->Registration(), -3807, 0);
    // The list ends at the failed test, with no openCheque after it.
    EXPECT_EQ(reg().calls, (Calls{"updateChequeState", "registrationTest 1 0 0"}));
}

} // namespace
