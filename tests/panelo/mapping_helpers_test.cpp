// Choice lists ("key:caption;" per entry) turned into keys, current items and checked list items.
#include <QComboBox>
#include <QListWidget>

#include "panelo/mapping_helpers.h"
#include "tests/support/qt/widget_test.h"

namespace {

// The table fixes the lookup's edges. With a caption listed twice the first key wins, 7 rather
// than 8. An entry without its closing semicolon does not count, so "Нет" in "1:Да;0:Нет" gives
// -1. Captions match by case. An empty key gives -1, but the non-numeric key "x" gives 0, which a
// caller cannot tell from a real key 0.
TEST(MappingHelpers, TheKeyOfACaptionIsThatOfItsFirstCompleteEntry)
{
    struct Case {
        const char* mapping;
        const char* caption;
        int key;
    };
    const Case cases[] = {
        {"1:Да;0:Нет;", "Нет", 0}, {"1:Да;0:Нет;", "Да", 1}, {"7:Один;8:Один;", "Один", 7}, {"1:Да;0:Нет", "Нет", -1},
        {"1:Да;0:Нет;", "да", -1}, {":Пусто;", "Пусто", -1}, {"x:Буква;", "Буква", 0},      {"12:Да;", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mapping) + " / " + c.caption);
        EXPECT_EQ(findOptionCode(QString::fromUtf8(c.mapping), QString::fromUtf8(c.caption)), c.key);
    }
}

class MappingWidgets : public SornTest::WidgetTest {};

TEST_F(MappingWidgets, AComboIsSelectedByTheExactDataOrTextOrNotAtAll)
{
    QComboBox combo;
    combo.addItem(QStringLiteral("TCP/IP"), QStringLiteral("TCPIP"));
    combo.addItem(QStringLiteral("UDP/IP"), QStringLiteral("UDPIP"));
    selectComboByData(&combo, QStringLiteral("UDPIP"));
    EXPECT_EQ(combo.currentIndex(), 1);
    // Index 1 is still selected here, so -1 shows that a failed match clears the old selection
    // instead of leaving it. The value differs from the item's data by case alone.
    selectComboByData(&combo, QStringLiteral("udpip"));
    EXPECT_EQ(combo.currentIndex(), -1);
    selectComboByText(&combo, QStringLiteral("TCP/IP"));
    EXPECT_EQ(combo.currentIndex(), 0);
    // "TCPIP" is the data of item 0, not its text, so the search by text must miss it.
    selectComboByText(&combo, QStringLiteral("TCPIP"));
    EXPECT_EQ(combo.currentIndex(), -1);
}

TEST_F(MappingWidgets, ACheckListGetsACheckedItemPerEntryWithTheDeviceFileSuffixOfTtyKeys)
{
    QListWidget list;
    // The doubled semicolon makes an empty entry, which must give no item: hence three items
    // below.
    fillCheckList(&list, QStringLiteral("TTY$ttyS0:Последовательный порт;;USB$reg$1:USB: касса;TCPIP:Сеть;"));
    ASSERT_EQ(list.count(), 3);
    const QListWidgetItem* tty = list.item(0);
    EXPECT_EQ(tty->text(), QStringLiteral("Последовательный порт"));
    EXPECT_EQ(tty->checkState(), Qt::Checked);
    EXPECT_TRUE(tty->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(tty->data(Qt::UserRole).toString(), QStringLiteral("TTY"));
    EXPECT_EQ(tty->data(Qt::UserRole + 1).toString(), QStringLiteral("ttyS0"));
    // Three key parts: no suffix; the caption keeps its own colons.
    EXPECT_EQ(list.item(1)->text(), QStringLiteral("USB: касса"));
    EXPECT_EQ(list.item(1)->data(Qt::UserRole).toString(), QStringLiteral("USB"));
    // An invalid QVariant means the role was never set, which is different from an empty suffix.
    EXPECT_FALSE(list.item(1)->data(Qt::UserRole + 1).isValid());
    EXPECT_EQ(list.item(2)->data(Qt::UserRole).toString(), QStringLiteral("TCPIP"));
}

} // namespace
