// ProcessCheck over the stand-in of the C API: the calls of a receipt document in order, its tags, positions,
// payments and closing, and the errors that end it.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/addin1c/fake_addin_fixture.h"
#include "tests/addin1c/fake_call_trace.h"

using namespace SornTest;

namespace {

// The three texts go into the XML unescaped. Parameters and payments land inside a tag as
// attributes, while positions are whole elements, so a caller can also close the Parameters tag
// early to give it children.
std::string package(const std::string& parameters, const std::string& positions, const std::string& payments)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CheckPackage><Parameters " + parameters + "/><Positions>" +
           positions + "</Positions><Payments " + payments + "/></CheckPackage>";
}

// Runs receipts against the fake C API on a device opened for each test. A test prepares the
// fake's answers, calls check(), then compares the driver calls made since then and the parameters
// handed back.
class Receipts : public FakeAddinTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first because open() already calls through the host.
        FakeAddinTest::SetUp();
        id = open();
    }

    // Opens a device and returns its id. Each UTF-16 unit is narrowed to one char, which keeps the
    // text intact only while the id is plain ASCII.
    std::string open()
    {
        const Call call = host.call("Open");
        EXPECT_TRUE(call.result.boolValue);
        const std::u16string text = call.params.at(0).text;
        return std::string(text.begin(), text.end());
    }

    // ProcessCheck on the open device; mark is where its calls start in the record.
    Call check(const std::string& document, bool electronic = false)
    {
        // The mark is taken before the call, so calls() leaves out the opening of the device and
        // earlier receipts of the same test.
        mark = FakeCApi::calls().size();
        // The four empty values receive the results: document number at 3, shift number at 4,
        // fiscal sign at 5 and the address of the tax site at 6.
        return host.call("ProcessCheck",
                         {host.string(id), AddinHost::boolean(electronic), host.string(document), AddinHost::empty(),
                          AddinHost::empty(), AddinHost::empty(), AddinHost::empty()});
    }

    std::vector<std::string> calls() const { return trace(mark); }

    std::string id;
    std::size_t mark = 0;
};

} // namespace

// Follows one full receipt through the driver. The document mixes values that are sent, converted
// and dropped, so the exact record pins down both the order and the defaults.
TEST_F(Receipts, SaleSendsItsCallsInOrderAndReturnsTheDocumentsNumbers)
{
    // Different answers for each getter make a swap of the returned numbers visible.
    FakeCApi::setInt("get_DocNumber", 17);
    FakeCApi::setInt("get_Session", 5);
    FakeCApi::setDouble("get_Value", 3522207165.0);
    FakeCApi::setText("get_Caption", L" www.nalog.gov.ru ");
    // Several inputs test a rule: TaxVariant 2 and AgentSign 1 are powers of two, sent as 4 and 2;
    // the empty Quantity means 1; TaxSum 5 is dropped for Tax "none"; the Unknown element is
    // passed over; and the zero Credit makes no payment.
    const Call call = check(package(
        "CashierName=\"Иванов И.И.\" CashierVATIN=\"7700\" PaymentType=\"1\" CustomerEmail=\"a@b.ru\" "
        "CustomerPhone=\"+79990000000\" SenderEmail=\"shop@b.ru\" PlaceSettle=\"Магазин\" TaxVariant=\"2\" "
        "AgentSign=\"1\"",
        "<FiscalString Name=\"Хлеб\" Quantity=\"2\" PriceWithDiscount=\"10.50\" SumWithDiscount=\"21.00\" "
        "DiscountSum=\"1.5\" Department=\"3\" Tax=\"none\" TaxSum=\"5\" SignMethodCalculation=\"4\" "
        "SignCalculationObject=\"1\" MeasurementUnit=\"шт\"/>"
        "<TextString Text=\"Спасибо\"/><Unknown Text=\"x\"/>"
        "<FiscalString Name=\"Молоко\" Quantity=\"\" PriceWithDiscount=\"79\" SumWithDiscount=\"79\" Tax=\"20\" "
        "TaxSum=\"13.17\"/>",
        "Cash=\"100\" ElectronicPayment=\"50\" Credit=\"0.00\""));
    expectSuccess(call);

    // The record starts by dropping a receipt that may still be open. The address is settled
    // before the receipt is opened, because reading the caption needs mode 4 and the receipt needs
    // mode 1. Tags 1008 to 1057 follow OpenCheck, the tag of a position comes before its
    // Registration, and cash is paid last.
    const std::vector<std::string> expected = join({
        {"CancelCheck()"},
        written(1021, 5, "Иванов И.И."),
        written(1203, 5, "7700        "),
        {"put_FiscalPropertyNumber(1060)", "put_FiscalPropertyType(5)", "ReadFiscalProperty()"},
        {"put_Mode(4)", "SetMode()", "put_CaptionPurpose(296)", "GetCaption()"},
        {"put_Mode(1)", "SetMode()", "put_PrintCheck(1)", "put_CheckType(1)", "OpenCheck()"},
        written(1008, 5, "a@b.ru,+79990000000"),
        written(1117, 5, "shop@b.ru"),
        written(1187, 5, "Магазин"),
        written(1055, 1, "4"),
        written(1057, 1, "2"),
        added(1197, 5, "шт"),
        {"put_Name(Хлеб)", "put_Quantity(2)", "put_Price(10.5)", "put_PositionSum(21)", "put_Department(3)",
         "put_Summ(1.5)", "put_PositionPaymentType(4)", "put_PositionType(1)", "put_EnableCheckSumm(0)",
         "put_TaxNumber(4)", "put_TaxSum(0)", "Registration()"},
        {"put_Caption(Спасибо)", "put_TextWrap(2)", "put_Alignment(0)", "PrintString()"},
        {"put_Name(Молоко)", "put_Quantity(1)", "put_Price(79)", "put_PositionSum(79)", "put_Department(0)",
         "put_Summ(0)", "put_PositionPaymentType(0)", "put_PositionType(0)", "put_EnableCheckSumm(0)",
         "put_TaxNumber(4)", "put_TaxSum(13.17)", "Registration()"},
        {"put_Summ(50)", "put_TypeClose(1)", "Payment()", "put_Summ(100)", "put_TypeClose(0)", "Payment()"},
        {"put_RegisterNumber(51)", "GetRegister()", "CloseCheck()"},
        {"put_RegisterNumber(52)", "GetRegister()", "put_RegisterNumber(53)", "GetRegister()"},
    });
    EXPECT_EQ(calls(), expected);

    // The document number comes back as an integer, while the sign is text because 3522207165 does
    // not fit a signed 32-bit integer.
    EXPECT_EQ(call.params.at(3).vt, VTYPE_I4);
    EXPECT_EQ(call.params.at(3).intValue, 17);
    EXPECT_EQ(call.params.at(4).intValue, 5);
    EXPECT_EQ(call.params.at(5).text, u"3522207165");
    // Only the log line of the address is trimmed.
    EXPECT_EQ(call.params.at(6).text, u" www.nalog.gov.ru ");
}

