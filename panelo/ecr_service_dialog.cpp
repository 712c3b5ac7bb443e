/*
 * Turns button clicks into short sequences of driver calls on a register and shows the failure
 * that stops one. The sequences run inside runChecked, where check raises an exception on a bad
 * result and so skips the remaining steps. Commands that depend on a mode set it first with
 * put_Mode and SetMode. The report and the demo print go through runLongCall, which waits in a
 * busy dialog and passes the worker's result to the same check. The driver is reached through
 * m_sorn, which setDriver fills.
 */
#include "panelo/ecr_service_dialog.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QInputDialog>
#include <QProgressDialog>
#include <QShowEvent>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

#include "foundation/abstract_unified_driver.h"
#include "panelo/form_extensions.h"
#include "panelo/klv_form.h"
#include "sorntest/common/dialog_helpers.h"
#include "sorntest/common/no_help_button_dialog.h"
#include "ui_ecr_service_dialog.h"

using Lum::Sorn::ISorn;

namespace {

constexpr int DateNeedsConfirmation = -3893;
constexpr int ModeReport = 2;
constexpr int ModeZReport = 3;
constexpr int ModeRegistration = 1;

// One row per report: type goes to put_ReportType and mode to put_Mode, so the two must match. The
// hourly report, for example, is type 10 taken in mode 2.
const struct {
    const char* text;
    int type;
    int mode;
} Reports[] = {
    {QT_TRANSLATE_NOOP("EcrServiceDialog", "Суточный отчет с гашением"), 1, ModeZReport},
    {QT_TRANSLATE_NOOP("EcrServiceDialog", "Отчет без гашения"), 2, ModeReport},
    {QT_TRANSLATE_NOOP("EcrServiceDialog", "Отчет по секциям"), 7, ModeReport},
    {QT_TRANSLATE_NOOP("EcrServiceDialog", "Отчет по кассирам"), 8, ModeReport},
    {QT_TRANSLATE_NOOP("EcrServiceDialog", "Отчет по часам"), 10, ModeReport},
    {QT_TRANSLATE_NOOP("EcrServiceDialog", "Отчет по кол-ву"), 11, ModeReport},
};
// The type already occupies Qt::UserRole, where addItem puts its user data, so the mode needs a
// role of its own.
constexpr int ReportModeRole = Qt::UserRole + 1;

// The integer the person entered; *accepted false when the dialog was cancelled.
int getInt(QWidget* parent, const QString& title, const QString& label, bool* accepted, int value, int minimum,
           int maximum)
{
    QInputDialog dialog(parent);
    removeHelpButton(&dialog);
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // A starting value outside the limits is pulled to the nearest one: 5 with a range of 0 to 3
    // opens as 3.
    dialog.setIntRange(minimum, maximum);
    dialog.setIntValue(value);
    *accepted = dialog.exec() == QDialog::Accepted;
    // The number is returned after a cancel too, so callers must test *accepted before using it.
    return dialog.intValue();
}

} // namespace

EcrServiceDialog::EcrServiceDialog(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::EcrServiceDialog>())
{
    // setupUi also connects the on_<object>_clicked slots by name; renaming a button or its slot
    // on one side only leaves the button without effect, and the compiler does not notice.
    m_ui->setupUi(this);
    for (const auto& report : Reports) {
        m_ui->cmbReportType->addItem(tr(report.text), report.type);
        m_ui->cmbReportType->setItemData(m_ui->cmbReportType->count() - 1, report.mode, ReportModeRole);
    }
    m_ui->cmbReportType->setCurrentIndex(0);
    const QDateTime now = QDateTime::currentDateTime();
    m_ui->dateEdit->setDate(now.date());
    m_ui->timeEdit->setTime(now.time());
    connect(this, &EcrServiceDialog::closed, this, &QWidget::close);
    enableDevice(1);
}

EcrServiceDialog::~EcrServiceDialog()
{
    // The page does not own the driver, so the driver must still be alive when the page is
    // destroyed.
    enableDevice(0);
}

void EcrServiceDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window restored by the window system keeps the focus the user left.
    if (event->spontaneous())
        return;
    // Enter in the window just opened must reach no command of the register: Закрыть holds the focus and is the
    // window's default button (the buttons that wipe the register are never a default, see the form).
    m_ui->pbtnClose->setDefault(true);
    m_ui->pbtnClose->setFocus();
}

