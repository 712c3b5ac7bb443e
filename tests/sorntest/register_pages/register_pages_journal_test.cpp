/*
 * Drives the register pages on a recording driver and checks both what the window sends and what
 * it shows. A test scripts getter answers or a failure on sorn, sets the input widgets, clicks a
 * button, and then compares the recorded calls, the result field and the error line. Message boxes
 * are modal, so their answers are queued before the click that opens them. Operations that run in
 * the background go through lockDuring, which reports whether the window was locked and which busy
 * text it showed. The later fixtures add helpers for reading one register and for scripting a data
 * report.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimeEdit>

#include <algorithm>
#include <functional>

#include "sorntest/common/option_lists.h"
#include "tests/sorntest/register_pages/pages_journal_fixture.h"

using namespace SornTest;

namespace {

using Strings = std::vector<std::string>;

// For getters that yield a floating-point value, such as get_Summ; the other fields of the answer
// keep their defaults.
SornAnswer number(double value)
{
    SornAnswer answer;
    answer.number = value;
    return answer;
}

// The three parts stand in the getter's own order: day, month, year for get_Date and hours,
// minutes, seconds for get_Time. So triple(5, 3, 2024) is shown as 05.03.2024.
SornAnswer triple(int first, int second, int third)
{
    SornAnswer answer;
    answer.triple[0] = first;
    answer.triple[1] = second;
    answer.triple[2] = third;
    return answer;
}

// The ЭКЛЗ status of a register: the lines of its flags come from the bits.
TEST_F(PagesJournal, EklzStatusShowsEveryValueAndAFlagLinePerBit)
{
    // The total is shown with six significant digits, so 1234567.5 comes out as 1.23457e+06 and
    // not in the two-decimal form the register page uses.
    sorn->answer("get_Summ", number(1234567.5));
    sorn->answer("get_Session", SornAnswer::ofValue(15));
    sorn->answer("get_SerialNumber", SornAnswer::ofText(L"0012345678"));
    sorn->answer("get_EKLZKPKNumber", SornAnswer::ofValue(77));
    // 0x4C is 0100 1100. The two low bits together choose the document kind, here 0 for a sale.
    // Set bits 2, 3 and 6 give the open archive, the activation and the open shift, while clear
    // bits 4, 5 and 7 give the negative wordings. Eight bits therefore make seven lines.
    sorn->answer("get_EKLZFlags", SornAnswer::ofValue(0x4C));
    sorn->answer("get_Date", triple(5, 3, 2024));
    sorn->answer("get_Time", triple(9, 8, 7));
    click("pbtnEKLZStatus");
    EXPECT_EQ(errorText(), QString());
    EXPECT_EQ(widget<QTextEdit>("teEKLZStatus")->toPlainText(), QStringLiteral("Номер текущей/новой смены: 15\n"
                                                                               "Итог текущего документа: 1.23457e+06\n"
                                                                               "Дата последней операции: 05.03.2024\n"
                                                                               "Время последней операции: 09:08:07\n"
                                                                               "Номер КПК последней операции: 77\n"
                                                                               "Заводской номер ЭКЛЗ/ФН: 0012345678\n"
                                                                               "\n"
                                                                               "Флаги (4ch):\n"
                                                                               "- продажа\n"
                                                                               "- архив открыт\n"
                                                                               "- ЭКЛЗ/ФН активирована\n"
                                                                               "- нет отчета\n"
                                                                               "- документ закрыт\n"
                                                                               "- смена открыта\n"
                                                                               "- нет ошибки"));
}

TEST_F(PagesJournal, EklzStatusOfOtherFlagsAndAnInvalidDate)
{
    // 0x83 is 1000 0011: the low bits give 3, the purchase return, the clear bit 2 closes the
    // archive, and the set bit 7 reports an error.
    sorn->answer("get_EKLZFlags", SornAnswer::ofValue(0x83));
    // Neither 31 February nor 25:00:00 exists. The caption must stay with nothing after it, so
    // that the lines below keep their places.
    sorn->answer("get_Date", triple(31, 2, 2024));
    sorn->answer("get_Time", triple(25, 0, 0));
    click("pbtnEKLZStatus");
    const QStringList lines = widget<QTextEdit>("teEKLZStatus")->toPlainText().split(QLatin1Char('\n'));
    // Seven lines of values and the blank one, the flag heading and seven flag lines make 15. The
    // check is fatal because the indexes below rely on it.
    ASSERT_EQ(lines.size(), 15);
    EXPECT_EQ(lines[2], QStringLiteral("Дата последней операции: "));
    EXPECT_EQ(lines[3], QStringLiteral("Время последней операции: "));
    EXPECT_EQ(lines[7], QStringLiteral("Флаги (83h):"));
    EXPECT_EQ(lines[8], QStringLiteral("- возврат покупки"));
    EXPECT_EQ(lines[9], QStringLiteral("- архив закрыт"));
    EXPECT_EQ(lines[14], QStringLiteral("- есть ошибка"));
}

TEST_F(PagesJournal, KpkValueShowsItsNumberAndValue)
{
    widget<QSpinBox>("spinEKLZKPKNumber")->setValue(5);
    sorn->answer("get_EKLZKPK", SornAnswer::ofValue(123456));
    click("pbtnEKLZGetKPK");
    // The journal, unlike puts(), also holds the getters. It shows that the number is read back
    // after the operation, so the heading does not simply repeat the spin box.
    EXPECT_EQ(journal(), (Strings{"put_EKLZKPKNumber(5)", "EKLZGetKPK()", "get_EKLZKPKNumber", "get_EKLZKPK"}))
        << "the driver's own number is shown";
    EXPECT_EQ(widget<QTextEdit>("teEKLZStatus")->toPlainText(), QStringLiteral("Значение КПК #5:\n123456"));
}

TEST_F(PagesJournal, FiscalReportSendsTheRangeAndTypeAndPrintsInTheBackground)
{
    widget<QDateEdit>("dateFrom")->setDate(QDate(2024, 1, 2));
    widget<QDateEdit>("dateTo")->setDate(QDate(2024, 2, 3));
    widget<QSpinBox>("spinSessionFrom")->setValue(4);
    // The range runs backwards, from 4 to 3, on purpose: the page sends what was entered and
    // neither swaps nor refuses it.
    widget<QSpinBox>("spinSessionTo")->setValue(3);
    widget<QSpinBox>("spinReportKPKNumber")->setValue(9);
    // With nothing chosen the type goes out as -1; the page puts no default of its own in its
    // place.
    widget<QComboBox>("cmbFiscalReportType")->setCurrentIndex(-1);
    const LockSeen seen = lockDuring("Report", "pbtnFPReport");
    EXPECT_TRUE(seen.locked);
    EXPECT_EQ(seen.busyText, QStringLiteral("Идет печать..."));
    // The setters have to come before Report(), which takes no arguments and works on the values
    // set. Dates go out as day, month, year.
    EXPECT_EQ(puts(), (Strings{"put_Date(2,1,2024)", "put_DateEnd(3,2,2024)", "put_Session(4)", "put_SessionEnd(3)",
                               "put_ReportType(-1)", "put_EKLZKPKNumber(9)", "Report()"}));
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(PagesJournal, TheFiscalStorageButtonsCallTheEklzOperations)
{
    click("pbtnFNActivation");
    click("pbtnFNClose");
    click("pbtnEKLZActivation");
    click("pbtnEKLZClose");
    // Two pairs of buttons lead to the same two operations, so the pair appears twice in the order
    // of the clicks.
    EXPECT_EQ(puts(), (Strings{"EKLZActivate()", "EKLZCloseArchive()", "EKLZActivate()", "EKLZCloseArchive()"}));
}

TEST_F(PagesJournal, AFailingSetterStopsTheHandler)
{
    failNext("put_INN", -6, L"Неверный ИНН");
    click("pbtnFiscalization");
    // The list ends with the setter that failed: no later value and no operation may follow it, or
    // the register would act on incomplete data.
    EXPECT_EQ(puts(), (Strings{"put_MachineNumber()", "put_INN()"}));
    EXPECT_EQ(errorText(), QStringLiteral("[-6] Неверный ИНН"));
}

// The register wants a new date confirmed: one question; OK sends the date once more without writing it again.
TEST_F(PagesJournal, DateNeedingConfirmationIsSentAgainAfterOk)
{
    widget<QDateEdit>("dateEdit")->setDate(QDate(2024, 3, 5));
    widget<QTimeEdit>("timeEdit")->setTime(QTime(13, 7, 9));
    // The failure holds for one call only, so the repeated SetDateTime succeeds and leaves the
    // error line empty.
    failNext("SetDateTime", -3893, L"Подтвердите дату");
    // Counted outside the handler, because a handler that never ran would check nothing and the
    // test would still pass.
    int questions = 0;
    answers.modal([&](QWidget* box) {
        ++questions;
        auto* message = qobject_cast<QMessageBox*>(box);
        // A fatal check inside the handler leaves only the handler, not the test, but it keeps the
        // null pointer from being used below.
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->windowTitle(), QStringLiteral("Ввод даты"));
        EXPECT_EQ(message->text(), QStringLiteral("Требуется подтверждение ввода даты"));
        // The two getters return different pointer types, so one is cast to the common button
        // class before they are compared.
        EXPECT_EQ(static_cast<QAbstractButton*>(message->defaultButton()), message->button(QMessageBox::Ok));
        clickButton(message, QMessageBox::Ok);
    });
    click("pbtnSetDate");
    EXPECT_EQ(questions, 1);
    // Date and time are written once, and only the operation is repeated. Writing them again would
    // show up here as further put_ entries.
    EXPECT_EQ(puts(), (Strings{"put_Date(5,3,2024)", "put_Time(13,7,9)", "SetDateTime()", "SetDateTime()"}));
    EXPECT_EQ(errorText(), QString());
}

TEST_F(PagesJournal, DateNeedingConfirmationCancelledShowsTheFirstError)
{
    failNext("SetDateTime", -3893, L"Подтвердите дату");
    answers.modal([](QWidget* box) { clickButton(box, QMessageBox::Cancel); });
    click("pbtnSetDate");
    // One call means that Cancel sends nothing more; the error of that first attempt is then what
    // the user sees.
    EXPECT_EQ(sorn->callsOf("SetDateTime").size(), 1u);
    EXPECT_EQ(errorText(), QStringLiteral("[-3893] Подтвердите дату"));
}

TEST_F(PagesJournal, OtherDateErrorsAskNothing)
{
    // The code next to -3893. Only that exact code leads to the question, so no dialog answer is
    // queued here.
    failNext("SetDateTime", -3894, L"Неверная дата");
    click("pbtnSetDate");
    EXPECT_EQ(sorn->callsOf("SetDateTime").size(), 1u);
    EXPECT_EQ(errorText(), QStringLiteral("[-3894] Неверная дата"));
}

TEST_F(PagesJournal, ConnectorTestWithoutErrorsSaysSo)
{
    // Text left from an earlier action, which a successful test has to remove from the error line.
    widget<QLabel>("errorLabel")->setText(QStringLiteral("старый текст"));
    // The entry is picked by its code and not by its row, and that code is what must reach
    // put_SlotNumber.
    selectComboByCode(widget<QComboBox>("cmbConnectorType"), 1);
    answers.modal([](QWidget* box) {
        auto* message = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->windowTitle(), QStringLiteral("Проверка разъемов"));
        EXPECT_EQ(message->text(), QStringLiteral("Ошибок нет"));
        // The box carries the warning icon even when there are no errors; only a failure changes
        // it to the critical one.
        EXPECT_EQ(message->icon(), QMessageBox::Warning);
        clickButton(message, QMessageBox::Ok);
    });
    click("pbtnTestConnector");
    EXPECT_EQ(puts(), (Strings{"put_SlotNumber(1)", "TestConnector()"}));
    EXPECT_EQ(errorText(), QString());
}

// A register's own error (-3800 and below) comes in a box, any other in the error line.
TEST_F(PagesJournal, ConnectorTestFailuresGoToABoxOrTheErrorLine)
{
    // The first code that goes to a box. The second half of the test uses -3799, one above it, to
    // fix the boundary from the other side.
    failNext("TestConnector", -3800, L"Разъем неисправен");
    bool boxShown = false;
    answers.modal([&](QWidget* box) {
        boxShown = true;
        auto* message = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->windowTitle(), QStringLiteral("Проверка разъемов"));
        EXPECT_EQ(message->text(), QStringLiteral("[-3800] Разъем неисправен"));
        EXPECT_EQ(message->icon(), QMessageBox::Critical);
        clickButton(message, QMessageBox::Ok);
    });
    click("pbtnTestConnector");
    EXPECT_TRUE(boxShown);
    // The failure has to be reported in one place, so the error line stays empty although the
    // operation failed.
    EXPECT_EQ(errorText(), QString()) << "the text went to the box only";

    failNext("TestConnector", -3799, L"Нет связи");
    click("pbtnTestConnector");
    EXPECT_EQ(errorText(), QStringLiteral("[-3799] Нет связи"));
    // The one queued answer was used by the first failure. No second one was queued, since -3799
    // must not open a box.
    EXPECT_EQ(answers.pending(), 0);
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(PagesJournal, RawCommandShowsTheAnswerAlsoAfterAFailure)
{
    widget<QLineEdit>("leCommandBuffer")->setText(QStringLiteral("3f"));
    widget<QCheckBox>("cbLowLevelNeedResultFlag")->setChecked(true);
    widget<QSpinBox>("spinTimeoutACK")->setValue(500);
    widget<QSpinBox>("spinTimeoutENQ")->setValue(5000);
    // The answer is scripted although the command fails: what the register sent back helps to
    // explain the failure, so the page still has to read it.
    sorn->answer("get_AnswerBuffer", SornAnswer::ofText(L"55 01"));
    failNext("RunCommand", -3801, L"Ошибка команды");
    const LockSeen seen = lockDuring("RunCommand", "pbtnRunCommand");
    EXPECT_TRUE(seen.locked);
    EXPECT_EQ(seen.busyText, QStringLiteral("Подождите..."));
    // The flag, both timeouts and the command text are set before RunCommand(), and the ticked box
    // is sent as 1.
    EXPECT_EQ(puts(), (Strings{"put_NeedResultFlag(1)", "put_TimeoutACK(500)", "put_TimeoutENQ(5000)",
                               "put_CommandBuffer(3f)", "RunCommand()"}));
    EXPECT_EQ(widget<QLineEdit>("leAnswerBuffer")->text(), QStringLiteral("55 01"));
    // Reading the answer buffer after the failure must not replace the error of the command
    // itself.
    EXPECT_EQ(errorText(), QStringLiteral("[-3801] Ошибка команды"));
}

TEST_F(PagesJournal, TestRunAndInformationPrintoutSendTheirReportTypes)
{
    click("pbtnTestDevice");
    click("pbtnPrintInfo");
    // Both buttons use the same Report() operation, and only the type set just before it tells
    // them apart. A missing second put_ReportType would repeat the first report.
    EXPECT_EQ(puts(), (Strings{"put_ReportType(44)", "Report()", "put_ReportType(43)", "Report()"}));
}

// The three service operations that wipe the register's totals or tables, with the questions they ask first.
const struct Wiping {
    const char* button;
    const char* operation;
    // Title and text are UTF-8 literals; they are decoded with QString::fromUtf8 where the box is
    // compared with them.
    const char* title;
    const char* text;
} WipingOperations[] = {
    {"pbtnTechZero", "TechZero", "Технологическое обнуление",
     "Технологическое обнуление очистит регистры и таблицы ККТ. Отменить его нельзя. Продолжить?"},
    {"pbtnResetSummary", "ResetSummary", "Общее гашение",
     "Общее гашение обнулит накопленные итоги регистров ККТ. Отменить его нельзя. Продолжить?"},
    {"pbtnInitTables", "InitTables", "Инициализация",
     "Инициализация вернет таблицы ККТ к начальным значениям, сделанные настройки будут потеряны. Отменить ее "
     "нельзя. Продолжить?"},
};

// Answers the question of the wiping operation behind the button, if it is one.
void answerWipingQuestion(DialogAnswers& answers, const char* button, QMessageBox::StandardButton answer)
{
    for (const Wiping& wiping : WipingOperations) {
        // The contents are compared, as equal literals need not share an address. A button that is
        // not in the table queues nothing, so callers may pass any button.
        if (qstrcmp(wiping.button, button) != 0)
            continue;
        // The handler runs later, when the click opens the box, and this function has returned by
        // then. It therefore holds copies.
        answers.modal([wiping, answer](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->icon(), QMessageBox::Question);
            EXPECT_EQ(message->windowTitle(), QString::fromUtf8(wiping.title));
            EXPECT_EQ(message->text(), QString::fromUtf8(wiping.text));
            EXPECT_EQ(message->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            // No is the default, so that pressing Enter without reading the question wipes
            // nothing.
            EXPECT_EQ(static_cast<QAbstractButton*>(message->defaultButton()), message->button(QMessageBox::No));
            clickButton(message, answer);
        });
    }
}

TEST_F(PagesJournal, AServiceOperationThatWipesTheRegisterAsksAndNoSendsNothing)
{
    widget<QLabel>("errorLabel")->setText(QStringLiteral("старый текст"));
    for (const Wiping& wiping : WipingOperations) {
        SCOPED_TRACE(wiping.button);
        // In a dialog, Enter pressed in some other field can trigger a default or auto-default
        // button. These three must be neither.
        EXPECT_FALSE(widget<QPushButton>(wiping.button)->isDefault());
        EXPECT_FALSE(widget<QPushButton>(wiping.button)->autoDefault());
        // Calls made before this pass, such as those from opening the window, would otherwise
        // spoil the comparison with an empty journal.
        sorn->clearCalls();
        answerWipingQuestion(answers, wiping.button, QMessageBox::No);
        click(wiping.button);
        EXPECT_EQ(answers.pending(), 0);
        // The whole journal is compared and not just puts(), so after No the driver is not even
        // read.
        EXPECT_EQ(journal(), Strings{});
        EXPECT_TRUE(window->isEnabled());
    }
    // Declining is not an error and not a new result, so the earlier text stays through all three
    // passes.
    EXPECT_EQ(errorText(), QStringLiteral("старый текст"));
}

TEST_F(PagesJournal, ServiceAndControlOperationsInTheBackgroundLockTheWindow)
{
    struct Case {
        const char* button;
        const char* operation;
        const char* busyText;
    };
    const Case cases[] = {
        {"pbtnTechZero", "TechZero", "Подождите..."},
        {"pbtnResetSummary", "ResetSummary", "Подождите..."},
        {"pbtnInitTables", "InitTables", "Подождите..."},
        {"pbtnDemoPrint", "DemoPrint", "Идет печать..."},
        {"pbtnSound", "Sound", "Подождите..."},
        {"pbtnAdvancedOpenDrawer", "AdvancedOpenDrawer", "Подождите..."},
        {"pbtnRunFNCommand", "RunFNCommand", "Подождите..."},
        {"pbtnOpenModem", "OpenModem", "Подождите..."},
        {"pbtnOpenWiFi", "OpenWiFi", "Подождите..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Has to come before lockDuring, since the question opens within the click and waits
        // there. For the buttons that ask nothing this call does nothing.
        answerWipingQuestion(answers, c.button, QMessageBox::Yes);
        const LockSeen seen = lockDuring(c.operation, c.button);
        EXPECT_TRUE(seen.locked);
        EXPECT_EQ(seen.busyText, QString::fromUtf8(c.busyText));
        EXPECT_TRUE(window->isEnabled());
        // Each operation stands in one row only, so the count can be 1 without clearing the calls
        // between passes.
        EXPECT_EQ(sorn->callsOf(c.operation).size(), 1u);
    }
}

// ---- Registers ----

class RegisterPage : public PagesJournal {
protected:
    // Reads one register the way a user does and returns the text shown. The page must report no
    // error, so a test of a failing read cannot use this helper.
    QString readRegister(int number)
    {
        selectComboByCode(widget<QComboBox>("cmbRegisterNumber"), number);
        // Makes sure the list really has an entry with this code; otherwise the test would go on
        // with some other register.
        EXPECT_EQ(comboCode(widget<QComboBox>("cmbRegisterNumber")), number);
        click("pbtnGetRegister");
        EXPECT_EQ(errorText(), QString());
        return widget<QTextEdit>("teRegisterData")->toPlainText();
    }
};

TEST_F(RegisterPage, AllTwelveInputsGoOutInOrderAlsoWithAnEmptyChoice)
{
    // No register is chosen, so there is nothing to format, and the old text has to go all the
    // same.
    widget<QTextEdit>("teRegisterData")->setPlainText(QStringLiteral("старое"));
    widget<QComboBox>("cmbRegisterNumber")->setCurrentIndex(-1);
    widget<QSpinBox>("spinRegisterCounter")->setValue(11);
    selectComboByCode(widget<QComboBox>("cmbRegisterPaymentType"), 2);
    widget<QSpinBox>("spinDiscountTypeNumber")->setValue(3);
    widget<QSpinBox>("spinTaxTypeNumber")->setValue(4);
    widget<QSpinBox>("spinRegisterDepartment")->setValue(16);
    // These six lists are left without a choice, and each must still send -1. A skipped setter
    // would leave the driver with the value of an earlier request.
    for (const char* combo : {"cmbRegisterChequeType", "cmbOperationType", "cmbCounterType", "cmbStepCounterType",
                              "cmbPowerSupplyType", "cmbCounterDimension"})
        widget<QComboBox>(combo)->setCurrentIndex(-1);
    click("pbtnGetRegister");
    // The order is that of the page's handler and differs from the order in which the widgets were
    // filled above. Twelve setters come first, then the one operation.
    EXPECT_EQ(puts(), (Strings{"put_RegisterNumber(-1)", "put_Count(11)", "put_TypeClose(2)", "put_CheckType(-1)",
                               "put_OperationType(-1)", "put_DiscountNumber(3)", "put_TaxNumber(4)",
                               "put_CounterType(-1)", "put_StepCounterType(-1)", "put_PowerSupplyType(-1)",
                               "put_CounterDimension(-1)", "put_Department(16)", "GetRegister()"}));
    EXPECT_EQ(widget<QTextEdit>("teRegisterData")->toPlainText(), QString());
    EXPECT_EQ(errorText(), QString());
}

// Each row scripts the getters, reads the register and compares the whole text. Whole-number
// values are cut and not rounded: 36.9 gives 36 and 3600.7 gives 3600.
TEST_F(RegisterPage, ValuesAreWrittenInTheirRegistersFormats)
{
    struct Case {
        int number;
        // Sets answers that stay in force for the later rows too. The second row for 47 and the
        // last three for 38 change one value and rely on the rest from the row before, so the
        // order of the rows matters.
        std::function<void(RecordingSorn*)> script;
        QString text;
    };
    const Case cases[] = {
        {1, [](RecordingSorn* s) { s->answer("get_Summ", number(1234.5)); }, QStringLiteral("Сумма: 1234.50")},
        {43,
         [](RecordingSorn* s) {
             // The error codes are shown as at least two hex digits: 10 gives 0a, 0 gives 00 and
             // 255 gives ff.
             s->answer("get_NetworkError", SornAnswer::ofValue(10));
             s->answer("get_OFDError", SornAnswer::ofValue(0));
             s->answer("get_FNError", SornAnswer::ofValue(255));
         },
         QStringLiteral("Ошибка сети: 0a\nОшибка ОФД: 00\nОшибка ФН: ff")},
        {47,
         [](RecordingSorn* s) {
             s->answer("get_SerialNumber", SornAnswer::ofText(L"9999078900001234"));
             // The flags are shown in binary, padded to eight digits, so 5 gives 00000101. The
             // padding is a minimum and cuts nothing: 300 in the next row gives the nine digits
             // 100101100.
             s->answer("get_FNState", SornAnswer::ofValue(5));
         },
         QStringLiteral("Номер ФН: 9999078900001234\nФлаги состояния ФН: 00000101")},
        {47, [](RecordingSorn* s) { s->answer("get_FNState", SornAnswer::ofValue(300)); },
         QStringLiteral("Номер ФН: 9999078900001234\nФлаги состояния ФН: 100101100")},
        {39, [](RecordingSorn* s) { s->answer("get_Value", number(36.9)); }, QStringLiteral("Температура: 36")},
        {67, [](RecordingSorn* s) { s->answer("get_Value", number(3600.7)); },
         QStringLiteral("Количество секунд с включения ККТ: 3600")},
        {38,
         [](RecordingSorn* s) {
             // Bit 0 tells battery from mains, and bit 2 tells whether printing is impossible, but
             // only on battery. So 0 and 4 both read as mains, 1 allows printing and 5 does not.
             s->answer("get_PowerSupplyState", SornAnswer::ofValue(0));
             s->answer("get_PowerSupplyValue", number(12.5));
             s->answer("get_BatteryCharge", SornAnswer::ofValue(80));
         },
         QStringLiteral("Состояние: работает от сети\nНапряжение: 12.5\nЗаряд аккумулятора: 80")},
        {38, [](RecordingSorn* s) { s->answer("get_PowerSupplyState", SornAnswer::ofValue(4)); },
         QStringLiteral("Состояние: работает от сети\nНапряжение: 12.5\nЗаряд аккумулятора: 80")},
        {38, [](RecordingSorn* s) { s->answer("get_PowerSupplyState", SornAnswer::ofValue(1)); },
         QStringLiteral("Состояние: работает от аккумуляторов, печать возможна\nНапряжение: 12.5\n"
                        "Заряд аккумулятора: 80")},
        {38, [](RecordingSorn* s) { s->answer("get_PowerSupplyState", SornAnswer::ofValue(5)); },
         QStringLiteral("Состояние: работает от аккумуляторов, печать невозможна\nНапряжение: 12.5\n"
                        "Заряд аккумулятора: 80")},
        {19,
         [](RecordingSorn* s) {
             // The mode and its sub-mode are joined as "1.0" after the wording, while the receipt
             // state stands on a line of its own without a number.
             s->answer("get_Mode", SornAnswer::ofValue(1));
             s->answer("get_AdvancedMode", SornAnswer::ofValue(0));
             s->answer("get_CheckNumber", SornAnswer::ofValue(3));
             s->answer("get_CheckState", SornAnswer::ofValue(1));
             s->answer("get_DocNumber", SornAnswer::ofValue(8));
         },
         QStringLiteral("Режим Регистрация / Ожидание команды (1.0)\nНомер чека: 3\nЧек продажи / прихода\n"
                        "Номер документа: 8")},
        {45,
         [](RecordingSorn* s) {
             s->answer("get_Date", triple(5, 3, 2024));
             // The seconds are dropped, so 14:05:59 is shown as 14:05 and does not move on to the
             // next minute.
             s->answer("get_Time", triple(14, 5, 59));
         },
         QStringLiteral("Дата самого раннего не отправленного документа в ФН: 05.03.2024 14:05")},
        {59,
         [](RecordingSorn* s) {
             s->answer("get_ENVDMode", SornAnswer::ofValue(1));
             s->answer("get_ENVDEnabled", SornAnswer::ofValue(0));
             s->answer("get_TaxNumeration", SornAnswer::ofValue(2));
         },
         QStringLiteral("Режим ЕНВД включен\nРежим ЕНВД запрещен\nРежим работы с налоговыми ставками: 2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        c.script(sorn);
        EXPECT_EQ(readRegister(c.number), c.text);
    }
}

// A serial number holding a marker is shown as it is, not filled in again.
TEST_F(RegisterPage, TextValuesWithMarkersStayAsTheyAre)
{
    sorn->answer("get_Model", SornAnswer::ofValue(51));
    // Chained QString::arg calls also search the text already filled in. A version part of "%2"
    // would then be taken for a place to fill and be replaced by a later value.
    sorn->answer("get_VerHi", SornAnswer::ofText(L"%2"));
    sorn->answer("get_VerLo", SornAnswer::ofText(L"%3"));
    EXPECT_EQ(readRegister(23), QStringLiteral("Модель: 51\nВерсия: %2.%3"));
}

// ---- Queries ----

TEST_F(PagesJournal, FullStatusHasItsTwentyTwoLinesAndRefreshesTheStateLine)
{
    sorn->answer("get_Operator", SornAnswer::ofValue(7));
    sorn->answer("get_CheckState", SornAnswer::ofValue(2));
    sorn->answer("get_Summ", number(12.5));
    // A text the page would not show by itself, so that any change proves the state line was
    // refreshed as well.
    widget<QLabel>("lbChequeState")->setText(QStringLiteral("-"));
    click("pbtnQueryGetStatus");
    EXPECT_EQ(errorText(), QString());
    const QString text = widget<QTextEdit>("teQueryResult")->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Кассир: 7\n"))) << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral("Чек возврата продажи / прихода (2)\nТекущая сумма чека: 12.5\n")))
        << qPrintable(text);
    // Counts the line breaks: the last line ends in one too, so 22 breaks mean 22 lines.
    EXPECT_EQ(text.count(QLatin1Char('\n')), 22);
    EXPECT_NE(widget<QLabel>("lbChequeState")->text(), QStringLiteral("-"));

    // The state getter is read twice for its line, after the refresh of the state line read it once.
    const Strings calls = sorn->members();
    // get_Operator supplies the first line of the text, so its first call divides the journal: the
    // refresh of the state line lies before it, the building of the text after it.
    const auto firstLine = std::find(calls.begin(), calls.end(), "get_Operator");
    ASSERT_NE(firstLine, calls.end());
    EXPECT_EQ(std::count(calls.begin(), firstLine, "get_CheckState"), 1);
    EXPECT_EQ(std::count(firstLine, calls.end(), "get_CheckState"), 2);
}

TEST_F(PagesJournal, SumAndUnitVersionQueries)
{
    sorn->answer("get_Summ", number(1234.5));
    // This query writes the sum with two decimals, 1234.50, while the last line of the full status
    // shows 12.5 for a sum of 12.5.
    click("pbtnQueryGetSumm");
    EXPECT_EQ(widget<QTextEdit>("teQueryResult")->toPlainText(), QStringLiteral("Сумма: 1234.50"));

    widget<QSpinBox>("spinUnitType")->setValue(3);
    sorn->answer("get_VerHi", SornAnswer::ofText(L"3"));
    sorn->answer("get_VerLo", SornAnswer::ofText(L"5"));
    sorn->answer("get_Build", SornAnswer::ofText(L"1234"));
    // Drops the calls of the sum query, which puts() would otherwise list before put_UnitType(3).
    sorn->clearCalls();
    click("pbtnGetUnitVersion");
    EXPECT_EQ(puts(), (Strings{"put_UnitType(3)", "GetUnitVersion()"}));
    EXPECT_EQ(widget<QTextEdit>("teQueryResult")->toPlainText(), QStringLiteral("Версия ПО модуля: 3.5.1234\n"));
    EXPECT_EQ(errorText(), QString());
}

// The old answer would otherwise stand beside the failed request's error.
TEST_F(PagesJournal, AFailedQueryEmptiesItsResultField)
{
    struct Case {
        const char* button;
        const char* operation;
        const char* field;
    };
    const Case cases[] = {
        {"pbtnGetRegister", "GetRegister", "teRegisterData"},
        {"pbtnQueryGetStatus", "GetStatus", "teQueryResult"},
        {"pbtnQueryGetSumm", "GetSumm", "teQueryResult"},
        {"pbtnGetUnitVersion", "GetUnitVersion", "teQueryResult"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Set anew in each pass, because the last three rows share one field and the pass before
        // has just emptied it.
        widget<QTextEdit>(c.field)->setPlainText(QStringLiteral("старый ответ"));
        failNext(c.operation, -3, L"Нет связи");
        click(c.button);
        EXPECT_EQ(widget<QTextEdit>(c.field)->toPlainText(), QString());
        EXPECT_EQ(errorText(), QStringLiteral("[-3] Нет связи"));
    }
}

// ---- Data reports ----

class DataReports : public PagesJournal {
protected:
    // Records with these captions, then the end of the report.
    void scriptRecords(const std::vector<std::wstring>& captions)
    {
        // Queues a success and a caption for each record. For three captions GetRecord returns 0,
        // 0, 0 and after that -1.
        for (const std::wstring& caption : captions) {
            sorn->answerOnce("GetRecord", SornAnswer::returning(0));
            sorn->answerOnce("get_Caption", SornAnswer::ofText(caption));
        }
        // This lasting answer takes effect once the queued ones are used up, so further reads past
        // the end fail too.
        sorn->answer("GetRecord", SornAnswer::returning(-1));
        // GetRecord itself only says that it failed. The result code gives the reason: -17 is the
        // end of the data, and any other code is a real error.
        sorn->setResult(-17, L"Нет данных");
    }
    QString shown() const { return widget<QTextEdit>("teDataReportResult")->toPlainText(); }
};

TEST_F(DataReports, ReadingAllGivesALinePerRecord)
{
    scriptRecords({L"первая", L"вторая", L"третья"});
    click("pbtnGetAllRecords");
    EXPECT_EQ(shown(), QStringLiteral("первая\nвторая\nтретья\n"));
    EXPECT_EQ(errorText(), QString());
    // Three records and the one further call that finds the end.
    EXPECT_EQ(sorn->callsOf("GetRecord").size(), 4u);
}

TEST_F(DataReports, ReadingAllOfAnEmptyReportShowsNothingAndNoError)
{
    widget<QTextEdit>("teDataReportResult")->setPlainText(QStringLiteral("старое"));
    // Without captions the very first GetRecord reports the end, which counts as a finished read
    // and not as an error.
    scriptRecords({});
    click("pbtnGetAllRecords");
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(errorText(), QString());
}

TEST_F(DataReports, ReadingAllStopsAtAnotherErrorAndClearsTheField)
{
    widget<QTextEdit>("teDataReportResult")->setPlainText(QStringLiteral("старое"));
    // One record is read before the connection fails, so the test also shows that the part already
    // collected is not displayed.
    sorn->answerOnce("GetRecord", SornAnswer::returning(0));
    sorn->answer("GetRecord", SornAnswer::returning(-1));
    sorn->setResult(-3, L"Нет связи");
    click("pbtnGetAllRecords");
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(errorText(), QStringLiteral("[-3] Нет связи"));
    // The reading ends at the first failure, with no second attempt.
    EXPECT_EQ(sorn->callsOf("GetRecord").size(), 2u);
}

// A register that never reports the end would otherwise keep the window locked for good.
TEST_F(DataReports, ReadingAllStopsAtItsBoundAndSaysTheReadWasCut)
{
    // The usual bound is checked first, since the test lowers it just below. It is a static member
    // and so not tied to one window.
    EXPECT_EQ(SornMainWindow::dataRecordLimit, 100000);
    // The same rule at a bound a test can reach in a moment.
    SornMainWindow::dataRecordLimit = 50;
    // GetRecord gets no script and therefore keeps succeeding, and the caption stays the same, so
    // nothing but the bound can end the reading.
    sorn->answer("get_Caption", SornAnswer::ofText(L"x"));
    click("pbtnGetAllRecords");
    EXPECT_EQ(sorn->callsOf("GetRecord").size(), 50u);
    EXPECT_EQ(shown().count(QLatin1Char('\n')), 50);
    // The 50 records read stay on screen beside this notice, unlike after a failed read, which
    // clears the field.
    EXPECT_EQ(errorText(), QStringLiteral("Чтение прервано после 50 записей"));
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(DataReports, ReadingOnePastTheLastKeepsTheLastOnScreen)
{
    scriptRecords({L"последняя"});
    click("pbtnGetRecord");
    // A single record is shown without the line break that reading all puts after each one.
    EXPECT_EQ(shown(), QStringLiteral("последняя"));
    EXPECT_EQ(errorText(), QString());
    click("pbtnGetRecord");
    EXPECT_EQ(shown(), QStringLiteral("последняя"));
    // Here the end of the data is reported as an error, because the user asked for a record that
    // does not exist. Reading all treats the same code as a normal finish.
    EXPECT_EQ(errorText(), QStringLiteral("[-17] Нет данных"));

    // Any code other than the end of the data does clear the field, so the last record does not
    // stand beside a connection error.
    failNext("GetRecord", -3, L"Нет связи");
    click("pbtnGetRecord");
    EXPECT_EQ(shown(), QString());
}

TEST_F(DataReports, BeginSendsTheChoicesAndEveryButtonLocksTheWindow)
{
    selectComboByCode(widget<QComboBox>("cmbDataReportType"), 41);
    widget<QComboBox>("cmbECRUnitType")->setCurrentIndex(-1);
    // One record is enough for both reading buttons: the first takes it, and the second meets the
    // end at once. That is why the list below has just two GetRecord() entries.
    scriptRecords({L"a"});
    // The operation comes first and the button second, as lockDuring takes them. The rows are in
    // the order of a real report, and the calls are compared as one list at the end.
    const char* const buttons[][2] = {{"BeginReport", "pbtnBeginReport"},
                                      {"GetRecord", "pbtnGetRecord"},
                                      {"GetRecord", "pbtnGetAllRecords"},
                                      {"EndReport", "pbtnEndReport"}};
    for (const auto& button : buttons) {
        SCOPED_TRACE(button[1]);
        const LockSeen seen = lockDuring(button[0], button[1]);
        EXPECT_TRUE(seen.locked);
        EXPECT_EQ(seen.busyText, QStringLiteral("Подождите..."));
        EXPECT_TRUE(window->isEnabled());
    }
    EXPECT_EQ(puts(), (Strings{"put_ReportType(41)", "put_UnitType(-1)", "BeginReport()", "GetRecord()", "GetRecord()",
                               "EndReport()"}));
}

TEST_F(DataReports, FailedBeginOrEndClearsTheField)
{
    struct Case {
        const char* operation;
        const char* button;
    };
    for (const Case& c : {Case{"BeginReport", "pbtnBeginReport"}, Case{"EndReport", "pbtnEndReport"}}) {
        SCOPED_TRACE(c.button);
        // Both operations have to clear the field, so each pass starts with old text in it.
        widget<QTextEdit>("teDataReportResult")->setPlainText(QStringLiteral("старое"));
        failNext(c.operation, -3, L"Нет связи");
        click(c.button);
        EXPECT_EQ(shown(), QString());
        EXPECT_EQ(errorText(), QStringLiteral("[-3] Нет связи"));
    }
}

} // namespace