// When tag 1060 can be read and holds text, that text is the address and the caption is not asked
// for.
TEST_F(Receipts, AddressFromTheStorageTagNeedsNoCaption)
{
    FakeCApi::setText("get_FiscalPropertyValue", L"nalog.ru");
    const Call call = check(package("PaymentType=\"1\"", "", ""));
    expectSuccess(call);
    EXPECT_EQ(call.params.at(6).text, u"nalog.ru");
    EXPECT_EQ(FakeCApi::count("GetCaption"), 0);
}

// The address is only informative: if tag 1060 cannot be read the caption is tried, and if that
// fails too the parameter stays empty without ending the receipt.
TEST_F(Receipts, AddressFallsBackToTheCaptionWhoseFailureLeavesItEmptyAndTheReceiptGoesOn)
{
    FakeCApi::setError(-3841, L"Неверный номер поля");
    FakeCApi::queueResults("ReadFiscalProperty", {-1});
    FakeCApi::setText("get_Caption", L"nalog.gov.ru");
    const Call call = check(package("PaymentType=\"1\"", "", ""));
    expectSuccess(call);
    EXPECT_EQ(call.params.at(6).text, u"nalog.gov.ru");

    // Each step of the fallback failing: the mode it entered is left, and the receipt is made all the same.
    for (const char* failing : {"SetMode", "put_CaptionPurpose", "GetCaption"}) {
        // The error and the queued results are set anew for each pass, since the earlier receipt
        // has used its results up.
        FakeCApi::setError(-6, L"Недопустимое значение");
        FakeCApi::queueResults("ReadFiscalProperty", {-1});
        FakeCApi::queueResults(failing, {-1});
        const Call made = check(package("PaymentType=\"1\"", "", "Cash=\"1\""));
        expectSuccess(made);
        EXPECT_EQ(made.params.at(6).text, u"") << failing;
        const std::vector<std::string> lines = calls();
        const long reset = find(lines, "ResetMode()");
        ASSERT_NE(reset, -1) << failing;
        // Setters are recorded with their argument and methods with empty brackets, so the entry
        // sought depends on the first letter: "put_CaptionPurpose(296)" but "SetMode()".
        EXPECT_LT(find(lines, std::string(failing) + (failing[0] == 'p' ? "(296)" : "()")), reset) << failing;
        // Mode 4 has to be left before the receipt is opened, even when the failing call was the
        // one that should have entered it.
        EXPECT_LT(reset, find(lines, "OpenCheck()")) << failing;
        EXPECT_NE(find(lines, "CloseCheck()"), -1) << failing;
        EXPECT_EQ(find(lines, "CancelCheck()"), 0) << "only the drop before the receipt";
    }
}

// The fallback tolerates a refusal such as -6 but not error -1: with the link gone the receipt
// fails with that code and is not opened.
TEST_F(Receipts, LostLinkWhileReadingTheAddressCaptionEndsTheReceipt)
{
    FakeCApi::setError(-1, L"Нет связи");
    FakeCApi::queueResults("ReadFiscalProperty", {-1});
    FakeCApi::queueResults("GetCaption", {-1});
    expectFailure(check(package("PaymentType=\"1\"", "", "")), -1);
    EXPECT_EQ(find(calls(), "OpenCheck()"), -1);
}

// The numbers of the document and the driver agree for 1 and 2 only; 3 is sent as 4, and 4 as 5.
TEST_F(Receipts, PaymentTypeSelectsTheReceiptType)
{
    const std::pair<const char*, const char*> cases[] = {
        {"PaymentType=\"1\"", "put_CheckType(1)"},
        {"PaymentType=\"2\"", "put_CheckType(2)"},
        {"PaymentType=\"3\"", "put_CheckType(4)"},
        {"PaymentType=\"4\"", "put_CheckType(5)"},
    };
    for (const auto& c : cases) {
        expectSuccess(check(package(c.first, "", "")));
        EXPECT_NE(find(calls(), c.second), -1) << c.first;
    }
}

