/*
 * Queries the device and turns its answers into text: single registers, the full status, the sum,
 * a module's version and the records of a data report. The register and status texts are driven by
 * tables that pair a format string with readers for its placeholders; after the operation has run,
 * buildText fills a row from the driver's current properties. A data report is a sequence of
 * calls, BeginReport first, then GetRecord for one record or in a loop, then EndReport. The result
 * code noMoreRecords tells the end of the records from a real failure.
 */
#include <QComboBox>
#include <QSpinBox>
#include <QTextEdit>

#include <algorithm>
#include <vector>

#include "sorntest/common/option_lists.h"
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
using namespace TextFields;

namespace {

// No further record in the data report.
constexpr int noMoreRecords = -17;

// Ties one text to the register numbers that answer with the same properties. The lookup takes the
// first row that contains a number, so a number belongs in one row only; a second entry for it
// would never be reached.
struct RegisterText {
    std::vector<int> numbers;
    // The readers stand in the order of the placeholders: for register 17 the date fills %1 and
    // the time %2. Adding a placeholder means adding a reader at the same position.
    TextRow row;
};

// The power-supply state of register 38; bit 4 counts only on battery power.
TextField powerSupplyText()
{
    // Returns a function and not a text, so the state is read each time a text is built. The table
    // that holds it is created once and would otherwise keep the first answer for good.
    return [](const DeviceFetch& device) {
        const int state = readInt(device, &ISorn::get_PowerSupplyState);
        QString text = QStringLiteral("работает ");
        // The lowest bit tells battery from mains, and without it the other bits are not looked
        // at. State 0 or 4 gives mains alone, state 1 gives battery with printing possible, and
        // state 5, which is 1 plus 4, gives battery with printing impossible.
        if (!(state & 1))
            return text + QStringLiteral("от сети");
        return text + QStringLiteral("от аккумуляторов") + QStringLiteral(", ") +
               ((state & 4) ? QStringLiteral("печать невозможна") : QStringLiteral("печать возможна"));
    };
}

const std::vector<RegisterText>& registerTexts()
{
    // Built on the first call and reused after that, which works because the rows hold getters and
    // not values. The reader picked in a row decides how a property is shown, and one property can
    // serve several registers: Value is read by real for 26, whole32 for 39, money for 41 and
    // whole64 for 67. When adding a register, choose the reader by what that register puts in the
    // property, not by the property's name. QT_TRANSLATE_NOOP only marks a string for translation,
    // so the table holds the source texts.
    static const std::vector<RegisterText> table = {
        {{1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 30, 31, 32, 46},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Сумма: %1"), {money(&ISorn::get_Summ)}}},
        {{6, 7, 8, 9, 15, 16, 33, 34, 35},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Количество: %1"), {integer(&ISorn::get_Count)}}},
        {{17},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Дата: %1\nВремя: %2"),
          {date(&ISorn::get_Date), time(&ISorn::get_Time, "hh:mm:ss")}}},
        {{18},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Смена %1\nДата: %2\nВремя: %3"),
          {choice(&ISorn::get_SessionOpened, QT_TRANSLATE_NOOP("SornMainWindow", "открыта"),
                  QT_TRANSLATE_NOOP("SornMainWindow", "закрыта")),
           date(&ISorn::get_Date), time(&ISorn::get_Time, "hh:mm:ss")}}},
        {{19},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Режим %1 (%2.%3)\nНомер чека: %4\nЧек %5\nНомер документа: %6"),
          {modeText(), integer(&ISorn::get_Mode), integer(&ISorn::get_AdvancedMode), integer(&ISorn::get_CheckNumber),
           chequeState(&ISorn::get_CheckState), integer(&ISorn::get_DocNumber)}}},
        {{20},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Сумма: %1\nОстаток: %2\nСдача: %3"),
          {money(&ISorn::get_Summ), money(&ISorn::get_Remainder), money(&ISorn::get_Change)}}},
        {{21}, {QT_TRANSLATE_NOOP("SornMainWindow", "Смена: %1"), {integer(&ISorn::get_Session)}}},
        {{22}, {QT_TRANSLATE_NOOP("SornMainWindow", "Заводской номер: %1"), {text(&ISorn::get_SerialNumber)}}},
        {{23},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Модель: %1\nВерсия: %2.%3"),
          {integer(&ISorn::get_Model), text(&ISorn::get_VerHi), text(&ISorn::get_VerLo)}}},
        {{24},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Ширина ЧЛ: %1 / %2\nШирина КЛ: %3 / %4\nШирина ПД: %5 / %6"),
          {integer(&ISorn::get_RcpCharLineLength), integer(&ISorn::get_RcpPixelLineLength),
           integer(&ISorn::get_JrnCharLineLength), integer(&ISorn::get_JrnPixelLineLength),
           integer(&ISorn::get_SlipCharLineLength), integer(&ISorn::get_SlipPixelLineLength)}}},
        {{25}, {QT_TRANSLATE_NOOP("SornMainWindow", "Длина входного буфера ККТ: %1"), {integer(&ISorn::get_Count)}}},
        {{26},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Количество оставшихся активизаций ЭКЛЗ/ФН: %1\n"
                                              "Номер текущей активизации ЭКЛЗ/ФН: %2"),
          {integer(&ISorn::get_Count), real(&ISorn::get_Value)}}},
        {{27},
         {QT_TRANSLATE_NOOP("SornMainWindow", "ИНН: %1\nРНМ: %2\nНомер смены: %3\nДата: %4"),
          {text(&ISorn::get_INN), text(&ISorn::get_MachineNumber), integer(&ISorn::get_Session),
           date(&ISorn::get_Date)}}},
        {{28},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Номер ЭКЛЗ/ФН: %1\nНомер смены: %2\nДата: %3"),
          {text(&ISorn::get_SerialNumber), integer(&ISorn::get_Session), date(&ISorn::get_Date)}}},
        {{29}, {QT_TRANSLATE_NOOP("SornMainWindow", "Фискальная станция: %1"), {integer(&ISorn::get_PrintPurpose)}}},
        {{36},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Версия: %1.%2"), {text(&ISorn::get_VerHi), text(&ISorn::get_VerLo)}}},
        {{38},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Состояние: %1\nНапряжение: %2\nЗаряд аккумулятора: %3"),
          {powerSupplyText(), real(&ISorn::get_PowerSupplyValue), integer(&ISorn::get_BatteryCharge)}}},
        {{39}, {QT_TRANSLATE_NOOP("SornMainWindow", "Температура: %1"), {whole32(&ISorn::get_Value)}}},
        {{40}, {QT_TRANSLATE_NOOP("SornMainWindow", "Сумма: %1"), {money(&ISorn::get_Summ)}}},
        {{41},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Сменный оборот налога по секциям: %1\nСумма налогов по секциям: %2"),
          {money(&ISorn::get_Value), money(&ISorn::get_Summ)}}},
        {{42},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Сумма скидок за смену: %1\nСумма надбавок за смену: %2"),
          {money(&ISorn::get_DiscountInSession), money(&ISorn::get_ChargeInSession)}}},
        {{43},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Ошибка сети: %1\nОшибка ОФД: %2\nОшибка ФН: %3"),
          {hex2(&ISorn::get_NetworkError), hex2(&ISorn::get_OFDError), hex2(&ISorn::get_FNError)}}},
        {{44},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Количество не отправленных документов в ФН: %1"),
          {integer(&ISorn::get_Count)}}},
        {{45},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Дата самого раннего не отправленного документа в ФН: %1 %2"),
          {date(&ISorn::get_Date), time(&ISorn::get_Time, "HH:mm")}}},
        {{47},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Номер ФН: %1\nФлаги состояния ФН: %2"),
          {text(&ISorn::get_SerialNumber), bits8(&ISorn::get_FNState)}}},
        {{48},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Дата время последней перерегистрации: %1 %2\n"
                                              "Номер ФД последней регистрации/перерегистрации: %3"),
          {date(&ISorn::get_Date), time(&ISorn::get_Time, "HH:mm"), integer(&ISorn::get_DocNumber)}}},
        {{51},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Номер ФД последнего сформированного чека: %1\nЧек %2\nИтог: %3\n"
                                              "Дата и время чека: %4 %5\nФискальный признак: %6"),
          {integer(&ISorn::get_DocNumber), chequeState(&ISorn::get_CheckType), real(&ISorn::get_Summ),
           date(&ISorn::get_Date), time(&ISorn::get_Time, "HH:mm"), whole64(&ISorn::get_Value)}}},
        {{52},
         {QT_TRANSLATE_NOOP("SornMainWindow",
                            "Номер последнего ФД: %1\nДата и время последнего ФД: %2 %3\nФискальный признак: %4"),
          {integer(&ISorn::get_DocNumber), date(&ISorn::get_Date), time(&ISorn::get_Time, "HH:mm"),
           whole64(&ISorn::get_Value)}}},
        {{53},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Номер чека за смену из ФН: %1\nНомер смены ФН: %2"),
          {integer(&ISorn::get_CheckNumber), integer(&ISorn::get_Session)}}},
        {{54},
         {QT_TRANSLATE_NOOP("SornMainWindow",
                            "Версия ФФД ККТ: %1\nВерсия ФФД ФН: %2\nВерсия ФФД: %3\nДата документа ФФД: %4"),
          {integer(&ISorn::get_DeviceFfdVersion), integer(&ISorn::get_FNFfdVersion), integer(&ISorn::get_FfdVersion),
           date(&ISorn::get_Date)}}},
        {{55},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Код команды: %1\nКод ошибки: %2\nДанные ошибки: %3"),
          {hex2(&ISorn::get_CommandCode), hex2(&ISorn::get_ErrorCode), text(&ISorn::get_ErrorData)}}},
        {{56}, {QT_TRANSLATE_NOOP("SornMainWindow", "Необнуляемая сумма: %1"), {money(&ISorn::get_Summ)}}},
        {{57},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Дата и время отправки последнего документа в ОФД: %1 %2"),
          {date(&ISorn::get_Date), time(&ISorn::get_Time, "HH:mm")}}},
        {{58},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Количество расчетных документов: %1\nКоличество ФД за смену: %2"),
          {integer(&ISorn::get_Count), integer(&ISorn::get_DocNumber)}}},
        {{59},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Режим ЕНВД %1\nРежим ЕНВД %2\nРежим работы с налоговыми ставками: %3"),
          {choice(&ISorn::get_ENVDMode, "включен", "выключен", false),
           choice(&ISorn::get_ENVDEnabled, "разрешен", "запрещен", false), integer(&ISorn::get_TaxNumeration)}}},
        {{60, 61}, {QT_TRANSLATE_NOOP("SornMainWindow", "Сумма: %1"), {money(&ISorn::get_Summ)}}},
        {{63},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Количество отчетов об открытии и закрытии смены в буфере: %1"),
          {integer(&ISorn::get_Count)}}},
        {{65},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Количество закрытых чеков: %1\nКоличество отмененных чеков: %2"),
          {integer(&ISorn::get_Count), whole64(&ISorn::get_Value)}}},
        {{66},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Количество байт, переданных в открытом чеке: %1"),
          {integer(&ISorn::get_Count)}}},
        {{67},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Количество секунд с включения ККТ: %1"), {whole64(&ISorn::get_Value)}}},
        {{70},
         {QT_TRANSLATE_NOOP("SornMainWindow", "Дата и время открытия предыдущей смены: %1 %2\n"
                                              "Дата и время закрытия предыдущей смены: %3 %4"),
          {date(&ISorn::get_Date), time(&ISorn::get_Time, "hh:mm:ss"), date(&ISorn::get_DateEnd),
           time(&ISorn::get_TimeEnd, "hh:mm:ss")}}},
    };
    // Some numbers have no row, for instance 37, 49, 50 and 62; the register slot then shows an
    // empty text.
    return table;
}

