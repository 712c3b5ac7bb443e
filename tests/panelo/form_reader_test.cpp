// Reading form texts: fetching them from the driver, the document's frame, the rows and their places, the records.
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "panelo/klv_form.h"
#include "tests/panelo/panelo_fixture.h"

using namespace PaneloTest;

namespace {

// Feeds form texts through a driver that journals its calls and checks what becomes of them: which
// GetFormData calls are made, which widgets the dialog holds and which actions run on creation.
// FormFetch covers getting the text, with its buffer sizes and refused answers; FormReader covers
// the document's frame, the grid places of rows, and the records of actions and lists. Where a
// dialog is expected, its checks go to inspectAndReject before show is called, and the journal is
// read through fetches() afterwards. The last test needs no dialog and calls KLV_Form::build
// itself.
const std::wstring FormHead =
    L"<KLV_GUI version=\"1.0\"><Form Caption=\"F\"><Parameter Name=\"A\" Type=\"String\"/><!--";
// FormHead leaves an XML comment open and this closes it, so filler placed between the two adds
// length without adding a row.
const std::wstring FormTail = L"--></Form><SideControls/><Actions/></KLV_GUI>";

// A form of exactly that many characters: a row "A" and a comment that fills it up.
std::wstring formOfLength(std::size_t length)
{
    // The length must be at least that of head and tail together: the subtraction is unsigned and
    // would wrap to a huge count below that.
    return FormHead + std::wstring(length - FormHead.size() - FormTail.size(), L'x') + FormTail;
}

bool hasEdit(QWidget* dialog, const char* name)
{
    return dialog->findChild<QLineEdit*>(QString::fromLatin1(name)) != nullptr;
}

class FormFetch : public EngineTest {};

TEST_F(FormFetch, AFormUpToTheFirstBufferTakesOneCallALongerOneASecondOfItsSize)
{
    struct Case {
        std::size_t length;
        std::vector<std::string> calls;
    };
    // The buffer has to hold the text and its terminator. 8191 characters fill 8192 exactly, 8192
    // characters need a second call with 8193, and 60000 need one with 60001.
    for (const Case& c :
         {Case{8191, {"GetFormData(, 8192)"}}, Case{8192, {"GetFormData(, 8192)", "GetFormData(, 8193)"}},
          Case{60000, {"GetFormData(, 8192)", "GetFormData(, 60001)"}}}) {
        SCOPED_TRACE(c.length);
        // The driver outlives the loop's turns, so without this the calls of the previous case
        // would be counted too.
        driver.clearJournal();
        inspectAndReject([](QDialog* form) { EXPECT_TRUE(hasEdit(form, "A")); });
        EXPECT_EQ(show(formOfLength(c.length)), 0);
        EXPECT_EQ(fetches(), c.calls);
    }
}

TEST_F(FormFetch, NoFormTextOrAnOversizedOneOpensNoWindow)
{
    struct Case {
        const char* name;
        std::vector<int> answers;
        std::size_t calls;
    };
    // Scripted answers are used up one per GetFormData call. The first three cases stop after one
    // call; 9000 is acceptable and leads to a second call, whose -1 then ends the attempt.
    for (const Case& c :
         {Case{"unknown form", {-12}, 1}, Case{"empty answer", {0}, 1},
          Case{"above a million characters", {2000000}, 1}, Case{"second answer fails", {9000, -1}, 2}}) {
        SCOPED_TRACE(c.name);
        driver.clearJournal();
        for (int answer : c.answers)
            driver.answerFormData(answer);
        // The text itself is a readable form, so what keeps the window shut is the scripted answer
        // and not the content.
        EXPECT_EQ(show(klvForm(L"")), 0);
        EXPECT_EQ(fetches().size(), c.calls);
    }
}

TEST_F(FormFetch, ASecondAnswerAboveTheGrownBufferIsCutAtTheBuffer)
{
    const std::wstring b = L"--><Parameter Name=\"B\" Type=\"String\"/>";
    // Head, filler and row B come to 8999 characters, which with a terminator fill the 9000 buffer
    // to the end. The text of b starts by closing the comment that FormHead opened, so B is a real
    // row.
    std::wstring text = FormHead + std::wstring(8999 - FormHead.size() - b.size(), L'x') + b;
    ASSERT_EQ(text.size(), 8999u);
    // Row C begins right behind the cut, and the filler after it makes the whole text longer than
    // the 20000 the second answer claims.
    text += L"<Parameter Name=\"C\" Type=\"String\"/><!--" + std::wstring(16000, L'x') + FormTail;
    driver.answerFormData(9000);
    driver.answerFormData(20000);
    inspectAndReject([](QDialog* form) {
        EXPECT_TRUE(hasEdit(form, "A"));
        EXPECT_TRUE(hasEdit(form, "B"));
        // C would appear if the reader trusted the 20000 and went past its buffer. A and B also
        // show that a document broken off in the middle keeps the rows read so far.
        EXPECT_FALSE(hasEdit(form, "C"));
    });
    EXPECT_EQ(show(text), 0);
    EXPECT_EQ(fetches(), (std::vector<std::string>{"GetFormData(, 8192)", "GetFormData(, 9000)"}));
}

class FormReader : public EngineTest {};

// Leaves three traces of how far the reading got: the edit A for the rows, one button for the side
// controls, and a fetch of "Created" when OnCreate finds its list among the actions.
std::wstring documentWith(const std::wstring& root, const std::wstring& versionAttribute, const std::wstring& between)
{
    return L"<" + root + versionAttribute +
           L"><Form Caption=\"T\" OnCreate=\"Make\"><Parameter Name=\"A\" Type=\"String\"/></Form>" + between +
           L"<SideControls><Control Type=\"Button\" Caption=\"Knopka\"/></SideControls><Actions>" +
           markAction(L"Created") + L"<List Name=\"Make\">Created</List></Actions></" + root + L">";
}

TEST_F(FormReader, TheRootMustBeAKlvGuiDocumentOfVersionExactlyOnePointZero)
{
    struct Case {
        const wchar_t* root;
        const wchar_t* version;
        bool read;
    };
    // The root's name is compared without regard to case, the version as exact text: "1.00" and "
    // 1.0" are refused although they are the same number, and so is a missing version.
    for (const Case& c : {Case{L"klv_gui", L" version=\"1.0\"", true}, Case{L"KLV_GUI", L" version=\"1.00\"", false},
                          Case{L"KLV_GUI", L" version=\" 1.0\"", false}, Case{L"KLV_GUI", L"", false},
                          Case{L"KLV_FORM", L" version=\"1.0\"", false}}) {
        SCOPED_TRACE(qPrintable(QString::fromWCharArray(c.root) + QString::fromWCharArray(c.version)));
        driver.clearJournal();
        inspectAndReject([&c](QDialog* form) {
            // A refused document still opens a dialog, but an empty one; show returns 0 either
            // way.
            EXPECT_EQ(hasEdit(form, "A"), c.read);
            EXPECT_EQ(form->findChildren<QPushButton*>().size(), c.read ? 1 : 0);
        });
        EXPECT_EQ(show(documentWith(c.root, c.version, L"")), 0);
        EXPECT_EQ(fetches(), c.read ? (std::vector<std::string>{"GetFormData(, 8192)", fetched("Created")})
                                    : (std::vector<std::string>{"GetFormData(, 8192)"}));
    }
}

TEST_F(FormReader, AnElementBetweenFormAndSideControlsEndsTheReadingAfterTheRowsACommentDoesNot)
{
    struct Case {
        const wchar_t* between;
        bool rest;
    };
    // With the extra element the row A stays, while the button and the actions behind it are lost,
    // leaving the one fetch of the form itself.
    for (const Case& c : {Case{L"<Extra/>", false}, Case{L"<!-- a note -->", true}}) {
        SCOPED_TRACE(qPrintable(QString::fromWCharArray(c.between)));
        driver.clearJournal();
        inspectAndReject([&c](QDialog* form) {
            EXPECT_TRUE(hasEdit(form, "A"));
            EXPECT_EQ(form->findChildren<QPushButton*>().size(), c.rest ? 1 : 0);
        });
        EXPECT_EQ(show(documentWith(L"KLV_GUI", L" version=\"1.0\"", c.between)), 0);
        // OnCreate still runs; without the actions it names no list.
        EXPECT_EQ(fetches().size(), c.rest ? 2u : 1u);
    }
}

TEST_F(FormReader, ElementNamesTakeAnyCaseAttributeNamesOnlyTheirOwn)
{
    inspectAndReject([](QDialog* form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Заголовок"));
        auto* group = form->findChild<QGroupBox*>();
        ASSERT_NE(group, nullptr);
        // The group's attribute is written "caption" in lower case, so it is not taken for Caption
        // and the title stays empty.
        EXPECT_EQ(group->title(), QString());
        auto* edit = form->findChild<QLineEdit*>(QStringLiteral("A"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->parentWidget(), group);
        const auto buttons = form->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("Кнопка"));
    });
    // The values of Type are matched in any case as well: "sTrInG" gives a line edit and "BUTTON"
    // a push button.
    EXPECT_EQ(show(L"<kLv_GuI version=\"1.0\"><FORM Caption=\"Заголовок\"><GROUP caption=\"не то\">"
                   L"<parameter Name=\"A\" Type=\"sTrInG\"/></GROUP></FORM><sidecontrols>"
                   L"<CONTROL Type=\"BUTTON\" Caption=\"Кнопка\"/></sidecontrols><ACTIONS/></kLv_GuI>"),
              0);
}

TEST_F(FormReader, RowsKeepTheirPlacesAndControlsSpanTheirStretch)
{
    inspectAndReject([](QDialog* form) {
        QGridLayout* grid = formGrid(form);
        ASSERT_NE(grid, nullptr);
        // Gives row, column and column span; a widget that is not in this grid comes out as -1,
        // -1, 0, which matches none of the expected places.
        auto place = [grid](QWidget* widget) {
            int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
            const int index = grid->indexOf(widget);
            if (index >= 0)
                grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
            return std::vector<int>{row, column, columnSpan};
        };
        auto* a = form->findChild<QLineEdit*>(QStringLiteral("A"));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(place(a), (std::vector<int>{0, 1, 1}));
        // The Date row shows nothing and still takes its row.
        EXPECT_EQ(grid->itemAtPosition(1, 0), nullptr);
        EXPECT_EQ(grid->itemAtPosition(1, 1), nullptr);
        ASSERT_NE(grid->itemAtPosition(2, 0), nullptr);
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(2, 0)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("Результат:"));
        ASSERT_NE(grid->itemAtPosition(2, 1), nullptr);
        // The caption takes column 0, so the control starts at column 1 and Stretch="2" covers
        // columns 1 and 2.
        EXPECT_EQ(place(grid->itemAtPosition(2, 1)->widget()), (std::vector<int>{2, 1, 2}));
        ASSERT_NE(grid->itemAtPosition(3, 0), nullptr);
        // Without a caption the control starts at column 0, and a Stretch of -1 reaches to the
        // last column. The count is asked of the grid because the row "Wide" below widens it.
        EXPECT_EQ(place(grid->itemAtPosition(3, 0)->widget()), (std::vector<int>{3, 0, grid->columnCount()}));
        // A span asked for beyond reason is held to 16 columns.
        ASSERT_NE(grid->itemAtPosition(4, 0), nullptr);
        EXPECT_EQ(place(grid->itemAtPosition(4, 0)->widget()), (std::vector<int>{4, 0, 16}));
    });
    EXPECT_EQ(show(klvForm(L"<Parameter Name=\"A\" Type=\"String\" Caption=\"A:\"/>"
                           L"<Parameter Name=\"D\" Type=\"Date\" Caption=\"D:\"/>"
                           L"<Control Name=\"Result\" Type=\"ROString\" Caption=\"Результат:\" Stretch=\"2\"/>"
                           L"<Control Name=\"Whole\" Type=\"ROString\" Stretch=\"-1\"/>"
                           L"<Control Name=\"Wide\" Type=\"ROString\" Stretch=\"100000\"/>")),
              0);
}

