/*
 * Reads and writes what the device stores: captions, numeric values, table fields, pictures and
 * barcodes. A reading slot sends the properties that select the item, runs the operation and then
 * copies the resulting properties into the form; a writing slot sends the same selectors together
 * with the new value. Results come back through properties of the same driver object, so they have
 * to be read after the operation and before another one replaces them. The picture slots also
 * share the label ui->lePicture, which is filled from files and from the device and is itself the
 * source when a picture is loaded from the buffer.
 */
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>

#include "sorntest/common/dialog_helpers.h"
#include "sorntest/common/extended_line_edit.h"
#include "sorntest/common/option_lists.h"
#include "sorntest/common/text_markers.h"
#include "sorntest/scoped_locker.h"
#include "sorntest/sorn_main_window.h"
#include "sorntest/sorntest_options.h"

// The form's combo boxes keep the size adjust policy Qt 5.15 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_sorn_main_window.h"
#pragma GCC diagnostic pop

using Lum::Sorn::ISorn;

namespace {

// The preview shows a stored picture at most 150 pixels high and wide.
constexpr int previewSide = 150;

// A state other than 0 counts as open, not just 1. Both picture status slots use this, so they
// word the state alike.
QString pictureStateText(int state)
{
    return state != 0 ? SornMainWindow::tr("открыта") : SornMainWindow::tr("закрыта");
}

// Height is limited first and width is then tested on the result, so both end up within the limit
// with the proportions kept. A 600 by 300 picture becomes 300 by 150 and then 150 by 75; a 100 by
// 300 one becomes 50 by 150 and stops there. Smaller pictures are not enlarged. The parameter is a
// copy, so the caller's pixmap keeps its full size.
QPixmap fittedForPreview(QPixmap pixmap)
{
    if (pixmap.height() > previewSide)
        pixmap = pixmap.scaledToHeight(previewSide, Qt::FastTransformation);
    if (pixmap.width() > previewSide)
        pixmap = pixmap.scaledToWidth(previewSide, Qt::FastTransformation);
    return pixmap;
}

} // namespace

void SornMainWindow::on_pbtnGetCaption_clicked()
{
    runHandler(
        [this] {
            // The purpose selects which caption GetCaption fetches, so it has to reach the driver
            // before the call.
            sendProperties({{&ISorn::put_CaptionPurpose, ui->cmbCaptionPurpose}});
            callOperation(&ISorn::GetCaption);
            // Text read from the driver passes through fromDriverText before it is shown. The set
            // slot hands over the line edit itself and makes no reverse conversion of its own.
            ui->leCaption->setText(fromDriverText(getString(&ISorn::get_Caption)));
        },
        ui->leCaption);
}

void SornMainWindow::on_pbtnSetCaption_clicked()
{
    runHandler([this] {
        sendProperties({
            {&ISorn::put_CaptionPurpose, ui->cmbCaptionPurpose},
            {&ISorn::put_Caption, ui->leCaption},
        });
        callOperation(&ISorn::SetCaption);
    });
}

void SornMainWindow::on_pbtnGetValue_clicked()
{
    runHandler(
        [this] {
            sendProperties({{&ISorn::put_ValuePurpose, ui->cmbValuePurpose}});
            callOperation(&ISorn::GetValue);
            ui->spinValue->setValue(getDouble(&ISorn::get_Value));
        },
        ui->spinValue);
}

void SornMainWindow::on_pbtnSetValue_clicked()
{
    runHandler([this] {
        sendProperties({
            {&ISorn::put_ValuePurpose, ui->cmbValuePurpose},
            {&ISorn::put_Value, ui->spinValue},
        });
        callOperation(&ISorn::SetValue);
    });
}