// The receipt type is looked at only after the cashier has been written, so the tag is in the
// record although nothing is opened. An unknown number, an empty one and a missing attribute end
// alike, with a final CancelCheck and no payment.
TEST_F(Receipts, UnknownPaymentTypeOpensNothingAfterTheCashierTags)
{
    for (const char* parameters : {"PaymentType=\"5\" CashierName=\"Кассир\"",
                                   "PaymentType=\"\" CashierName=\"Кассир\"", "CashierName=\"Кассир\""}) {
        expectFailure(check(package(parameters, "", "Cash=\"10\"")), -3932, "Тип чека не поддерживается");
        const std::vector<std::string> lines = calls();
        EXPECT_NE(find(lines, "put_FiscalPropertyValue(Кассир)"), -1) << parameters;
        EXPECT_EQ(find(lines, "put_CheckType(1)"), -1) << parameters;
        EXPECT_EQ(find(lines, "OpenCheck()"), -1) << parameters;
        EXPECT_EQ(find(lines, "Payment()"), -1) << parameters;
        EXPECT_EQ(lines.back(), "CancelCheck()") << parameters;
    }
}

// The print flag is sent in both cases, 0 for an electronic receipt and 1 otherwise, and has to
// precede OpenCheck.
TEST_F(Receipts, ElectronicReceiptIsNotPrinted)
{
    for (bool electronic : {true, false}) {
        expectSuccess(check(package("PaymentType=\"1\"", "", ""), electronic));
        const std::vector<std::string> lines = calls();
        const long printCheck = find(lines, electronic ? "put_PrintCheck(0)" : "put_PrintCheck(1)");
        EXPECT_NE(printCheck, -1) << electronic;
        EXPECT_LT(printCheck, find(lines, "OpenCheck()")) << electronic;
    }
}

// Mail and phone share tag 1008, joined by a comma only when both have text. With neither, the tag
// is not written at all.
TEST_F(Receipts, CustomerContactIsMailThenPhone)
{
    const std::pair<const char*, const char*> cases[] = {
        {"CustomerEmail=\"a@b.ru\" CustomerPhone=\"+79990000000\"", "a@b.ru,+79990000000"},
        {"CustomerPhone=\"+79990000000\"", "+79990000000"},
        {"CustomerEmail=\"a@b.ru\" CustomerPhone=\"\"", "a@b.ru"},
        {"CustomerEmail=\"\"", nullptr},
    };
    for (const auto& c : cases) {
        expectSuccess(check(package(std::string("PaymentType=\"1\" ") + c.first, "", "")));
        const std::vector<std::string> lines = calls();
        const long number = find(lines, "put_FiscalPropertyNumber(1008)");
        if (c.second == nullptr) {
            EXPECT_EQ(number, -1) << c.first;
            continue;
        }
        ASSERT_NE(number, -1) << c.first;
        // A tag is sent as number, type and value, so the value stands two entries after the
        // number.
        EXPECT_EQ(lines.at(static_cast<std::size_t>(number) + 2),
                  std::string("put_FiscalPropertyValue(") + c.second + ")");
    }
}

// These attributes are exponents: 2 is sent as 4, and 7 would give 128, the last power of two that
// fits a byte. With 8 the result would be 256. The range is checked once the receipt is open, so
// the refusal must cancel it, and no payment may go out before that.
TEST_F(Receipts, PowerOfTwoTagOutsideOneByteCancelsTheReceipt)
{
    for (const char* parameters : {"TaxVariant=\"-1\"", "TaxVariant=\"8\"", "AgentSign=\"32\""}) {
        expectFailure(check(package(std::string("PaymentType=\"1\" ") + parameters, "", "Cash=\"1\"")), -6);
        const std::vector<std::string> lines = calls();
        EXPECT_NE(find(lines, "OpenCheck()"), -1) << parameters;
        EXPECT_EQ(find(lines, "put_FiscalPropertyNumber(1055)"), -1) << parameters;
        EXPECT_EQ(find(lines, "Payment()"), -1) << parameters;
        EXPECT_EQ(lines.back(), "CancelCheck()") << parameters;
    }
}

// Maps the tax text of a position to the driver's number. A missing or empty Tax counts as "none".
// For "none" and "0" the given sum is replaced by 0; the other rates pass it on. Number 4 is
// expected both without tax and for 20, so there only the sum tells the rows apart: 5 becomes 0,
// while 1.67 stays.
TEST_F(Receipts, TaxOfAPositionAndItsSum)
{
    const struct {
        const char* attributes;
        const char* number;
        const char* sum;
    } cases[] = {
        {"Tax=\"none\" TaxSum=\"5\"", "put_TaxNumber(4)", "put_TaxSum(0)"},
        {"Tax=\"\" TaxSum=\"5\"", "put_TaxNumber(4)", "put_TaxSum(0)"},
        {"TaxSum=\"5\"", "put_TaxNumber(4)", "put_TaxSum(0)"},
        {"Tax=\"0\" TaxSum=\"5\"", "put_TaxNumber(1)", "put_TaxSum(0)"},
        {"Tax=\"10\" TaxSum=\"0.91\"", "put_TaxNumber(2)", "put_TaxSum(0.91)"},
        {"Tax=\"18\" TaxSum=\"1.53\"", "put_TaxNumber(3)", "put_TaxSum(1.53)"},
        {"Tax=\"10/110\" TaxSum=\"0.91\"", "put_TaxNumber(5)", "put_TaxSum(0.91)"},
        {"Tax=\"18/118\" TaxSum=\"1.53\"", "put_TaxNumber(6)", "put_TaxSum(1.53)"},
        {"Tax=\"20\" TaxSum=\"1.67\"", "put_TaxNumber(4)", "put_TaxSum(1.67)"},
    };
    for (const auto& c : cases) {
        expectSuccess(check(package("PaymentType=\"1\"",
                                    std::string("<FiscalString Name=\"a\" PriceWithDiscount=\"10\" "
                                                "SumWithDiscount=\"10\" ") +
                                        c.attributes + "/>",
                                    "Cash=\"10\"")));
        const std::vector<std::string> lines = calls();
        const long number = find(lines, c.number);
        ASSERT_NE(number, -1) << c.attributes;
        // The tax number, its sum and Registration must be neighbours, so nothing can change the
        // tax between setting it and registering the position.
        EXPECT_EQ(lines.at(static_cast<std::size_t>(number) + 1), c.sum) << c.attributes;
        EXPECT_EQ(lines.at(static_cast<std::size_t>(number) + 2), "Registration()") << c.attributes;
    }
}

