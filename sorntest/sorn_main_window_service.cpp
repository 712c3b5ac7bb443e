/*
 * Handles the clicks for the device's service work: clock, resets, tests, sound, drawer, cutter
 * and raw commands. Most handlers send form fields as properties and then start the operation,
 * either with callOperation or with runInThread under a ScopedLocker that lives until the handler
 * returns. runHandler wraps the plain cases. Handlers that need the result code, or the answer
 * left by a failed command, catch the exceptions themselves.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeEdit>

#include "sorntest/common/dialog_helpers.h"
#include "sorntest/handler_rows.h"
#include "sorntest/scoped_locker.h"
#include "sorntest/sorn_main_window.h"

// The form's combo boxes keep the size adjust policy Qt 5.15 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_sorn_main_window.h"
#pragma GCC diagnostic pop

using Lum::Sorn::ISorn;

namespace {

// The register wants the date it was given confirmed.
constexpr int confirmDate = -3893;
// From here down the codes are the register's own errors.
constexpr int registerErrors = -3800;

} // namespace

void SornMainWindow::on_pbtnGetStatus_clicked()
{
    runHandler([this] {
        QLumSorn* device = current();
        device->checkResult(device->iface()->GetStatus());
        // Read after GetStatus, so the form shows what that call left in the properties.
        ui->dateEdit->setDate(current()->getDate(&ISorn::get_Date));
        ui->timeEdit->setTime(current()->getTime(&ISorn::get_Time));
        updateStatus();
    });
}

void SornMainWindow::on_pbtnSetDate_clicked()
{
    // Not wrapped in runHandler, because a failure here may only mean that the date needs
    // confirming, and that calls for a question and a second attempt.
    try {
        current()->setDate(&ISorn::put_Date, ui->dateEdit->date());
        current()->setTime(&ISorn::put_Time, ui->timeEdit->time());
        QLumSorn* device = current();
        device->checkResult(device->iface()->SetDateTime());
        setErrorText("");
    } catch (const DeviceNotFoundException& e) {
        // This handler stands first so that a missing device goes straight to the error line, with
        // no attempt to read a result code.
        setErrorText(e.what());
    } catch (const std::exception& e) {
        // The first error's text is copied before the device is called again, as it is still
        // needed if the code is a different one or the user cancels.
        const QByteArray first(e.what());
        try {
            // The && keeps the question from appearing for other codes: only -3893 opens it.
            // Cancel falls through to the first error's text.
            if (getInt(&ISorn::get_ResultCode) == confirmDate &&
                askQuestion(this, tr("Ввод даты"), tr("Требуется подтверждение ввода даты"),
                            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok) {
                // Calling SetDateTime a second time is the confirmation; the date and time
                // properties are not sent again. If this call throws, the inner handler shows the
                // new error instead of the first one.
                QLumSorn* device = current();
                device->checkResult(device->iface()->SetDateTime());
                setErrorText("");
                return;
            }
            setErrorText(first.constData());
        } catch (const std::exception& second) {
            setErrorText(second.what());
        }
    }
}

void SornMainWindow::on_pbtnGetSystemDateTime_clicked()
{
    // Fills only the form, from the computer's clock. The device gets these values when
    // on_pbtnSetDate_clicked sends them.
    ui->dateEdit->setDate(QDate::currentDate());
    ui->timeEdit->setTime(QTime::currentTime());
}

void SornMainWindow::on_pbtnSetPointPosition_clicked()
{
    runHandler([this] {
        sendProperties({{&ISorn::put_SummPointPosition, ui->spinPointPosition}});
        callOperation(&ISorn::SetPointPosition);
    });
}

void SornMainWindow::on_pbtnTechZero_clicked()
{
    if (!confirmWipe(this, tr("Технологическое обнуление"), WipeOperation::TechZero))
        return;
    // Built after the question, so a refusal returns without locking, and outside runHandler, so
    // the lock still holds while an error is being reported.
    ScopedLocker locker(this, false);
    runHandler([this] { runInThread(&ISorn::TechZero); });
}

void SornMainWindow::on_pbtnResetSummary_clicked()
{
    if (!confirmWipe(this, tr("Общее гашение"), WipeOperation::ResetSummary))
        return;
    ScopedLocker locker(this, false);
    runHandler([this] { runInThread(&ISorn::ResetSummary); });
}

void SornMainWindow::on_pbtnInitTables_clicked()
{
    if (!confirmWipe(this, tr("Инициализация"), WipeOperation::InitTables))
        return;
    ScopedLocker locker(this, false);
    runHandler([this] { runInThread(&ISorn::InitTables); });
}

void SornMainWindow::on_pbtnTestConnector_clicked()
{
    static const QString title = tr("Проверка разъемов");
    ScopedLocker locker(this, false);
    try {
        sendProperties({{&ISorn::put_SlotNumber, ui->cmbConnectorType}});
        runInThread(&ISorn::TestConnector);
        showWarning(this, title, tr("Ошибок нет"), QMessageBox::Ok, QMessageBox::Ok);
        setErrorText("");
    } catch (const DeviceNotFoundException& e) {
        setErrorText(e.what());
    } catch (const std::exception& e) {
        // Copied first, since reading the result code below is another device call that may throw.
        const QByteArray text(e.what());
        try {
            // Codes at or below -3800 get a message box and leave the error line as it was: -3893
            // opens the box, while -3799 goes to the error line.
            if (getInt(&ISorn::get_ResultCode) <= registerErrors) {
                showCritical(this, title, QString::fromUtf8(text));
                return;
            }
        } catch (const std::exception&) {
        }
        // Also reached when the result code could not be read: the inner handler drops that second
        // error, so the first one is still shown.
        setErrorText(text.constData());
    }
}

void SornMainWindow::on_pbtnDemoPrint_clicked()
{
    ScopedLocker locker(this, true);
    runHandler([this] {
        sendProperties({{&ISorn::put_PrintPurpose, ui->cmbDemoPrintPurpose}});
        runInThread(&ISorn::DemoPrint);
    });
}

void SornMainWindow::on_pbtnTestDevice_clicked()
{
    runHandler([this] {
        // Report serves both this handler and on_pbtnPrintInfo_clicked; the ReportType sent just
        // before it is what tells them apart.
        sendProperties({{&ISorn::put_ReportType, 44}});
        callOperation(&ISorn::Report);
    });
}

void SornMainWindow::on_pbtnPrintInfo_clicked()
{
    runHandler([this] {
        sendProperties({{&ISorn::put_ReportType, 43}});
        callOperation(&ISorn::Report);
    });
}

void SornMainWindow::on_pbtnBeep_clicked()
{
    runHandler([this] { callOperation(&ISorn::Beep); });
}

void SornMainWindow::on_pbtnSound_clicked()
{
    ScopedLocker locker(this, false);
    runHandler([this] {
        // Both values have to be set before runInThread starts Sound, which gets no arguments of
        // its own here.
        sendProperties({{&ISorn::put_Frequency, ui->spinFrequency}, {&ISorn::put_Duration, ui->spinDuration}});
        runInThread(&ISorn::Sound);
    });
}

void SornMainWindow::on_pbtnOpedDrawer_clicked()
{
    runHandler([this] { callOperation(&ISorn::OpenDrawer); });
}

void SornMainWindow::on_pbtnAdvancedOpenDrawer_clicked()
{
    ScopedLocker locker(this, false);
    runHandler([this] {
        sendProperties({{&ISorn::put_DrawerOnTimeout, ui->spinDrawerOnTimeout},
                        {&ISorn::put_DrawerOffTimeout, ui->spinDrawerOffTimeout},
                        {&ISorn::put_DrawerOnQuantity, ui->spinDrawerOnQuantity}});
        runInThread(&ISorn::AdvancedOpenDrawer);
    });
}

void SornMainWindow::on_pbtnFullCut_clicked()
{
    runHandler([this] { callOperation(&ISorn::FullCut); });
}

void SornMainWindow::on_pbtnPartialCut_clicked()
{
    runHandler([this] { callOperation(&ISorn::PartialCut); });
}

void SornMainWindow::on_pbtnPowerOff_clicked()
{
    runHandler([this] { callOperation(&ISorn::PowerOff); });
}

void SornMainWindow::on_pbtnRunCommand_clicked()
{
    ScopedLocker locker(this, false);
    try {
        sendProperties({{&ISorn::put_NeedResultFlag, ui->cbLowLevelNeedResultFlag},
                        {&ISorn::put_TimeoutACK, ui->spinTimeoutACK},
                        {&ISorn::put_TimeoutENQ, ui->spinTimeoutENQ},
                        {&ISorn::put_CommandBuffer, ui->leCommandBuffer}});
        runInThread(&ISorn::RunCommand);
        ui->leAnswerBuffer->setText(getString(&ISorn::get_AnswerBuffer));
        setErrorText("");
    } catch (const DeviceNotFoundException& e) {
        setErrorText(e.what());
    } catch (const std::exception& e) {
        // Whatever answer came is shown before the failure's text.
        const QByteArray text(e.what());
        try {
            ui->leAnswerBuffer->setText(getString(&ISorn::get_AnswerBuffer));
        } catch (const std::exception&) {
        }
        // Stands outside the inner try so that the command's own error is shown even when reading
        // the answer fails too.
        setErrorText(text.constData());
    }
}

void SornMainWindow::on_pbtnWriteData_clicked()
{
    runHandler([this] {
        // The data comes from the same field that on_pbtnRunCommand_clicked sends. The port number
        // travels in SlotNumber, the property that on_pbtnTestConnector_clicked fills from its
        // connector list, so each handler must set it again before its operation.
        sendProperties(
            {{&ISorn::put_SlotNumber, ui->spinPortNumber}, {&ISorn::put_CommandBuffer, ui->leCommandBuffer}});
        callOperation(&ISorn::WriteData);
    });
}
