// Lists, conditions and the guards around them, on a form built by the engine's core.
#include <QLineEdit>

#include <memory>

#include "panelo/klv_form.h"
#include "tests/panelo/panelo_fixture.h"

using namespace PaneloTest;
using SornTest::SornAnswer;

namespace {

// Runs lists, actions and conditions directly on a KLV_Form, without a modal dialog, and judges
// them by their return values, the driver's journal and the state of the controls. A test first
// calls build, which replaces any earlier form and empties the journal, and then works through
// form(), which must not be used before that. Mark actions show up as GetFormData calls, and
// marks() turns the journal back into their names in the order they ran. Settings and result codes
// are scripted through sorn.
class ListsAndConditions : public EngineTest {
protected:
    // A failed ASSERT_TRUE leaves this function but not the test that called it; m_owned is
    // already set by then, so form() still refers to an object.
    void build(const std::wstring& form, const std::wstring& actions)
    {
        m_owned = std::make_unique<KLV_Form>();
        ASSERT_TRUE(m_owned->build(QString::fromStdWString(klvForm(form, L"", actions)), &driver));
        // Drops whatever building the form fetched, so that marks() shows just what the test sets
        // off.
        driver.clearJournal();
    }

    std::vector<std::string> marks() const
    {
        std::vector<std::string> names;
        // The prefix "GetFormData(" is 12 characters long and the name runs up to the comma: in
        // "GetFormData(One, 8192)" the comma is at 15, which leaves 3 characters, "One".
        for (const std::string& entry : driver.journalOf("GetFormData("))
            names.push_back(entry.substr(12, entry.find(',') - 12));
        return names;
    }