// Text that is no number is refused rather than read as zero or cut short: "1,5" fails because of
// the comma, and "5р" because of its trailing letter. A bad TaxSum counts even with Tax "none",
// where the sum would have been sent as 0.
TEST_F(Receipts, MoneyTextThatIsNotANumberEndsTheReceipt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Quantity=\"abc\"", "Cash=\"10\""},
        {"PriceWithDiscount=\"1,5\"", "Cash=\"10\""},
        {"Tax=\"20\" TaxSum=\"x\"", "Cash=\"10\""},
        {"Tax=\"none\" TaxSum=\"NaN\"", "Cash=\"10\""},
        {"", "Cash=\"десять\""},
        {"", "ElectronicPayment=\"5р\""},
    };
    for (const auto& c : cases) {
        expectFailure(
            check(package("PaymentType=\"1\"", std::string("<FiscalString Name=\"a\" ") + c.first + "/>", c.second)),
            -6);
        const std::vector<std::string> lines = calls();
        EXPECT_EQ(find(lines, "Payment()"), -1) << c.first << c.second;
        EXPECT_EQ(find(lines, "CloseCheck()"), -1) << c.first << c.second;
        EXPECT_EQ(lines.back(), "CancelCheck()") << c.first << c.second;
    }
}

// All amounts are checked before the first tag is written, those of the payments included, so a
// refusal leaves nothing in the register. Five BCD bytes hold ten digits: 99999999.99 is
// 9999999999 kopecks and fits, 100000000 needs eleven. The fraction is not rounded into range
// either: -99999999.991 and 9999999.9991 are refused.
TEST_F(Receipts, AmountWithoutAFiniteDoubleOrBeyondTheRegistersFieldsRefusesTheReceiptBeforeAnythingOfItIsSent)
{
    const std::pair<const char*, const char*> cases[] = {
        // The decimal holds these; a double does not.
        {"PriceWithDiscount=\"1E+309\"", "Cash=\"10\""},
        {"SumWithDiscount=\"-1E+309\"", "Cash=\"10\""},
        {"Quantity=\"9.99E+384\"", "Cash=\"10\""},
        {"Tax=\"20\" TaxSum=\"-1E+309\"", "Cash=\"10\""},
        {"", "AdvancePayment=\"1E+309\""},
        // Finite, but more than the register's five BCD bytes of kopecks or thousandths hold.
        {"PriceWithDiscount=\"100000000\"", "Cash=\"10\""},
        {"DiscountSum=\"-99999999.991\"", "Cash=\"10\""},
        {"Quantity=\"10000000\"", "Cash=\"10\""},
        {"Quantity=\"9999999.9991\"", "Cash=\"10\""},
        {"", "Cash=\"-1E+10\""},
        {"PriceWithDiscount=\"Infinity\"", "Cash=\"10\""},
        {"PriceWithDiscount=\"inf\" SumWithDiscount=\"inf\"", "Cash=\"10\""},
        {"Quantity=\"-Infinity\"", "Cash=\"10\""},
        {"DiscountSum=\"NaN\"", "Cash=\"10\""},
        {"Tax=\"20\" TaxSum=\"Infinity\"", "Cash=\"10\""},
        {"PriceWithDiscount=\"abc\"", "Cash=\"10\""},
        {"", "Cash=\"Infinity\""},
        {"", "CashProvision=\"-inf\""},
    };
    for (const auto& c : cases) {
        // The cashier's name is in the document so that a check made too late would show up as a
        // tag write in the record.
        const Call call = check(package("PaymentType=\"1\" CashierName=\"Кассир\"",
                                        std::string("<FiscalString Name=\"a\" ") + c.first + "/>", c.second));
        expectFailure(call, -6);
        // Only the drop of a receipt left open before, and the cancel of the refusal.
        EXPECT_EQ(calls(), (std::vector<std::string>{"CancelCheck()", "CancelCheck()"})) << c.first << c.second;
    }
}

// The other side of the limit: ten digits with either sign pass, with two decimals for money and
// three for the quantity.
TEST_F(Receipts, LargestAmountsTheRegisterTakesReachTheDriverUnchanged)
{
    expectSuccess(check(package("PaymentType=\"1\"",
                                "<FiscalString Name=\"a\" Quantity=\"9999999.999\" PriceWithDiscount=\"99999999.99\" "
                                "SumWithDiscount=\"99999999.99\" DiscountSum=\"-99999999.99\" Tax=\"20\" "
                                "TaxSum=\"99999999.99\"/>",
                                "Cash=\"-99999999.99\" ElectronicPayment=\"99999999.99\"")));
    // put_Summ serves both the discount of a position and the payments, so it appears three times:
    // the discount, then the electronic payment, then cash.
    EXPECT_EQ(traceOf({"put_Quantity", "put_Price", "put_PositionSum", "put_Summ", "put_TaxSum"}, mark),
              (std::vector<std::string>{"put_Quantity(9999999.999)", "put_Price(99999999.99)",
                                        "put_PositionSum(99999999.99)", "put_Summ(-99999999.99)",
                                        "put_TaxSum(99999999.99)", "put_Summ(99999999.99)", "put_Summ(-99999999.99)"}));
}