// The lines of the full status, each ending in a line break.
const std::vector<TextRow>& statusLines()
{
    // The order here is the order on screen. The status slot joins the rows without a separator,
    // so a row that lacked its line break would run into the next one. The cheque line reads
    // CheckState twice, once as words and once as the raw number in brackets.
    static const std::vector<TextRow> lines = {
        {QT_TRANSLATE_NOOP("SornMainWindow", "Кассир: %1\n"), {integer(&ISorn::get_Operator)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Номер ККТ в зале: %1\n"), {integer(&ISorn::get_LogicalNumber)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Касса %1\n"),
         {choice(&ISorn::get_Fiscal, QT_TRANSLATE_NOOP("SornMainWindow", "фискализирована"),
                 QT_TRANSLATE_NOOP("SornMainWindow", "не фискализирована"))}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "ФН %1\n"),
         {choice(&ISorn::get_FNFiscal, QT_TRANSLATE_NOOP("SornMainWindow", "фискализирован"),
                 QT_TRANSLATE_NOOP("SornMainWindow", "не фискализирован"))}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Время: %1\n"), {time(&ISorn::get_Time, "hh:mm:ss")}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Дата: %1\n"), {date(&ISorn::get_Date)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Название ККТ: %1\n"), {text(&ISorn::get_DeviceDescription)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Версия ПО ККТ: %1.%2.%3\n"),
         {text(&ISorn::get_VerHi), text(&ISorn::get_VerLo), text(&ISorn::get_Build)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Заводской номер: %1\n"), {text(&ISorn::get_SerialNumber)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Текущий режим: %1 (%2.%3)\n"),
         {modeText(), integer(&ISorn::get_Mode), integer(&ISorn::get_AdvancedMode)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Соединение с ПК по порту %1\n"), {integer(&ISorn::get_SlotNumber)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Ящик %1\n"),
         {choice(&ISorn::get_DrawerOpened, QT_TRANSLATE_NOOP("SornMainWindow", "открыт"),
                 QT_TRANSLATE_NOOP("SornMainWindow", "закрыт"))}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Смена %1\n"),
         {choice(&ISorn::get_SessionOpened, QT_TRANSLATE_NOOP("SornMainWindow", "открыта"),
                 QT_TRANSLATE_NOOP("SornMainWindow", "закрыта"))}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Датчик ЧЛ: %1\n"),
         {choice(&ISorn::get_CheckPaperPresent, QT_TRANSLATE_NOOP("SornMainWindow", "бумага есть"),
                 QT_TRANSLATE_NOOP("SornMainWindow", "бумаги нет"))}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Датчик КЛ: %1\n"),
         {choice(&ISorn::get_ControlPaperPresent, QT_TRANSLATE_NOOP("SornMainWindow", "бумага есть"),
                 QT_TRANSLATE_NOOP("SornMainWindow", "бумаги нет"))}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Крышка принтера %1\n"),
         {choice(&ISorn::get_CoverOpened, QT_TRANSLATE_NOOP("SornMainWindow", "открыта"),
                 QT_TRANSLATE_NOOP("SornMainWindow", "закрыта"))}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Модель: %1\n"), {integer(&ISorn::get_Model)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Номер чека: %1\n"), {integer(&ISorn::get_CheckNumber)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Номер последней закрытой смены: %1\n"), {integer(&ISorn::get_Session)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Положение десятичной точки: %1\n"),
         {integer(&ISorn::get_SummPointPosition)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Чек %1 (%2)\n"),
         {chequeState(&ISorn::get_CheckState), integer(&ISorn::get_CheckState)}},
        {QT_TRANSLATE_NOOP("SornMainWindow", "Текущая сумма чека: %1\n"), {real(&ISorn::get_Summ)}},
    };
    return lines;
}

} // namespace

