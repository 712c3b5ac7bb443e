/*
 * Sends the form's print settings to the driver and starts the matching print operation, for text,
 * header and footer, formatted fields, barcodes and pictures. A print slot hands runHandler a
 * lambda that first pushes widget values through sendProperties, where the operation needs any,
 * and then starts the operation by callOperation or runInThread. The properties have to go first,
 * because the ISorn operations are started here without arguments and can work only from what the
 * driver already holds. Barcode printing and picture printing from a file run through runInThread
 * while a ScopedLocker is held. The file dialog slot and the barcode page slot touch the form
 * alone.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>

#include "sorntest/common/dialog_helpers.h"
#include "sorntest/common/extended_line_edit.h"
#include "sorntest/common/option_lists.h"
#include "sorntest/scoped_locker.h"
#include "sorntest/sorn_main_window.h"

// The form's combo boxes keep the size adjust policy Qt 5.15 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_sorn_main_window.h"
#pragma GCC diagnostic pop

using Lum::Sorn::ISorn;

namespace {

// Barcode type codes whose parameters have a page of their own.
constexpr int qrCodeType = 4;
// Both codes are used twice, against comboCode when printing and against the item index when the
// parameter page is switched, so the two places have to agree on the numbering.
constexpr int pdf417Type = 5;

} // namespace

void SornMainWindow::on_pbtnPrintText_clicked()
{
    runHandler([this] {
        sendProperties({
            {&ISorn::put_TextWrap, ui->cmbTextWrap},
            {&ISorn::put_Alignment, ui->cmbTextAlignment},
            {&ISorn::put_Caption, ui->leText},
        });
        callOperation(&ISorn::PrintString);
    });
}

void SornMainWindow::on_pbtnPrintHeader_clicked()
{
    runHandler([this] { callOperation(&ISorn::PrintHeader); });
}

void SornMainWindow::on_pbtnPrintFooter_clicked()
{
    runHandler([this] {
        callOperation(&ISorn::PrintFooter);
        // Comes after the footer operation so that the refresh works on the state the footer left
        // behind; the other way round the window would keep the state from before it.
        refreshStatus(false);
    });
}

void SornMainWindow::on_pbtnContinuePrint_clicked()
{
    // The locker stands outside the lambda and so is held until the slot returns, after runHandler
    // has dealt with the operation and its outcome.
    ScopedLocker locker(this, false);
    runHandler([this] { callOperation(&ISorn::ContinuePrint); });
}

void SornMainWindow::on_pbtnAddField_clicked()
{
    runHandler([this] {
        // The test mode box, the font boxes and leFieldText are the same widgets that
        // on_pbtnPrintFormattedText_clicked reads, so a change to one of them affects both
        // buttons.
        sendProperties({
            {&ISorn::put_TestMode, ui->cbTextFieldTestMode},
            {&ISorn::put_FontNegative, ui->cbFontNegative},
            {&ISorn::put_FontUnderline, ui->cbFontUnderline},
            {&ISorn::put_FontBold, ui->cbFontBold},
            {&ISorn::put_Caption, ui->leFieldText},
        });
        callOperation(&ISorn::AddTextField);
    });
}

void SornMainWindow::on_pbtnPrintFormattedText_clicked()
{
    runHandler([this] {
        // Two separate sets of font settings go out together: the CQ widgets feed the Receipt
        // properties and the CR widgets the Journal ones. Swapping a pair would compile without
        // complaint, as both sides have the same kinds of widgets.
        sendProperties({
            {&ISorn::put_TestMode, ui->cbTextFieldTestMode},
            {&ISorn::put_TextWrap, ui->cmbFmtTextWrap},
            {&ISorn::put_Alignment, ui->cmbFmtTextAlignment},
            {&ISorn::put_FontNegative, ui->cbFontNegative},
            {&ISorn::put_FontUnderline, ui->cbFontUnderline},
            {&ISorn::put_FontBold, ui->cbFontBold},
            {&ISorn::put_FontDblWidth, ui->cbFontDblWidth},
            {&ISorn::put_PrintPurpose, ui->cmbPrintPurpose},
            {&ISorn::put_ReceiptFont, ui->spinCQFontIndex},
            {&ISorn::put_ReceiptFontHeight, ui->cmbCQFontHeight},
            {&ISorn::put_ReceiptBrightness, ui->spinCQFontBrightness},
            {&ISorn::put_ReceiptLinespacing, ui->spinCQFontLinespacing},
            {&ISorn::put_JournalFont, ui->spinCRFontIndex},
            {&ISorn::put_JournalFontHeight, ui->cmbCRFontHeight},
            {&ISorn::put_JournalBrightness, ui->spinCRFontBrightness},
            {&ISorn::put_JournalLinespacing, ui->spinCRFontLinespacing},
            {&ISorn::put_Caption, ui->leFieldText},
        });
        callOperation(&ISorn::PrintFormattedText);
    });
}

void SornMainWindow::on_pbtnPrintBarcode_clicked()
{
    ScopedLocker locker(this, true);
    runHandler([this] {
        // Software 0, hardware 1, else (automatic, or no button checked) 2.
        const auto printType = [this] {
            if (ui->rbBarcodeSoftware->isChecked())
                return 0;
            return ui->rbBarcodeHardware->isChecked() ? 1 : 2;
        };
        // The first entry gives a callable in place of a widget, because the print type comes from
        // a group of radio buttons and no single widget holds it.
        sendProperties({
            {&ISorn::put_BarcodePrintType, printType},
            {&ISorn::put_BarcodeType, ui->cmbBarcodeType},
            {&ISorn::put_Barcode, ui->leBarcode},
            {&ISorn::put_Scale, ui->spinBarcodeScale},
            {&ISorn::put_Alignment, ui->cmbBarcodeAlignment},
            {&ISorn::put_LeftMargin, ui->spinBarcodeLeftMargine},
            {&ISorn::put_BarcodeControlCode, ui->cbBarcodeCheckCRC},
            {&ISorn::put_PrintBarcodeText, ui->cbBarcodePrintText},
            {&ISorn::put_BarcodeDeferredPrint, ui->cbBarcodeDefferedPrint},
            {&ISorn::put_BottomMargin, ui->spinBarcodeBottomMargin},
        });
        // The parameters of the chosen symbology come from its own page, whichever page is shown.
        switch (comboCode(ui->cmbBarcodeType)) {
        case qrCodeType:
            // BarcodeCorrection is filled from a combo box for this type and from a spin box for
            // PDF417. It is one driver property with two sources, which is why it is sent inside
            // the switch and not with the common properties.
            sendProperties({
                {&ISorn::put_BarcodeVersion, ui->spinBarcodeQRVersion},
                {&ISorn::put_BarcodeCorrection, ui->cmbBarcodeQRCorrection},
                {&ISorn::put_BarcodeEncoding, ui->cmbBarcodeQREncoding},
                {&ISorn::put_BarcodeEncodingMode, ui->cmbBarcodeQREncodingMode},
            });
            break;
        case pdf417Type:
            // The values for rows, columns, proportions and correction are sent even if their
            // BarcodeUse flag is unchecked; the flags travel beside them as properties of their
            // own.
            sendProperties({
                {&ISorn::put_BarcodeCorrection, ui->spinBarcodePDFCorrection},
                {&ISorn::put_BarcodePackingMode, ui->cmbBarcodePDFPackingMode},
                {&ISorn::put_BarcodeProportions, ui->spinBarcodePDFProportions},
                {&ISorn::put_BarcodePixelProportions, ui->spinBarcodePDFPixelProportions},
                {&ISorn::put_BarcodeRows, ui->spinBarcodePDFRows},
                {&ISorn::put_BarcodeColumns, ui->spinBarcodePDFColumns},
                {&ISorn::put_BarcodeUseColumns, ui->cbBarcodePDFUseColumns},
                {&ISorn::put_BarcodeUseRows, ui->cbBarcodePDFUseRows},
                {&ISorn::put_BarcodeUseProportions, ui->cbBarcodePDFUseProprotions},
                {&ISorn::put_BarcodeUseCodeWords, ui->cbBarcodePDFUseCodewords},
                {&ISorn::put_BarcodeUseCorrection, ui->cbBarcodePDFUseCorrection},
                {&ISorn::put_BarcodeInvert, ui->cbBarcodePDFInvert},
            });
            break;
        default:
            // The two types with their own page do not send Height, so for them this handler
            // leaves that driver property as it was.
            sendProperties({{&ISorn::put_Height, ui->spinBarcodeSimpleHeight}});
            break;
        }
        // Starts only after both groups of properties, the common ones and those of the chosen
        // type, have been sent.
        runInThread(&ISorn::PrintBarcode);
    });
}

void SornMainWindow::on_pbtnPrintBarcodeByNumber_clicked()
{
    runHandler([this] {
        sendProperties({
            {&ISorn::put_BarcodeNumber, ui->spinBarcodeNumber},
            {&ISorn::put_PrintPurpose, ui->cmbBarcodePrintPurpose},
        });
        callOperation(&ISorn::PrintBarcodeByNumber);
    });
}

void SornMainWindow::on_pbtnPrintPictureFromFile_clicked()
{
    ScopedLocker locker(this, true);
    runHandler([this] {
        sendProperties({
            {&ISorn::put_FileName, ui->lePictureFilename},
            {&ISorn::put_LeftMargin, ui->spinPictureLeftMargine},
            {&ISorn::put_Scale, ui->spinPictureScale},
            {&ISorn::put_Alignment, ui->cmbPictureAlignment},
        });
        runInThread(&ISorn::PrintPicture);
    });
}

void SornMainWindow::on_pbtnPrintPictureFromDevice_clicked()
{
    runHandler([this] {
        // The left margin box is shared with printing from a file, but scale and alignment are not
        // sent for a picture held in the device.
        sendProperties({
            {&ISorn::put_PictureNumber, ui->spinPrintPictureNumber},
            {&ISorn::put_LeftMargin, ui->spinPictureLeftMargine},
        });
        callOperation(&ISorn::PrintPictureByNumber);
    });
}

void SornMainWindow::on_toolbtnPictureFileNameDialog_clicked()
{
    const QString file = getOpenFileName(this, tr("Открыть", "Диалог выбора рисунка"), QString(),
                                         tr("Изображения (*.bmp *.png)", "Диалог выбора рисунка"));
    // An empty name, as from a cancelled dialog, keeps the file name already entered.
    if (!file.isEmpty())
        ui->lePictureFilename->setText(file);
}

// Shows the parameter page that belongs to the chosen type: index 4 gives page 1, index 5 gives
// page 2, and the rest, such as 11 or the -1 of an empty selection, give page 0.
void SornMainWindow::on_cmbBarcodeType_currentIndexChanged(int index)
{
    // The item index is the type code: the list holds the codes 0 to 11 in order.
    ui->stackedWidgetBarcodes->setCurrentIndex(index == qrCodeType ? 1 : index == pdf417Type ? 2 : 0);
}
