/*
 * Builds the generated form and compares its widgets, layouts, texts and limits with the values
 * written here, so an accidental change to the form fails a test. The tests read `window` and `ui`
 * from one fixture, which two aliases split into suites for the frame and for the pages. Where a
 * form has to be built under special conditions, such as a named window, an installed translator
 * or a window with handlers, the test runs setupUi on a window of its own. Many expected values
 * sit in local tables that a loop walks, with a trace naming the failing widget or layout. The moc
 * include at the end is needed because a Q_OBJECT class is defined here.
 */
#include <QAbstractButton>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

#include <gtest/gtest.h>

#include "sorntest/common/squeezed_label.h"
#include "tests/sorntest/main_form_fixture.h"

using namespace SornTest;

namespace {

// The title shared by the window and its central widget; the translation test expects the same
// text behind its prefix.
const QString title = QStringLiteral("Тест драйверов устройств печати");

// Writes the two policies as numbers, so that one string comparison covers both and a failure
// prints readable values. Minimum by Expanding gives "1x7". Stretch factors and the other parts of
// a QSizePolicy are left out of the comparison.
QString sizePolicyText(const QSizePolicy& policy)
{
    return QStringLiteral("%1x%2").arg(policy.horizontalPolicy()).arg(policy.verticalPolicy());
}

// Gives the expected side for sizePolicyText, so both must keep the same format and the same
// order, horizontal first.
QString policyText(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    return QStringLiteral("%1x%2").arg(horizontal).arg(vertical);
}

// The search is recursive, so it returns each push button anywhere below the scroll area's
// contents, not just its direct children.
QList<QPushButton*> sectionButtons(const Ui::SornMainWindow& ui)
{
    return ui.scrollAreaWidgetContents->findChildren<QPushButton*>();
}

using MainFormFrameTest = MainFormTest;

TEST_F(MainFormFrameTest, NamesOnlyAWindowThatHasNoNameYet)
{
    EXPECT_EQ(window.objectName(), QStringLiteral("SornMainWindow"));

    QMainWindow named;
    // The name must be set before setupUi, because that is when the form looks whether the window
    // already has one.
    named.setObjectName(QStringLiteral("W"));
    Ui::SornMainWindow form;
    form.setupUi(&named);
    EXPECT_EQ(named.objectName(), QStringLiteral("W"));
}

TEST_F(MainFormFrameTest, SizesTitlesAndIconsTheWindowAndItsCentralWidget)
{
    EXPECT_EQ(window.size(), QSize(1080, 722));
    EXPECT_EQ(window.windowTitle(), title);
    EXPECT_EQ(ui.centralwidget->windowTitle(), title);
    EXPECT_EQ(window.centralWidget(), ui.centralwidget);
    EXPECT_EQ(window.statusBar(), ui.statusbar);
    // The cast gives both list entries the type QWidget*, without which the braced list has no
    // single element type.
    for (QWidget* w : {static_cast<QWidget*>(&window), ui.centralwidget}) {
        EXPECT_FALSE(w->windowIcon().isNull());
        // The icon file is a real picture, not a name the resource system cannot find.
        EXPECT_FALSE(w->windowIcon().pixmap(32, 32).isNull());
    }
}

TEST_F(MainFormFrameTest, StartsOnTheStorageDevicePageWithNoSectionChecked)
{
    EXPECT_EQ(ui.stackedWidgetMain->currentWidget(), ui.pageFN);
    // The operations tabs are the exception: they open on their second tab, while the tab widgets
    // in the loop below open on their first.
    EXPECT_EQ(ui.twOperations->currentIndex(), 1);
    for (QTabWidget* tabs : {ui.twPrint, ui.twFiscalEKLZ, ui.twProgramming, ui.twExternalDevices})
        EXPECT_EQ(tabs->currentIndex(), 0) << qPrintable(tabs->objectName());
    EXPECT_EQ(ui.stackedWidgetBarcodes->currentIndex(), 0);

    const QList<QPushButton*> buttons = sectionButtons(ui);
    // Asserted rather than expected, because the loop below would pass without checking anything
    // if the search found no buttons. A section button added to or removed from the form needs
    // this number changed.
    ASSERT_EQ(buttons.size(), 14);
    for (QPushButton* button : buttons) {
        EXPECT_TRUE(button->isCheckable()) << qPrintable(button->objectName());
        EXPECT_FALSE(button->isChecked()) << qPrintable(button->objectName());
        // Auto-repeat would send further clicks while a button is held down, and on a checkable
        // button each of them changes the checked state.
        EXPECT_FALSE(button->isFlat() || button->isDefault() || button->autoRepeat());
    }
    EXPECT_TRUE(ui.cmbMode->count() == 0 && ui.lePassword->text().isEmpty() && !ui.cbEnable->isChecked());
    EXPECT_TRUE(ui.statusbar->currentMessage().isEmpty());
}

TEST_F(MainFormFrameTest, SectionColumnScrollsOnlyVertically)
{
    // For a grid, spacing() gives a number only when the horizontal and vertical spacings are
    // equal and -1 otherwise, so this one check covers both.
    EXPECT_EQ(ui.gridLayout_38->spacing(), 3);
    EXPECT_EQ(ui.gridLayout_38->contentsMargins(), QMargins(0, 0, 5, 0));
    // With the horizontal bar switched off, content wider than the area could not be reached. The
    // Minimum policy keeps the column from being squeezed below its size hint.
    EXPECT_EQ(sizePolicyText(ui.scrollArea->sizePolicy()), policyText(QSizePolicy::Minimum, QSizePolicy::Expanding));
    EXPECT_EQ(ui.scrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // A resizable widget follows the size of the viewport; otherwise the contents would keep their
    // own size when the window grows.
    EXPECT_TRUE(ui.scrollArea->widgetResizable());
    EXPECT_EQ(ui.scrollArea->widget(), ui.scrollAreaWidgetContents);
    EXPECT_EQ(ui.pbtnSectionExternalDevices->text(), QStringLiteral("Внешние\nустройства"));
}

TEST_F(MainFormFrameTest, SideFramesKeepTheirShapesMarginsAndWidths)
{
    for (QFrame* frame : {ui.frameDevices, ui.frameModes, ui.frameInfo}) {
        SCOPED_TRACE(qPrintable(frame->objectName()));
        EXPECT_EQ(frame->frameShape(), QFrame::StyledPanel);
        EXPECT_EQ(frame->frameShadow(), QFrame::Raised);
        EXPECT_EQ(sizePolicyText(frame->sizePolicy()), policyText(QSizePolicy::Minimum, QSizePolicy::Preferred));
        EXPECT_EQ(frame->parentWidget(), ui.centralwidget);
    }
    // indexOf() gives -1 for a widget that is not in the layout, so these lines check both
    // membership and order from top to bottom. The stretch that takes the remaining height follows
    // at index 3, as the spacer table has it.
    EXPECT_EQ(ui.verticalLayout_5->indexOf(ui.frameDevices), 0);
    EXPECT_EQ(ui.verticalLayout_5->indexOf(ui.frameModes), 1);
    EXPECT_EQ(ui.verticalLayout_5->indexOf(ui.frameInfo), 2);
    // The cast succeeds only if the object really is a SqueezedLabel; a plain QLabel in its place
    // would give null, and long names would no longer be cut.
    EXPECT_NE(qobject_cast<SqueezedLabel*>(ui.lbCurrentDeviceName), nullptr);
    EXPECT_EQ(ui.gridLayout_3->contentsMargins(), QMargins(9, 9, 9, 9));
    EXPECT_EQ(ui.gridLayout->contentsMargins().bottom(), 0);
    EXPECT_GT(ui.gridLayout->contentsMargins().left(), 0) << "the style's margin";
    EXPECT_EQ(ui.stackedWidgetMain->frameShadow(), QFrame::Plain);
    // The expected shape comes from a freshly made QStackedWidget, so the check means "the form
    // leaves this at Qt's default" without naming a value.
    EXPECT_EQ(ui.stackedWidgetMain->frameShape(), QStackedWidget().frameShape());
    // A password is shown in clear only while it is being typed; the text the handlers read is the same.
    EXPECT_EQ(ui.lePassword->echoMode(), QLineEdit::PasswordEchoOnEdit);
    ui.lePassword->setText(QStringLiteral("30"));
    EXPECT_EQ(ui.lePassword->text(), QStringLiteral("30"));

    // Widths are real only after the window has been shown and the pending layout events have run,
    // hence show() before the text and processEvents() after it.
    window.show();
    ui.lbCurrentDeviceName->setText(QStringLiteral("ВЭРК-01Ф, заводской номер 00123456, TCP 192.168.137.111:5555"));
    QApplication::processEvents();
    // The name is far longer than 150 pixels can hold, so an exact width shows that the text does
    // not push the side column wider.
    EXPECT_EQ(ui.lbCurrentDeviceName->width(), 150);
    EXPECT_FALSE(ui.lbCurrentDeviceName->toolTip().isEmpty()) << "a long name is cut";
}

// Each row names a layout, a place in it, and the size, policies and span of the spacer expected
// there. For example, {gridLayout_4, 2, 0, 20, 20, M, E, 1, 2} is a 20×20 spacer at row 2, column
// 0, one row high and two columns wide, that stretches downwards.
TEST_F(MainFormFrameTest, SpacersHaveTheirSizesAndPolicies)
{
    struct Spacer {
        QLayout* layout;
        int row; // or the index in a box layout
        // Box layouts have no columns; their rows carry -1 here, which is used only in the trace
        // text.
        int column;
        int width;
        int height;
        QSizePolicy::Policy horizontal;
        QSizePolicy::Policy vertical;
        // The spans default to a single cell, so rows give them only for a wider or taller spacer.
        // Box layout rows leave them out, as spans are compared for grids only.
        int rowSpan = 1;
        int columnSpan = 1;
    };
    // Short names keep the table readable: M, E is a spacer that pushes vertically and E, M one
    // that pushes horizontally.
    const auto M = QSizePolicy::Minimum;
    const auto E = QSizePolicy::Expanding;
    const Spacer spacers[] = {
        {ui.gridLayout_38, 14, 0, 20, 137, M, E},
        {ui.verticalLayout_5, 3, -1, 20, 40, M, E},
        {ui.horizontalLayout_3, 1, -1, 40, 20, E, M},
        {ui.horizontalLayout_3, 3, -1, 40, 20, E, M},
        {ui.gridLayout_4, 2, 0, 20, 20, M, E, 1, 2},
        {ui.gridLayout_21, 8, 0, 20, 40, M, E},
        {ui.gridLayout_45, 1, 0, 20, 40, M, E, 1, 2},
        {ui.gridLayout_39, 3, 0, 20, 40, M, E, 1, 2},
        {ui.gridLayout_37, 3, 0, 20, 13, M, E, 1, 2},
        {ui.gridLayout_35, 2, 0, 20, 40, M, E, 1, 2},
        {ui.gridLayout_22, 4, 1, 20, 40, M, E},
        {ui.gridLayout_5, 9, 0, 376, 333, M, E, 1, 3},
        // Print page
        {ui.gridLayout_6, 8, 0, 20, 40, M, E},
        {ui.gridLayout_24, 14, 0, 20, 40, M, E, 1, 5},
        {ui.gridLayout_28, 0, 2, 40, 20, E, M},
        {ui.gridLayout_28, 1, 1, 20, 0, M, E},
        {ui.gridLayout_27, 0, 2, 40, 20, E, M},
        {ui.gridLayout_27, 4, 1, 20, 0, M, E},
        {ui.gridLayout_8, 0, 4, 40, 20, E, M},
        {ui.gridLayout_8, 5, 3, 20, 0, M, E},
        {ui.gridLayout_9, 6, 0, 20, 40, M, E},
        // Fiscal memory and EKLZ page
        {ui.gridLayout_7, 7, 0, 20, 40, M, E, 1, 2},
        {ui.gridLayout_12, 4, 1, 20, 40, M, E},
        {ui.gridLayout_12, 8, 1, 20, 40, M, E},
        {ui.gridLayout_15, 6, 0, 20, 40, M, E, 1, 2},
        // Fiscal storage page
        {ui.gridLayout_36, 7, 1, 20, 40, M, E},
        {ui.verticalLayout_21, 2, -1, 20, 40, M, E},
        {ui.gridLayout_41, 2, 1, 20, 40, M, E},
        {ui.verticalLayout_22, 1, -1, 20, 40, M, E},
        {ui.gridLayout_42, 2, 1, 20, 40, M, E},
        {ui.verticalLayout_19, 3, -1, 20, 40, M, E},
        {ui.gridLayout_43, 6, 0, 20, 40, M, E, 1, 4},
        // Query, data, low-level and service pages
        {ui.gridLayout_19, 5, 1, 20, 303, M, E},
        {ui.gridLayout_20, 8, 2, 20, 40, M, E},
        {ui.gridLayout_17, 6, 0, 20, 303, M, E, 1, 3},
        {ui.gridLayout_16, 12, 0, 20, 79, M, E},
        // External devices page
        {ui.gridLayout_33, 1, 1, 144, 434, M, E, 2, 1},
        {ui.gridLayout_34, 10, 2, 20, 40, M, E, 2, 2},
        {ui.gridLayout_32, 6, 6, 20, 40, M, E, 1, 2},
        {ui.gridLayout_44, 5, 4, 159, 327, M, E, 1, 2},
    };
    for (const Spacer& s : spacers) {
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 %2 %3").arg(s.layout->objectName()).arg(s.row).arg(s.column)));
        auto* grid = qobject_cast<QGridLayout*>(s.layout);
        // A null grid means a box layout, where `row` is the index of the item instead of a grid
        // row.
        QLayoutItem* item = grid ? grid->itemAtPosition(s.row, s.column) : s.layout->itemAt(s.row);
        // The lines below dereference the item, so the test has to stop here if the place is empty
        // or holds a widget or a nested layout.
        ASSERT_TRUE(item && item->spacerItem());
        if (grid) {
            int row, column, rowSpan, columnSpan;
            // itemAtPosition() tells nothing about spans, so the item is looked up again by its
            // index to get them.
            grid->getItemPosition(grid->indexOf(item), &row, &column, &rowSpan, &columnSpan);
            // QSize only pairs the two spans here, columns as width and rows as height, to compare
            // them in one step.
            EXPECT_EQ(QSize(columnSpan, rowSpan), QSize(s.columnSpan, s.rowSpan)) << "span";
        }
        EXPECT_EQ(item->sizeHint(), QSize(s.width, s.height));
        EXPECT_EQ(sizePolicyText(item->spacerItem()->sizePolicy()), policyText(s.horizontal, s.vertical));
    }
}

// Prefixes every text of the form's context, as a translation of the program would replace it.
class PrefixTranslator : public QTranslator {
public:
    // Qt asks an installed translator for each text it translates, passing the context and the
    // source. "dd.MM.yyyy" in the form's context comes back as "T:dd.MM.yyyy", so a text without
    // the prefix did not pass through the form's translation.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // A null string tells Qt that this translator has no entry, so the texts of other
        // contexts, such as Qt's own, stay as they are.
        if (qstrcmp(context, "SornMainWindow") != 0)
            return QString();
        return QStringLiteral("T:") + QString::fromUtf8(source);
    }
    // A QTranslator that has loaded no file reports itself as empty. This one makes its texts in
    // code, so it has to say otherwise.
    bool isEmpty() const override { return false; }
};

TEST_F(MainFormFrameTest, EveryCaptionAndTabTitleGoesThroughTheFormsTranslationContext)
{
    PrefixTranslator translator;
    // The translator must be installed before setupUi, which fetches the texts while it builds the
    // form. It can be removed straight afterwards: the widgets hold finished strings, and a plain
    // QMainWindow does not fetch them again when the language changes.
    QCoreApplication::installTranslator(&translator);
    QMainWindow translated;
    Ui::SornMainWindow form;
    form.setupUi(&translated);
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(translated.windowTitle(), QStringLiteral("T:") + title);
    EXPECT_EQ(form.centralwidget->windowTitle(), QStringLiteral("T:") + title);
    int captions = 0;
    for (QAbstractButton* button : translated.findChildren<QAbstractButton*>()) {
        // findChildren() returns descendants only, so each button has a parent and parentWidget()
        // can be used without a null check.
        if (button->objectName().startsWith(QLatin1String("qt_")) || button->parentWidget()->inherits("QTabBar") ||
            button->objectName() == QLatin1String("toolButton"))
            continue; // Qt's own and the extended line edit's inner button
        EXPECT_TRUE(button->text().startsWith(QLatin1String("T:"))) << qPrintable(button->objectName());
        ++captions;
    }
    // Labels whose names begin with "lb" are expected to start empty, and lePicture, a label
    // despite its prefix, is treated like them. Any other label must carry a translated caption,
    // so a new empty label needs the "lb" prefix to pass.
    for (QLabel* label : translated.findChildren<QLabel*>()) {
        if (label->objectName().startsWith(QLatin1String("lb")) || label == form.lePicture)
            EXPECT_TRUE(label->text().isEmpty()) << qPrintable(label->objectName());
        else
            EXPECT_TRUE(label->text().startsWith(QLatin1String("T:"))) << qPrintable(label->objectName());
        ++captions;
    }
    for (QTabWidget* tabs : translated.findChildren<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            EXPECT_TRUE(tabs->tabText(i).startsWith(QLatin1String("T:"))) << qPrintable(tabs->objectName()) << i;
            ++captions;
        }
    }
    // Guards against loops that find nothing: without a lower bound, an empty form would pass the
    // checks above. Labels that are expected to be empty count as well.
    EXPECT_GT(captions, 100);
    // Date display formats are texts of the form too; an empty group box title is not translated.
    for (QDateTimeEdit* edit : {static_cast<QDateTimeEdit*>(form.dateFrom), static_cast<QDateTimeEdit*>(form.dateTo),
                                static_cast<QDateTimeEdit*>(form.dateEdit)})
        EXPECT_EQ(edit->displayFormat(), QStringLiteral("T:dd.MM.yyyy")) << qPrintable(edit->objectName());
    EXPECT_EQ(form.timeEdit->displayFormat(), QStringLiteral("T:HH:mm:ss"));
    // The suffix's source text is " б" with a leading space, so the prefix lands in front of that
    // space.
    for (QSpinBox* spin : {form.spinReadPinPadSize, form.spinReadModemSize, form.spinReadWiFiSize})
        EXPECT_EQ(spin->suffix(), QStringLiteral("T: б")) << qPrintable(spin->objectName());
    // Passing even an empty source through the translator would give "T:", so an empty field shows
    // that no translated text was put into it.
    EXPECT_TRUE(form.leModemIpAddress->text().isEmpty() && form.leWiFiIpAddress->text().isEmpty());
    EXPECT_TRUE(form.gbBarcodePrintType->title().isEmpty());
}