// Bounds the loop in on_pbtnGetAllRecords_clicked, which would otherwise run for as long as the
// driver kept delivering records. It is a variable and can be changed while the program runs; with
// 0 or less no record is read and the cut is reported at once.
int SornMainWindow::dataRecordLimit = 100000;

void SornMainWindow::on_pbtnGetRegister_clicked()
{
    // The readers get a function that asks current() when they need the driver, so no result of
    // current() from before the operation is kept.
    const DeviceFetch device = [this] { return current(); };
    runHandler(
        [&] {
            // Read once and used both for the request and for the lookup below, so the text
            // belongs to the register that was asked for.
            const int number = comboCode(ui->cmbRegisterNumber);
            // The whole set of selectors is sent whatever the register number is. The slot does
            // not work out which of them the chosen register needs, so a new register needs no
            // change here unless it brings a selector of its own.
            sendProperties({
                {&ISorn::put_RegisterNumber, number},
                {&ISorn::put_Count, ui->spinRegisterCounter},
                {&ISorn::put_TypeClose, ui->cmbRegisterPaymentType},
                {&ISorn::put_CheckType, ui->cmbRegisterChequeType},
                {&ISorn::put_OperationType, ui->cmbOperationType},
                {&ISorn::put_DiscountNumber, ui->spinDiscountTypeNumber},
                {&ISorn::put_TaxNumber, ui->spinTaxTypeNumber},
                {&ISorn::put_CounterType, ui->cmbCounterType},
                {&ISorn::put_StepCounterType, ui->cmbStepCounterType},
                {&ISorn::put_PowerSupplyType, ui->cmbPowerSupplyType},
                {&ISorn::put_CounterDimension, ui->cmbCounterDimension},
                {&ISorn::put_Department, ui->spinRegisterDepartment},
            });
            callOperation(&ISorn::GetRegister);
            QString text;
            const auto& table = registerTexts();
            // Searches the rows in order and the numbers within each row. Number 33 is not in the
            // first row, is found in the second, and so is shown as a count.
            const auto found = std::find_if(table.begin(), table.end(), [number](const RegisterText& entry) {
                return std::find(entry.numbers.begin(), entry.numbers.end(), number) != entry.numbers.end();
            });
            // Without a matching row the text stays empty and still replaces what the box showed
            // before, so the answer for an earlier register does not remain under the new number.
            if (found != table.end())
                text = buildText(found->row, device);
            ui->teRegisterData->setPlainText(text);
        },
        ui->teRegisterData);
}

