/*
 * Checks what the window's receipt, discount, cash, tag and payment buttons send to the driver,
 * call by call. A test sets controls, clicks a button and compares the journal of the recording
 * driver with the expected setters, the operation and, for some buttons, the status reads after
 * it. Scripted failures show where a sequence stops and which text reaches the error label. Since
 * the journal grows until it is cleared, tests that click several buttons clear it in between.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "sorntest/common/extended_line_edit.h"
#include "sorntest/common/option_lists.h"
#include "tests/sorntest/handlers/journal_fixture.h"

using namespace SornTest;

namespace {

// Pairs the values typed into the position controls with the setter calls they must produce.
// fillPosition and positionPuts have to change together, since the second spells out the first
// one's values as text.
class OperationsJournal : public JournalTest {
protected:
    // The position fields at values each property shows apart.
    void fillPosition()
    {
        widget<QCheckBox>("cbRegistrationTestMode")->setChecked(true);
        widget<QCheckBox>("cbPrintCheck")->setChecked(false);
        widget<QCheckBox>("cbCheckSumm")->setChecked(true);
        selectComboByCode(widget<QComboBox>("cmbCommodityNameWrap"), 2);
        widget<ExtendedLineEdit>("leCommodityName")->setText(QStringLiteral("Молоко"));
        widget<QDoubleSpinBox>("spinQuantity")->setValue(2.5);
        widget<QDoubleSpinBox>("spinPrice")->setValue(12.34);
        widget<QSpinBox>("spinDepartment")->setValue(3);
        selectComboByCode(widget<QComboBox>("cmbTaxNumber"), 4);
        widget<QDoubleSpinBox>("spinTaxSum")->setValue(1.5);
        selectComboByCode(widget<QComboBox>("cmbTaxMode"), 1);
        widget<QSpinBox>("spinPositionType")->setValue(4);
        widget<QSpinBox>("spinPositionPaymentType")->setValue(6);
        widget<QLineEdit>("lePositionClassifier")->setText(QStringLiteral("k1"));
        // Set after the price and the quantity, because a change of either recalculates this
        // field: 2.5 x 12.34 would leave 30.85 here. The differing 30.5 also shows that the field
        // itself is sent and not the product.
        widget<QDoubleSpinBox>("spinPositionSum")->setValue(30.5);
        // This field goes out as put_Summ, the property that discounts and payments also use,
        // while the position's own sum goes out as put_PositionSum.
        widget<QDoubleSpinBox>("spinPositionDiscountInfo")->setValue(2.25);
        widget<QCheckBox>("cbPiece")->setChecked(true);
        widget<QCheckBox>("cbUseOnlyTaxNumber")->setChecked(false);
    }

    // The eighteen position properties in the order they go out, at the values of fillPosition.
    static std::vector<std::string> positionPuts(std::initializer_list<int> numbers)
    {
        const std::vector<std::string> all = {
            "put_TestMode(1)",
            "put_PrintCheck(0)",
            "put_EnableCheckSumm(1)",
            "put_TextWrap(2)",
            "put_Name(Молоко)",
            "put_Quantity(2.5)",
            "put_Price(12.34)",
            "put_Department(3)",
            "put_TaxNumber(4)",
            "put_TaxSum(1.5)",
            "put_TaxMode(1)",
            "put_PositionType(4)",
            "put_PositionPaymentType(6)",
            "put_Classifier(k1)",
            "put_PositionSum(30.5)",
            "put_Summ(2.25)",
            "put_PositionQuantityType(1)",
            "put_UseOnlyTaxNumber(0)",
        };
        std::vector<std::string> picked;
        // Rows are numbered from 1, so row 7 picks all[6], put_Price. A number outside 1 to 18
        // would read past the list, as the index is not checked.
        for (int number : numbers)
            picked.push_back(all[static_cast<std::size_t>(number - 1)]);
        return picked;
    }
};

TEST_F(OperationsJournal, EachPositionSlotSendsItsPropertiesInOrderThenItsOperation)
{
    struct Case {
        const char* button;
        const char* operation;
        std::initializer_list<int> rows;
        bool refresh;
    };
    // The row lists are named variables because copying an initializer_list does not copy its
    // numbers: the cases below refer to these arrays, which must live as long as the loop.
    const std::initializer_list<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    // Storno leaves out only row 2, put_PrintCheck. The corrections also drop rows 17 and 18, and
    // the annulments stop after row 8, put_Department.
    const std::initializer_list<int> storno = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const std::initializer_list<int> correction = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::initializer_list<int> annulment = {1, 3, 4, 5, 6, 7, 8};
    // The last value tells whether the state getters follow the operation; Storno is the one slot
    // here without them.
    const Case cases[] = {
        {"pbtnSell", "Registration()", all, true},
        {"pbtnSellReturn", "Return()", all, true},
        {"pbtnBuy", "Buy()", all, true},
        {"pbtnBuyReturn", "BuyReturn()", all, true},
        {"pbtnStorno", "Storno()", storno, false},
        {"pbtnCorrection", "Correction()", correction, true},
        {"pbtnReturnCorrection", "ReturnCorrection()", correction, true},
        {"pbtnBuyCorrection", "BuyCorrection()", correction, true},
        {"pbtnBuyReturnCorrection", "BuyReturnCorrection()", correction, true},
        {"pbtnSellAnnulate", "Annulate()", annulment, true},
        {"pbtnBuyAnnulate", "BuyAnnulate()", annulment, true},
    };
    fillPosition();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        sorn->clearCalls();
        // A leftover message stands in the label before the click, so the empty text expected
        // afterwards proves that a successful slot clears it.
        widget<QLabel>("errorLabel")->setText(QStringLiteral("old"));
        click(c.button);
        std::vector<std::string> expected = positionPuts(c.rows);
        expected.push_back(c.operation);
        if (c.refresh)
            expected = joined(expected, statusReads());
        EXPECT_EQ(journal(), expected);
        EXPECT_EQ(errorText(), QString());
    }
}

TEST_F(OperationsJournal, CommodityNameGoesOutInTheDriversForm)
{
    // The marker at the end must reach the driver as a tab, so the slot has to convert the name
    // and not pass on what the control shows.
    widget<ExtendedLineEdit>("leCommodityName")->setText(QStringLiteral("Чипсы»"));
    click("pbtnSell");
    const auto names = sorn->callsOf("put_Name");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].args, std::vector<std::wstring>{L"Чипсы\t"});
}

TEST_F(OperationsJournal, ComboWithoutCurrentItemSendsMinusOne)
{
    // With no current item there is no code to read, and the slot still sends the property, as -1,
    // instead of skipping it or stopping.
    widget<QComboBox>("cmbChequeType")->setCurrentIndex(-1);
    click("pbtnOpenCheque");
    const auto types = sorn->callsOf("put_CheckType");
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].args, std::vector<std::wstring>{L"-1"});
}

TEST_F(OperationsJournal, FailingSetterStopsTheSlotWithTheDriversText)
{
    fillPosition();
    // Row 7 is refused, so rows 8 to 18 and Registration() must not go out. The failed setter
    // itself is still in the journal, followed by the four getters that fetch the reason.
    sorn->answer("put_Price", SornAnswer::returning(-1));
    sorn->setResult(-6, L"Недопустимое значение", 7, L"Цена");
    click("pbtnSell");
    const std::vector<std::string> expected =
        joined(positionPuts({1, 2, 3, 4, 5, 6, 7}),
               {"get_ResultCode", "get_ResultDescription", "get_BadParam", "get_BadParamDescription"});
    EXPECT_EQ(journal(), expected);
    // The number in brackets is the result code, -6, and not the -1 the setter returned. The
    // parameter's description follows in parentheses, while its number, 7, is not shown.
    EXPECT_EQ(errorText(), QStringLiteral("[-6] Недопустимое значение (Цена)"));
}

TEST_F(OperationsJournal, ReceiptSlotsSendTheirRowsAndRefreshAfterStatus)
{
    widget<QCheckBox>("cbRegistrationTestMode")->setChecked(false);
    widget<QCheckBox>("cbPrintCheck")->setChecked(true);
    widget<QLineEdit>("lePassword")->setText(QStringLiteral("45"));
    widget<ExtendedLineEdit>("leSessionCaption")->setText(QStringLiteral("Смена»1"));
    selectComboByCode(widget<QComboBox>("cmbChequeType"), 2);
    // The payment type box serves closing the receipt too: code 3 chosen here is expected as
    // put_TypeClose(3) from pbtnCloseCheque.
    selectComboByCode(widget<QComboBox>("cmbPaymentType"), 3);
    selectComboByCode(widget<QComboBox>("cmbMode"), 4);
    struct Case {
        const char* button;
        std::vector<std::string> calls;
    };
    // These receipt slots call GetStatus() before the state getters, unlike the position slots,
    // which read the getters straight after the operation.
    const std::vector<std::string> refresh = joined({"GetStatus()"}, statusReads());
    // The mode first: every status refresh shows the register's mode in the same box.
    const Case cases[] = {
        {"pbtnNewDocument", {"put_Mode(4)", "put_UserPassword(45)", "NewDocument()"}},
        {"pbtnOpenSession",
         joined({"put_UserPassword(45)", "put_Caption(Смена\t1)", "put_TestMode(0)", "OpenSession()"}, refresh)},
        {"pbtnOpenCheque",
         joined({"put_CheckType(2)", "put_TestMode(0)", "put_PrintCheck(1)", "OpenCheck()"}, refresh)},
        {"pbtnCancelCheque", joined({"CancelCheck()"}, refresh)},
        {"pbtnCloseCheque", joined({"put_TypeClose(3)", "put_TestMode(0)", "CloseCheck()"}, refresh)},
        {"pbtnResetFiscalProperties", {"ResetFiscalProperties()"}},
        {"pbtnResetChargeDiscount", {"ResetChargeDiscount()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        sorn->clearCalls();
        click(c.button);
        EXPECT_EQ(journal(), c.calls);
    }
}

TEST_F(OperationsJournal, FailingStatusAfterTheOperationLeavesTheStatusLine)
{
    // The dash is a value no refresh would be expected to write, so finding it unchanged at the
    // end shows that the status line was left alone.
    widget<QLabel>("lbSessionState")->setText(QStringLiteral("-"));
    sorn->answer("GetStatus", SornAnswer::returning(-1));
    sorn->setResult(-1, L"Нет связи");
    click("pbtnCancelCheque");
    // The cancellation itself went out and succeeded; only the GetStatus() after it fails, and
    // that failure is what the error label reports.
    EXPECT_EQ(members().front(), "CancelCheck");
    EXPECT_EQ(widget<QLabel>("lbSessionState")->text(), QStringLiteral("-"));
    EXPECT_EQ(errorText(), QStringLiteral("[-1] Нет связи"));
}

TEST_F(OperationsJournal, DiscountsAndTaxesTakeTheTestModeOfTheirOwnTab)
{
    // The two test mode boxes are set to opposite values, so a slot that read the registration
    // tab's box would send put_TestMode(0) and fail the comparison.
    widget<QCheckBox>("cbRegistrationTestMode")->setChecked(false);
    widget<QCheckBox>("cbDiscountTestMode")->setChecked(true);
    widget<QDoubleSpinBox>("spinDiscountValue")->setValue(3);
    selectComboByCode(widget<QComboBox>("cmbDiscountType"), 1);
    selectComboByCode(widget<QComboBox>("cmbDestination"), 1);
    widget<QSpinBox>("spinDiscountNumber")->setValue(2);
    selectComboByCode(widget<QComboBox>("cmbReceiptTaxNumber"), 5);
    struct Case {
        const char* button;
        std::vector<std::string> calls;
    };
    // The tax slots take their amount from the discount field, hence put_Summ(3) in all four rows.
    // Only SummTax() sends the destination; StornoTax() goes without it. None of the four is
    // followed by status reads.
    const Case cases[] = {
        {"pbtnDiscount",
         {"put_TestMode(1)", "put_Summ(3)", "put_DiscountType(1)", "put_Destination(1)", "put_DiscountNumber(2)",
          "Discount()"}},
        {"pbtnCharge",
         {"put_TestMode(1)", "put_Summ(3)", "put_DiscountType(1)", "put_Destination(1)", "put_DiscountNumber(2)",
          "Charge()"}},
        {"pbtnTax", {"put_TestMode(1)", "put_TaxNumber(5)", "put_Summ(3)", "put_Destination(1)", "SummTax()"}},
        {"pbtnStornoTax", {"put_TestMode(1)", "put_TaxNumber(5)", "put_Summ(3)", "StornoTax()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        sorn->clearCalls();
        click(c.button);
        EXPECT_EQ(journal(), c.calls);
    }
}

TEST_F(OperationsJournal, CashSlotsTakeTheCashTabsTestModeAndGetSummFillsTheAmount)
{
    widget<QCheckBox>("cbRegistrationTestMode")->setChecked(false);
    widget<QCheckBox>("cbCashTestMode")->setChecked(true);
    widget<QDoubleSpinBox>("spinCashSumm")->setValue(100);
    click("pbtnCashIncome");
    // No clearing is needed before this first check: the fixture cleared the journal after
    // opening, and setting the controls above sends nothing.
    EXPECT_EQ(journal(), (std::vector<std::string>{"put_Summ(100)", "put_TestMode(1)", "CashIncome()"}));
    sorn->clearCalls();
    click("pbtnCashOutcome");
    EXPECT_EQ(journal(), (std::vector<std::string>{"put_Summ(100)", "put_TestMode(1)", "CashOutcome()"}));

    sorn->clearCalls();
    SornAnswer total;
    // A floating-point getter is answered through the number field. The click must run GetSumm()
    // first and read the property afterwards, then replace the 100 in the field with 123.45.
    total.number = 123.45;
    sorn->answer("get_Summ", total);
    click("pbtnCashGetSumm");
    EXPECT_EQ(journal(), (std::vector<std::string>{"GetSumm()", "get_Summ"}));
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("spinCashSumm")->value(), 123.45);
}

TEST_F(OperationsJournal, FiscalTagsGoOutAsTyped)
{
    widget<QLineEdit>("leUserAddressFiscalProperty")->setText(QStringLiteral("buyer@example.ru"));
    // Belongs to the second click. The address button must ignore it and send its own fixed
    // number, 1008, with print 1 and type 5.
    widget<QSpinBox>("spinPosFiscalPropertyNumber")->setValue(1162);
    click("pbtnRecWriteFiscalProperty");
    EXPECT_EQ(journal(),
              (std::vector<std::string>{"put_FiscalPropertyNumber(1008)", "put_FiscalPropertyPrint(1)",
                                        "put_FiscalPropertyType(5)", "put_FiscalPropertyValue(buyer@example.ru)",
                                        "WriteFiscalProperty()"}));

    sorn->clearCalls();
    widget<QCheckBox>("cbPosFiscalPropertyPrint")->setChecked(false);
    selectComboByCode(widget<QComboBox>("cmbPosFiscalPropertyType"), 3);
    // The marker stays as typed in put_FiscalPropertyValue; converting it to a tab, as is done for
    // names and captions, would alter the tag's value.
    widget<QLineEdit>("lePosFiscalPropertyValue")->setText(QStringLiteral("a»b"));
    click("pbtnAddFiscalProperty");
    EXPECT_EQ(journal(), (std::vector<std::string>{"put_FiscalPropertyNumber(1162)", "put_FiscalPropertyPrint(0)",
                                                   "put_FiscalPropertyType(3)", "put_FiscalPropertyValue(a»b)",
                                                   "AddFiscalProperty()"}));
}

TEST_F(OperationsJournal, PaymentShowsTheRemainderAndChangeTheDriverGives)
{
    widget<QCheckBox>("cbRegistrationTestMode")->setChecked(false);
    widget<QDoubleSpinBox>("spinPaymentSumm")->setValue(20);
    selectComboByCode(widget<QComboBox>("cmbPaymentType"), 1);
    // Put there to be overwritten: get_Change has no scripted answer and gives 0, so the field
    // must go from 9 to 0.00. Without the 9, a slot that never wrote the field could pass.
    widget<QDoubleSpinBox>("spinChange")->setValue(9);
    SornAnswer remainder;
    remainder.number = 50;
    sorn->answer("get_Remainder", remainder);
    const std::vector<std::string> expected = {"put_TestMode(0)", "put_Summ(20)",  "put_TypeClose(1)",
                                               "Payment()",       "get_Remainder", "get_Change"};
    click("pbtnPayment");
    EXPECT_EQ(journal(), expected);
    EXPECT_EQ(widget<QDoubleSpinBox>("spinRemainder")->text(), QStringLiteral("50.00"));
    EXPECT_EQ(widget<QDoubleSpinBox>("spinChange")->text(), QStringLiteral("0.00"));

    sorn->clearCalls();
    click("pbtnStornoPayment");
    // Three setters come first, so index 3 is the operation; the check fails if the storno button
    // sends a different number of properties than the payment button.
    EXPECT_EQ(members()[3], "StornoPayment");
}

TEST_F(OperationsJournal, SumFollowsPriceAndQuantity)
{
    auto* price = widget<QDoubleSpinBox>("spinPrice");
    auto* quantity = widget<QDoubleSpinBox>("spinQuantity");
    auto* sum = widget<QDoubleSpinBox>("spinPositionSum");
    struct Case {
        double price;
        double quantity;
        double sum;
    };
    // 1 x 0.333 is cut to two decimals, 0.33, and 1e9 x 1e9 ends at the limit of 1e12 instead of
    // the product. A zero price brings the sum back down to 0.
    const Case cases[] = {{12.34, 2.5, 30.85}, {1, 0.333, 0.33}, {1e9, 1e9, 1e12}, {0, 5, 0}};
    for (const Case& c : cases) {
        price->setValue(c.price);
        quantity->setValue(c.quantity);
        EXPECT_DOUBLE_EQ(sum->value(), c.sum) << c.price << " x " << c.quantity;
    }

    price->setValue(2);
    quantity->setValue(3);
    // A sum typed by hand stays and does not change the price or the quantity. It lasts until
    // either of them changes: quantity 4 gives 2 x 4 = 8, then price 3 gives 3 x 4 = 12 over the
    // typed 1.
    sum->setValue(5.5);
    EXPECT_DOUBLE_EQ(price->value(), 2);
    EXPECT_DOUBLE_EQ(quantity->value(), 3);
    EXPECT_DOUBLE_EQ(sum->value(), 5.5);
    quantity->setValue(4);
    EXPECT_DOUBLE_EQ(sum->value(), 8);
    sum->setValue(1);
    price->setValue(3);
    EXPECT_DOUBLE_EQ(sum->value(), 12);
    // The arithmetic belongs to the window alone; nothing may be sent to the driver until a button
    // is clicked.
    EXPECT_TRUE(sorn->calls().empty());
}

TEST_F(OperationsJournal, WithoutDeviceTheSlotsSaySo)
{
    click("pbtnRemoveDevice");
    ASSERT_EQ(widget<QComboBox>("cmbDeviceList")->count(), 0);
    for (const char* button : {"pbtnSell", "pbtnPayment", "pbtnCashGetSumm", "pbtnRegistrationReport"}) {
        // Cleared before each click, so that the message left by the previous button cannot pass
        // for this one's.
        widget<QLabel>("errorLabel")->clear();
        click(button);
        EXPECT_EQ(errorText(), QStringLiteral("Несуществующее устройство")) << button;
    }
}

} // namespace
