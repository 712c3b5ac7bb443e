/*
 * Checks the option lists written as "code:caption;" entries in one string, and the combo boxes
 * filled from them. A lookup gives the caption for a code. Filling a combo box stores each code as
 * item data, and that data is what later selects an item by code or reads the current code back.
 */
#include <QComboBox>

#include <gtest/gtest.h>

#include "sorntest/common/option_lists.h"
#include "tests/support/qt/widget_test.h"

using namespace SornTest;

namespace {

using OptionLists = WidgetTest;

// "2:B:C" splits at its first colon only, giving key "2" and caption "B:C"; "B" is therefore no
// key. An empty key finds nothing, even though the list ends in a semicolon.
TEST(OptionList, FindsTheCaptionAfterTheFirstColonOfTheEntryWithTheKey)
{
    const struct {
        const char* key;
        bool found;
        const char* caption; // "untouched" when not found
    } cases[] = {
        {"2", true, "B:C"},       {"1", true, "A"},          {"3", false, "untouched"},
        {"", false, "untouched"}, {"B", false, "untouched"},
    };
    for (const auto& c : cases) {
        // Reset for each case, because a failed lookup must leave the caption as it was.
        QString caption = QStringLiteral("untouched");
        EXPECT_EQ(findOption(QStringLiteral("1:A;2:B:C;"), QString::fromUtf8(c.key), &caption), c.found) << c.key;
        EXPECT_EQ(caption, QString::fromUtf8(c.caption)) << c.key;
    }
}

TEST(OptionList, LooksUpCodesInDecimal)
{
    // The list holds an empty entry and a negative code; neither may disturb the search.
    const QString list = QStringLiteral("0:нет;;1:да;-1:любой;");
    QString caption;
    EXPECT_TRUE(findOptionByCode(list, -1, &caption));
    EXPECT_EQ(caption, QStringLiteral("любой"));
    EXPECT_EQ(optionText(list, 1), QStringLiteral("да"));
    EXPECT_EQ(optionText(list, 7), QString());
}

TEST_F(OptionLists, FillComboSkipsEmptyEntriesAndCarriesTheCodeAsData)
{
    QComboBox combo;
    combo.addItem(QStringLiteral("old"));
    // The item added before must be gone: filling replaces the content. The flag puts the code in
    // front of the caption but does not affect the stored data.
    fillCombo(&combo, QStringLiteral("0:нет;;1:да;"), true);
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("0 - нет"));
    EXPECT_EQ(combo.itemText(1), QStringLiteral("1 - да"));
    EXPECT_EQ(combo.itemData(0, Qt::UserRole).toString(), QStringLiteral("0"));
    EXPECT_EQ(combo.itemData(1, Qt::UserRole).toString(), QStringLiteral("1"));

    fillCombo(&combo, QStringLiteral("0:нет;;1:да;"), false);
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("нет"));
    EXPECT_EQ(combo.itemText(1), QStringLiteral("да"));
    EXPECT_EQ(combo.itemData(1, Qt::UserRole).toString(), QStringLiteral("1"));

    // A null combo box is accepted and nothing happens; selectComboByCode() is held to the same
    // rule.
    fillCombo(nullptr, QStringLiteral("0:нет;"), true);
}

TEST_F(OptionLists, SelectingAnAbsentCodeLeavesNoCurrentItem)
{
    QComboBox combo;
    fillCombo(&combo, QStringLiteral("0:нет;1:да;10:десять;"), true);
    // Codes are compared whole: 1 must not stop at the entry 10, nor 10 at the entry 1.
    selectComboByCode(&combo, 1);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(comboCode(&combo), 1);
    selectComboByCode(&combo, 10);
    EXPECT_EQ(comboCode(&combo), 10);
    // The earlier selection of 10 is dropped and not kept when the code is absent.
    selectComboByCode(&combo, 7);
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(comboCode(&combo), -1);
    selectComboByCode(nullptr, 1);
}

TEST_F(OptionLists, ComboCodeIsMinusOneWithoutItemAndZeroForDataThatIsNoNumber)
{
    QComboBox combo;
    EXPECT_EQ(comboCode(&combo), -1);
    EXPECT_EQ(comboCode(nullptr), -1);
    combo.addItem(QStringLiteral("x"), QStringLiteral("x"));
    combo.setCurrentIndex(0);
    // "x" does not convert to a number and so reads as 0, the same value as a real code 0; -1 is
    // given when there is no item or no combo box.
    EXPECT_EQ(comboCode(&combo), 0);
}

} // namespace