// Agent and supplier data are each formed between BeginFormFiscalProperty and
// EndFormFiscalProperty, and the result is then added to the position as tags 1223 and 1224. The
// supplier's VATIN stays outside the compound as tag 1226. All of it has to be sent before the
// position itself.
TEST_F(Receipts, AgentAndSupplierOfAPositionAreCompoundTags)
{
    // The fake gives the same text for every read of a property value, so both compounds come back
    // as "AA BB" and are added with type 0, as bytes.
    FakeCApi::setText("get_FiscalPropertyValue", L"AA BB");
    expectSuccess(check(package(
        "PaymentType=\"1\"",
        "<FiscalString Name=\"a\" NomenclatureCode=\"NC\" SignSubjectCalculationAgent=\"3\">"
        "<AgentData PayingAgentOperation=\"op\" PayingAgentPhone=\"+71\" ReceivePaymentsOperatorPhone=\"+72\" "
        "MoneyTransferOperatorPhone=\"+73\" MoneyTransferOperatorName=\"ООО\" MoneyTransferOperatorAddress=\"адрес\" "
        "MoneyTransferOperatorVATIN=\"1234\"/>"
        "<PurveyorData PurveyorPhone=\"+74\" PurveyorName=\"Поставщик\" PurveyorVATIN=\"5678\"/></FiscalString>",
        "")));
    const std::vector<std::string> lines = calls();
    const long begin = find(lines, "BeginFormFiscalProperty()");
    ASSERT_NE(begin, -1);
    // The slice runs from the first compound up to the name of the position, so an additional or
    // misplaced call between them fails the comparison.
    const std::vector<std::string> position(lines.begin() + begin, lines.begin() + find(lines, "put_Name(a)"));
    EXPECT_EQ(position, join({
                            {"BeginFormFiscalProperty()"},
                            added(1044, 5, "op"),
                            added(1073, 5, "+71"),
                            added(1074, 5, "+72"),
                            added(1075, 5, "+73"),
                            added(1026, 5, "ООО"),
                            added(1005, 5, "адрес"),
                            added(1016, 5, "1234        "),
                            {"EndFormFiscalProperty()", "BeginFormFiscalProperty()"},
                            added(1171, 5, "+74"),
                            added(1225, 5, "Поставщик"),
                            {"EndFormFiscalProperty()"},
                            added(1226, 5, "5678        "),
                            added(1223, 0, "AA BB"),
                            added(1224, 0, "AA BB"),
                            added(1162, 5, "NC"),
                            added(1222, 1, "8"),
                        }));
}

// An AgentData element alone starts the forming of a compound, but without attributes there is
// nothing to put in it. Nothing may be added afterwards either, neither an empty 1223 nor any
// other tag.
TEST_F(Receipts, AgentDataWithoutAttributesFormsAnEmptyCompound)
{
    expectSuccess(check(package("PaymentType=\"1\"", "<FiscalString Name=\"a\"><AgentData/></FiscalString>", "")));
    const std::vector<std::string> lines = calls();
    const long begin = find(lines, "BeginFormFiscalProperty()");
    ASSERT_NE(begin, -1);
    EXPECT_EQ(lines.at(static_cast<std::size_t>(begin) + 1), "EndFormFiscalProperty()");
    EXPECT_EQ(find(lines, "put_FiscalPropertyNumber(1223)"), -1);
    EXPECT_EQ(find(lines, "AddFiscalProperty()"), -1);
}

// For the receipt as a whole, agent and supplier data are written tag by tag instead of as
// compounds. Only the supplier tags 1225 and 1226 may be refused, and only with -4025 or -3841.
TEST_F(Receipts, ReceiptAgentAndSupplierTagsToleratingOnlyTheirOwnErrors)
{
    // The text closes the Parameters tag itself to give it children, and ends with "<x " so that
    // the "/>" added by package() completes a harmless extra element and the XML stays well
    // formed.
    const std::string parameters =
        "PaymentType=\"1\"><AgentData MoneyTransferOperatorVATIN=\"1234\" PayingAgentPhone=\"+71\"/>"
        "<PurveyorData PurveyorPhone=\"+74\" PurveyorName=\"П\" PurveyorVATIN=\"5678\"/></Parameters><x ";
    expectSuccess(check(package(parameters, "", "")));
    // The order is that of the add-in, not of the document: the phone goes before the VATIN
    // although it is written after it. VATINs are padded with spaces to 12 characters.
    EXPECT_EQ(traceOf({"put_FiscalPropertyValue"}, mark),
              (std::vector<std::string>{"put_FiscalPropertyValue(+71)", "put_FiscalPropertyValue(1234        )",
                                        "put_FiscalPropertyValue(+74)", "put_FiscalPropertyValue(П)",
                                        "put_FiscalPropertyValue(5678        )"}));

    // The writes are 1073, 1016, 1171, 1225, 1226: the register refusing both supplier tags is no error.
    for (int code : {-4025, -3841}) {
        FakeCApi::setError(code, L"отказ");
        FakeCApi::queueResults("WriteFiscalProperty", {0, 0, 0, -1, -1});
        expectSuccess(check(package(parameters, "", "")));
    }
    // Another error on 1225, or a tolerated one on another tag, ends the receipt.
    const struct {
        int code;
        std::vector<int> results;
    } failures[] = {{-3837, {0, 0, 0, -1}}, {-4025, {0, 0, -1}}, {-3841, {0, -1}}};
    // The place of the -1 picks the tag that fails: the fourth write is 1225, the third 1171 and
    // the second 1016. The last two use codes that would be tolerated on 1225, so tolerance must
    // depend on the tag as well as the code.
    for (const auto& f : failures) {
        FakeCApi::setError(f.code, L"отказ");
        FakeCApi::queueResults("WriteFiscalProperty", f.results);
        expectFailure(check(package(parameters, "", "")), f.code);
        EXPECT_EQ(calls().back(), "CancelCheck()") << f.code;
    }
}

