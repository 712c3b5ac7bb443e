/*
 * Slots for the register's fiscal side: fiscalization, the EKLZ or FN archive, reports, fiscal
 * properties and raw FN commands. Each slot sends its form fields as properties, runs one
 * operation and, where there is an answer, reads it back from properties, all inside runHandler.
 * Several operations share property names such as Session, Date and EKLZKPKNumber, so a value has
 * to be sent just before its operation and read just after it. The range fields link two slots:
 * on_pbtnGetRange_clicked fills them and on_pbtnFPReport_clicked sends them.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>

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
using TextFields::readDouble;
using TextFields::readInt;

void SornMainWindow::on_pbtnFiscalization_clicked()
{
    runHandler([this] {
        sendProperties({{&ISorn::put_MachineNumber, ui->leMachineNumber},
                        {&ISorn::put_INN, ui->leINN},
                        {&ISorn::put_TaxPassword, ui->leTaxPassword}});
        callOperation(&ISorn::Fiscalization);
    });
}

void SornMainWindow::on_pbtnSetSerialNumber_clicked()
{
    runHandler([this] {
        sendProperties({{&ISorn::put_SerialNumber, ui->leSerialNumber}});
        callOperation(&ISorn::SetSerialNumber);
    });
}

void SornMainWindow::on_pbtnEKLZActivation_clicked()
{
    runHandler([this] { callOperation(&ISorn::EKLZActivate); });
}

void SornMainWindow::on_pbtnEKLZClose_clicked()
{
    runHandler([this] { callOperation(&ISorn::EKLZCloseArchive); });
}

void SornMainWindow::on_pbtnFNActivation_clicked()
{
    // The FN buttons run the same EKLZ operations as the EKLZ buttons, so a change to either pair
    // of slots usually belongs in both.
    runHandler([this] { callOperation(&ISorn::EKLZActivate); });
}

void SornMainWindow::on_pbtnFNClose_clicked()
{
    runHandler([this] { callOperation(&ISorn::EKLZCloseArchive); });
}

void SornMainWindow::on_pbtnEKLZStatus_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        callOperation(&ISorn::EKLZGetStatus);
        // All values are read into locals before the text is built, so an exception from a getter
        // leaves the earlier status in place.
        const double summ = readDouble(device, &ISorn::get_Summ);
        const int session = readInt(device, &ISorn::get_Session);
        // SerialNumber is also the property that on_pbtnSetSerialNumber_clicked writes. After
        // EKLZGetStatus it is shown as the number of the EKLZ/FN, so it must be read after that
        // call.
        const QString serial = device()->getString(&ISorn::get_SerialNumber);
        const int kpkNumber = readInt(device, &ISorn::get_EKLZKPKNumber);
        const int flags = readInt(device, &ISorn::get_EKLZFlags);
        const QDate date = device()->getDate(&ISorn::get_Date);
        const QTime time = device()->getTime(&ISorn::get_Time);

        // The markers are filled by position: %1 to %6 are plain values, %7 is the flag byte in
        // hex, %8 the document type and %9 to %14 one flag each. A new line needs both a marker
        // here and a value at the same place in the list below.
        static const QString text = tr("Номер текущей/новой смены: %1\n"
                                       "Итог текущего документа: %2\n"
                                       "Дата последней операции: %3\n"
                                       "Время последней операции: %4\n"
                                       "Номер КПК последней операции: %5\n"
                                       "Заводской номер ЭКЛЗ/ФН: %6\n"
                                       "\n"
                                       "Флаги (%7h):\n"
                                       "- %8\n"
                                       "- %9\n"
                                       "- %10\n"
                                       "- %11\n"
                                       "- %12\n"
                                       "- %13\n"
                                       "- %14");
        // Indexed by the two low bits of the flags, so the four entries cover each possible index
        // from 0 to 3 and their order is fixed by the device's coding.
        static const char* const documents[] = {
            QT_TR_NOOP("продажа"),
            QT_TR_NOOP("покупка"),
            QT_TR_NOOP("возврат продажи"),
            QT_TR_NOOP("возврат покупки"),
        };
        // Both texts come in as variables, which lupdate cannot see, so the callers mark the
        // literals with QT_TR_NOOP and tr() looks them up here.
        const auto bit = [flags](int value, const char* set, const char* clear) {
            return tr((flags & value) ? set : clear);
        };
        // With flags 77 (64 + 8 + 4 + 1) marker %7 becomes "4d" and the low bits give 1,
        // "покупка". The archive shows as open and activated, there is no report, the document is
        // closed, the session is open and there is no error. Flags of 5 would print as "05",
        // padded to two digits.
        ui->teEKLZStatus->setPlainText(fillMarkers(
            text, {QString::number(session), QString::number(summ), date.toString(QStringLiteral("dd.MM.yyyy")),
                   time.toString(QStringLiteral("hh:mm:ss")), QString::number(kpkNumber), serial,
                   QStringLiteral("%1").arg(flags, 2, 16, QLatin1Char('0')), tr(documents[flags & 3]),
                   bit(4, QT_TR_NOOP("архив открыт"), QT_TR_NOOP("архив закрыт")),
                   bit(8, QT_TR_NOOP("ЭКЛЗ/ФН активирована"), QT_TR_NOOP("ЭКЛЗ/ФН не активирована")),
                   bit(16, QT_TR_NOOP("снимается отчет"), QT_TR_NOOP("нет отчета")),
                   bit(32, QT_TR_NOOP("документ открыт"), QT_TR_NOOP("документ закрыт")),
                   bit(64, QT_TR_NOOP("смена открыта"), QT_TR_NOOP("смена закрыта")),
                   bit(128, QT_TR_NOOP("есть ошибка"), QT_TR_NOOP("нет ошибки"))}));
    });
}

void SornMainWindow::on_pbtnEKLZGetKPK_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        sendProperties({{&ISorn::put_EKLZKPKNumber, ui->spinEKLZKPKNumber}});
        callOperation(&ISorn::EKLZGetKPK);
        // The number is read back from the device, not taken from the spin box, so the heading
        // names the KPK that the device reports.
        const int number = readInt(device, &ISorn::get_EKLZKPKNumber);
        const int kpk = readInt(device, &ISorn::get_EKLZKPK);
        ui->teEKLZStatus->setPlainText(
            fillMarkers(tr("Значение КПК #%1:\n%2"), {QString::number(number), QString::number(kpk)}));
    });
}

void SornMainWindow::on_pbtnGetRange_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        callOperation(&ISorn::GetRange);
        // These are the very fields on_pbtnFPReport_clicked sends, so a range read here can be
        // narrowed by hand and then reported on. Anything typed there earlier is overwritten.
        ui->dateFrom->setDate(device()->getDate(&ISorn::get_Date));
        ui->dateTo->setDate(device()->getDate(&ISorn::get_DateEnd));
        ui->spinSessionFrom->setValue(readInt(device, &ISorn::get_Session));
        ui->spinSessionTo->setValue(readInt(device, &ISorn::get_SessionEnd));
    });
}

void SornMainWindow::on_pbtnFPReport_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    ScopedLocker locker(this, true);
    runHandler([&] {
        // Dates go through setDate and not through the property rows. Both the date range and the
        // session range are sent whatever report type is chosen, so each report starts from what
        // the form shows.
        device()->setDate(&ISorn::put_Date, ui->dateFrom->date());
        device()->setDate(&ISorn::put_DateEnd, ui->dateTo->date());
        sendProperties({{&ISorn::put_Session, ui->spinSessionFrom},
                        {&ISorn::put_SessionEnd, ui->spinSessionTo},
                        {&ISorn::put_ReportType, ui->cmbFiscalReportType},
                        {&ISorn::put_EKLZKPKNumber, ui->spinReportKPKNumber}});
        runInThread(&ISorn::Report);
    });
}

void SornMainWindow::on_pbtnWriteFiscalProperty_clicked()
{
    runHandler([this] {
        sendProperties({{&ISorn::put_FiscalPropertyNumber, ui->spinFiscalPropertyNumber},
                        {&ISorn::put_FiscalPropertyPrint, ui->cbFiscalPropertyPrint},
                        {&ISorn::put_FiscalPropertyType, ui->cmbFiscalPropertyType},
                        {&ISorn::put_FiscalPropertyValue, ui->leFiscalPropertyValue},
                        {&ISorn::put_FiscalPropertyUser, ui->cbFiscalPropertyUser}});
        callOperation(&ISorn::WriteFiscalProperty);
    });
}

void SornMainWindow::on_pbtnReadFiscalProperty_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler([&] {
        // Type and number select the property to read, so both must be set before the call. The
        // value lands in the field that on_pbtnWriteFiscalProperty_clicked sends, so pressing
        // write after read sends back the value just read.
        sendProperties({{&ISorn::put_FiscalPropertyType, ui->cmbFiscalPropertyType},
                        {&ISorn::put_FiscalPropertyNumber, ui->spinFiscalPropertyNumber}});
        callOperation(&ISorn::ReadFiscalProperty);
        ui->leFiscalPropertyValue->setText(getString(&ISorn::get_FiscalPropertyValue));
    });
}

void SornMainWindow::on_pbtnRunFNCommand_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    ScopedLocker locker(this, false);
    runHandler([&] {
        sendProperties({{&ISorn::put_CommandBuffer, ui->leFNCommandBuffer}});
        runInThread(&ISorn::RunFNCommand);
        // Reading the answer here relies on runInThread coming back only after the command has
        // finished.
        ui->leFNAnswerBuffer->setText(getString(&ISorn::get_AnswerBuffer));
    });
}

void SornMainWindow::on_pbtnPrintFNReport_clicked()
{
    runHandler([this] {
        // This is the same Report operation as in on_pbtnFPReport_clicked, but EKLZKPKNumber now
        // carries the FN document number and the type comes from another combo box. No dates or
        // sessions are sent.
        sendProperties(
            {{&ISorn::put_EKLZKPKNumber, ui->spinFNDocNumber}, {&ISorn::put_ReportType, ui->cmbFNReportType}});
        callOperation(&ISorn::Report);
    });
}