void EcrServiceDialog::enableDevice(int enabled)
{
    if (m_sorn.isNull())
        return;
    // The destructor calls this as well, and an exception leaving a destructor would end the
    // process.
    try {
        check(m_sorn.iface()->put_DeviceEnabled(enabled));
    } catch (const std::exception&) {
        // The page works on or shows the failure of the next command.
    }
}

void EcrServiceDialog::setDriver(ISorn* driver)
{
    m_sorn = QLumSorn(driver);
    enableDevice(1);
}

void EcrServiceDialog::check(int result) const
{
    m_sorn.checkResult(result);
}

// The steps run synchronously, so they may capture the caller's locals by reference. A plain
// return from them, as after a cancelled input, ends the sequence without a message.
template <class Steps> void EcrServiceDialog::runChecked(Steps steps)
{
    try {
        steps();
    } catch (const Exception& failure) {
        showCritical(this, tr("Ошибка"), failure.message());
    }
}

// Failures become a number here because the message belongs to the GUI thread: runLongCall passes
// the -1 to check there.
int EcrServiceDialog::runDriverMethod(Method method)
{
    try {
        ISorn* sorn = m_sorn.iface();
        return m_sorn.checkResult((sorn->*method)());
    } catch (const std::exception&) {
        return -1;
    }
}

void EcrServiceDialog::runLongCall(Method method, const QString& title, const QString& text)
{
    // Without a parent, with its own Cancel button; minimum and maximum 0 make it a busy indicator.
    QProgressDialog busy;
    removeHelpButton(&busy);
    busy.setRange(0, 0);
    busy.setWindowTitle(title);
    busy.setLabelText(text);
    QFutureWatcher<int> watcher;
    // Connected before the call starts: a call that ends at once still closes the dialog.
    connect(&watcher, &QFutureWatcherBase::finished, &busy, &QProgressDialog::cancel);
    const QFuture<int> future =
        QtConcurrent::run(QThreadPool::globalInstance(), [this, method] { return runDriverMethod(method); });
    watcher.setFuture(future);
    // This local event loop delivers the watcher's finished signal, which closes the dialog, and
    // keeps the windows painting meanwhile.
    busy.exec();
    // The dialog's Cancel only closes it: the driver is used again once the call has returned.
    watcher.waitForFinished();
    check(future.result());
}

void EcrServiceDialog::on_pbtnPartialCut_clicked()
{
    runChecked([this] { check(m_sorn.iface()->PartialCut()); });
}

void EcrServiceDialog::on_pbtnFullCut_clicked()
{
    runChecked([this] { check(m_sorn.iface()->FullCut()); });
}

void EcrServiceDialog::on_pbtnResetSummary_clicked()
{
    // Asked before the first driver call, so declining leaves even the register's mode untouched.
    if (!confirmWipe(this, tr("Общее гашение регистров"), WipeOperation::ResetSummary))
        return;
    runChecked([this] {
        check(m_sorn.iface()->put_Mode(ModeZReport));
        check(m_sorn.iface()->SetMode());
        check(m_sorn.iface()->ResetSummary());
    });
}

void EcrServiceDialog::on_pbtnInitTables_clicked()
{
    if (!confirmWipe(this, tr("Инициализация таблиц"), WipeOperation::InitTables))
        return;
    runChecked([this] {
        check(m_sorn.iface()->ResetMode());
        check(m_sorn.iface()->InitTables());
    });
}

void EcrServiceDialog::on_pbtnTechZero_clicked()
{
    if (!confirmWipe(this, tr("Технологическое обнуление"), WipeOperation::TechZero))
        return;
    runChecked([this] {
        check(m_sorn.iface()->ResetMode());
        check(m_sorn.iface()->TechZero());
    });
}

void EcrServiceDialog::on_pbtnSetPointPosition_clicked()
{
    runChecked([this] {
        // The status is requested before the position is read, so that the input opens with the
        // register's current value.
        check(m_sorn.iface()->GetStatus());
        int position = 0;
        m_sorn.iface()->get_SummPointPosition(&position);
        bool accepted = false;
        const int chosen = getInt(this, tr("Позиция десятичной точки"), tr("Введите позицию десятичной точки      "),
                                  &accepted, position, 0, 3);
        // Cancelling stops before the mode is changed; the calls so far have only read.
        if (!accepted)
            return;
        check(m_sorn.iface()->put_Mode(ModeZReport));
        check(m_sorn.iface()->SetMode());
        check(m_sorn.iface()->put_SummPointPosition(chosen));
        check(m_sorn.iface()->SetPointPosition());
    });
}