// Error -3837 on tag 1187 alone does not end the receipt, because the place of settlement is not
// essential to it. Whether the work really goes on is seen from 1055, which is written later.
TEST_F(Receipts, PlaceOfSettlementRefusedInAnOpenShiftIsSkipped)
{
    FakeCApi::setError(-3837, L"Смена открыта - операция невозможна");
    // 1117, then 1187.
    FakeCApi::queueResults("WriteFiscalProperty", {0, -1});
    expectSuccess(
        check(package("PaymentType=\"1\" PlaceSettle=\"Магазин\" SenderEmail=\"s@b.ru\" TaxVariant=\"0\"", "", "")));
    EXPECT_NE(find(calls(), "put_FiscalPropertyValue(Магазин)"), -1);
    EXPECT_NE(find(calls(), "put_FiscalPropertyNumber(1055)"), -1);

    // The same error on the cashier's name is not tolerated.
    FakeCApi::queueResults("WriteFiscalProperty", {-1});
    // The name is the first tag written, so a single queued failure hits it, and the receipt must
    // end before OpenCheck.
    expectFailure(check(package("PaymentType=\"1\" CashierName=\"К\"", "", "")), -3837);
    EXPECT_EQ(find(calls(), "OpenCheck()"), -1);
}

// The register may refuse tag 1203 with -3841 and the receipt goes on, but the same code on the
// name 1021 ends it.
TEST_F(Receipts, CashierInnRefusedByTheRegisterIsSkippedButNotTheName)
{
    FakeCApi::setError(-3841, L"Неверный номер поля");
    // The first result belongs to the name and the second to the VATIN.
    FakeCApi::queueResults("WriteFiscalProperty", {0, -1});
    expectSuccess(check(package("PaymentType=\"1\" CashierName=\"К\" CashierVATIN=\"7700\"", "", "")));

    FakeCApi::queueResults("WriteFiscalProperty", {-1});
    expectFailure(check(package("PaymentType=\"1\" CashierName=\"К\" CashierVATIN=\"7700\"", "", "")), -3841,
                  "Неверный номер поля");
    // The name is written first, so after its refusal the VATIN is not even tried.
    EXPECT_EQ(find(calls(), "put_FiscalPropertyNumber(1203)"), -1);

    // Without cashier attributes the step calls nothing.
    expectSuccess(check(package("PaymentType=\"1\" CashierName=\"\"", "", "")));
    const std::vector<std::string> lines = calls();
    EXPECT_EQ(find(lines, "WriteFiscalProperty()"), -1);
    // With an empty name the reading of the address follows the initial CancelCheck directly.
    EXPECT_EQ(lines.at(1), "put_FiscalPropertyNumber(1060)");
}

namespace {

const char* const stamp = "ЖABCDEFGHIJKLMNOPQRSTUVWXYZ0123"; // 31 characters
// 0x00 0x02, 4606272024003 in six bytes big-endian, the first 20 stamp characters in code page 866.
const char* const goodsCode02 = "00 02 04 30 7B 35 2D C3 86 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53";

// The position carries a nomenclature code as well, so the tests can tell which of the two sources
// ends up in tag 1162.
std::string goodsPosition(const std::string& stampType, const std::string& stampText)
{
    return "<FiscalString Name=\"a\" NomenclatureCode=\"NC\"><GoodCodeData StampType=\"" + stampType +
           "\" GTIN=\"4606272024003\" Stamp=\"" + stampText + "\"/></FiscalString>";
}

} // namespace

// The goods code is two type bytes, six bytes of GTIN and the stamp. Type "02" takes 20 stamp
// characters; type "03" takes 13, filling a shorter stamp with zero bytes, so "ABC" is followed by
// ten of them. Longer stamps are cut, not refused.
TEST_F(Receipts, GoodsCodeBytesFromStampTypeGtinAndStamp)
{
    const struct {
        std::string stampType;
        std::string stampText;
        const char* bytes;
    } cases[] = {
        {"02", stamp, goodsCode02},
        {"03", "ABC", "00 03 04 30 7B 35 2D C3 41 42 43 00 00 00 00 00 00 00 00 00 00"},
        {"03", stamp, "00 03 04 30 7B 35 2D C3 86 41 42 43 44 45 46 47 48 49 4A 4B 4C"},
    };
    for (const auto& c : cases) {
        expectSuccess(check(package("PaymentType=\"1\"", goodsPosition(c.stampType, c.stampText), "")));
        // The filter on values keeps those beginning with 0, which selects the byte text of the
        // goods code. Tag 1162 has type 0 for bytes here, unlike the plain nomenclature code,
        // which is sent as text with type 5.
        EXPECT_EQ(traceOf({"put_FiscalPropertyNumber", "put_FiscalPropertyType", "put_FiscalPropertyValue(0"}, mark),
                  (std::vector<std::string>{"put_FiscalPropertyNumber(1060)", "put_FiscalPropertyType(5)",
                                            "put_FiscalPropertyNumber(1162)", "put_FiscalPropertyType(0)",
                                            std::string("put_FiscalPropertyValue(") + c.bytes + ")"}))
            << c.stampType << " " << c.stampText;
        EXPECT_EQ(find(calls(), "PrintString()"), -1) << "printed only with the option";
    }

    // An unknown stamp type gives no goods code at all, not even the nomenclature code.
    expectSuccess(check(package("PaymentType=\"1\"", goodsPosition("05", stamp), "")));
    EXPECT_EQ(find(calls(), "put_FiscalPropertyNumber(1162)"), -1);
}