void SornMainWindow::on_pbtnQueryGetStatus_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler(
        [&] {
            callOperation(&ISorn::GetStatus);
            // Runs between GetStatus and the reading of the rows, so it must leave the driver's
            // status properties as GetStatus set them; otherwise the text below would show
            // something else.
            updateStatus();
            QString text;
            // Each row reads its properties while it is being built, so the loop has to stay
            // behind the operation. The text is put on screen in one go when the last row is done.
            for (const TextRow& line : statusLines())
                text += buildText(line, device);
            ui->teQueryResult->setPlainText(text);
        },
        ui->teQueryResult);
}

void SornMainWindow::on_pbtnQueryGetSumm_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler(
        [&] {
            // Needs no selector. The single row is written in place because this slot alone uses
            // it, and its result goes to the same box as the full status, replacing it.
            callOperation(&ISorn::GetSumm);
            ui->teQueryResult->setPlainText(
                buildText({QT_TRANSLATE_NOOP("SornMainWindow", "Сумма: %1"), {money(&ISorn::get_Summ)}}, device));
        },
        ui->teQueryResult);
}

void SornMainWindow::on_pbtnGetUnitVersion_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    runHandler(
        [&] {
            // BeginReport sends the same UnitType property from a different widget, so the value
            // left in the driver may belong to the other slot; sending it again before the call
            // keeps the two independent.
            sendProperties({{&ISorn::put_UnitType, ui->spinUnitType}});
            callOperation(&ISorn::GetUnitVersion);
            ui->teQueryResult->setPlainText(
                buildText({QT_TRANSLATE_NOOP("SornMainWindow", "Версия ПО модуля: %1.%2.%3\n"),
                           {text(&ISorn::get_VerHi), text(&ISorn::get_VerLo), text(&ISorn::get_Build)}},
                          device));
        },
        ui->teQueryResult);
}