void EcrServiceDialog::on_pbtnDemoPrint_clicked()
{
    runChecked([this] {
        check(m_sorn.iface()->ResetMode());
        runLongCall(&ISorn::DemoPrint, tr("Демо печать"), tr("Выполняется демонстрационная печать. Подождите."));
    });
}

void EcrServiceDialog::on_pbtnReport_clicked()
{
    const int index = m_ui->cmbReportType->currentIndex();
    // With nothing selected both values are -1; otherwise they come from the two roles filled in
    // the constructor.
    const int type = index < 0 ? -1 : m_ui->cmbReportType->itemData(index).toInt();
    const int mode = index < 0 ? -1 : m_ui->cmbReportType->itemData(index, ReportModeRole).toInt();
    runChecked([this, type, mode] {
        check(m_sorn.iface()->put_Mode(mode));
        check(m_sorn.iface()->SetMode());
        check(m_sorn.iface()->put_ReportType(type));
        runLongCall(&ISorn::Report, tr("Отчет"), tr("Снимается отчет. Подождите."));
    });
}

void EcrServiceDialog::on_pbtnOpenSession_clicked()
{
    bool accepted = false;
    const QString text =
        getText(this, tr("Открытие смены"), tr("Строка в документе"), QLineEdit::Normal, QString(), &accepted);
    // Only a cancel stops here; an empty line is accepted and passed on as the caption.
    if (!accepted)
        return;
    runChecked([this, &text] {
        check(m_sorn.iface()->put_Mode(ModeRegistration));
        check(m_sorn.iface()->SetMode());
        m_sorn.setString(&ISorn::put_Caption, text);
        check(m_sorn.iface()->OpenSession());
    });
}

void EcrServiceDialog::on_pbtnDateFromEcr_clicked()
{
    runChecked([this] {
        check(m_sorn.iface()->GetStatus());
        m_ui->dateEdit->setDate(m_sorn.getDate(&ISorn::get_Date));
        m_ui->timeEdit->setTime(m_sorn.getTime(&ISorn::get_Time));
    });
}

void EcrServiceDialog::on_pbtnDateFromPC_clicked()
{
    // Date and time come from one reading of the clock, so midnight passing between the two lines
    // cannot pair the old date with the new time. Only the fields change; the register gets them
    // from the set buttons.
    const QDateTime now = QDateTime::currentDateTime();
    m_ui->dateEdit->setDate(now.date());
    m_ui->timeEdit->setTime(now.time());
}

void EcrServiceDialog::on_pbtnSetDate_clicked()
{
    runChecked([this] {
        const QDate date = m_ui->dateEdit->date();
        // The date may be sent twice. If the first attempt fails with DateNeedsConfirmation and
        // the user agrees, the same date is sent again; a failure of that second attempt goes
        // straight to runChecked.
        try {
            m_sorn.setDate(&ISorn::put_Date, date);
            check(m_sorn.iface()->SetDate());
        } catch (const Exception&) {
            // Without a driver there is no result code to ask for, so the first failure goes on to
            // runChecked.
            if (m_sorn.isNull())
                throw;
            int code = 0;
            m_sorn.iface()->get_ResultCode(&code);
            // The question appears only for this one code. Any other code, or a declined question,
            // rethrows the original failure, which runChecked then shows.
            if (code != DateNeedsConfirmation ||
                askQuestion(this, tr("Ввод даты"), tr("Требуется подтверждение ввода даты"),
                            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) != QMessageBox::Ok)
                throw;
            m_sorn.setDate(&ISorn::put_Date, date);
            check(m_sorn.iface()->SetDate());
        }
    });
}

void EcrServiceDialog::on_pbtnSetTime_clicked()
{
    runChecked([this] {
        m_sorn.setTime(&ISorn::put_Time, m_ui->timeEdit->time());
        check(m_sorn.iface()->SetTime());
    });
}

void EcrServiceDialog::on_pbtnClose_clicked()
{
    // The page closes itself on this signal, and a form joined by attachServicePage is accepted by
    // it too.
    emit closed();
}

bool attachServicePage(KLV_Form* form, QWidget* page, Lum::UnifiedDriver::AbstractUnifiedDriver* driver)
{
    // A page of another kind or a null driver is turned down before anything is connected.
    auto* service = qobject_cast<EcrServiceDialog*>(page);
    if (!service || !driver)
        return false;
    QObject::connect(service, &EcrServiceDialog::closed, form, &QDialog::accept);
    service->setDriver(driver->get_BaseDriver());
    return true;
}