// The goods code line is printed after its position and must not be broken in the middle of the
// stamp. For "02" the full line has 21 characters up to the GTIN, a space and 20 of the stamp, 42
// in all: it fits a width of 42 and is broken at 41.
TEST_F(Receipts, GoodsCodeLineBreaksBeforeTheStampOnANarrowReceipt)
{
    ASSERT_TRUE(host.call("SetParameter", {host.string("PrintNomenclature"), host.string("1")}).result.boolValue);
    // The device is opened again after the option is set, and its new id replaces the one from
    // SetUp.
    id = open();
    const std::pair<int, std::string> cases[] = {
        {32, "put_Caption( КТН 02 4606272024003\n ЖABCDEFGHIJKLMNOPQRS)"},
        {41, "put_Caption( КТН 02 4606272024003\n ЖABCDEFGHIJKLMNOPQRS)"},
        {42, "put_Caption( КТН 02 4606272024003 ЖABCDEFGHIJKLMNOPQRS)"},
        {48, "put_Caption( КТН 02 4606272024003 ЖABCDEFGHIJKLMNOPQRS)"},
    };
    for (const auto& c : cases) {
        FakeCApi::setInt("get_RcpCharLineLength", c.first);
        expectSuccess(check(package("PaymentType=\"1\"", goodsPosition("02", stamp), "")));
        const std::vector<std::string> lines = calls();
        const long registration = find(lines, "Registration()");
        ASSERT_NE(registration, -1);
        // The line comes straight after Registration, with its text set first and printed last, so
        // the four entries are compared as a block.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + registration + 1, lines.begin() + registration + 5),
                  (std::vector<std::string>{c.second, "put_Alignment(0)", "put_TextWrap(0)", "PrintString()"}))
            << c.first;
    }
    // "03" breaks below 35 characters.
    FakeCApi::setInt("get_RcpCharLineLength", 34);
    // The limit follows from the longest stamp of the type, not the actual one: 21, a space and 13
    // make 35. The line with "ABC" has only 25 characters and is still broken at a width of 34.
    expectSuccess(check(package("PaymentType=\"1\"", goodsPosition("03", "ABC"), "")));
    EXPECT_NE(find(calls(), "put_Caption( КТН 03 4606272024003\n ABC)"), -1);
    FakeCApi::setInt("get_RcpCharLineLength", 35);
    expectSuccess(check(package("PaymentType=\"1\"", goodsPosition("03", "ABC"), "")));
    EXPECT_NE(find(calls(), "put_Caption( КТН 03 4606272024003 ABC)"), -1);
}

// Payments go out by ascending type, whatever the order of the attributes, and cash with type 0
// closes the row. A sum of zero is left out, but a negative one such as -2 is sent.
TEST_F(Receipts, PaymentsInTypeOrderThenCash)
{
    expectSuccess(check(package("PaymentType=\"1\"", "",
                                "Cash=\"0.50\" CashProvision=\"4\" Credit=\"3\" AdvancePayment=\"-2\" "
                                "ElectronicPayment=\"0\"")));
    EXPECT_EQ(traceOf({"put_Summ", "put_TypeClose", "Payment"}, mark),
              (std::vector<std::string>{"put_Summ(-2)", "put_TypeClose(2)", "Payment()", "put_Summ(3)",
                                        "put_TypeClose(3)", "Payment()", "put_Summ(4)", "put_TypeClose(4)", "Payment()",
                                        "put_Summ(0.5)", "put_TypeClose(0)", "Payment()"}));

    expectSuccess(check(package("PaymentType=\"1\"", "", "Cash=\"0.00\"")));
    // The count runs over both receipts: four payments came from the first, so the second added
    // none.
    EXPECT_EQ(FakeCApi::count("Payment"), 4) << "zero sums are not paid";
}

// CloseCheck may report an error although the receipt was closed. Register 51 is therefore read
// before and after it, and only a number exactly one higher turns the failure into success. In
// every other case, including a failed read, the original error stands and the receipt is
// cancelled.
TEST_F(Receipts, FailedClosingCountsOnlyWhenTheReceiptNumberMovedOnByOne)
{
    const struct {
        const char* what;
        std::vector<int> getRegister; // results of the reads of register 51 before and after CloseCheck
        std::vector<int> numbers;
        bool closed;
    } cases[] = {
        {"n to n + 1", {0, 0}, {10, 11}, true},  {"0 to 1", {0, 0}, {0, 1}, true},
        {"n to n + 2", {0, 0}, {10, 12}, false}, {"unchanged", {0, 0}, {10, 10}, false},
        {"first read failed", {-1}, {}, false},  {"second read failed", {0, -1}, {10}, false},
    };
    for (const auto& c : cases) {
        FakeCApi::setError(-3869, L"Ошибка закрытия");
        FakeCApi::queueResults("CloseCheck", {-1});
        FakeCApi::queueResults("GetRegister", c.getRegister);
        // The queued numbers answer the comparison around CloseCheck. The fixed 77 is used once
        // they run out, so finding it in the result shows that the document number was read afresh
        // afterwards.
        FakeCApi::queueInts("get_DocNumber", c.numbers);
        FakeCApi::setInt("get_DocNumber", 77);
        const Call call = check(package("PaymentType=\"1\"", "", "Cash=\"1\""));
        const std::vector<std::string> lines = calls();
        if (c.closed) {
            expectSuccess(call);
            EXPECT_EQ(call.params.at(3).intValue, 77) << c.what;
            // The search starts at 1 to pass over the CancelCheck that precedes each receipt.
            EXPECT_EQ(find(lines, "CancelCheck()", 1), -1) << c.what;
        } else {
            expectFailure(call, -3869, "Ошибка закрытия");
            EXPECT_EQ(call.params.at(3).vt, VTYPE_EMPTY) << c.what;
            EXPECT_EQ(lines.back(), "CancelCheck()") << c.what;
        }
        // The search begins at CloseCheck, so it finds only a second read. Without a first number
        // there is nothing to compare with, and that read is left out.
        EXPECT_EQ(find(lines, "put_RegisterNumber(51)", find(lines, "CloseCheck()")) != -1, c.getRegister[0] == 0)
            << c.what << ": the second read only after a first number";
    }
}

