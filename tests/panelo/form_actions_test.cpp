// What the actions do against the driver: results, writing by priority, the device and the register's mode, the
// model checks with their warnings, nested forms and the ways a dialog ends.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "panelo/klv_form.h"
#include "tests/panelo/panelo_fixture.h"

using namespace PaneloTest;
using SornTest::SornAnswer;

namespace {

std::vector<std::wstring> enabledWrites(const SornTest::RecordingSorn& sorn)
{
    std::vector<std::wstring> values;
    for (const SornTest::SornCall& call : sorn.callsOf("put_DeviceEnabled"))
        values.push_back(call.args.at(0));
    return values;
}

void clickButtonWithText(QWidget* window, const QString& text)
{
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << qPrintable(text);
}

class FormActions : public EngineTest {
protected:
    KLV_Form& build(const std::wstring& form, const std::wstring& actions)
    {
        m_form = std::make_unique<KLV_Form>();
        EXPECT_TRUE(m_form->build(QString::fromStdWString(klvForm(form, L"", actions)), &driver));
        driver.clearJournal();
        sorn.clearCalls();
        return *m_form;
    }

    QString resultLine() const
    {
        auto* line = qobject_cast<QLineEdit*>(m_form->control(QStringLiteral("Result"))->widget());
        return line ? line->text() : QStringLiteral("(no line)");
    }

    // A warning box titled "Внимание!" with OK and Cancel, OK the default, answered by the button.
    void answerWarning(const QString& text, QMessageBox::StandardButton button)
    {
        answers.modal([text, button](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Внимание!"));
            EXPECT_EQ(box->text(), text);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
            SornTest::clickButton(box, button);
        });
    }

