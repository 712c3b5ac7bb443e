#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTranslator>

#include <gtest/gtest.h>

#include "sorntest/common/squeezed_label.h"
#include "tests/sorntest/main_form_fixture.h"

using namespace SornTest;

namespace {

const QString title = QStringLiteral("Тест драйверов устройств печати");

QString sizePolicyText(const QSizePolicy& policy)
{
    return QStringLiteral("%1x%2").arg(policy.horizontalPolicy()).arg(policy.verticalPolicy());
}

QString policyText(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    return QStringLiteral("%1x%2").arg(horizontal).arg(vertical);
}

QList<QPushButton*> sectionButtons(const Ui::SornMainWindow& ui)
{
    return ui.scrollAreaWidgetContents->findChildren<QPushButton*>();
}

using MainFormFrameTest = MainFormTest;

TEST_F(MainFormFrameTest, NamesOnlyAWindowThatHasNoNameYet)
{
    EXPECT_EQ(window.objectName(), QStringLiteral("SornMainWindow"));

    QMainWindow named;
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
    for (QWidget* w : {static_cast<QWidget*>(&window), ui.centralwidget}) {
        EXPECT_FALSE(w->windowIcon().isNull());
        // The icon file is a real picture, not a name the resource system cannot find.
        EXPECT_FALSE(w->windowIcon().pixmap(32, 32).isNull());
    }
}

TEST_F(MainFormFrameTest, StartsOnTheStorageDevicePageWithNoSectionChecked)
{
    EXPECT_EQ(ui.stackedWidgetMain->currentWidget(), ui.pageFN);
    EXPECT_EQ(ui.twOperations->currentIndex(), 1);
    for (QTabWidget* tabs : {ui.twPrint, ui.twFiscalEKLZ, ui.twProgramming, ui.twExternalDevices})
        EXPECT_EQ(tabs->currentIndex(), 0) << qPrintable(tabs->objectName());
    EXPECT_EQ(ui.stackedWidgetBarcodes->currentIndex(), 0);

    const QList<QPushButton*> buttons = sectionButtons(ui);
    ASSERT_EQ(buttons.size(), 14);
    for (QPushButton* button : buttons) {
        EXPECT_TRUE(button->isCheckable()) << qPrintable(button->objectName());
        EXPECT_FALSE(button->isChecked()) << qPrintable(button->objectName());
        EXPECT_FALSE(button->isFlat() || button->isDefault() || button->autoRepeat());
    }
    EXPECT_TRUE(ui.cmbMode->count() == 0 && ui.lePassword->text().isEmpty() && !ui.cbEnable->isChecked());
    EXPECT_TRUE(ui.statusbar->currentMessage().isEmpty());
}

TEST_F(MainFormFrameTest, SectionColumnScrollsOnlyVertically)
{
    EXPECT_EQ(ui.gridLayout_38->spacing(), 3);
    EXPECT_EQ(ui.gridLayout_38->contentsMargins(), QMargins(0, 0, 5, 0));
    EXPECT_EQ(sizePolicyText(ui.scrollArea->sizePolicy()), policyText(QSizePolicy::Minimum, QSizePolicy::Expanding));
    EXPECT_EQ(ui.scrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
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
    EXPECT_EQ(ui.verticalLayout_5->indexOf(ui.frameDevices), 0);
    EXPECT_EQ(ui.verticalLayout_5->indexOf(ui.frameModes), 1);
    EXPECT_EQ(ui.verticalLayout_5->indexOf(ui.frameInfo), 2);
    EXPECT_NE(qobject_cast<SqueezedLabel*>(ui.lbCurrentDeviceName), nullptr);
    EXPECT_EQ(ui.gridLayout_3->contentsMargins(), QMargins(9, 9, 9, 9));
    EXPECT_EQ(ui.gridLayout->contentsMargins().bottom(), 0);
    EXPECT_GT(ui.gridLayout->contentsMargins().left(), 0) << "the style's margin";
    EXPECT_EQ(ui.stackedWidgetMain->frameShadow(), QFrame::Plain);
    EXPECT_EQ(ui.stackedWidgetMain->frameShape(), QStackedWidget().frameShape());
    // A password is shown in clear only while it is being typed; the text the handlers read is the same.
    EXPECT_EQ(ui.lePassword->echoMode(), QLineEdit::PasswordEchoOnEdit);
    ui.lePassword->setText(QStringLiteral("30"));
    EXPECT_EQ(ui.lePassword->text(), QStringLiteral("30"));

    window.show();
    ui.lbCurrentDeviceName->setText(QStringLiteral("ВЭРК-01Ф, заводской номер 00123456, TCP 192.168.137.111:5555"));
    QApplication::processEvents();
    EXPECT_EQ(ui.lbCurrentDeviceName->width(), 150);
    EXPECT_FALSE(ui.lbCurrentDeviceName->toolTip().isEmpty()) << "a long name is cut";
}

TEST_F(MainFormFrameTest, SpacersHaveTheirSizesAndPolicies)
{
    struct Spacer {
        QLayout* layout;
        int row; // or the index in a box layout
        int column;
        int width;
        int height;
        QSizePolicy::Policy horizontal;
        QSizePolicy::Policy vertical;
    };
    const auto M = QSizePolicy::Minimum;
    const auto E = QSizePolicy::Expanding;
    const Spacer spacers[] = {
        {ui.gridLayout_38, 14, 0, 20, 137, M, E},     {ui.verticalLayout_5, 3, -1, 20, 40, M, E},
        {ui.horizontalLayout_3, 1, -1, 40, 20, E, M}, {ui.horizontalLayout_3, 3, -1, 40, 20, E, M},
        {ui.gridLayout_4, 2, 0, 20, 20, M, E},        {ui.gridLayout_21, 8, 0, 20, 40, M, E},
        {ui.gridLayout_45, 1, 0, 20, 40, M, E},       {ui.gridLayout_39, 3, 0, 20, 40, M, E},
        {ui.gridLayout_37, 3, 0, 20, 13, M, E},       {ui.gridLayout_35, 2, 0, 20, 40, M, E},
        {ui.gridLayout_22, 4, 1, 20, 40, M, E},       {ui.gridLayout_5, 9, 0, 376, 333, M, E},
    };
    for (const Spacer& s : spacers) {
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 %2 %3").arg(s.layout->objectName()).arg(s.row).arg(s.column)));
        auto* grid = qobject_cast<QGridLayout*>(s.layout);
        QLayoutItem* item = grid ? grid->itemAtPosition(s.row, s.column) : s.layout->itemAt(s.row);
        ASSERT_TRUE(item && item->spacerItem());
        EXPECT_EQ(item->sizeHint(), QSize(s.width, s.height));
        EXPECT_EQ(sizePolicyText(item->spacerItem()->sizePolicy()), policyText(s.horizontal, s.vertical));
    }
}

// Prefixes every text of the form's context, as a translation of the program would replace it.
class PrefixTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "SornMainWindow") != 0)
            return QString();
        return QStringLiteral("T:") + QString::fromUtf8(source);
    }
    bool isEmpty() const override { return false; }
};