// With error -21 no cancel can reach the register, so none is sent. Credit goes before cash, so
// the failing Payment is the credit one, and cash is not attempted after it.
TEST_F(Receipts, LostConnectionLeavesTheReceiptOpen)
{
    FakeCApi::setError(-21, L"Нет связи");
    FakeCApi::queueResults("Payment", {-1});
    expectFailure(check(package("PaymentType=\"1\"", "", "Cash=\"1\" Credit=\"2\"")), -21, "Нет связи");
    const std::vector<std::string> lines = calls();
    EXPECT_EQ(FakeCApi::count("CancelCheck"), 1) << "only the one before the receipt";
    EXPECT_EQ(lines.front(), "CancelCheck()");
    EXPECT_EQ(lines.back(), "Payment()");
}

// Barcode types are checked only when their turn comes. The position before the barcode is already
// registered by then, so the open receipt has to be cancelled.
TEST_F(Receipts, UnknownBarcodeTypeAmongThePositionsCancelsTheReceipt)
{
    expectFailure(
        check(package("PaymentType=\"1\"", "<FiscalString Name=\"a\"/><Barcode BarcodeType=\"ean13\" Barcode=\"1\"/>",
                      "Cash=\"1\"")),
        -3887, "Неверный тип штрихкода");
    const std::vector<std::string> lines = calls();
    EXPECT_NE(find(lines, "Registration()"), -1);
    EXPECT_EQ(find(lines, "Payment()"), -1);
    EXPECT_EQ(lines.back(), "CancelCheck()");
}

// The error names the part that was not found. Tag names are case-sensitive: the lowercase
// "positions" is passed over, and the search goes on to the proper one. Unlike a refused amount,
// such a document leads to no second CancelCheck.
TEST_F(Receipts, DocumentWithoutItsPartsIsRefusedBeforeTheRegisterIsTouched)
{
    const std::pair<std::string, std::string> cases[] = {
        {"<Check/>", "Не найден тег \"CheckPackage\""},
        {"<CheckPackage><Positions/><Payments/></CheckPackage>", "Не найден тег \"Parameters\""},
        {"<CheckPackage><Parameters PaymentType=\"1\"/><Payments/></CheckPackage>", "Не найден тег \"Positions\""},
        {"<CheckPackage><Parameters PaymentType=\"1\"/><positions/><Positions/></CheckPackage>",
         "Не найден тег \"Payments\""},
    };
    for (const auto& c : cases) {
        expectFailure(check(c.first), -6, c.second);
        EXPECT_EQ(calls(), std::vector<std::string>({"CancelCheck()"})) << c.first;
    }

    const Call broken = check("<CheckPackage><Parameters></CheckPackage>");
    EXPECT_FALSE(broken.result.boolValue);
    const auto error = lastError();
    EXPECT_EQ(error.first, -6);
    // Only the beginning of the message is compared; what follows the bracket is left open.
    EXPECT_EQ(error.second.rfind(u16("Ошибка разбора XML ["), 0), 0u);
}

// An unknown id is refused before any driver call, so even the initial CancelCheck is absent.
TEST_F(Receipts, UnknownDeviceIsNotFound)
{
    id = "VERK_KKT_1C83_V9#99";
    expectFailure(check(package("PaymentType=\"1\"", "", "")), -9, "Устройство не найдено");
    EXPECT_TRUE(calls().empty());
}

// A document passed as an integer makes the call itself fail, which is different from a call that
// returns false. The last error is not touched by this, so the one from the receipt before remains
// readable.
TEST_F(Receipts, ParameterOfTheWrongTypeFailsTheCallAndKeepsTheRecord)
{
    EXPECT_FALSE(check(package("PaymentType=\"9\"", "", "")).result.boolValue);
    // This call bypasses check(), so the mark has to be moved by hand or the calls of the first
    // receipt would be counted too.
    mark = FakeCApi::calls().size();
    const Call call =
        host.call("ProcessCheck", {host.string(id), AddinHost::boolean(false), AddinHost::integer(1),
                                   AddinHost::empty(), AddinHost::empty(), AddinHost::empty(), AddinHost::empty()});
    EXPECT_FALSE(call.returned);
    EXPECT_EQ(calls(), std::vector<std::string>({"CancelCheck()"}));
    const auto error = lastError();
    EXPECT_EQ(error.first, -3932);
    EXPECT_EQ(error.second, u16("Тип чека не поддерживается"));
}

// A sign is valid only up to 4294967295, and 4294967296 is the first value beyond it. Neither that
// nor a negative value or NaN may be converted to an integer. The receipt is already closed by
// then, so the call still succeeds and only the sign stays empty.
TEST_F(Receipts, FiscalSignOutsideThirtyTwoBitsIsLeftEmpty)
{
    for (double value : {std::numeric_limits<double>::quiet_NaN(), -1.0, 4294967296.0}) {
        FakeCApi::setDouble("get_Value", value);
        const Call call = check(package("PaymentType=\"1\"", "", ""));
        expectSuccess(call);
        EXPECT_TRUE(call.params.at(5).text.empty()) << value;
    }
}
