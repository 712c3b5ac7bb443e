// The service page over a recording driver object: the sequences of its buttons, the first failure that ends them,
// the long calls on a pool thread behind the busy dialog, the date confirmation and the page inside its form.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include "facade/settings_forms.h"
#include "panelo/ecr_service_dialog.h"
#include "panelo/klv_form.h"
#include "tests/panelo/panelo_fixture.h"

using namespace PaneloTest;
using SornTest::SornAnswer;

namespace {

// Report and DemoPrint wait until the test lets them go, when it asks for that.
class SlowSorn : public SornTest::RecordingSorn {
public:
    int Report() override
    {
        wait();
        return RecordingSorn::Report();
    }
    int DemoPrint() override
    {
        wait();
        return RecordingSorn::DemoPrint();
    }

    void holdLongCalls() { m_held = true; }
    void release() { m_release.set_value(); }

private:
    void wait()
    {
        if (m_held)
            m_release.get_future().wait();
    }

    bool m_held = false;
    std::promise<void> m_release;
};

class ServicePage : public SornTest::WidgetTest {
protected:
    ServicePage()
    {
        sorn.setResult(0, L"");
        page = std::make_unique<EcrServiceDialog>();
        page->setDriver(&sorn);
        sorn.clearCalls();
    }

    void click(const char* button)
    {
        auto* found = page->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(found, nullptr) << button;
        found->click();
    }

    // The members called, without the reading of the result record.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> names;
        for (const SornTest::SornCall& call : sorn.calls()) {
            if (call.member.rfind("get_Result", 0) == 0 || call.member.rfind("get_BadParam", 0) == 0)
                continue;
            std::string entry = call.member;
            if (!call.args.empty()) {
                entry += "(";
                for (std::size_t i = 0; i < call.args.size(); ++i)
                    entry += (i ? ", " : "") + QString::fromStdWString(call.args[i]).toStdString();
                entry += ")";
            }
            names.push_back(entry);
        }
        return names;
    }

    void expectError(const QString& text)
    {
        answers.modal([text](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Ошибка"));
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_EQ(box->text(), text);
            SornTest::clickButton(box, QMessageBox::Ok);
        });
    }

    // The question before an operation that cannot be undone, answered with the button.
    void expectQuestion(const QString& title, const QString& text, QMessageBox::StandardButton answer)
    {
        answers.modal([title, text, answer](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_EQ(box->windowTitle(), title);
            EXPECT_EQ(box->text(), text);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            SornTest::clickButton(box, answer);
        });
    }

    SlowSorn sorn;
    std::unique_ptr<EcrServiceDialog> page;
};

// The three operations that wipe the register's totals or tables, with their questions.
const struct Wiping {
    const char* button;
    const char* title;
    const char* text;
} WipingOperations[] = {
    {"pbtnResetSummary", "Общее гашение регистров",
     "Общее гашение обнулит накопленные итоги регистров ККТ. Отменить его нельзя. Продолжить?"},
    {"pbtnInitTables", "Инициализация таблиц",
     "Инициализация вернет таблицы ККТ к начальным значениям, сделанные настройки будут потеряны. Отменить ее "
     "нельзя. Продолжить?"},
    {"pbtnTechZero", "Технологическое обнуление",
     "Технологическое обнуление очистит регистры и таблицы ККТ. Отменить его нельзя. Продолжить?"},
};