    std::unique_ptr<KLV_Form> m_form;
};

const std::wstring ResultRow = L"<Control Name=\"Result\" Type=\"ROString\"/>";
const QString ModelsDiffer =
    QStringLiteral("Выбранная модель отличается от определенной.\nПожалуйста, проверьте настройки.");
const QString ShiftOpen = QStringLiteral("Смена открыта.\nСохранение некоторых настроек невозможно.");

TEST_F(FormActions, TheResultLineShowsTheStatusDescriptionOrElseTheResultCode)
{
    struct Case {
        const char* name;
        bool hasStatus;
        std::wstring status;
        QString shown;
    };
    const Case cases[] = {
        {"no description", false, L"", QStringLiteral("[-1]")},
        {"description", true, L"[-3] Порт недоступен", QStringLiteral("[-3] Порт недоступен")},
        {"description with a NUL", true, std::wstring(L"[-20] Нет ответа\0хвост", 22),
         QStringLiteral("[-20] Нет ответа")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver = SornTest::ScriptedUnifiedDriver(&sorn);
        if (c.hasStatus)
            driver.answerStatusDescription(c.status);
        sorn.answer("get_ResultCode", SornAnswer::ofValue(-1));
        KLV_Form& form = build(ResultRow, L"<Action Name=\"R\" Type=\"RefreshResult\"/>");
        EXPECT_TRUE(form.executeAction(QStringLiteral("R")));
        EXPECT_EQ(resultLine(), c.shown);
        EXPECT_EQ(driver.journalOf("get_StatusDescription"), (std::vector<std::string>{"get_StatusDescription(4096)"}));
    }
}

TEST_F(FormActions, ApplyWritesHighThenNormalThenLow)
{
    KLV_Form& form = build(L"", L"<Action Name=\"Apply\" Type=\"ApplyParameters\"/>");
    std::vector<std::unique_ptr<QWidget>> widgets;
    for (const auto& [name, priority] : std::vector<std::pair<QString, int>>{
             {QStringLiteral("Low"), 2}, {QStringLiteral("High"), 0}, {QStringLiteral("Normal"), 1}}) {
        widgets.emplace_back(createParameterWidget(name, QStringLiteral("String"), QString(), QString(), QString()));
        auto control =
            std::make_shared<KLV_Control_UDrvSetting>(name, KLV_TypeString, QString(), widgets.back().get(), nullptr);
        control->setPriority(priority);
        ASSERT_TRUE(form.registerValueControl(control));
    }
    EXPECT_TRUE(form.executeAction(QStringLiteral("Apply")));
    std::vector<std::wstring> order;
    for (const SornTest::SornCall& call : sorn.callsOf("put_DeviceSingleSetting"))
        order.push_back(call.args.at(0));
    EXPECT_EQ(order, (std::vector<std::wstring>{L"High", L"Normal", L"Low"}));
}

TEST_F(FormActions, AFailingApplyStopsTheListBeforeTheDialogCloses)
{
    const std::wstring text =
        klvForm(L"<Parameter Name=\"IPPort\" Type=\"String\"/>",
                L"<Control Name=\"Ok\" Type=\"Button\" Caption=\"OK\" OnClick=\"Ok\"/>",
                L"<Action Name=\"Apply\" Type=\"ApplySettings\"/>"
                L"<Action Name=\"Close\" Type=\"CloseAccept\"/><List Name=\"Ok\">Apply Close</List>");
    for (bool readable : {false, true}) {
        SCOPED_TRACE(readable ? "readable" : "unreadable");
        sorn.clearCalls();
        sorn.answer("get_DeviceSingleSetting", readable ? SornAnswer::ofText(L"5000") : SornAnswer::returning(-1));
        answers.modal([readable](QWidget* window) {
            clickButtonWithText(window, QStringLiteral("OK"));
            EXPECT_EQ(window->isVisible(), !readable);
            if (window->isVisible())
                qobject_cast<QDialog*>(window)->reject();
        });
        EXPECT_EQ(show(text), readable ? 1 : 0);
        EXPECT_EQ(sorn.callsOf("ApplySingleSettings").size(), readable ? 1u : 0u);
        EXPECT_EQ(sorn.callsOf("put_DeviceSingleSetting").size(), readable ? 1u : 0u);
    }
}

TEST_F(FormActions, ADifferingModelIsReportedAndTheListGoesOn)
{
    driver.answerInt(L"Model", 57);
    sorn.put_DeviceSingleSetting(L"Model", 61);
    sorn.answerOnce("get_DeviceEnabled", SornAnswer::ofValue(0));
    KLV_Form& form = build(L"", L"<Action Name=\"Check\" Type=\"CheckActualECRModel\"/>" + markAction(L"After") +
                                    L"<List Name=\"L\">Check After</List>");
    answerWarning(ModelsDiffer, QMessageBox::Cancel);
    EXPECT_TRUE(form.runList(QStringLiteral("L")));
    EXPECT_EQ(driver.journalOf("GetFormData("), (std::vector<std::string>{fetched("After")}));
    EXPECT_EQ(enabledWrites(sorn), (std::vector<std::wstring>{L"1", L"0"}));
    EXPECT_EQ(driver.journalOf("ExecuteMethod("), (std::vector<std::string>{"ExecuteMethod(GetStatus)"}));
}

TEST_F(FormActions, TheParameterFormOpensInProgrammingModeWhenTheModelsAgree)
{
    driver.answerInt(L"Model", 61);
    sorn.put_DeviceSingleSetting(L"Model", 61);
    sorn.answerOnce("get_DeviceEnabled", SornAnswer::ofValue(0));
    driver.serveForm(L"ECRParams", klvForm(L""));
    KLV_Form& form = build(L"", L"<Action Name=\"Params\" Type=\"ShowECRParams\" Value=\"ECRParams\"/>");
    answers.modal([](QWidget* window) { qobject_cast<QDialog*>(window)->accept(); });
    EXPECT_TRUE(form.executeAction(QStringLiteral("Params")));
    const std::vector<std::string> expected{"ExecuteMethod(GetStatus)",  "ExecuteGetter(Model, int)",
                                            "ExecuteGetter(Model, int)", "ExecuteGetter(SessionOpened, int)",
                                            "ExecuteSetter(Mode, 4)",    "ExecuteMethod(SetMode)",
                                            fetched("ECRParams"),        "ExecuteMethod(ResetMode)"};
    EXPECT_EQ(driver.journal(), expected);
    EXPECT_EQ(enabledWrites(sorn), (std::vector<std::wstring>{L"1", L"0"}));
}

TEST_F(FormActions, TheParameterFormStaysClosedOnADifferingModelOrARefusedOpenShift)
{
    struct Case {
        const char* name;
        int registerModel;
        int opened;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"models differ",
         57,
         0,
         {"ExecuteMethod(GetStatus)", "ExecuteGetter(Model, int)", "ExecuteGetter(Model, int)",
          "ExecuteGetter(SessionOpened, int)", "ExecuteMethod(ResetMode)"}},
        {"shift open",
         114,
         1,
         {"ExecuteMethod(GetStatus)", "ExecuteGetter(Model, int)", "ExecuteGetter(Model, int)",
          "ExecuteGetter(SessionOpened, int)", "ExecuteMethod(ResetMode)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver = SornTest::ScriptedUnifiedDriver(&sorn);
        driver.answerInt(L"Model", c.registerModel);
        driver.answerInt(L"SessionOpened", c.opened);
        sorn.put_DeviceSingleSetting(L"Model", 114);
        sorn.answerOnce("get_DeviceEnabled", SornAnswer::ofValue(0));
        driver.serveForm(L"ECRParams", klvForm(L""));
        KLV_Form& form = build(L"", L"<Action Name=\"Params\" Type=\"ShowECRParams\" Value=\"ECRParams\"/>");
        if (c.opened)
            answerWarning(ShiftOpen, QMessageBox::Cancel);
        EXPECT_FALSE(form.executeAction(QStringLiteral("Params")));
        EXPECT_EQ(driver.journal(), c.calls);
        EXPECT_EQ(enabledWrites(sorn), (std::vector<std::wstring>{L"1", L"0"}));
    }
}

TEST_F(FormActions, TheInfoLineGoesToTheResultLineBetweenEnablingAndDisabling)
{
    driver.answerInfoLine(L"ВЭРК-61Ф №00012345");
    KLV_Form& form = build(ResultRow, L"<Action Name=\"Info\" Type=\"ShowInfoLine\"/>");
    EXPECT_TRUE(form.executeAction(QStringLiteral("Info")));
    EXPECT_EQ(resultLine(), QStringLiteral("ВЭРК-61Ф №00012345"));
    EXPECT_EQ(enabledWrites(sorn), (std::vector<std::wstring>{L"1", L"0"}));
    EXPECT_EQ(driver.journalOf("get_InfoLine"), (std::vector<std::string>{"get_InfoLine(4096)"}));

    // Without an info line the device stays enabled and the line keeps its text.
    driver = SornTest::ScriptedUnifiedDriver(&sorn);
    KLV_Form& again = build(ResultRow, L"<Action Name=\"Info\" Type=\"ShowInfoLine\"/>");
    EXPECT_FALSE(again.executeAction(QStringLiteral("Info")));
    EXPECT_EQ(enabledWrites(sorn), (std::vector<std::wstring>{L"1"}));
    EXPECT_EQ(resultLine(), QString());
}

TEST_F(FormActions, DeviceActionsReportWhatTheDriverAnswered)
{
    KLV_Form& form =
        build(L"", L"<Action Name=\"Enable\" Type=\"EnableDevice\"/><Action Name=\"Test\" Type=\"DoTest\"/>");
    EXPECT_TRUE(form.executeAction(QStringLiteral("Enable")));
    sorn.answer("get_DeviceEnabled", SornAnswer::ofValue(0));
    EXPECT_FALSE(form.executeAction(QStringLiteral("Enable")));
    driver.answerDoTest(-20);
    driver.answerDoTest(0);
    EXPECT_FALSE(form.executeAction(QStringLiteral("Test")));
    EXPECT_TRUE(form.executeAction(QStringLiteral("Test")));
}

TEST_F(FormActions, TheWholeSettingsDocumentIsSavedAndRestored)
{
    for (std::size_t length : {std::size_t{300}, std::size_t{9000}}) {
        SCOPED_TRACE(length);
        const std::wstring document = L"<Settings>" + std::wstring(length - 21, L'z') + L"</Settings>";
        sorn.put_DeviceSettings(document.c_str());
        KLV_Form& form = build(L"", L"<Action Name=\"Save\" Type=\"SaveSettingsBlob\"/>"
                                    L"<Action Name=\"Restore\" Type=\"RestoreSettingsBlob\"/>");
        EXPECT_TRUE(form.executeAction(QStringLiteral("Save")));
        sorn.put_DeviceSettings(L"<Settings>edited</Settings>");
        sorn.clearCalls();
        EXPECT_TRUE(form.executeAction(QStringLiteral("Restore")));
        const auto restored = sorn.callsOf("put_DeviceSettings");
        ASSERT_EQ(restored.size(), 1u);
        EXPECT_EQ(restored[0].args.at(0), document);
    }
}

TEST_F(FormActions, ActionsOfPagesNotPresentDoNothing)
{
    KLV_Form& form = build(L"", L"<Action Name=\"Search\" Type=\"InitSearchPageWithUDPPort\"/>"
                                L"<Action Name=\"Service\" Type=\"InitServicePage\"/>");
    for (const char* name : {"Search", "Service"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(form.executeAction(QString::fromLatin1(name)));
    }
    EXPECT_FALSE(form.initSearchPage(0));
    EXPECT_FALSE(form.initServicePage());
}

class FormEnding : public EngineTest {};

TEST_F(FormEnding, EscapeAndTheCloseBoxRejectOnlyTheCloseBoxAnnouncesIt)
{
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Escape");
        int announced = -1;
        answers.modal([&](QWidget* window) {
            QSignalSpy aboutToClose(window, SIGNAL(aboutToClose()));
            if (closeBox)
                window->close();
            else
                QTest::keyClick(window, Qt::Key_Escape);
            announced = aboutToClose.count();
        });
        EXPECT_EQ(show(klvForm(L"", L"<Control Name=\"Cancel\" Type=\"Button\" Caption=\"Отмена\" OnClick=\"Cancel\"/>",
                               markAction(L"Cancelled") + L"<List Name=\"Cancel\">Cancelled</List>")),
                  0);
        EXPECT_EQ(announced, closeBox ? 1 : 0);
        EXPECT_TRUE(driver.journalOf(fetched("Cancelled")).empty());
    }
}

TEST_F(FormEnding, ANestedDialogOfAnUnknownFormFailsAndFormsNestEightDeepAtMost)
{
    driver.serveForm(L"Loop", klvForm(L"", L"",
                                      L"<Action Name=\"Open\" Type=\"ShowDialog\" Value=\"Loop\"/>"
                                      L"<List Name=\"Make\">Open</List>",
                                      L" OnCreate=\"Make\""));
    for (int i = 0; i < 8; ++i)
        answers.modal([](QWidget* window) { qobject_cast<QDialog*>(window)->reject(); });
    EXPECT_EQ(engine().ShowUDrvProperties(L"Loop", &driver), 0);
    EXPECT_EQ(fetches().size(), 8u);
}

} // namespace
