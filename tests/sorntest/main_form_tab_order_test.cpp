#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <algorithm>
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

// The next widget that Tab can reach on the bare form: widgets that take no focus, such as labels, are passed over.
QWidget* nextStop(QWidget* widget)
{
    QWidget* next = widget->nextInFocusChain();
    while (next != widget && (widget->isAncestorOf(next) || next->focusPolicy() == Qt::NoFocus))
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
            EXPECT_EQ(nextStop(from)->objectName(), names[i + 1])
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

// The whole list along the chain's ring: each pair of the list puts its second widget right after its first, so the
// widget that stands twice is found only at its later place. A tab widget placed by a pair brings along the run of its
// own widgets that follow its tab bar; the list's first widget, `cbCheckSumm`, never moves from its place inside
// `twOperations`, so the registration tab's stretch travels with `twOperations` and follows it.
TEST_F(MainFormTabOrderTest, AlongTheChainTheListRunsWholeWithItsRepeatedWidgetAtItsLaterPlace)
{
    const std::map<int, QStringList> stretches = finalStretches();
    QStringList expected;
    for (const auto& [stretch, names] : stretches) {
        if (stretch != 1)
            expected += names;
    }
    const int afterTabs = expected.indexOf(QStringLiteral("twOperations")) + 1;
    ASSERT_GT(afterTabs, 0);
    for (int i = 0; i < stretches.at(1).size(); ++i)
        expected.insert(afterTabs + i, stretches.at(1)[i]);

    QStringList listed;
    for (const TabStop& stop : tabStops)
        listed << QString::fromUtf8(stop.object);
    EXPECT_EQ(listed.size(), expected.size() + 1) << "one widget stands twice";

    // The ring read from the list's own start.
    QWidget* start = widget(expected.first());
    ASSERT_NE(start, nullptr);
    QStringList chain;
    QWidget* w = start;
    do {
        if (listed.contains(w->objectName()))
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != start);
    EXPECT_EQ(chain.size(), expected.size());
    for (int i = 0; i < std::min(chain.size(), expected.size()); ++i) {
        if (chain[i] != expected[i]) {
            ADD_FAILURE() << "at " << i << " the chain has " << qPrintable(chain.mid(i, 4).join(QLatin1Char(' ')))
                          << " for " << qPrintable(expected.mid(i, 4).join(QLatin1Char(' ')));
            break;
        }
    }
}

TEST_F(MainFormTabOrderTest, StretchesMeetWhereTheirPagesSayTheChainGoesOn)
{
    const std::pair<QWidget*, QWidget*> meetings[] = {
        {ui.cmbDeviceList, ui.pbtnSectionOperations},
        {ui.pbtnSectionDevices, ui.scrollArea},
        {ui.pbtnSectionFN, ui.twOperations},
        {ui.cbClearFlag, ui.cmbTextWrap},
        {ui.pbtnPrintFooter, ui.cbTextFieldTestMode},
        {ui.pbtnAddField, ui.cmbBarcodeType},
        {ui.pbtnPrintBarcodeByNumber, ui.lePictureFilename},
        {ui.pbtnPrintPictureFromDevice, ui.leSerialNumber},
        {ui.pbtnGetRange, ui.cmbCaptionPurpose},
        {ui.pbtnSetField, ui.spinPictureMemNumber},
        {ui.pbtnSavePictureToBuffer, ui.spinBarcodeMemNumber},
        {ui.teBarcodeInfo, ui.cmbRegisterNumber},
        {ui.scrollArea, ui.twProgramming},
        {ui.twProgramming, ui.twFiscalEKLZ},
        {ui.pbtnProperties, ui.cbFiscalPropertyUser},
        {ui.teRegisterData, ui.teQueryResult},
        {ui.pbtnGetUnitVersion, ui.cmbDataReportType},
        {ui.pbtnEndReport, ui.leCommandBuffer},
        {ui.pbtnWriteData, ui.dateEdit},
        {ui.pbtnResetSummary, ui.spinFrequency},
        {ui.pbtnPowerOff, ui.leSDDirectory},
        {ui.pbtnReadFile, ui.lwScannerData},
        {ui.pbtnClearScanData, ui.twPrint},
        {ui.twPrint, ui.cmbPinPadMode},
        {ui.pbtnReadPinPad, ui.teModemStatus},
        {ui.pbtnGetModemStatus, ui.pbtnSectionDevices},
        {ui.twFiscalEKLZ, ui.twExternalDevices},
        {ui.twExternalDevices, ui.pbtnSectionFN},
    };
    for (const auto& [from, to] : meetings)
        EXPECT_EQ(nextStop(from), to) << qPrintable(from->objectName());
    // The fiscal storage page's last pair is the last pair of the whole list.
    EXPECT_EQ(QString::fromUtf8(std::end(tabStops)[-2].object), QStringLiteral("pbtnReadFiscalProperty"));
    EXPECT_EQ(QString::fromUtf8(std::end(tabStops)[-1].object), QStringLiteral("pbtnWriteFiscalProperty"));
    EXPECT_EQ(nextStop(ui.pbtnReadFiscalProperty), ui.pbtnWriteFiscalProperty);
}

// The form walks the list pair by pair: 335 calls for its 336 entries.
TEST_F(MainFormTabOrderTest, TheFormSetsEachNeighbouringPairOfTheListInItsOrder)
{
    QFile header(QStringLiteral(SORN_FORM_HEADER));
    ASSERT_TRUE(header.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString code = QString::fromUtf8(header.readAll());
    QStringList calls;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("QWidget::setTabOrder\\((\\w+), (\\w+)\\);")).globalMatch(code);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        calls << m.captured(1) + QLatin1Char(' ') + m.captured(2);
    }
    QStringList pairs;
    for (size_t i = 0; i + 1 < std::size(tabStops); ++i)
        pairs << QString::fromUtf8(tabStops[i].object) + QLatin1Char(' ') + QString::fromUtf8(tabStops[i + 1].object);
    EXPECT_EQ(std::size(tabStops), 336u);
    EXPECT_EQ(calls.size(), 335);
    EXPECT_EQ(calls, pairs);
    // One widget stands twice.
    EXPECT_EQ(std::count_if(std::begin(tabStops), std::end(tabStops),
                            [](const TabStop& stop) { return qstrcmp(stop.object, "pbtnSectionDevices") == 0; }),
              2);
}