using MainFormPagesTest = MainFormTest;

TEST_F(MainFormPagesTest, DevicePageHoldsItsFrameWithoutMargins)
{
    EXPECT_EQ(ui.verticalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(ui.verticalLayout->indexOf(ui.frameDeviceList), 0);
    EXPECT_EQ(ui.frameDeviceList->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(ui.frameDeviceList->frameShadow(), QFrame::Raised);
    EXPECT_EQ(ui.label_127->text(), QStringLiteral("Устройство печати:"));
    EXPECT_EQ(ui.cmbDeviceList->count(), 0);
}

TEST_F(MainFormPagesTest, OperationsTabWidgetFillsItsPageAndScrollsItsTabs)
{
    EXPECT_EQ(ui.verticalLayout_2->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(ui.verticalLayout_2->indexOf(ui.twOperations), 0);
    EXPECT_EQ(ui.twOperations->tabPosition(), QTabWidget::North);
    EXPECT_EQ(ui.twOperations->tabShape(), QTabWidget::Rounded);
    // Scroll buttons let the tab bar be narrower than all its tabs together, so a long row of tabs
    // does not force a wider window.
    EXPECT_TRUE(ui.twOperations->usesScrollButtons());
    EXPECT_FALSE(ui.twOperations->documentMode());
    for (QComboBox* combo : ui.pageOperations->findChildren<QComboBox*>())
        EXPECT_EQ(combo->count(), 0) << qPrintable(combo->objectName());
    // isEnabled() is also false for a widget inside a disabled parent, so this covers the
    // containers up to the window as well.
    for (QWidget* w : ui.pageOperations->findChildren<QWidget*>())
        EXPECT_TRUE(w->isEnabled()) << qPrintable(w->objectName());
}

TEST_F(MainFormPagesTest, ChangeWrapsAtItsLimitsAndRemainderStops)
{
    struct Case {
        QDoubleSpinBox* spin;
        double from;
        int steps;
        double to;
    };
    // Steps are used because setValue() clamps to the range and could never show wrapping. From
    // 1000000000 one step up takes spinChange to 0, and one step down from 0 takes it back;
    // spinRemainder stays at the limit it has reached. The last row starts at the lower limit of a
    // box that accepts negative sums and stays there.
    const Case cases[] = {
        {ui.spinChange, 1000000000, 1, 0},
        {ui.spinChange, 0, -1, 1000000000},
        {ui.spinRemainder, 1000000000, 1, 1000000000},
        {ui.spinRemainder, 0, -1, 0},
        {ui.spinPositionSum, 0, 1, 1},
        {ui.spinPositionDiscountInfo, -10000000000.0, -1, -10000000000.0},
    };
    for (const Case& c : cases) {
        c.spin->setValue(c.from);
        c.spin->stepBy(c.steps);
        // Exact comparison of doubles is fine here, since the values are whole numbers that a
        // double holds exactly.
        EXPECT_EQ(c.spin->value(), c.to) << qPrintable(c.spin->objectName()) << " from " << c.from;
    }
    // A sum set through the box is rounded to its two decimals and kept within its range.
    ui.spinPositionSum->setValue(5.5 * 2.345);
    // 5.5 × 2.345 is 12.8975, which two decimals turn into 12.90.
    EXPECT_DOUBLE_EQ(ui.spinPositionSum->value(), 12.9);
    ui.spinPositionSum->setValue(1e18);
    // 1e18 lies above the range and is pulled down to the maximum instead of being ignored.
    EXPECT_EQ(ui.spinPositionSum->value(), 1e12);
}

TEST_F(MainFormPagesTest, PageGridsKeepTheMarginsAndSpacingsTheFormGivesThem)
{
    // A margin or spacing that the form does not set comes from the style. Reading the metrics
    // from the window's own style keeps the table right under whichever style the tests run with;
    // literal numbers in the table are those the form sets itself.
    QStyle* style = window.style();
    const int left = style->pixelMetric(QStyle::PM_LayoutLeftMargin);
    const int top = style->pixelMetric(QStyle::PM_LayoutTopMargin);
    const int right = style->pixelMetric(QStyle::PM_LayoutRightMargin);
    const int bottom = style->pixelMetric(QStyle::PM_LayoutBottomMargin);
    const int horizontal = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    const int vertical = style->pixelMetric(QStyle::PM_LayoutVerticalSpacing);
    struct Case {
        QLayout* layout;
        QMargins margins;
        // Box layouts have one spacing, which the table keeps in verticalSpacing. There -1 means
        // "not compared", so {verticalLayout_16, ..., -1, 0} checks for a spacing of 0. Grid rows
        // need both values, because the loop compares them without looking for -1.
        int horizontalSpacing;
        int verticalSpacing;
    };
    const Case cases[] = {
        {ui.verticalLayout_3, QMargins(0, 0, 0, 0), -1, -1},
        {ui.gridLayout_6, QMargins(left, top, right, 9), horizontal, vertical},
        {ui.gridLayout_24, QMargins(left, top, right, bottom), horizontal, vertical},
        {ui.gridLayout_26, QMargins(left, 3, right, 3), 3, 3},
        {ui.verticalLayout_16, QMargins(0, 0, 0, 0), -1, 0},
        {ui.gridLayout_8, QMargins(6, top, 6, bottom), horizontal, 0},
        {ui.verticalLayout_4, QMargins(0, 0, 0, 0), -1, -1},
        {ui.verticalLayout_20, QMargins(0, 0, 0, 0), -1, -1},
        {ui.gridLayout_43, QMargins(left, top, right, bottom), horizontal, vertical},
        {ui.verticalLayout_6, QMargins(0, 0, 0, 0), -1, -1},
        {ui.gridLayout_14, QMargins(left, top, right, bottom), horizontal, vertical},
        {ui.verticalLayout_10, QMargins(0, 0, 0, 0), -1, -1},
        {ui.gridLayout_18, QMargins(left, top, right, bottom), horizontal, vertical},
        {ui.verticalLayout_11, QMargins(0, 0, 0, 0), -1, -1},
        {ui.verticalLayout_12, QMargins(0, 0, 0, 0), -1, -1},
        {ui.verticalLayout_9, QMargins(0, 0, 0, 0), -1, -1},
        {ui.verticalLayout_7, QMargins(0, 0, 0, 0), -1, -1},
        {ui.verticalLayout_13, QMargins(0, 0, 0, 0), -1, -1},
        {ui.verticalLayout_14, QMargins(0, 0, 0, 0), -1, -1},
        {ui.verticalLayout_17, QMargins(0, 0, 0, 0), -1, -1},
        {ui.gridLayout_16, QMargins(left, top, right, bottom), horizontal, vertical},
        {ui.gridLayout_32, QMargins(left, top, right, bottom), horizontal, vertical},
        {ui.gridLayout_44, QMargins(left, top, right, bottom), horizontal, vertical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.layout->objectName()));
        EXPECT_EQ(c.layout->contentsMargins(), c.margins);
        if (auto* grid = qobject_cast<QGridLayout*>(c.layout)) {
            EXPECT_EQ(grid->horizontalSpacing(), c.horizontalSpacing);
            EXPECT_EQ(grid->verticalSpacing(), c.verticalSpacing);
        } else if (c.verticalSpacing >= 0) {
            EXPECT_EQ(c.layout->spacing(), c.verticalSpacing);
        }
    }
    // Boxes that the tables name only by their items.
    int row, column, rowSpan, columnSpan;
    ui.gridLayout_9->getItemPosition(ui.gridLayout_9->indexOf(ui.horizontalLayout_9), &row, &column, &rowSpan,
                                     &columnSpan);
    // QRect packs the position as x = column, y = row, width = column span, height = row span.
    // QRect(0, 5, 3, 1) is therefore row 5 across columns 0 to 2.
    EXPECT_EQ(QRect(column, row, columnSpan, rowSpan), QRect(0, 5, 3, 1));
    ui.gridLayout_8->getItemPosition(ui.gridLayout_8->indexOf(ui.verticalLayout_15), &row, &column, &rowSpan,
                                     &columnSpan);
    // Column 3, rows 0 to 4. The spacer that the other table lists for this grid at row 5, column
    // 3 lies directly below.
    EXPECT_EQ(QRect(column, row, columnSpan, rowSpan), QRect(3, 0, 1, 5));
    // A page's one container fills it.
    EXPECT_EQ(ui.verticalLayout_3->indexOf(ui.twPrint), 0);
    EXPECT_EQ(ui.verticalLayout_4->indexOf(ui.twFiscalEKLZ), 0);
    EXPECT_EQ(ui.verticalLayout_20->indexOf(ui.frameFN), 0);
    EXPECT_EQ(ui.verticalLayout_6->indexOf(ui.twProgramming), 0);
    EXPECT_EQ(ui.verticalLayout_10->indexOf(ui.frameRegisters), 0);
    EXPECT_EQ(ui.verticalLayout_11->indexOf(ui.frameQueries), 0);
    EXPECT_EQ(ui.verticalLayout_12->indexOf(ui.frameDataReports), 0);
    EXPECT_EQ(ui.verticalLayout_9->indexOf(ui.frameLowLevel), 0);
    EXPECT_EQ(ui.verticalLayout_7->indexOf(ui.frameService), 0);
    EXPECT_EQ(ui.verticalLayout_13->indexOf(ui.framePeripherials), 0);
    EXPECT_EQ(ui.verticalLayout_14->indexOf(ui.frameSD), 0);
    EXPECT_EQ(ui.verticalLayout_17->indexOf(ui.twExternalDevices), 0);
    for (QFrame* frame : {ui.frameFN, ui.frameRegisters, ui.frameQueries, ui.frameDataReports, ui.frameLowLevel,
                          ui.frameService, ui.framePeripherials, ui.frameSD}) {
        EXPECT_EQ(frame->frameShape(), QFrame::StyledPanel);
        EXPECT_EQ(frame->frameShadow(), QFrame::Raised);
    }
}

// What a user can type: a spin box keeps the longest start of the typed digits that its range allows.
TEST_F(MainFormPagesTest, SpinBoxesRefuseDigitsBeyondTheirRange)
{
    struct Case {
        QAbstractSpinBox* spin;
        // Sent as Latin-1 key presses, while `kept` is UTF-8 because the expected text may end in
        // a Cyrillic suffix.
        const char* typed;
        const char* kept;
    };
    // Typing 17 into a box that ends at 16 keeps "1": the 1 is accepted, then the 7 is refused
    // because 17 is out of range. With "-1" the minus sign is refused and the 1 stays. Pairs such
    // as 255 and 256 mark the exact upper limit.
    const Case cases[] = {
        {ui.spinCQFontIndex, "100", "10"},
        {ui.spinCQFontBrightness, "100", "10"},
        {ui.spinCQFontLinespacing, "100", "10"},
        {ui.spinCRFontIndex, "100", "10"},
        {ui.spinCRFontBrightness, "100", "10"},
        {ui.spinCRFontLinespacing, "100", "10"},
        {ui.spinCQFontIndex, "99", "99"},
        {ui.spinBarcodeNumber, "100", "10"},
        {ui.spinBarcodePDFRows, "1000", "100"},
        {ui.spinBarcodePDFColumns, "999", "999"},
        {ui.spinPrintPictureNumber, "9999999999", "999999999"},
        {ui.spinEKLZKPKNumber, "999999999", "99999999"},
        {ui.spinReportKPKNumber, "999999999", "999999999"},
        {ui.spinSessionFrom, "-1", "1"},
        {ui.spinFiscalPropertyNumber, "65536", "6553"},
        {ui.spinFNDocNumber, "9999999999", "999999999"},
        {ui.spinBarcodeMemNumber, "1000", "100"},
        {ui.spinRegisterDepartment, "17", "1"},
        {ui.spinRegisterDepartment, "16", "16"},
        {ui.spinTaxTypeNumber, "100", "10"},
        {ui.spinUnitType, "256", "25"},
        {ui.spinUnitType, "255", "255"},
        {ui.spinPortNumber, "100", "10"},
        {ui.spinTimeoutACK, "1000000000", "100000000"},
        {ui.spinTimeoutENQ, "999999999", "999999999"},
        {ui.spinPointPosition, "34", "3"},
        {ui.spinFrequency, "-1", "1"},
        {ui.spinDrawerOnQuantity, "9999999999", "999999999"},
        {ui.spinSDFileOffset, "9999999999", "999999999"},
        {ui.spinReadPinPadSize, "100000", "10000 б"},
        {ui.spinReadModemSize, "99999", "99999 б"},
        {ui.spinModemIpPort, "65536", "65536"},
        {ui.spinWiFiIpPort, "100000", "10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.spin->objectName() + QStringLiteral(" typed ") + QString::fromLatin1(c.typed)));
        // Selecting first makes the first accepted key replace the old value; otherwise the digits
        // would be added to it. In a spin box selectAll() leaves the suffix out, so " б" survives
        // the typing.
        c.spin->selectAll();
        // Keys arrive one at a time, so the box judges each digit on its own, as it does for a
        // user. Setting the value in code would clamp it and give another result.
        QTest::keyClicks(c.spin, QString::fromLatin1(c.typed));
        // Makes the box take the typed text as its value now, without waiting for Enter or loss of
        // focus.
        c.spin->interpretText();
        EXPECT_EQ(c.spin->text(), QString::fromUtf8(c.kept));
    }
    // A number read back from the register is shown within the range and rounded to two decimals.
    const std::pair<double, double> values[] = {{-5, 0}, {2e9, 1e9}, {1234.567, 1234.57}, {0.004, 0}};
    for (const auto& [set, shown] : values) {
        // Unlike typing, setValue() refuses nothing: -5 becomes 0, 2e9 becomes 1e9, and 1234.567
        // is rounded to 1234.57.
        ui.spinValue->setValue(set);
        EXPECT_DOUBLE_EQ(ui.spinValue->value(), shown) << set;
    }
    // The department never goes below 1, so department 0 cannot be sent.
    EXPECT_EQ(ui.spinRegisterDepartment->minimum(), 1);
    ui.spinRegisterDepartment->setValue(0);
    EXPECT_EQ(ui.spinRegisterDepartment->value(), 1);
}

TEST_F(MainFormPagesTest, BarcodePrintTypeRadiosStartUncheckedAndExcludeEachOther)
{
    const QList<QRadioButton*> radios = {ui.rbBarcodeAuto, ui.rbBarcodeSoftware, ui.rbBarcodeHardware};
    for (QRadioButton* radio : radios) {
        EXPECT_FALSE(radio->isChecked()) << qPrintable(radio->objectName());
        // Radio buttons exclude each other only among siblings, so moving one out of the group box
        // would let two be checked at once.
        EXPECT_EQ(radio->parentWidget(), ui.gbBarcodePrintType);
    }
    EXPECT_TRUE(ui.gbBarcodePrintType->title().isEmpty());
    ui.rbBarcodeSoftware->click();
    ui.rbBarcodeHardware->click();
    EXPECT_FALSE(ui.rbBarcodeSoftware->isChecked());
    EXPECT_TRUE(ui.rbBarcodeHardware->isChecked());
    ui.rbBarcodeAuto->click();
    EXPECT_FALSE(ui.rbBarcodeHardware->isChecked());
}

TEST_F(MainFormPagesTest, ReportDatesStartOnQtsDefaultDateAndShowDayMonthYear)
{
    for (QDateEdit* edit : {ui.dateFrom, ui.dateTo}) {
        SCOPED_TRACE(qPrintable(edit->objectName()));
        EXPECT_EQ(edit->date(), QDate(2000, 1, 1));
        EXPECT_FALSE(edit->calendarPopup());
        EXPECT_EQ(edit->text(), QStringLiteral("01.01.2000"));
        // Compared with a fresh QDateEdit, so the check says that the form narrows neither end of
        // Qt's date range.
        EXPECT_EQ(edit->minimumDate(), QDateEdit().minimumDate());
        EXPECT_EQ(edit->maximumDate(), QDateEdit().maximumDate());
        // The 14th cannot be a month, so this date proves that the day comes first, which
        // 01.01.2000 cannot show.
        edit->setDate(QDate(2026, 12, 14));
        EXPECT_EQ(edit->text(), QStringLiteral("14.12.2026"));
    }
    // The form does not tie the two ends together.
    ui.dateFrom->setDate(QDate(2026, 12, 31));
    // The end now lies before the start and neither date has moved, so code that reads a period
    // from the form can receive it reversed.
    ui.dateTo->setDate(QDate(2026, 1, 1));
    EXPECT_EQ(ui.dateFrom->date(), QDate(2026, 12, 31));
}

TEST_F(MainFormPagesTest, OnlyPasswordFieldsHideWhatIsNotBeingTyped)
{
    int plain = 0;
    // The search also returns line edits that other widgets create inside themselves; they are
    // skipped by looking at the parent.
    for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
        // Spin boxes, date edits and extended line edits have line edits of their own.
        if (edit->parentWidget()->inherits("QAbstractSpinBox") || qobject_cast<ExtendedLineEdit*>(edit->parentWidget()))
            continue;
        if (edit == ui.lePassword || edit == ui.leTaxPassword) {
            EXPECT_EQ(edit->echoMode(), QLineEdit::PasswordEchoOnEdit) << qPrintable(edit->objectName());
            continue;
        }
        EXPECT_EQ(edit->echoMode(), QLineEdit::Normal) << qPrintable(edit->objectName());
        ++plain;
    }
    // Shows that the loop really met ordinary fields and did not skip them all.
    EXPECT_GT(plain, 10);
    // Fiscalisation reads the typed password whole.
    ui.leTaxPassword->setText(QStringLiteral("000000"));
    EXPECT_EQ(ui.leTaxPassword->text(), QStringLiteral("000000"));
}

TEST_F(MainFormPagesTest, PicturePreviewIsAnEmptyLabelShowingAtMost300Square)
{
    // The prefix is the one line edits use, but the widget is a label; the cast gives null as long
    // as it does not become a line edit.
    EXPECT_EQ(qobject_cast<QLineEdit*>(static_cast<QWidget*>(ui.lePicture)), nullptr);
    EXPECT_TRUE(ui.lePicture->text().isEmpty());
    EXPECT_TRUE(ui.lePicture->pixmap(Qt::ReturnByValue).isNull());

    // A larger picture is kept whole but shown within 300×300.
    window.show();
    // A label on a hidden page or tab is not laid out, and its size would say nothing about the
    // limit. Both the page and the inner tab have to be current before the events run.
    ui.stackedWidgetMain->setCurrentWidget(ui.pageProgramming);
    ui.twProgramming->setCurrentWidget(ui.tabPicturesInMem);
    // Larger than 300 in both directions, so each of the two limits is put to the test.
    QPixmap large(400, 350);
    large.fill(Qt::darkBlue);
    ui.lePicture->setPixmap(large);
    QApplication::processEvents();
    EXPECT_LE(ui.lePicture->width(), 300);
    EXPECT_LE(ui.lePicture->height(), 300);
    EXPECT_EQ(ui.lePicture->pixmap(Qt::ReturnByValue).size(), QSize(400, 350));
}

// A read of more than 16383 bytes is more than 32767 hex characters; the data fields keep it whole, so writing it
// back sends what was read.
TEST_F(MainFormPagesTest, HexDataFieldsKeepAWholeRead)
{
    // QLineEdit cuts text at 32767 characters by default. At two characters a byte, 16383 bytes
    // give 32766 and still fit, while 16384 give 32768 and lose one; 100000 characters are far
    // beyond that.
    const QString data(100000, QLatin1Char('A'));
    for (QLineEdit* edit : {ui.leSDFileData, ui.lePinPadData, ui.lePinPadAnswer, ui.leModemData, ui.leModemAnswer,
                            ui.leWiFiData, ui.leWiFiAnswer}) {
        edit->setText(data);
        EXPECT_EQ(edit->text(), data) << qPrintable(edit->objectName());
    }
    // Fields that hold no data keep Qt's limit.
    EXPECT_EQ(ui.leModemIpAddress->maxLength(), QLineEdit().maxLength());
    EXPECT_EQ(ui.leSDFileName->maxLength(), QLineEdit().maxLength());
}

TEST_F(MainFormPagesTest, ReadSizesShowOneByteAndPortsZero)
{
    for (QSpinBox* spin : {ui.spinReadPinPadSize, ui.spinReadModemSize, ui.spinReadWiFiSize}) {
        EXPECT_EQ(spin->value(), 1) << qPrintable(spin->objectName());
        EXPECT_EQ(spin->text(), QStringLiteral("1 \u0431")) << qPrintable(spin->objectName());
    }
    EXPECT_EQ(ui.spinModemIpPort->value(), 0);
    EXPECT_EQ(ui.spinWiFiIpPort->value(), 0);
    EXPECT_TRUE(ui.cbLowLevelNeedResultFlag->isChecked());
    EXPECT_FALSE(ui.cbScannerEnabled->isChecked());
    // Together with the start index of 0 checked in the frame tests, this fixes the scanner tab as
    // the first one.
    EXPECT_EQ(ui.twExternalDevices->currentWidget(), ui.tabScanner);
}

TEST_F(MainFormPagesTest, DataReportRecordsAreSetInMonospaceOnly)
{
    const QFont font = ui.teDataReportResult->font();
    const QFont plain = QTextEdit().font();
    // family() returns the name that was asked for, not the font found for it, so this passes on a
    // machine without a font of that name.
    EXPECT_EQ(font.family(), QStringLiteral("Monospace"));
    // Size, weight and slant must match an ordinary QTextEdit: the form changes the family and
    // leaves the rest of the font alone.
    EXPECT_EQ(font.pointSizeF(), plain.pointSizeF());
    EXPECT_EQ(font.weight(), plain.weight());
    EXPECT_EQ(font.italic(), plain.italic());
    EXPECT_EQ(ui.teQueryResult->font(), plain) << "the query result keeps the window's font";
    EXPECT_TRUE(ui.teDataReportResult->isReadOnly() && ui.teDataReportResult->acceptRichText());
}

TEST_F(MainFormPagesTest, EmptyCellsStayEmpty)
{
    for (int column = 0; column < ui.gridLayout_30->columnCount(); ++column)
        EXPECT_EQ(ui.gridLayout_30->itemAtPosition(5, column), nullptr) << "control page, column " << column;
    EXPECT_EQ(ui.gridLayout_31->itemAtPosition(10, 0), nullptr);
    // itemAtPosition() also finds items that span into a cell, so a widget stretched from a
    // neighbouring row into one of these would fail too.
    for (int row : {0, 1, 5, 6}) {
        for (int column = 0; column < ui.gridLayout_34->columnCount(); ++column)
            EXPECT_EQ(ui.gridLayout_34->itemAtPosition(row, column), nullptr) << "pin pad tab, row " << row;
    }
    for (int row = 0; row < ui.gridLayout_32->rowCount(); ++row) {
        for (int column = 0; column < ui.gridLayout_32->columnCount(); ++column) {
            // Rows 7, 8 and 12 are empty across the whole grid, and columns 4 and 5 in every row.
            // The spacer at row 6 starts in column 6 and spans to the right, so it stays clear of
            // them.
            if (row == 7 || row == 8 || row == 12 || column == 4 || column == 5) {
                EXPECT_EQ(ui.gridLayout_32->itemAtPosition(row, column), nullptr)
                    << "modem tab r" << row << " c" << column;
            }
        }
    }
}

// A window with a few of the handlers the form binds by name, one per kind of signal.
class BindingWindow : public QMainWindow {
    Q_OBJECT
public:
    // One entry per handler run, in the order of the calls, so a single string comparison can
    // check which handlers ran, how often and with what argument.
    QStringList calls;

public slots:
    // setupUi connects slots named on_<object name>_<signal> through the meta-object, so these
    // must be slots of a Q_OBJECT class. Nothing reports a mismatch at compile time.
    void on_pbtnSectionDevices_clicked() { calls << QStringLiteral("sections"); }
    // The bool is formatted as a number, so a box that has just been switched on is logged as
    // "enable 1".
    void on_cbEnable_toggled(bool on) { calls << QStringLiteral("enable %1").arg(on); }
    void on_spinPrice_valueChanged(double price) { calls << QStringLiteral("price %1").arg(price); }
    void on_pbtnPrintLastCheckCopy_clicked() { calls << QStringLiteral("copy"); }
    void on_pbtnResetChargeDiscount_clicked() { calls << QStringLiteral("reset"); }
    void on_cmbBarcodeType_currentIndexChanged(int index) { calls << QStringLiteral("type %1").arg(index); }
    void on_lePictureMemFilename_textChanged(const QString& name) { calls << QStringLiteral("file ") + name; }
    void on_pushGetBarcodeArrayStatus_clicked() { calls << QStringLiteral("barcodes"); }
    // The slot has to repeat the object's name letter for letter; changing the spelling on one
    // side only would leave the button without its handler.
    void on_pbtnOpedDrawer_clicked() { calls << QStringLiteral("drawer"); }
    void on_cbScannerEnabled_toggled(bool on) { calls << QStringLiteral("scanner %1").arg(on); }
};

TEST_F(MainFormPagesTest, BindsTheWindowsHandlersByObjectNameOnceTheFormIsBuilt)
{
    BindingWindow bound;
    Ui::SornMainWindow form;
    form.setupUi(&bound);
    // Choosing start pages and first values can emit signals. Since the handlers are bound after
    // that, none of them runs on a half-built form.
    EXPECT_TRUE(bound.calls.isEmpty()) << "setting the start pages runs no handler";

    form.pbtnSectionDevices->click();
    form.cbEnable->click();
    // valueChanged is emitted only for a real change, so the value set here has to differ from the
    // one the box starts with.
    form.spinPrice->setValue(10);
    form.pbtnPrintLastCheckCopy->click();
    form.pbtnResetChargeDiscount->click();
    // Adding the first item to an empty combo box moves its current index from -1 to 0, and that
    // emits the signal logged as "type 0".
    form.cmbBarcodeType->addItem(QStringLiteral("0 - EAN-8"));
    form.lePictureMemFilename->setText(QStringLiteral("logo.png"));
    form.pushGetBarcodeArrayStatus->click();
    form.pbtnOpedDrawer->click();
    form.cbScannerEnabled->click();
    // The joined string also catches a handler connected twice, since its entry would then appear
    // twice.
    EXPECT_EQ(bound.calls.join(QLatin1Char(',')),
              QStringLiteral("sections,enable 1,price 10,copy,reset,type 0,file logo.png,barcodes,drawer,scanner 1"));
}

} // namespace

#include "main_form_test.moc"
