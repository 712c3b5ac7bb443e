/*
 * Handles the clicks for directory and file work on the SD card. A handler that needs input first
 * sends the form's fields to the device as properties, then calls the operation; where the
 * operation yields data, the handler copies properties back into the form. That order must stay,
 * since the properties are the only channel shown here between the form and the operations.
 * runHandler wraps each sequence.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>

#include "sorntest/handler_rows.h"
#include "sorntest/scoped_locker.h"
#include "sorntest/sorn_main_window.h"
#include "sorntest/state_text_rows.h"

// The form's combo boxes keep the size adjust policy Qt 5.15 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_sorn_main_window.h"
#pragma GCC diagnostic pop

using Lum::Sorn::ISorn;
using TextFields::readInt;

void SornMainWindow::on_pbtnOpenDirectory_clicked()
{
    runHandler([this] {
        sendProperties({{&ISorn::put_Directory, ui->leSDDirectory}});
        callOperation(&ISorn::OpenDirectory);
    });
}

void SornMainWindow::on_pbtnReadDirectory_clicked()
{
    // Asks current() for the device at each property read, so no pointer is kept across
    // ReadDirectory.
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        callOperation(&ISorn::ReadDirectory);
        ui->spinSDFileSize->setValue(readInt(device, &ISorn::get_FileSize));
        ui->leSDFileName->setText(getString(&ISorn::get_FileName));
    });
}

void SornMainWindow::on_pbtnCloseDirectory_clicked()
{
    runHandler([this] { callOperation(&ISorn::CloseDirectory); });
}

void SornMainWindow::on_pbtnOpenFile_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        sendProperties({{&ISorn::put_FileOpenType, ui->cmbSDFileOpenType},
                        {&ISorn::put_FileOpenMode, ui->cmbSDFileOpenMode},
                        {&ISorn::put_FileName, ui->leSDFileName}});
        callOperation(&ISorn::OpenFile);
        ui->spinSDFileSize->setValue(readInt(device, &ISorn::get_FileSize));
    });
}

void SornMainWindow::on_pbtnCloseFile_clicked()
{
    runHandler([this] { callOperation(&ISorn::CloseFile); });
}

void SornMainWindow::on_pbtnRemoveFile_clicked()
{
    runHandler([this] {
        sendProperties({{&ISorn::put_FileName, ui->leSDFileName}});
        callOperation(&ISorn::DeleteFileFromSD);
    });
}

void SornMainWindow::on_pbtnReadFile_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        sendProperties(
            {{&ISorn::put_FileOffset, ui->spinSDFileOffset}, {&ISorn::put_FileReadSize, ui->spinSDFileReadSize}});
        callOperation(&ISorn::ReadFile);
        // Both spin boxes take the device's values, so the next click sends these and not what the
        // user typed. setValue clamps to the box's range.
        ui->spinSDFileOffset->setValue(readInt(device, &ISorn::get_FileOffset));
        ui->spinSDFileReadSize->setValue(readInt(device, &ISorn::get_FileReadSize));
        // A block longer than the field's 32767 characters would be cut and written back cut.
        const QString data = getString(&ISorn::get_Caption);
        // The limit only grows: a block of 40000 characters raises 32767 to 40000, and a shorter
        // one later leaves it there. It has to be raised before setText, which cuts to the limit
        // in force.
        ui->leSDFileData->setMaxLength(std::max(ui->leSDFileData->maxLength(), data.size()));
        ui->leSDFileData->setText(data);
    });
}

void SornMainWindow::on_pbtnWriteFile_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        // Caption carries the block both ways: ReadFile's data is read from it and WriteFileToSD's
        // data is put into it.
        sendProperties({{&ISorn::put_FileOffset, ui->spinSDFileOffset}, {&ISorn::put_Caption, ui->leSDFileData}});
        callOperation(&ISorn::WriteFileToSD);
        ui->spinSDFileOffset->setValue(readInt(device, &ISorn::get_FileOffset));
    });
}