    std::unique_ptr<KLV_Form> m_owned;
    KLV_Form& form() { return *m_owned; }
};

// "Two" leaves its mark like the others but then fails, so a list can be seen to reach it and stop
// there.
const std::wstring Marks = markAction(L"One") + markAction(L"Three") + markAction(L"Failed") +
                           markAction(L"Completed") + failingAction(L"Two");

TEST_F(ListsAndConditions, AFailingActionEndsTheListThenOnFailAndOnCompleteRun)
{
    build(L"", Marks + L"<List Name=\"L\" OnFail=\"Failed\" OnComplete=\"Completed\">One Two Three</List>");
    // The result stays false although the actions of OnFail and OnComplete succeed. "Three" is
    // skipped, and OnFail comes before OnComplete.
    EXPECT_FALSE(form().runList(QStringLiteral("L")));
    EXPECT_EQ(marks(), (std::vector<std::string>{"One", "Two", "Failed", "Completed"}));
}

TEST_F(ListsAndConditions, AListWhoseConditionFailsRunsOnlyOnFailAndOnComplete)
{
    struct Case {
        const wchar_t* onFail;
        std::vector<std::string> marks;
    };
    // A condition that does not hold counts as a failure of the list: its own actions are skipped,
    // OnFail runs if there is one, and OnComplete runs in both cases.
    for (const Case& c : {Case{L" OnFail=\"Failed\"", {"Failed", "Completed"}}, Case{L"", {"Completed"}}}) {
        build(L"", Marks +
                       L"<Condition Name=\"Never\" Type=\"CheckRC\">1</Condition><List Name=\"L\" Condition=\"Never\"" +
                       c.onFail + L" OnComplete=\"Completed\">One Three</List>");
        EXPECT_FALSE(form().runList(QStringLiteral("L")));
        EXPECT_EQ(marks(), c.marks);
    }
}

TEST_F(ListsAndConditions, AnActionOnAMissingConditionDoesNotRunUnknownNamesAndFormsFailUnknownTypesDoNothing)
{
    build(L"", L"<Action Name=\"Guarded\" Type=\"ShowSearchPage\" Value=\"Guarded\" Condition=\"Nowhere\"/>"
               L"<Action Name=\"Refresh\" Type=\"RefreshParamList\" Value=\"Protocol\"/>"
               L"<Condition Name=\"Odd\" Type=\"CheckValue\">0</Condition>" +
                   failingAction(L"Unknown"));
    // A condition that cannot be found counts as not met. Had the action run, its page "Guarded"
    // would stand in the journal.
    EXPECT_FALSE(form().executeAction(QStringLiteral("Guarded")));
    EXPECT_TRUE(marks().empty());
    // A nested dialog of a form the driver does not serve: no window, and the action fails.
    EXPECT_FALSE(form().executeAction(QStringLiteral("Unknown")));
    EXPECT_EQ(marks(), (std::vector<std::string>{"Unknown"}));
    // An action of an unknown type reports success, so a list would carry on past it. An unknown
    // type of condition, as in "Odd" below, does not hold.
    EXPECT_TRUE(form().executeAction(QStringLiteral("Refresh")));
    EXPECT_FALSE(form().executeAction(QStringLiteral("Missing")));
    EXPECT_FALSE(form().runList(QStringLiteral("Missing")));
    EXPECT_FALSE(form().checkCondition(QStringLiteral("Missing")));
    EXPECT_FALSE(form().checkCondition(QStringLiteral("Odd")));
}

TEST_F(ListsAndConditions, ParameterChecksCompareTheValueAsText)
{
    struct Case {
        const wchar_t* operand;
        const wchar_t* text;
        const wchar_t* value;
        bool holds;
    };
    // Operands are matched in any case, values exactly. A set is split at single spaces, so the
    // double space in "UDPIP  TCPIP" makes an empty member that an empty value matches. An unknown
    // operand such as "Resembles" fails even for equal texts.
    const Case cases[] = {
        {L"InSet", L"UDPIP TCPIP", L"TCPIP", true},
        {L"InSet", L"UDPIP TCPIP", L"tcpip", false},
        {L"insET", L"UDPIP  TCPIP", L"", true},
        {L"NotInSet", L"UDPIP TCPIP", L"TTY", true},
        {L"NotInSet", L"UDPIP TCPIP", L"UDPIP", false},
        {L"IsNumber", L"", L"5", true},
        {L"IsNumber", L"", L"TTY", false},
        {L"IsNumber", L"", L"", false},
        {L"Equal", L"TTY", L"TTY", true},
        {L"Equal", L"TTY", L"tty", false},
        {L"NotEqual", L"TTY", L"TCPIP", true},
        {L"StartWith", L"USB$", L"USB$reg1", true},
        {L"StartWith", L"USB$", L"TTY", false},
        {L"Resembles", L"TTY", L"TTY", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(QString::fromWCharArray(c.operand) + " " + QString::fromWCharArray(c.text) + " / " +
                                QString::fromWCharArray(c.value)));
        // Stored ahead of build because no refresh action runs between building the form and
        // checking the condition.
        sorn.put_DeviceSingleSetting(L"Port", c.value);
        build(L"<Parameter Name=\"Port\" Type=\"String\"/>",
              std::wstring(L"<Condition Name=\"C\" Type=\"paramcheck\" Value=\"Port\" Operand=\"") + c.operand +
                  L"\">" + c.text + L"</Condition>");
        EXPECT_EQ(form().checkCondition(QStringLiteral("C")), c.holds);
    }
}

TEST_F(ListsAndConditions, AParameterCheckOnAnythingButAValueControlFails)
{
    // The condition compares with an empty text, which an empty control would equal, so a false
    // result comes from the kind of control and not from its content.
    build(L"<Control Name=\"Result\" Type=\"ROString\"/>",
          L"<Condition Name=\"C\" Type=\"ParamCheck\" Value=\"Result\" Operand=\"Equal\"></Condition>");
    EXPECT_FALSE(form().checkCondition(QStringLiteral("C")));
}

TEST_F(ListsAndConditions, CheckRcComparesTheLastResultCode)
{
    build(L"", L"<Condition Name=\"Ok\" Type=\"CheckRC\" Operand=\"NotEqual\">0</Condition>"
               L"<Condition Name=\"Text\" Type=\"CheckRC\">x</Condition>");
    sorn.answer("get_ResultCode", SornAnswer::ofValue(0));
    // "Ok" holds at 0 even though its Operand says NotEqual, and fails at -1 below: CheckRC tests
    // for equality whatever the operand.
    EXPECT_TRUE(form().checkCondition(QStringLiteral("Ok")));
    // "x" is not read as 0, so this condition does not hold even while the result code is 0.
    EXPECT_FALSE(form().checkCondition(QStringLiteral("Text")));
    sorn.answer("get_ResultCode", SornAnswer::ofValue(-1));
    EXPECT_FALSE(form().checkCondition(QStringLiteral("Ok")));
    EXPECT_FALSE(form().checkCondition(QStringLiteral("Text")));
}

TEST_F(ListsAndConditions, AListIsNotStartedAgainFromInsideItself)
{
    // Each read of Port runs its OnChange list, and that list reads Port again.
    sorn.put_DeviceSingleSetting(L"Port", L"TCPIP");
    build(L"<Parameter Name=\"Port\" Type=\"String\" OnChange=\"L\"/>",
          L"<Action Name=\"Read\" Type=\"RefreshSettings\"/><List Name=\"L\">Read</List>");
    // Reads of Port made while the form was built would otherwise spoil the count of one.
    sorn.clearCalls();
    // The inner start of L is passed over without failing the action that caused it, so the outer
    // list still succeeds.
    EXPECT_TRUE(form().runList(QStringLiteral("L")));
    EXPECT_EQ(sorn.callsOf("get_DeviceSingleSetting").size(), 1u);
    // The guard is lifted once the list ends; a second start from outside works again.
    EXPECT_TRUE(form().runList(QStringLiteral("L")));
}

TEST_F(ListsAndConditions, ControlsAreEnabledAndDisabledByName)
{
    // The value is a list of names parted by spaces. "Nothing" belongs to no control and is passed
    // over, so C behind it is still disabled and the action succeeds.
    build(L"<Group Name=\"G\"><Parameter Name=\"A\" Type=\"String\"/></Group><Parameter Name=\"B\" Type=\"String\"/>"
          L"<Parameter Name=\"C\" Type=\"String\"/>",
          L"<Action Name=\"Off\" Type=\"DisableControl\" Value=\"G Nothing C\"/>"
          L"<Action Name=\"On\" Type=\"enablecontrol\" Value=\"C\"/>");
    form().show();
    auto* a = form().findChild<QLineEdit*>(QStringLiteral("A"));
    auto* b = form().findChild<QLineEdit*>(QStringLiteral("B"));
    auto* c = form().findChild<QLineEdit*>(QStringLiteral("C"));
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(form().executeAction(QStringLiteral("Off")));
    // A is not named itself: it is disabled because Qt disables the children of a disabled group
    // box.
    EXPECT_FALSE(a->isEnabled());
    EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(c->isEnabled());
    EXPECT_TRUE(form().executeAction(QStringLiteral("On")));
    EXPECT_TRUE(c->isEnabled());
    form().hide();
}

} // namespace