// Opens a data report of the chosen type. No record is fetched here: the text arrives through
// on_pbtnGetRecord_clicked or on_pbtnGetAllRecords_clicked, which continue from the report begun
// here and send no selectors of their own.
void SornMainWindow::on_pbtnBeginReport_clicked()
{
    const DeviceFetch device = [this] { return current(); };
    ScopedLocker locker(this, false);
    runHandler(
        [&] {
            sendProperties(
                {{&ISorn::put_ReportType, ui->cmbDataReportType}, {&ISorn::put_UnitType, ui->cmbECRUnitType}});
            runInThread(&ISorn::BeginReport);
        },
        ui->teDataReportResult);
}

void SornMainWindow::on_pbtnGetRecord_clicked()
{
    ScopedLocker locker(this, false);
    // The result box is not passed to runHandler here, unlike in the other report slots, because
    // this lambda decides for itself whether the box is cleared.
    runHandler([this] {
        try {
            runInThread(&ISorn::GetRecord);
        } catch (const DeviceNotFoundException&) {
            // This handler stands before the general one so that a missing device is passed on
            // directly. The general one asks the driver for its result code, which makes no sense
            // without a device.
            throw;
        } catch (const std::exception&) {
            // The end of the records leaves the last one on screen.
            if (getInt(&ISorn::get_ResultCode) != noMoreRecords)
                ui->teDataReportResult->clear();
            // The exception goes on to runHandler in both cases, so reaching the end of the
            // records is still reported and only the clearing of the box differs.
            throw;
        }
        // Replaces the text, so the box holds one record at a time; collecting them is left to
        // on_pbtnGetAllRecords_clicked.
        ui->teDataReportResult->setPlainText(getString(&ISorn::get_Caption));
    });
}

