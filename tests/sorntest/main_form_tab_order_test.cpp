#include <QStringList>

#include <map>

#include <gtest/gtest.h>

#include "tests/sorntest/main_form_fixture.h"

using namespace SornTest;

namespace {

struct TabStop {
    int stretch;
    const char* object;
};

const TabStop tabStops[] = {
#define SORN_TAB_STOP(stretch, object) {stretch, object},
#include "tests/sorntest/data/main_form_tab_order.def"
#undef SORN_TAB_STOP
};

// Each pair of the list puts its second widget right after its first, so a widget that stands twice ends up at its
// later place: every stretch with the earlier places of repeated widgets struck out.
std::map<int, QStringList> finalStretches()
{
    std::map<int, QStringList> stretches;
    for (const TabStop& stop : tabStops) {
        const QString name = QString::fromUtf8(stop.object);
        for (auto& stretch : stretches)
            stretch.second.removeAll(name);
        stretches[stop.stretch].append(name);
    }
    return stretches;
}

// The next widget along the focus chain that is not part of the widget itself (a spin box's editor, the inner
// widgets of a tab widget).
QWidget* nextAfter(QWidget* widget)
{
    QWidget* next = widget->nextInFocusChain();
    while (next != widget && widget->isAncestorOf(next))
        next = next->nextInFocusChain();
    return next;
}

using MainFormTabOrderTest = MainFormTest;

TEST_F(MainFormTabOrderTest, WithinAStretchEachWidgetFollowsItsPredecessor)
{
    for (const auto& [stretch, names] : finalStretches()) {
        for (int i = 0; i + 1 < names.size(); ++i) {
            QWidget* from = widget(names[i]);
            ASSERT_NE(from, nullptr);
            EXPECT_EQ(nextAfter(from)->objectName(), names[i + 1])
                << "stretch " << stretch << " after " << qPrintable(names[i]);
        }
    }
}

TEST_F(MainFormTabOrderTest, AlongTheChainTheStretchesKeepTheirOrder)
{
    QStringList chain;
    QWidget* w = ui.cbCheckSumm;
    do {
        chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != ui.cbCheckSumm);

    int stretchesSeen = 0;
    for (const auto& [stretch, names] : finalStretches()) {
        ++stretchesSeen;
        // The chain is a ring: count from the stretch's first widget.
        const int start = chain.indexOf(names.first());
        int last = -1;
        for (const QString& name : names) {
            const int at = (chain.indexOf(name) - start + chain.size()) % chain.size();
            EXPECT_GT(at, last) << "stretch " << stretch << ": " << qPrintable(name);
            last = at;
        }
    }
    EXPECT_GE(stretchesSeen, 4);
}

TEST_F(MainFormTabOrderTest, TheFirstSectionButtonTakesItsSecondPlace)
{
    EXPECT_EQ(nextAfter(ui.cmbDeviceList), ui.pbtnSectionOperations);
    EXPECT_EQ(nextAfter(ui.cbClearFlag), ui.pbtnSectionDevices);
    EXPECT_EQ(nextAfter(ui.pbtnSectionDevices), ui.scrollArea);
    EXPECT_EQ(nextAfter(ui.pbtnSectionFN), ui.twOperations);
}

TEST_F(MainFormTabOrderTest, WidgetsInNoPairKeepThePlaceTheirCreationGives)
{
    QStringList listed;
    for (const TabStop& stop : tabStops)
        listed << QString::fromUtf8(stop.object);
    const QList<QWidget*> free = {ui.leSessionCaption, ui.leCommodityName, ui.cbPiece, ui.cbUseOnlyTaxNumber};
    for (QWidget* widget : free) {
        EXPECT_FALSE(listed.contains(widget->objectName()));
        EXPECT_FALSE(listed.contains(nextAfter(widget)->objectName())) << qPrintable(widget->objectName());
    }
    QStringList seen;
    for (QWidget* w = ui.cbCheckSumm->nextInFocusChain(); w != ui.cbCheckSumm; w = w->nextInFocusChain()) {
        if (free.contains(w))
            seen << w->objectName();
    }
    EXPECT_EQ(seen.join(QLatin1Char(' ')),
              QStringLiteral("leSessionCaption leCommodityName cbPiece cbUseOnlyTaxNumber"));
}

} // namespace