TEST_F(FormReader, ANamelessGroupIsAddressedByTheEmptyNameUntilALaterOneTakesIt)
{
    inspectAndReject([](QDialog* form) {
        const auto groups = form->findChildren<QGroupBox*>();
        ASSERT_EQ(groups.size(), 2);
        EXPECT_EQ(groups[0]->title(), QStringLiteral("Первая"));
        EXPECT_TRUE(groups[0]->isEnabled());
        // DisableControl has no Value here and so names the empty name. Both groups answer to it,
        // and the second has taken it over from the first.
        EXPECT_FALSE(groups[1]->isEnabled());
    });
    EXPECT_EQ(show(klvForm(L"<Group Caption=\"Первая\"/><Group Caption=\"Вторая\"/>", L"",
                           L"<Action Name=\"Off\" Type=\"DisableControl\"/><List Name=\"Make\">Off</List>",
                           L" OnCreate=\"Make\"")),
              0);
}

TEST_F(FormReader, TheLaterOfTwoActionsOfOneNameRunsAndListsSkipEmptyNames)
{
    inspectAndReject([](QDialog*) {});
    // An unknown name fails and a failing action ends its list, so "B" is reached only if the
    // empty name between the two spaces is skipped.
    EXPECT_EQ(show(klvForm(L"", L"",
                           L"<Action Name=\"A\" Type=\"ShowSearchPage\" Value=\"First\"/>"
                           L"<Action Name=\"A\" Type=\"ShowSearchPage\" Value=\"Second\"/>" +
                               markAction(L"B") + L"<List Name=\"Make\">A  B </List>",
                           L" OnCreate=\"Make\"")),
              0);
    EXPECT_EQ(fetches(), (std::vector<std::string>{"GetFormData(, 8192)", fetched("Second"), fetched("B")}));
}