TEST_F(ServicePage, EachButtonRunsItsSequenceAndTheFirstFailureEndsIt)
{
    struct Case {
        const char* button;
        const char* failing;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"pbtnPartialCut", nullptr, {"PartialCut"}},
        {"pbtnFullCut", nullptr, {"FullCut"}},
        {"pbtnResetSummary", nullptr, {"put_Mode(3)", "SetMode", "ResetSummary"}},
        {"pbtnResetSummary", "SetMode", {"put_Mode(3)", "SetMode"}},
        {"pbtnInitTables", nullptr, {"ResetMode", "InitTables"}},
        {"pbtnTechZero", "ResetMode", {"ResetMode"}},
        {"pbtnTechZero", nullptr, {"ResetMode", "TechZero"}},
        {"pbtnSetTime", nullptr, {"put_Time(21, 5, 9)", "SetTime"}},
        {"pbtnDateFromEcr", "GetStatus", {"GetStatus"}},
    };
    page->findChild<QTimeEdit*>(QStringLiteral("timeEdit"))->setTime(QTime(21, 5, 9));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.failing ? " failing at " + std::string(c.failing) : ""));
        sorn.clearCalls();
        for (const Wiping& wiping : WipingOperations) {
            if (std::string(wiping.button) == c.button)
                expectQuestion(QString::fromUtf8(wiping.title), QString::fromUtf8(wiping.text), QMessageBox::Yes);
        }
        if (c.failing) {
            sorn.answerOnce(c.failing, SornAnswer::returning(-1));
            sorn.setResult(-3807, L"Команда не поддерживается в данном режиме");
            expectError(QStringLiteral("[-3807] Команда не поддерживается в данном режиме"));
        }
        click(c.button);
        EXPECT_EQ(commands(), c.calls);
        sorn.setResult(0, L"");
    }
}

TEST_F(ServicePage, AnOperationThatWipesTheRegisterRunsOnlyAfterYes)
{
    for (const Wiping& wiping : WipingOperations) {
        SCOPED_TRACE(wiping.button);
        sorn.clearCalls();
        expectQuestion(QString::fromUtf8(wiping.title), QString::fromUtf8(wiping.text), QMessageBox::No);
        click(wiping.button);
        EXPECT_EQ(answers.pending(), 0);
        EXPECT_TRUE(sorn.calls().empty()) << commands().size() << " calls";
    }
}

// Enter in the window as it opens goes to Закрыть: the window closes and nothing reaches the register.
TEST_F(ServicePage, EnterInTheFreshlyOpenedWindowOnlyClosesIt)
{
    SornTest::ScriptedUnifiedDriver driver(&sorn);
    // The driver's own service form.
    const std::string* form = Lum::Sorn::SettingsForms::stored("ServicePage");
    ASSERT_NE(form, nullptr);
    driver.serveForm(L"ServicePage", QString::fromStdString(*form).toStdWString());
    answers.modal([](QWidget* window) {
        // As the window system activates a new window.
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName(), QStringLiteral("pbtnClose"));
        for (const Wiping& wiping : WipingOperations) {
            auto* button = window->findChild<QPushButton*>(QString::fromLatin1(wiping.button));
            ASSERT_NE(button, nullptr);
            EXPECT_FALSE(button->isDefault()) << wiping.button;
            EXPECT_FALSE(button->autoDefault()) << wiping.button;
        }
        saveGrab(window, QStringLiteral("service_window"));
        QTest::keyClick(focus, Qt::Key_Return);
    });
    sorn.clearCalls();
    EXPECT_TRUE(runDriverForm(QStringLiteral("ServicePage"), &driver, nullptr));
    const std::vector<std::string> members = sorn.members();
    for (const char* operation : {"SetMode", "ResetMode", "ResetSummary", "InitTables", "TechZero"})
        EXPECT_EQ(std::count(members.begin(), members.end(), operation), 0) << operation;
}

TEST_F(ServicePage, TheClockComesFromTheRegisterOrTheComputer)
{
    SornAnswer date;
    date.triple[0] = 6;
    date.triple[1] = 5;
    date.triple[2] = 2024;
    sorn.answer("get_Date", date);
    SornAnswer time;
    time.triple[0] = 7;
    time.triple[1] = 8;
    time.triple[2] = 9;
    sorn.answer("get_Time", time);
    auto* dateEdit = page->findChild<QDateEdit*>(QStringLiteral("dateEdit"));
    auto* timeEdit = page->findChild<QTimeEdit*>(QStringLiteral("timeEdit"));
    click("pbtnDateFromEcr");
    EXPECT_EQ(dateEdit->date(), QDate(2024, 5, 6));
    EXPECT_EQ(timeEdit->time(), QTime(7, 8, 9));
    EXPECT_EQ(commands(), (std::vector<std::string>{"GetStatus", "get_Date", "get_Time"}));

    sorn.clearCalls();
    click("pbtnDateFromPC");
    EXPECT_EQ(dateEdit->date(), QDate::currentDate());
    EXPECT_LE(std::abs(timeEdit->time().secsTo(QTime::currentTime())), 2);
    EXPECT_TRUE(sorn.calls().empty());
}

