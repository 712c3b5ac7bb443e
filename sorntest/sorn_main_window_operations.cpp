/*
 * Slots that register sales and other positions, take payments, open and close sessions and
 * cheques, and handle discounts, taxes, cash and reports. Positions go through sendPosition and
 * payments through sendPayment; the other slots send their own property rows and run one operation
 * inside runHandler. Properties such as TestMode and Summ are shared by many operations but fed
 * from different widgets, so each slot sends the ones it needs right before its call. Slots that
 * change the session or cheque finish by refreshing the status.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

#include "sorntest/common/extended_line_edit.h"
#include "sorntest/scoped_locker.h"
#include "sorntest/sorn_main_window.h"

// The form's combo boxes keep the size adjust policy Qt 5.15 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_sorn_main_window.h"
#pragma GCC diagnostic pop

using Lum::Sorn::ISorn;

// Sends the chosen rows of one position, then runs the operation. The numbers in rows count from 1
// in table order: 1 is TestMode, 5 is Name and 18 is UseOnlyTaxNumber. Inserting or moving a table
// row shifts the meaning of the lists in all the calling slots, so a new property is easiest to
// add at the end.
void SornMainWindow::sendPosition(Operation operation, std::initializer_list<int> rows, bool refresh)
{
    runHandler([&] {
        // The position properties in the order they are sent; each position slot sends its own subset.
        const PropertyRows position = {
            {&ISorn::put_TestMode, ui->cbRegistrationTestMode},
            {&ISorn::put_PrintCheck, ui->cbPrintCheck},
            {&ISorn::put_EnableCheckSumm, ui->cbCheckSumm},
            {&ISorn::put_TextWrap, ui->cmbCommodityNameWrap},
            {&ISorn::put_Name, ui->leCommodityName},
            {&ISorn::put_Quantity, ui->spinQuantity},
            {&ISorn::put_Price, ui->spinPrice},
            {&ISorn::put_Department, ui->spinDepartment},
            {&ISorn::put_TaxNumber, ui->cmbTaxNumber},
            {&ISorn::put_TaxSum, ui->spinTaxSum},
            {&ISorn::put_TaxMode, ui->cmbTaxMode},
            {&ISorn::put_PositionType, ui->spinPositionType},
            {&ISorn::put_PositionPaymentType, ui->spinPositionPaymentType},
            {&ISorn::put_Classifier, ui->lePositionClassifier},
            {&ISorn::put_PositionSum, ui->spinPositionSum},
            {&ISorn::put_Summ, ui->spinPositionDiscountInfo},
            {&ISorn::put_PositionQuantityType, ui->cbPiece},
            {&ISorn::put_UseOnlyTaxNumber, ui->cbUseOnlyTaxNumber},
        };
        // For {1, 3, 4, 5, 6, 7, 8} this sends test mode, sum check, text wrap, name, quantity,
        // price and department, and leaves the other properties on the device untouched.
        sendProperties(pickRows(position, rows));
        callOperation(operation);
        // Reached only when the operation did not throw, so a failed registration does not trigger
        // a status refresh.
        if (refresh)
            refreshStatus(false);
    });
}

// Payment and its storno differ only in the operation. The remainder and change are read after the
// call, so the form shows the figures as they stand once this payment is counted.
void SornMainWindow::sendPayment(Operation operation)
{
    runHandler([&] {
        sendProperties({
            {&ISorn::put_TestMode, ui->cbRegistrationTestMode},
            {&ISorn::put_Summ, ui->spinPaymentSumm},
            {&ISorn::put_TypeClose, ui->cmbPaymentType},
        });
        callOperation(operation);
        ui->spinRemainder->setValue(getDouble(&ISorn::get_Remainder));
        ui->spinChange->setValue(getDouble(&ISorn::get_Change));
    });
}

void SornMainWindow::on_pbtnSell_clicked()
{
    // All 18 rows go out for the four plain registrations: sell, buy and their returns.
    sendPosition(&ISorn::Registration, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, true);
}

void SornMainWindow::on_pbtnSellReturn_clicked()
{
    sendPosition(&ISorn::Return, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, true);
}

void SornMainWindow::on_pbtnBuy_clicked()
{
    sendPosition(&ISorn::Buy, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, true);
}

void SornMainWindow::on_pbtnBuyReturn_clicked()
{
    sendPosition(&ISorn::BuyReturn, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, true);
}

void SornMainWindow::on_pbtnStorno_clicked()
{
    // Row 2, PrintCheck, is left out, and this is the one position slot that asks for no status
    // refresh.
    sendPosition(&ISorn::Storno, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, false);
}

void SornMainWindow::on_pbtnCorrection_clicked()
{
    // The four correction slots share this list. It omits row 2 and also 17 and 18, the quantity
    // type and the tax-number-only switch.
    sendPosition(&ISorn::Correction, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true);
}

void SornMainWindow::on_pbtnReturnCorrection_clicked()
{
    sendPosition(&ISorn::ReturnCorrection, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true);
}

void SornMainWindow::on_pbtnBuyCorrection_clicked()
{
    sendPosition(&ISorn::BuyCorrection, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true);
}

void SornMainWindow::on_pbtnBuyReturnCorrection_clicked()
{
    sendPosition(&ISorn::BuyReturnCorrection, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true);
}

void SornMainWindow::on_pbtnSellAnnulate_clicked()
{
    // Annulment stops at the department, so no tax, position type, classifier or position sum is
    // sent.
    sendPosition(&ISorn::Annulate, {1, 3, 4, 5, 6, 7, 8}, true);
}

void SornMainWindow::on_pbtnBuyAnnulate_clicked()
{
    sendPosition(&ISorn::BuyAnnulate, {1, 3, 4, 5, 6, 7, 8}, true);
}

// Keeps the position sum equal to quantity times price: 2.5 at a price of 40 gives 100. A sum
// typed by hand lasts until the price or quantity next changes. setValue also rounds to the box's
// decimals and clamps to its range, so the shown sum can differ from the exact product.
void SornMainWindow::on_spinPrice_valueChanged(double price)
{
    ui->spinPositionSum->setValue(ui->spinQuantity->value() * price);
}

// The mirror of the price slot. The new quantity comes from the argument and the price from its
// box, so whichever of the two changes, the sum follows.
void SornMainWindow::on_spinQuantity_valueChanged(double quantity)
{
    ui->spinPositionSum->setValue(ui->spinPrice->value() * quantity);
}

void SornMainWindow::on_pbtnOpenSession_clicked()
{
    runHandler([this] {
        // The password, caption and test mode must reach the device before OpenSession, which is
        // given no arguments of its own.
        sendProperties({
            {&ISorn::put_UserPassword, ui->lePassword},
            {&ISorn::put_Caption, ui->leSessionCaption},
            {&ISorn::put_TestMode, ui->cbRegistrationTestMode},
        });
        callOperation(&ISorn::OpenSession);
        refreshStatus(true);
    });
}

void SornMainWindow::on_pbtnOpenCheque_clicked()
{
    runHandler([this] {
        sendProperties({
            {&ISorn::put_CheckType, ui->cmbChequeType},
            {&ISorn::put_TestMode, ui->cbRegistrationTestMode},
            {&ISorn::put_PrintCheck, ui->cbPrintCheck},
        });
        callOperation(&ISorn::OpenCheck);
        refreshStatus(true);
    });
}

void SornMainWindow::on_pbtnCancelCheque_clicked()
{
    runHandler([this] {
        callOperation(&ISorn::CancelCheck);
        refreshStatus(true);
    });
}

void SornMainWindow::on_pbtnCloseCheque_clicked()
{
    runHandler([this] {
        // The payment type comes from the same combo box that sendPayment uses, so the choice left
        // there after a payment also applies to closing the cheque.
        sendProperties({
            {&ISorn::put_TypeClose, ui->cmbPaymentType},
            {&ISorn::put_TestMode, ui->cbRegistrationTestMode},
        });
        callOperation(&ISorn::CloseCheck);
        refreshStatus(true);
    });
}

void SornMainWindow::on_pbtnPayment_clicked()
{
    sendPayment(&ISorn::Payment);
}

void SornMainWindow::on_pbtnStornoPayment_clicked()
{
    sendPayment(&ISorn::StornoPayment);
}

void SornMainWindow::on_pbtnNewDocument_clicked()
{
    runHandler([this] {
        sendProperties({
            {&ISorn::put_Mode, ui->cmbMode},
            {&ISorn::put_UserPassword, ui->lePassword},
        });
        callOperation(&ISorn::NewDocument);
    });
}

void SornMainWindow::on_pbtnPrintLastCheckCopy_clicked()
{
    ScopedLocker locker(this, true);
    runHandler([this] { runInThread(&ISorn::PrintLastCheckCopy); });
}

void SornMainWindow::on_pbtnAddFiscalProperty_clicked()
{
    runHandler([this] {
        // The fields are those of the position tab, separate from the ones on the fiscal tab.
        // FiscalPropertyUser is not sent here, unlike in on_pbtnWriteFiscalProperty_clicked.
        sendProperties({
            {&ISorn::put_FiscalPropertyNumber, ui->spinPosFiscalPropertyNumber},
            {&ISorn::put_FiscalPropertyPrint, ui->cbPosFiscalPropertyPrint},
            {&ISorn::put_FiscalPropertyType, ui->cmbPosFiscalPropertyType},
            {&ISorn::put_FiscalPropertyValue, ui->lePosFiscalPropertyValue},
        });
        callOperation(&ISorn::AddFiscalProperty);
    });
}

// Property rows accept constants as well as widgets, so only the address itself comes from the
// form. It goes out through WriteFiscalProperty, not through the AddFiscalProperty used for
// position properties.
void SornMainWindow::on_pbtnRecWriteFiscalProperty_clicked()
{
    runHandler([this] {
        // The buyer's e-mail or phone number: tag 1008, printed, as text.
        sendProperties({
            {&ISorn::put_FiscalPropertyNumber, 1008},
            {&ISorn::put_FiscalPropertyPrint, 1},
            {&ISorn::put_FiscalPropertyType, 5},
            {&ISorn::put_FiscalPropertyValue, ui->leUserAddressFiscalProperty},
        });
        callOperation(&ISorn::WriteFiscalProperty);
    });
}

void SornMainWindow::on_pbtnResetFiscalProperties_clicked()
{
    runHandler([this] { callOperation(&ISorn::ResetFiscalProperties); });
}

// The discounts tab has its own test-mode box: a discount or tax ticked as a test is never sent for real.
void SornMainWindow::on_pbtnDiscount_clicked()
{
    runHandler([this] {
        sendProperties({
            {&ISorn::put_TestMode, ui->cbDiscountTestMode},
            {&ISorn::put_Summ, ui->spinDiscountValue},
            {&ISorn::put_DiscountType, ui->cmbDiscountType},
            {&ISorn::put_Destination, ui->cmbDestination},
            {&ISorn::put_DiscountNumber, ui->spinDiscountNumber},
        });
        callOperation(&ISorn::Discount);
    });
}

void SornMainWindow::on_pbtnCharge_clicked()
{
    runHandler([this] {
        // The same rows as for a discount, with the amount sent just as entered. Only the
        // operation decides whether it is taken off or added, so the two lists should be kept
        // alike.
        sendProperties({
            {&ISorn::put_TestMode, ui->cbDiscountTestMode},
            {&ISorn::put_Summ, ui->spinDiscountValue},
            {&ISorn::put_DiscountType, ui->cmbDiscountType},
            {&ISorn::put_Destination, ui->cmbDestination},
            {&ISorn::put_DiscountNumber, ui->spinDiscountNumber},
        });
        callOperation(&ISorn::Charge);
    });
}

void SornMainWindow::on_pbtnResetChargeDiscount_clicked()
{
    runHandler([this] { callOperation(&ISorn::ResetChargeDiscount); });
}

void SornMainWindow::on_pbtnTax_clicked()
{
    runHandler([this] {
        // The tax amount is taken from the discount value box, which serves discounts, charges and
        // taxes alike.
        sendProperties({
            {&ISorn::put_TestMode, ui->cbDiscountTestMode},
            {&ISorn::put_TaxNumber, ui->cmbReceiptTaxNumber},
            {&ISorn::put_Summ, ui->spinDiscountValue},
            {&ISorn::put_Destination, ui->cmbDestination},
        });
        callOperation(&ISorn::SummTax);
    });
}

void SornMainWindow::on_pbtnStornoTax_clicked()
{
    runHandler([this] {
        // Unlike SummTax, the storno sends no Destination.
        sendProperties({
            {&ISorn::put_TestMode, ui->cbDiscountTestMode},
            {&ISorn::put_TaxNumber, ui->cmbReceiptTaxNumber},
            {&ISorn::put_Summ, ui->spinDiscountValue},
        });
        callOperation(&ISorn::StornoTax);
    });
}

void SornMainWindow::on_pbtnCashIncome_clicked()
{
    runHandler([this] {
        // Cash has a third test-mode box of its own. TestMode is one property on the device, so
        // leaving it out here could let a setting from another tab decide whether the cash
        // operation is real.
        sendProperties({
            {&ISorn::put_Summ, ui->spinCashSumm},
            {&ISorn::put_TestMode, ui->cbCashTestMode},
        });
        callOperation(&ISorn::CashIncome);
    });
}

void SornMainWindow::on_pbtnCashOutcome_clicked()
{
    runHandler([this] {
        sendProperties({
            {&ISorn::put_Summ, ui->spinCashSumm},
            {&ISorn::put_TestMode, ui->cbCashTestMode},
        });
        callOperation(&ISorn::CashOutcome);
    });
}

void SornMainWindow::on_pbtnCashGetSumm_clicked()
{
    runHandler([this] {
        callOperation(&ISorn::GetSumm);
        // The result goes into the box that income and outcome send from. If the device reports
        // 1500, pressing the outcome button next sends 1500 unless the amount is edited first.
        ui->spinCashSumm->setValue(getDouble(&ISorn::get_Summ));
    });
}

void SornMainWindow::on_pbtnRegistrationReport_clicked()
{
    // The lock is taken before the report starts and held through the status refresh, until the
    // slot returns.
    ScopedLocker locker(this, true);
    runHandler([this] {
        // Document and session ranges are both sent whatever the report type. Report is also run
        // from the fiscal tab with other widgets behind ReportType and the sessions, so these rows
        // must be sent afresh each time.
        sendProperties({
            {&ISorn::put_DocNumber, ui->spinDocumentNumberFrom},
            {&ISorn::put_DocNumberEnd, ui->spinDocumentNumberTo},
            {&ISorn::put_ClearFlag, ui->cbClearFlag},
            {&ISorn::put_ReportType, ui->cmbRegistrationReportType},
            {&ISorn::put_Session, ui->spinReportSessionFrom},
            {&ISorn::put_SessionEnd, ui->spinReportSessionTo},
        });
        runInThread(&ISorn::Report);
        // Refreshing after the report lets the form pick up any change the report made to the
        // register's state.
        refreshStatus(true);
    });
}