void SornMainWindow::on_pbtnEndReport_clicked()
{
    ScopedLocker locker(this, false);
    // Ends the sequence that BeginReport opened. The slots that read records do not call it
    // themselves, not even when the last record has been reached, so it remains a step for the
    // user.
    runHandler([this] { runInThread(&ISorn::EndReport); }, ui->teDataReportResult);
}

void SornMainWindow::on_pbtnGetAllRecords_clicked()
{
    ScopedLocker locker(this, false);
    // Lives outside the lambda because it is read after runHandler. That, like the capture by
    // reference, relies on runHandler having finished the lambda before it returns.
    bool cut = false;
    runHandler(
        [&] {
            QString text;
            for (int reads = 0;; ++reads) {
                // Tested before the read, so a limit of 100000 allows passes 0 to 99999 and the
                // next one stops. A report of exactly that many records is also marked as cut,
                // since its end code has not been seen by then. Leaving by break still shows the
                // records gathered so far.
                if (reads >= dataRecordLimit) {
                    cut = true;
                    break;
                }
                // Preset to a failure: when runInThread throws an Exception, the empty handler
                // below swallows it and this value sends the pass on to the check of the result
                // code.
                int result = -1;
                try {
                    result = runInThread(&ISorn::GetRecord);
                } catch (const DeviceNotFoundException&) {
                    // A missing device must not fall into the empty handler, or the loop would go
                    // on to question a driver that is not there.
                    throw;
                } catch (const Exception&) {
                }
                // Zero and positive results count as a record read. Its text is in Caption and has
                // to be taken before the next GetRecord replaces it; the added line break keeps
                // the records apart.
                if (result >= 0) {
                    text += getString(&ISorn::get_Caption) + QLatin1Char('\n');
                    getInt(&ISorn::get_ResultCode);
                    continue;
                }
                // Only a failed read gets here. The end of the records leaves the loop quietly, so
                // here, unlike in the single-record slot, it is not reported as an error.
                const int code = getInt(&ISorn::get_ResultCode);
                if (code == noMoreRecords)
                    break;
                // Hands a real failure to the driver object's own check. An exception from it
                // skips the setPlainText below, so the records collected up to then are not shown;
                // if it returns normally, the loop reads again and the limit still bounds it.
                current()->checkResult(result);
            }
            // Reached both at the end of the records and at the limit, so a cut report shows the
            // part that was read. A report without records leaves the box empty.
            ui->teDataReportResult->setPlainText(text);
        },
        ui->teDataReportResult);
    // Reported here and not by throwing inside the lambda, so a cut counts as a finished read with
    // a notice and the text stays with it. The UTF-8 buffer is a temporary that lasts just for
    // this call, so the pointer must not be kept beyond it.
    if (cut)
        setErrorText(tr("Чтение прервано после %1 записей").arg(dataRecordLimit).toUtf8().constData());
}