void SornMainWindow::on_pbtnGetField_clicked()
{
    runHandler(
        [this] {
            // Table, row and field address one cell. The value comes back as text in Caption
            // whatever field type is chosen, which is why a line edit can show it.
            sendProperties({
                {&ISorn::put_Table, ui->spinTableNumber},
                {&ISorn::put_Row, ui->spinRowNumber},
                {&ISorn::put_Field, ui->spinFieldNumber},
                {&ISorn::put_FieldType, ui->cmbFieldType},
            });
            callOperation(&ISorn::GetTableField);
            ui->leFieldValue->setText(fromDriverText(getString(&ISorn::get_Caption)));
        },
        ui->leFieldValue);
}

void SornMainWindow::on_pbtnSetField_clicked()
{
    runHandler([this] {
        // Uses the same four selectors as the get slot, so a value that was read goes back to the
        // same cell unless one of them is changed in between.
        sendProperties({
            {&ISorn::put_Table, ui->spinTableNumber},
            {&ISorn::put_Row, ui->spinRowNumber},
            {&ISorn::put_Field, ui->spinFieldNumber},
            {&ISorn::put_FieldType, ui->cmbFieldType},
            {&ISorn::put_Caption, ui->leFieldValue},
        });
        callOperation(&ISorn::SetTableField);
    });
}

void SornMainWindow::on_pbtnGetPictureArrayStatus_clicked()
{
    runHandler([this] {
        callOperation(&ISorn::GetPictureArrayStatus);
        ui->leFreeMemory->setText(QString::number(getInt(&ISorn::get_Memory)));
        ui->lePictureMemState->setText(pictureStateText(getInt(&ISorn::get_PictureState)));
        // Overwrites the number in the box with the one the driver reports, so the status and save
        // slots that read this box will then act on that picture.
        ui->spinPictureMemNumber->setValue(getInt(&ISorn::get_PictureNumber));
    });
}

void SornMainWindow::on_pbtnGetPictureStatus_clicked()
{
    runHandler([this] {
        sendProperties({{&ISorn::put_PictureNumber, ui->spinPictureMemNumber}});
        callOperation(&ISorn::GetPictureStatus);
        ui->spinPictureMemHeight->setValue(getInt(&ISorn::get_Height));
        ui->spinPictureMemWidth->setValue(getInt(&ISorn::get_Width));
        ui->lePictureMemState->setText(pictureStateText(getInt(&ISorn::get_PictureState)));
    });
}

void SornMainWindow::on_pbtnClearPictureArray_clicked()
{
    runHandler([this] { callOperation(&ISorn::ClearPictureArray); });
}

void SornMainWindow::on_pbtnRemoveLastPicture_clicked()
{
    runHandler([this] { callOperation(&ISorn::DeleteLastPicture); });
}

void SornMainWindow::on_pbtnLoadPictureFromFile_clicked()
{
    ScopedLocker locker(this, false);
    runHandler([this] {
        sendProperties({{&ISorn::put_FileName, ui->lePictureMemFilename}});
        runInThread(&ISorn::AddPictureFromFile);
        // The box takes the number reported after the picture was added, ready for a status or
        // save request on it.
        ui->spinPictureMemNumber->setValue(getInt(&ISorn::get_PictureNumber));
    });
}

void SornMainWindow::on_pbtnLoadPictureFromBuffer_clicked()
{
    ScopedLocker locker(this, false);
    runHandler([this] {
        // The label's own pixmap is what gets sent, at the size it has there, which showPreview or
        // the file dialog may have reduced. ReturnByValue yields a null pixmap when the label
        // holds none, and the test below turns that into an error before the driver is involved.
        const QPixmap preview = ui->lePicture->pixmap(Qt::ReturnByValue);
        if (preview.isNull())
            throw Exception(tr("Буфер изображения пуст"));
        // Takes the address of a local, which stays alive to the end of the lambda and thus past
        // the AddPicture call.
        pictureToBuffer(&preview);
        runInThread(&ISorn::AddPicture);
        ui->spinPictureMemNumber->setValue(getInt(&ISorn::get_PictureNumber));
    });
}

