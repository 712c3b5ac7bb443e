/*
 * Checks a label that shortens its text to its width and keeps the full text as a tool tip only
 * while it is shortened. Resizing must redo the shortening from the full text, not from what is
 * shown.
 */
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "sorntest/common/squeezed_label.h"
#include "tests/support/qt/widget_test.h"

using namespace SornTest;

namespace {

using SqueezedLabelTest = WidgetTest;

TEST_F(SqueezedLabelTest, ElidesToItsWidthWithTheFullTextAsToolTip)
{
    const QString full = QStringLiteral("ВЭРК-01Ф, заводской номер 00123456, TCP 192.168.137.111:5555");
    SqueezedLabel label;
    label.show();
    label.resize(80, 20);
    label.setText(full);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << qPrintable(label.text());
    EXPECT_LT(label.text().size(), full.size());
    // chopped(1) drops the ellipsis, so the rest must be an unchanged beginning of the full text.
    EXPECT_TRUE(full.startsWith(label.text().chopped(1)));
    EXPECT_EQ(label.toolTip(), full);
    saveGrab(&label, QStringLiteral("squeezed_label_narrow"));

    label.resize(label.fontMetrics().horizontalAdvance(full) + 40, 20);
    EXPECT_EQ(label.text(), full);
    EXPECT_EQ(label.toolTip(), QString());

    label.resize(80, 20);
    EXPECT_EQ(label.toolTip(), full);
    label.clear();
    EXPECT_EQ(label.text(), QString());
    // Widening after clear() would bring the old text back if the label still kept it.
    label.resize(400, 20);
    EXPECT_EQ(label.text(), QString());
    EXPECT_EQ(label.toolTip(), QString());
}

TEST_F(SqueezedLabelTest, LetsALayoutMakeItAsNarrowAsItLikes)
{
    SqueezedLabel label;
    label.setText(QStringLiteral("Очень длинное название устройства"));
    EXPECT_EQ(label.minimumSizeHint().width(), -1);
    EXPECT_GT(label.minimumSizeHint().height(), 0);
}

} // namespace