TEST_F(MainFormFrameTest, EveryCaptionAndTabTitleGoesThroughTheFormsTranslationContext)
{
    PrefixTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QMainWindow translated;
    Ui::SornMainWindow form;
    form.setupUi(&translated);
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(translated.windowTitle(), QStringLiteral("T:") + title);
    EXPECT_EQ(form.centralwidget->windowTitle(), QStringLiteral("T:") + title);
    int captions = 0;
    for (QAbstractButton* button : translated.findChildren<QAbstractButton*>()) {
        if (button->objectName().startsWith(QLatin1String("qt_")) || button->parentWidget()->inherits("QTabBar") ||
            button->objectName() == QLatin1String("toolButton"))
            continue; // Qt's own and the extended line edit's inner button
        EXPECT_TRUE(button->text().startsWith(QLatin1String("T:"))) << qPrintable(button->objectName());
        ++captions;
    }
    for (QLabel* label : translated.findChildren<QLabel*>()) {
        if (label->objectName().startsWith(QLatin1String("lb")))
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
    EXPECT_GT(captions, 100);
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
    EXPECT_TRUE(ui.twOperations->usesScrollButtons());
    EXPECT_FALSE(ui.twOperations->documentMode());
    for (QComboBox* combo : ui.pageOperations->findChildren<QComboBox*>())
        EXPECT_EQ(combo->count(), 0) << qPrintable(combo->objectName());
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
        EXPECT_EQ(c.spin->value(), c.to) << qPrintable(c.spin->objectName()) << " from " << c.from;
    }
    // A sum set through the box is rounded to its two decimals and kept within its range.
    ui.spinPositionSum->setValue(5.5 * 2.345);
    EXPECT_DOUBLE_EQ(ui.spinPositionSum->value(), 12.9);
    ui.spinPositionSum->setValue(1e18);
    EXPECT_EQ(ui.spinPositionSum->value(), 1e12);
}

// A window with a few of the handlers the form binds by name, one per kind of signal.
class BindingWindow : public QMainWindow {
    Q_OBJECT
public:
    QStringList calls;

public slots:
    void on_pbtnSectionDevices_clicked() { calls << QStringLiteral("sections"); }
    void on_cbEnable_toggled(bool on) { calls << QStringLiteral("enable %1").arg(on); }
    void on_spinPrice_valueChanged(double price) { calls << QStringLiteral("price %1").arg(price); }
    void on_pbtnPrintLastCheckCopy_clicked() { calls << QStringLiteral("copy"); }
    void on_pbtnResetChargeDiscount_clicked() { calls << QStringLiteral("reset"); }
};

TEST_F(MainFormPagesTest, BindsTheWindowsHandlersByObjectNameOnceTheFormIsBuilt)
{
    BindingWindow bound;
    Ui::SornMainWindow form;
    form.setupUi(&bound);
    EXPECT_TRUE(bound.calls.isEmpty()) << "setting the start pages runs no handler";

    form.pbtnSectionDevices->click();
    form.cbEnable->click();
    form.spinPrice->setValue(10);
    form.pbtnPrintLastCheckCopy->click();
    form.pbtnResetChargeDiscount->click();
    EXPECT_EQ(bound.calls.join(QLatin1Char(',')), QStringLiteral("sections,enable 1,price 10,copy,reset"));
}

} // namespace

#include "main_form_test.moc"