void SornMainWindow::on_pbtnSavePictureToBuffer_clicked()
{
    ScopedLocker locker(this, false);
    runHandler(
        [this] {
            sendProperties({{&ISorn::put_PictureNumber, ui->spinPictureMemNumber}});
            runInThread(&ISorn::GetPicture);
            const QPixmap pixmap = pictureFromBuffer();
            // The size shown is that of the picture as read, taken before showPreview makes its
            // reduced copy.
            ui->spinPictureMemHeight->setValue(pixmap.height());
            ui->spinPictureMemWidth->setValue(pixmap.width());
            showPreview(pixmap);
        },
        ui->lePicture);
}

void SornMainWindow::on_pbtnSavePictureToFile_clicked()
{
    ScopedLocker locker(this, false);
    runHandler([this] {
        sendProperties({{&ISorn::put_PictureNumber, ui->spinPictureMemNumber}});
        runInThread(&ISorn::GetPicture);
        const QPixmap pixmap = pictureFromBuffer();
        // The dialog opens after the picture has been read and while the locker is still held.
        // Cancelling leaves the slot with no file written and the preview unchanged.
        const QString file = getSaveFileName(this, tr("Сохранить"), QStringLiteral("untitled.png"),
                                             tr("Изображения (*.bmp *.png)", "Диалог выбора рисунка"));
        if (file.isEmpty())
            return;
        // PNG whatever the name says; a file that could not be written is said so.
        const bool saved = pixmap.save(file, "PNG", 0);
        // Shown before the save result is tested, so the picture appears in the preview even when
        // writing the file failed.
        showPreview(pixmap);
        if (!saved)
            throw Exception(tr("Не удалось сохранить изображение"));
    });
}

void SornMainWindow::on_toolbtnPictureMemFileDialog_clicked()
{
    const QString file = getOpenFileName(this, tr("Открыть", "Диалог выбора рисунка"), QString(),
                                         tr("Изображения (*.bmp *.png)", "Диалог выбора рисунка"));
    if (file.isEmpty())
        return;
    ui->lePictureMemFilename->setText(file);
    // Has to follow setText: changing the name fires on_lePictureMemFilename_textChanged, which
    // puts the unscaled picture on the label, and this line then replaces it with one that fits.
    // In the opposite order the unscaled one would stay.
    ui->lePicture->setPixmap(QPixmap(file).scaled(ui->lePicture->width(), ui->lePicture->height(), Qt::KeepAspectRatio,
                                                  Qt::FastTransformation));
}

// Runs on typing as well as on setText, so a half-typed path is tried too. QPixmap gives a null
// pixmap for a file it cannot load, which blanks the label, and loading from the buffer then
// reports it as empty.
void SornMainWindow::on_lePictureMemFilename_textChanged(const QString& text)
{
    if (text.isEmpty())
        ui->lePicture->clear();
    else
        ui->lePicture->setPixmap(QPixmap(text));
}

void SornMainWindow::showPreview(const QPixmap& pixmap)
{
    ui->lePicture->setPixmap(fittedForPreview(pixmap));
}

void SornMainWindow::on_pushGetBarcodeArrayStatus_clicked()
{
    runHandler([this] {
        callOperation(&ISorn::GetBarcodeArrayStatus);
        ui->leBarcodeFreeMemory->setText(QString::number(getInt(&ISorn::get_Memory)));
        // The reported number becomes the selector that on_pbtnGetBarcode_clicked sends.
        ui->spinBarcodeMemNumber->setValue(getInt(&ISorn::get_BarcodeNumber));
    });
}

void SornMainWindow::on_pbtnDeleteBarcode_clicked()
{
    runHandler([this] { callOperation(&ISorn::DeleteLastBarcode); });
}

void SornMainWindow::on_pbtnClearBarcodeArray_clicked()
{
    runHandler([this] { callOperation(&ISorn::ClearBarcodeArray); });
}

