/*
 * Checks the two conversions between text as the window shows it and as the driver takes it,
 * running one table in both directions. One character replaces one character, so the length must
 * stay the same.
 */
#include <gtest/gtest.h>

#include "sorntest/common/text_markers.h"

namespace {

TEST(TextMarkers, EachMarkerStandsForItsControlCharacterBothWays)
{
    const struct {
        QString window;
        QString driver;
    } cases[] = {
        {QStringLiteral("»A"), QStringLiteral("\tA")},
        {QStringLiteral("¶3,15¶"), QStringLiteral("\n3,15\n")},
        {QStringLiteral("¥0¥"), QStringLiteral("\v0\v")},
        {QStringLiteral("»Я и »б¶1,2¥"), QStringLiteral("\tЯ и \tб\n1,2\v")},
        {QStringLiteral("Молоко 3,2%"), QStringLiteral("Молоко 3,2%")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toDriverText(c.window), c.driver) << qPrintable(c.window);
        EXPECT_EQ(fromDriverText(c.driver), c.window) << qPrintable(c.window);
        EXPECT_EQ(toDriverText(c.window).size(), c.window.size());
    }
}

TEST(TextMarkers, OtherControlCharactersAndLookalikesStayAsTheyAre)
{
    // A carriage return, U+00AB (the opening guillemet) and U+00A4 are no markers.
    const QString text = QStringLiteral("\r«a»\u00a4");
    // The closing guillemet is a marker even where it ends a quotation, so «a» loses it to a tab
    // while the opening one stays.
    EXPECT_EQ(toDriverText(text), QStringLiteral("\r«a\t\u00a4"));
    EXPECT_EQ(fromDriverText(QStringLiteral("\r\x0c")), QStringLiteral("\r\x0c"));
}

} // namespace