TEST_F(ServicePage, TheHourlyReportRunsOnAPoolThreadBehindTheBusyDialog)
{
    sorn.holdLongCalls();
    page->findChild<QComboBox*>(QStringLiteral("cmbReportType"))->setCurrentIndex(4);
    answers.modal(
        [this](QWidget* window) {
            auto* busy = qobject_cast<QProgressDialog*>(window);
            ASSERT_NE(busy, nullptr);
            EXPECT_EQ(busy->windowTitle(), QStringLiteral("Отчет"));
            EXPECT_EQ(busy->labelText(), QStringLiteral("Снимается отчет. Подождите."));
            EXPECT_EQ(busy->minimum(), 0);
            EXPECT_EQ(busy->maximum(), 0);
            EXPECT_FALSE(busy->windowFlags() & Qt::WindowContextHelpButtonHint);
            sorn.release();
        },
        SornTest::DialogAnswers::StaysOpen);
    click("pbtnReport");
    EXPECT_EQ(commands(), (std::vector<std::string>{"put_Mode(2)", "SetMode", "put_ReportType(10)", "Report"}));
    const std::vector<SornTest::SornCall> report = sorn.callsOf("Report");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].thread, std::this_thread::get_id());
}

TEST_F(ServicePage, AFailedReportIsShownAfterTheBusyDialogWhoseCancelClosesOnlyIt)
{
    sorn.holdLongCalls();
    sorn.answer("Report", SornAnswer::returning(-1));
    sorn.setResult(-3822, L"Смена превысила 24 часа");
    answers.modal([this](QWidget* window) {
        auto* busy = qobject_cast<QProgressDialog*>(window);
        ASSERT_NE(busy, nullptr);
        // The report still runs: the page waits for it after its dialog closed.
        busy->cancel();
        sorn.release();
    });
    expectError(QStringLiteral("[-3822] Смена превысила 24 часа"));
    click("pbtnReport");
    EXPECT_EQ(commands(), (std::vector<std::string>{"put_Mode(3)", "SetMode", "put_ReportType(1)", "Report"}));
}

TEST_F(ServicePage, AMomentaryDemoPrintStillClosesItsBusyDialog)
{
    bool stuck = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&stuck] {
        if (QWidget* window = QApplication::activeModalWidget()) {
            stuck = true;
            window->close();
        }
    });
    guard.start(20000);
    click("pbtnDemoPrint");
    EXPECT_FALSE(stuck);
    EXPECT_EQ(commands(), (std::vector<std::string>{"ResetMode", "DemoPrint"}));
}

TEST_F(ServicePage, TheDecimalPointIsAskedForFromTheRegistersPosition)
{
    for (bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "OK" : "Cancel");
        sorn.clearCalls();
        sorn.answer("get_SummPointPosition", SornAnswer::ofValue(2));
        answers.modal([accepted](QWidget* window) {
            auto* input = qobject_cast<QInputDialog*>(window);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->windowTitle(), QStringLiteral("Позиция десятичной точки"));
            EXPECT_EQ(input->labelText(), QStringLiteral("Введите позицию десятичной точки      "));
            EXPECT_EQ(input->intValue(), 2);
            EXPECT_EQ(input->intMinimum(), 0);
            EXPECT_EQ(input->intMaximum(), 3);
            input->setIntValue(3);
            if (accepted)
                input->accept();
            else
                input->reject();
        });
        click("pbtnSetPointPosition");
        std::vector<std::string> expected{"GetStatus", "get_SummPointPosition"};
        if (accepted)
            expected.insert(expected.end(), {"put_Mode(3)", "SetMode", "put_SummPointPosition(3)", "SetPointPosition"});
        EXPECT_EQ(commands(), expected);
    }
}