void SornMainWindow::on_pbtnGetBarcode_clicked()
{
    ScopedLocker locker(this, false);
    runHandler(
        [this] {
            sendProperties({{&ISorn::put_BarcodeNumber, ui->spinBarcodeMemNumber}});
            runInThread(&ISorn::GetBarcode);

            const SornOptionLists& lists = optionLists();
            const QString typeName = optionText(lists.barcodeTypeOptions, getInt(&ISorn::get_BarcodeType));
            // Both values go into a single arg call, which replaces the markers in one pass. With
            // chained calls, barcode data that happened to contain %2 would be taken for a marker.
            QString text = tr("Штрихкод: %1 (%2)\n").arg(getString(&ISorn::get_Barcode), typeName);
            // The three helpers each read one integer property and differ in how they word it: yes
            // or no, a plain number, or the label that an option list gives for the code.
            const auto flag = [this](int (ISorn::*getter)(int*)) { return yesNoText(getInt(getter) != 0); };
            const auto number = [this](int (ISorn::*getter)(int*)) { return QString::number(getInt(getter)); };
            const auto option = [this](const QString& list, int (ISorn::*getter)(int*)) {
                return optionText(list, getInt(getter));
            };
            // Codes 4 and 5 are the ones the print slots name qrCodeType and pdf417Type; those
            // constants are local to their own file, so the numbers must be kept in step by hand.
            // Types without a case show just the heading line.
            switch (getInt(&ISorn::get_BarcodeType)) {
            case 1:
                text += tr("КС в штрихкоде: %1\n").arg(flag(&ISorn::get_BarcodeControlCode));
                text += tr("Печатать символы: %1\n").arg(flag(&ISorn::get_PrintBarcodeText));
                break;
            case 4:
                text += tr("Версия: %1\n").arg(number(&ISorn::get_BarcodeVersion));
                text += tr("Коррекция: %1\n").arg(option(lists.qrCorrectionOptions, &ISorn::get_BarcodeCorrection));
                text += tr("Кодировка: %1\n").arg(option(lists.qrEncodingOptions, &ISorn::get_BarcodeEncoding));
                text += tr("Режим кодировки: %1\n")
                            .arg(option(lists.qrEncodingModeOptions, &ISorn::get_BarcodeEncodingMode));
                break;
            case 5:
                // The correction is a plain number for this type, while for code 4 the same
                // property is looked up in a list of labels.
                text += tr("Коррекция: %1\n").arg(number(&ISorn::get_BarcodeCorrection));
                text +=
                    tr("Режим упаковки: %1\n").arg(option(lists.pdfPackingModeOptions, &ISorn::get_BarcodePackingMode));
                text += tr("Пропорции ШК: %1\n").arg(number(&ISorn::get_BarcodeProportions));
                text += tr("Пропорции пиксела: %1\n").arg(number(&ISorn::get_BarcodePixelProportions));
                text += tr("Строк: %1\n").arg(number(&ISorn::get_BarcodeRows));
                text += tr("Столбцов: %1\n").arg(number(&ISorn::get_BarcodeColumns));
                text += tr("Использует пропорции: %1\n").arg(flag(&ISorn::get_BarcodeUseProportions));
                text += tr("Использует строки: %1\n").arg(flag(&ISorn::get_BarcodeUseRows));
                text += tr("Использует столбцы: %1\n").arg(flag(&ISorn::get_BarcodeUseColumns));
                text += tr("Использует коррекцию: %1\n").arg(flag(&ISorn::get_BarcodeUseCorrection));
                text += tr("Инвертирован: %1\n").arg(flag(&ISorn::get_BarcodeInvert));
                break;
            default:
                break;
            }
            // The text is set once, after the last property was read, so an exception from a
            // getter cannot leave a half-built description in the box.
            ui->teBarcodeInfo->setPlainText(text);
        },
        ui->teBarcodeInfo);
}
