// The widgets of form rows: their ranges and choices, the dialog's size and the widened model choice.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>

#include "tests/panelo/panelo_fixture.h"

using namespace PaneloTest;
using SornTest::SornAnswer;

namespace {

// Opens small forms and checks the widgets made from their rows: spin box ranges, list entries and
// the current one, password echo, the dialog's size and a popup's width. A test scripts the
// settings driver where it needs to, passes its checks to inspectAndReject, and then calls show.
// The checks find widgets by object name, which is the Name of the row, and run while the dialog
// is open. Anything the form reads from the driver must therefore be set before show.
class FormWidgets : public EngineTest {};

TEST_F(FormWidgets, NumberAndDoubleInputsTakeTheirBoundsOrTheDefaultRange)
{
    struct Case {
        const wchar_t* parameter;
        double minimum;
        double maximum;
    };
    // A missing bound falls back to the default on its own side, so Min="1" alone gives 1 to
    // 99999999. An empty Min counts as missing, not as 0.
    const Case cases[] = {
        {L"<Parameter Name=\"N\" Type=\"Number\"/>", -99999999, 99999999},
        {L"<Parameter Name=\"N\" Type=\"Number\" Min=\"1\"/>", 1, 99999999},
        {L"<Parameter Name=\"N\" Type=\"Number\" Min=\"\" Max=\"255\"/>", -99999999, 255},
        {L"<Parameter Name=\"N\" Type=\"Double\"/>", -99999999.99, 99999999.99},
        {L"<Parameter Name=\"N\" Type=\"Double\" Min=\"0.5\" Max=\"10\"/>", 0.5, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(QString::fromWCharArray(c.parameter)));
        inspectAndReject([&c](QDialog* form) {
            QWidget* widget = form->findChild<QWidget*>(QStringLiteral("N"));
            ASSERT_NE(widget, nullptr);
            // Number rows are expected as whole-number spin boxes and Double rows as decimal ones;
            // the type of the widget found decides which getters can be used.
            if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
                EXPECT_EQ(spin->minimum(), c.minimum);
                EXPECT_EQ(spin->maximum(), c.maximum);
            } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) {
                // QDoubleSpinBox rounds its bounds to its decimals, so the default limit of
                // 99999999.99 needs both of them.
                EXPECT_EQ(spin->decimals(), 2);
                EXPECT_DOUBLE_EQ(spin->minimum(), c.minimum);
                EXPECT_DOUBLE_EQ(spin->maximum(), c.maximum);
            } else {
                ADD_FAILURE() << "no spin box";
            }
        });
        EXPECT_EQ(show(klvForm(c.parameter)), 0);
    }
}

TEST_F(FormWidgets, AListIsFilledFromTheSettingsChoicesAndShowsTheValueAmongTheirKeys)
{
    // Entries are key, colon, label, each closed by a semicolon. The last semicolon starts no
    // fourth entry, as the count of 3 below shows.
    sorn.answer("get_DeviceSingleSettingMapping",
                SornAnswer::ofText(L"TCPIP:TCP/IP;UDPIP:UDP/IP;TTY:Файл устройства;"));
    struct Case {
        const wchar_t* value;
        int current;
    };
    // An absent setting (the empty text) shows an entry only where the list has one for 0, which this list has not.
    for (const Case& c : {Case{L"UDPIP", 1}, Case{L"COM7", -1}, Case{L"", -1}}) {
        SCOPED_TRACE(qPrintable(QString::fromWCharArray(c.value)));
        sorn.put_DeviceSingleSetting(L"Port", c.value);
        inspectAndReject([&c](QDialog* form) {
            auto* combo = form->findChild<QComboBox*>(QStringLiteral("Port"));
            ASSERT_NE(combo, nullptr);
            ASSERT_EQ(combo->count(), 3);
            EXPECT_EQ(combo->itemText(2), QStringLiteral("Файл устройства"));
            // The label is what the user sees; the key travels as the item's data and is what a
            // setting's value is compared with.
            EXPECT_EQ(combo->itemData(2).toString(), QStringLiteral("TTY"));
            EXPECT_EQ(combo->currentIndex(), c.current);
        });
        // OnCreate runs RefreshSettings, so the stored value has reached the combo box by the time
        // the checks look at it.
        EXPECT_EQ(show(klvForm(L"<Parameter Name=\"Port\" Type=\"List\"/>", L"",
                               L"<Action Name=\"Read\" Type=\"RefreshSettings\"/><List Name=\"Make\">Read</List>",
                               L" OnCreate=\"Make\"")),
                  0);
    }
    const auto mappings = sorn.callsOf("get_DeviceSingleSettingMapping");
    ASSERT_FALSE(mappings.empty());
    EXPECT_EQ(mappings[0].args, (std::vector<std::wstring>{L"Port", L"buffer", L"4095"}));
}