TEST_F(ServicePage, ADateThatNeedsConfirmationIsSetAgainOnlyAfterOk)
{
    struct Case {
        const char* name;
        int code;
        QMessageBox::StandardButton answer;
        std::vector<std::string> calls;
        bool error;
    };
    const Case cases[] = {
        {"confirmed",
         -3893,
         QMessageBox::Ok,
         {"put_Date(6, 5, 2024)", "SetDate", "put_Date(6, 5, 2024)", "SetDate"},
         false},
        {"refused", -3893, QMessageBox::Cancel, {"put_Date(6, 5, 2024)", "SetDate"}, true},
        {"another failure", -3800, QMessageBox::NoButton, {"put_Date(6, 5, 2024)", "SetDate"}, true},
    };
    page->findChild<QDateEdit*>(QStringLiteral("dateEdit"))->setDate(QDate(2024, 5, 6));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sorn.clearCalls();
        sorn.answerOnce("SetDate", SornAnswer::returning(-1));
        sorn.setResult(c.code, L"Дата не подтверждена");
        if (c.answer != QMessageBox::NoButton) {
            answers.modal([this, &c](QWidget* window) {
                auto* box = qobject_cast<QMessageBox*>(window);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Ввод даты"));
                EXPECT_EQ(box->text(), QStringLiteral("Требуется подтверждение ввода даты"));
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
                sorn.setResult(0, L"");
                SornTest::clickButton(box, c.answer);
            });
        }
        if (c.error)
            expectError(QStringLiteral("[%1] Дата не подтверждена").arg(c.code));
        click("pbtnSetDate");
        EXPECT_EQ(commands(), c.calls);
    }
}

TEST_F(ServicePage, OpeningAShiftWithAnEmptyTextStillRunsItsFourCalls)
{
    answers.modal([](QWidget* window) {
        auto* input = qobject_cast<QInputDialog*>(window);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->windowTitle(), QStringLiteral("Открытие смены"));
        EXPECT_EQ(input->labelText(), QStringLiteral("Строка в документе"));
        EXPECT_EQ(input->textValue(), QString());
        input->accept();
    });
    click("pbtnOpenSession");
    EXPECT_EQ(commands(), (std::vector<std::string>{"put_Mode(1)", "SetMode", "put_Caption()", "OpenSession"}));

    sorn.clearCalls();
    answers.modal([](QWidget* window) { qobject_cast<QDialog*>(window)->reject(); });
    click("pbtnOpenSession");
    EXPECT_TRUE(sorn.calls().empty());
}

TEST_F(ServicePage, WithoutADriverEveryCommandSaysSoAndTheComputersClockStillWorks)
{
    page = std::make_unique<EcrServiceDialog>();
    sorn.clearCalls();
    for (const char* button : {"pbtnReport", "pbtnFullCut", "pbtnSetDate", "pbtnDemoPrint"}) {
        SCOPED_TRACE(button);
        expectError(QStringLiteral("Несуществующее устройство"));
        click(button);
    }
    auto* dateEdit = page->findChild<QDateEdit*>(QStringLiteral("dateEdit"));
    dateEdit->setDate(QDate(2001, 1, 1));
    click("pbtnDateFromPC");
    EXPECT_EQ(dateEdit->date(), QDate::currentDate());
    EXPECT_TRUE(sorn.calls().empty());
}

TEST_F(ServicePage, ThePageKeepsTheDeviceEnabledWhileItHasTheDriver)
{
    page.reset();
    EXPECT_EQ(commands(), std::vector<std::string>{"put_DeviceEnabled(0)"});

    sorn.clearCalls();
    SornTest::ScriptedUnifiedDriver driver(&sorn);
    KLV_Form form;
    form.build(QString::fromStdWString(klvForm(L"<Control Name=\"ServicePage\" Type=\"ServicePage\"/>", L"",
                                               L"<Action Name=\"Init\" Type=\"InitServicePage\"/>"
                                               L"<List Name=\"Create\">Init</List>",
                                               L" OnCreate=\"Create\"")),
               &driver);
    EXPECT_EQ(commands(), std::vector<std::string>{"put_DeviceEnabled(1)"});
    form.show();
    auto* close = form.findChild<QPushButton*>(QStringLiteral("pbtnClose"));
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
}

} // namespace