// On the shown window, Tab from the last widget of the modem tab goes on to the section column, not to the modem
// tab's first widget.
TEST_F(MainFormTabOrderTest, TabFromTheModemStatusButtonReachesTheFirstSectionButton)
{
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ui.stackedWidgetMain->setCurrentWidget(ui.pageExternalDevices);
    ui.twExternalDevices->setCurrentWidget(ui.tabModem);
    ui.pbtnGetModemStatus->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), ui.pbtnGetModemStatus);
    QTest::keyClick(ui.pbtnGetModemStatus, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ui.pbtnSectionDevices);
}

// No pair names the Wi-Fi tab's controls: Tab takes them in the order the form creates them.
TEST_F(MainFormTabOrderTest, WiFiControlsFollowTheirCreationOrder)
{
    QStringList listed;
    for (const TabStop& stop : tabStops)
        listed << QString::fromUtf8(stop.object);
    const char* const created[] = {
#define SORN_FORM_CREATED(object) object,
#include "tests/sorntest/data/main_form_creation_order.def"
#undef SORN_FORM_CREATED
    };
    for (size_t i = 0; i < std::size(created); ++i) {
        QWidget* from = widget(QString::fromUtf8(created[i]));
        ASSERT_NE(from, nullptr);
        EXPECT_FALSE(listed.contains(from->objectName())) << created[i];
        if (i + 1 < std::size(created)) {
            EXPECT_EQ(nextStop(from)->objectName(), QString::fromUtf8(created[i + 1])) << created[i];
        }
    }
    EXPECT_EQ(nextStop(ui.cmbWiFiMode), ui.pbtnGetWiFiStatus);
    EXPECT_EQ(nextStop(ui.pbtnGetWiFiStatus), ui.cmbWiFiConnectionType);
}

TEST_F(MainFormTabOrderTest, WidgetsInNoPairKeepThePlaceTheirCreationGives)
{
    QStringList listed;
    for (const TabStop& stop : tabStops)
        listed << QString::fromUtf8(stop.object);
    const QList<QWidget*> registration = {ui.leSessionCaption, ui.leCommodityName, ui.cbPiece, ui.cbUseOnlyTaxNumber};
    for (QWidget* widget : registration) {
        EXPECT_FALSE(listed.contains(nextAfter(widget)->objectName()))
            << qPrintable(widget->objectName()) << " is followed by " << qPrintable(nextAfter(widget)->objectName());
    }
    // Within a page, the widgets in no pair meet along the chain in the order the form creates them.
    const QList<QList<QWidget*>> pages = {
        registration,
        {ui.leText, ui.pbtnContinuePrint, ui.leFieldText, ui.spinCQFontIndex, ui.spinCRFontIndex},
        {ui.leCaption, ui.leFieldValue},
    };
    for (const QList<QWidget*>& free : pages) {
        QStringList names;
        for (QWidget* widget : free) {
            EXPECT_FALSE(listed.contains(widget->objectName())) << qPrintable(widget->objectName());
            names << widget->objectName();
        }
        QStringList seen;
        for (QWidget* w = free.first()->nextInFocusChain(); w != free.first(); w = w->nextInFocusChain()) {
            if (free.contains(w))
                seen << w->objectName();
        }
        seen.prepend(free.first()->objectName());
        EXPECT_EQ(seen, names);
    }
}

} // namespace