TEST_F(FormWidgets, PasswordsShowOnlyWhileTheyAreTyped)
{
    inspectAndReject([](QDialog* form) {
        auto* password = form->findChild<QLineEdit*>(QStringLiteral("AccessPassword"));
        auto* address = form->findChild<QLineEdit*>(QStringLiteral("IPAddress"));
        ASSERT_TRUE(password && address);
        // Both rows are of Type String, so the echo mode follows from the row's name.
        // PasswordEchoOnEdit shows characters during editing and masks them otherwise.
        EXPECT_EQ(password->echoMode(), QLineEdit::PasswordEchoOnEdit);
        EXPECT_EQ(address->echoMode(), QLineEdit::Normal);
    });
    EXPECT_EQ(show(klvForm(L"<Parameter Name=\"AccessPassword\" Type=\"String\"/>"
                           L"<Parameter Name=\"IPAddress\" Type=\"String\"/>")),
              0);
}

TEST_F(FormWidgets, TheDialogTakesTheFormsSizeOnlyWhenBothAreGiven)
{
    QSize unsized;
    // The size the dialog takes by itself is the yardstick for the cases below, which use the same
    // single row so that the sizes can be compared.
    inspectAndReject([&unsized](QDialog* form) { unsized = form->size(); });
    show(klvForm(L"<Parameter Name=\"A\" Type=\"String\"/>"));

    struct Case {
        const wchar_t* attributes;
        bool sized;
    };
    // A height of 0 counts as not given, and then the width of 611 is dropped too instead of being
    // applied alone.
    for (const Case& c : {Case{L" Width=\"611\" Height=\"377\"", true}, Case{L" Width=\"611\"", false},
                          Case{L" Width=\"611\" Height=\"0\"", false}}) {
        SCOPED_TRACE(qPrintable(QString::fromWCharArray(c.attributes)));
        inspectAndReject([&](QDialog* form) { EXPECT_EQ(form->size(), c.sized ? QSize(611, 377) : unsized); });
        show(klvForm(L"<Parameter Name=\"A\" Type=\"String\"/>", L"", L"", c.attributes));
    }
}

TEST_F(FormWidgets, AModelChoiceInAGroupGetsAPopupHalfAgainAsWideAsItsWidestItem)
{
    sorn.answer("get_DeviceSingleSettingMapping",
                SornAnswer::ofText(L"57:ВЭРК-57Ф;61:ВЭРК-61Ф с очень длинным названием модели;"));
    inspectAndReject([](QDialog* form) {
        const auto combos = form->findChildren<QComboBox*>(QStringLiteral("model"));
        ASSERT_EQ(combos.size(), 1);
        QAbstractItemView* view = combos[0]->view();
        // Entry 1 has the longer label. It is measured in the popup's own font, as the combo box
        // may use another.
        const int widest = QFontMetrics(view->font()).horizontalAdvance(combos[0]->itemText(1));
        // The product is cut to whole pixels: a label 301 wide gives 451, not 452.
        EXPECT_EQ(view->minimumWidth(), static_cast<int>(widest * 1.5));
        EXPECT_GT(view->minimumWidth(), 0);

        // Lookup by object name is case-sensitive, so "MODEL" finds the row outside the group and
        // "model" the one inside. The outer popup keeps Qt's default minimum of 0.
        auto* outside = form->findChild<QComboBox*>(QStringLiteral("MODEL"));
        ASSERT_NE(outside, nullptr);
        EXPECT_EQ(outside->view()->minimumWidth(), 0);
    });
    EXPECT_EQ(show(klvForm(L"<Group Caption=\"Устройство\"><Parameter Name=\"model\" Type=\"List\"/></Group>"
                           L"<Parameter Name=\"MODEL\" Type=\"List\"/>")),
              0);
}

} // namespace