TEST_F(FormReader, ABillionLaughsFormStopsReadingAtOnceKeepingTheRowsBeforeIt)
{
    // Each level repeats the one below ten times, so l12 stands for 10^12 copies of "ha", far more
    // than could be expanded in memory.
    std::wstring entities = L"<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 12; ++i) {
        std::wstring line = L"<!ENTITY l" + std::to_wstring(i) + L" \"";
        for (int j = 0; j < 10; ++j)
            line += L"&l" + std::to_wstring(i - 1) + L";";
        entities += line + L"\">";
    }
    const std::wstring text = L"<?xml version=\"1.0\"?><!DOCTYPE KLV_GUI [" + entities +
                              L"]><KLV_GUI version=\"1.0\"><Form Caption=\"T\"><Parameter Name=\"A\" Type=\"String\"/>"
                              L"<Parameter Name=\"B\" Type=\"String\" Caption=\"&l12;\"/></Form>"
                              L"<SideControls/><Actions/></KLV_GUI>";
    // Read by the engine's core, so that only the reading is timed.
    KLV_Form form;
    QElapsedTimer clock;
    clock.start();
    // Stopping at the entity is no failure of build: the form is usable with row A, and row B,
    // whose caption holds the entity, is not made.
    EXPECT_TRUE(form.build(QString::fromStdWString(text), &driver));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(hasEdit(&form, "A"));
    EXPECT_FALSE(hasEdit(&form, "B"));
}

} // namespace
