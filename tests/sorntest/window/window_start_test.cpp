/*
 * Checks the main window just after it opens: its first page and style, what its combos offer and
 * whether their entries fit, its start values, and how the section buttons switch pages. Each test
 * opens the window through the fixture and reaches widgets by object name, so renaming a widget
 * breaks the tests that ask for it. Combo checks compare the codes kept as item data as well as
 * the shown texts, since a position in a list need not equal its code.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>

#include <set>

#include "sorntest/common/extended_line_edit.h"
#include "sorntest/common/option_lists.h"
#include "tests/sorntest/window/window_fixture.h"

using namespace SornTest;

namespace {

// Joins the code of each item in list order, so one string comparison checks the codes, their
// order and their number at once; an empty combo gives an empty string.
QString comboCodes(QComboBox* combo)
{
    QStringList codes;
    for (int i = 0; i < combo->count(); ++i)
        codes << combo->itemData(i).toString();
    return codes.join(QLatin1Char(','));
}

TEST_F(WindowTest, StartsOnTheOperationsPageWithItsTitleStyleAndStatusLine)
{
    SornMainWindow& w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Тест драйверов устройств печати (9.12.2.6311)"));
    EXPECT_EQ(widget<QStackedWidget>("stackedWidgetMain")->currentWidget(), widget("pageOperations"));
    EXPECT_TRUE(widget<QPushButton>("pbtnSectionOperations")->isChecked());
    for (const char* name : {"twOperations", "twPrint", "twProgramming", "twFiscalEKLZ", "twExternalDevices"})
        EXPECT_EQ(widget<QTabWidget>(name)->currentIndex(), 0) << name;
    EXPECT_EQ(widget<QStackedWidget>("stackedWidgetBarcodes")->currentIndex(), 0);
    EXPECT_FALSE(widget<QTabWidget>("twPrint")->tabBar()->usesScrollButtons());

    QLabel* error = widget<QLabel>("errorLabel");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->parentWidget(), widget<QStatusBar>("statusbar"));

    QFile sheet(QStringLiteral(":/qss/sorn_t.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    EXPECT_EQ(w.styleSheet(), QString::fromUtf8(sheet.readAll()));
    // An empty sheet would also equal itself, so one selector is looked for to show that the
    // resource holds real rules.
    EXPECT_TRUE(w.styleSheet().contains(QStringLiteral("#scrollAreaWidgetContents QPushButton:checked")));

    // The central widget takes the keyboard focus by Tab but not by a click; the widgets listed
    // below take it by neither.
    EXPECT_EQ(widget("centralwidget")->focusPolicy(), Qt::TabFocus);
    for (const char* name : {"scrollArea", "scrollAreaWidgetContents", "spinRemainder", "spinChange", "teEKLZStatus",
                             "lePictureMemState", "leFreeMemory", "spinPictureMemHeight", "spinPictureMemWidth",
                             "leAnswerBuffer", "teQueryResult", "teDataReportResult"})
        EXPECT_EQ(widget(name)->focusPolicy(), Qt::NoFocus) << name;
}

TEST_F(WindowTest, WithoutDeviceFileMakesOneRegisterDeviceAndSelectsIt)
{
    open();
    QComboBox* devices = widget<QComboBox>("cmbDeviceList");
    ASSERT_EQ(devices->count(), 1);
    EXPECT_EQ(devices->currentIndex(), 0);
    EXPECT_EQ(devices->itemData(0).toString(), QStringLiteral("1"));
    EXPECT_TRUE(widget("pbtnProperties")->isEnabled());
    EXPECT_TRUE(widget("cbEnable")->isEnabled());
}

TEST_F(WindowTest, FillsEveryComboButTheDeviceListFromItsOptionList)
{
    open();
    int filled = 0;
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        // findChildren goes through the whole tree and also returns combos without an object name;
        // those are left out, as is the device list, which another test covers.
        if (combo->objectName() == QLatin1String("cmbDeviceList") || combo->objectName().isEmpty())
            continue;
        EXPECT_GT(combo->count(), 0) << qPrintable(combo->objectName());
        ++filled;
    }
    // Pins the number of named combos, so one that is added or removed shows up here even if all
    // the others are filled.
    EXPECT_EQ(filled, 51);

    EXPECT_EQ(widget<QComboBox>("cmbCaptionPurpose")->count(), 299);
    EXPECT_EQ(widget<QComboBox>("cmbValuePurpose")->count(), 395);
    QComboBox* registers = widget<QComboBox>("cmbRegisterNumber");
    // The numbers belong together: codes 1 to 70 less the seven absent ones below make 63 entries,
    // so index 62 is the last and holds code 70.
    EXPECT_EQ(registers->count(), 63);
    const QStringList registerCodes = comboCodes(registers).split(QLatin1Char(','));
    for (const char* absent : {"37", "49", "50", "62", "64", "68", "69"})
        EXPECT_FALSE(registerCodes.contains(QLatin1String(absent))) << absent;
    EXPECT_EQ(registers->itemText(0), QStringLiteral("1 - Сумма регистраций"));
    EXPECT_EQ(registers->itemText(62), QStringLiteral("70 - Информация о предыдущей смене"));

    // index is the position in the combo and code the item data there. The two differ where a list
    // has gaps: in cmbFiscalReportType position 15 holds code 33.
    struct Item {
        const char* combo;
        int index;
        const char* text;
        const char* code;
    };
    const Item items[] = {
        {"cmbTextAlignment", 0, "0 - По левому краю", "0"},
        {"cmbPictureAlignment", 2, "2 - По правому краю", "2"},
        {"cmbDataReportType", 3, "46 - Последний чек", "46"},
        {"cmbBarcodeQRCorrection", 1, "1 - ~20% (L)", "1"},
        {"cmbChequeType", 2, "3 - Анулирование продажи", "3"},
        {"cmbFiscalReportType", 15, "33 - ЭКЛЗ по сменам полный по итогам смен", "33"},
        {"cmbTaxNumber", 2, "2 - НДС 10%", "2"},
        {"cmbValuePurpose", 83, "83 - Команда \"Печать строки\" и \"Формирование реквизита\"", "83"},
        {"cmbValuePurpose", 213, "213 - Печать поля \"ИТОГО\" при первой оплате", "213"},
        {"cmbValuePurpose", 166, "166 - Значение 99 налога", "166"},
        {"cmbCaptionPurpose", 122, "122 - Наименование 31 секции", "122"},
        {"cmbCaptionPurpose", 298, "298 - Время снятия отчета с гашением", "298"},
        {"cmbConnectorType", 2, "2 - RS232 (дисплейный порт)", "2"},
        {"cmbModemConnectionType", 0, "1 - TCP/IP", "1"},
    };
    for (const Item& item : items) {
        QComboBox* combo = widget<QComboBox>(item.combo);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->itemText(item.index), QString::fromUtf8(item.text)) << item.combo;
        EXPECT_EQ(combo->itemData(item.index).toString(), QLatin1String(item.code)) << item.combo;
    }
    // The whole sequence is compared, so a code out of place fails too. Its 16 codes put 33 at
    // position 15, as the table above expects.
    EXPECT_EQ(comboCodes(widget<QComboBox>("cmbFiscalReportType")),
              QStringLiteral("3,4,5,6,22,23,24,25,26,27,28,29,30,31,32,33"));
    EXPECT_EQ(comboCodes(widget<QComboBox>("cmbRegistrationReportType")),
              QStringLiteral("0,1,2,7,8,10,11,34,35,36,38,39,50,51"));
    EXPECT_EQ(comboCodes(widget<QComboBox>("cmbFNReportType")), QStringLiteral("22,25,42,45,47,48,49"));
}

// The entries of the choice that do not show whole in it as it stands: wider than the room its style leaves for the
// text (the style draws the text one pixel in from the edit field and clips it at the field's edge).
QStringList cutEntries(QComboBox* combo)
{
    // Rebuilds the option the style gets when it paints this combo, because the width left for the
    // text depends on the combo's size, frame and editable state.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.subControls = QStyle::SC_All;
    // One pixel of the edit field goes to the indent: a field 120 wide leaves room for 119, so an
    // entry of 119 fits and one of 120 is reported.
    const int room =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width() - 1;
    QStringList cut;
    for (int i = 0; i < combo->count(); ++i) {
        const int width = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
        if (width > room)
            cut << QStringLiteral("%1 (%2 of %3 px)").arg(combo->itemText(i)).arg(width).arg(room);
    }
    return cut;
}

// Every choice of the window, on every page, tab and barcode page, as the window opens: each entry shows whole.
TEST_F(WindowTest, EveryChoiceShowsEachOfItsEntriesWhole)
{
    open();
    // Children of a window that is not shown count as invisible, and checkShown would then pass
    // over every combo.
    window->show();
    QSet<QComboBox*> checked;
    auto checkShown = [&] {
        // Lets pending layout and show events run first, so that a combo is measured at the size
        // it really gets on this page.
        QApplication::processEvents();
        for (QComboBox* combo : window->findChildren<QComboBox*>()) {
            if (!combo->isVisible() || checked.contains(combo))
                continue;
            checked.insert(combo);
            EXPECT_EQ(cutEntries(combo), QStringList()) << qPrintable(combo->objectName());
        }
    };
    auto* pages = widget<QStackedWidget>("stackedWidgetMain");
    for (int p = 0; p < pages->count(); ++p) {
        pages->setCurrentIndex(p);
        checkShown();
        for (QTabWidget* tabs : pages->widget(p)->findChildren<QTabWidget*>()) {
            for (int t = 0; t < tabs->count(); ++t) {
                tabs->setCurrentIndex(t);
                checkShown();
                for (QStackedWidget* stack : tabs->widget(t)->findChildren<QStackedWidget*>()) {
                    for (int s = 0; s < stack->count(); ++s) {
                        stack->setCurrentIndex(s);
                        checkShown();
                    }
                }
            }
        }
    }
    // A combo that no step of the walk made visible was never measured; comparing the two counts
    // catches it.
    EXPECT_EQ(checked.size(), window->findChildren<QComboBox*>().size());

    // The walk ends on the last page, so the page and tab to be saved are selected again.
    pages->setCurrentWidget(widget("pageOperations"));
    widget<QTabWidget>("twOperations")->setCurrentWidget(widget("tabReports"));
    QApplication::processEvents();
    saveGrab(window.get(), QStringLiteral("report_tab"));
}

TEST_F(WindowTest, GivesTheFieldsTheirStartValues)
{
    open();
    EXPECT_EQ(comboCode(widget<QComboBox>("cmbTaxNumber")), 1);
    EXPECT_EQ(comboCode(widget<QComboBox>("cmbPrintPurpose")), 2);
    EXPECT_EQ(comboCode(widget<QComboBox>("cmbBarcodeQREncoding")), 1);
    EXPECT_EQ(comboCode(widget<QComboBox>("cmbBarcodeQREncodingMode")), 1);
    EXPECT_EQ(comboCode(widget<QComboBox>("cmbMode")), 0);
    EXPECT_EQ(widget<QSpinBox>("spinReportSessionTo")->value(), 2);
    EXPECT_EQ(widget<QSpinBox>("spinModemIpPort")->value(), 5555);
    EXPECT_EQ(widget<QSpinBox>("spinBarcodePDFPixelProportions")->value(), 300);
    EXPECT_EQ(widget<QSpinBox>("spinTimeoutENQ")->value(), 5000);
    // 2.345 times 5.5 is 12.8975, which becomes 12.90 in the sum below.
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("spinQuantity")->value(), 2.345);
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("spinPrice")->value(), 5.5);
    // Quantity times price, rounded to the sum's two decimals.
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("spinPositionSum")->value(), 12.90);
    EXPECT_TRUE(widget<QRadioButton>("rbBarcodeAuto")->isChecked());
    EXPECT_TRUE(widget<QCheckBox>("cbBarcodePDFUseProprotions")->isChecked());
    EXPECT_FALSE(widget<QCheckBox>("cbBarcodeCheckCRC")->isChecked());
    EXPECT_EQ(widget<QDateEdit>("dateTo")->date(), QDate::currentDate());
    EXPECT_EQ(widget<QDateEdit>("dateEdit")->date(), QDate::currentDate());
    EXPECT_EQ(widget<ExtendedLineEdit>("leCommodityName")->text(), QStringLiteral("Чипсы с беконом"));
    EXPECT_EQ(widget<QLineEdit>("leWiFiIpAddress")->text(), QStringLiteral("127.0.0.1"));
    // Without the user's start values: the register's factory user password.
    EXPECT_EQ(widget<QLineEdit>("lePassword")->text(), QStringLiteral("30"));
    EXPECT_EQ(widget<QLineEdit>("leTaxPassword")->text().size(), 1);
}

TEST_F(WindowTest, PasswordsStartFromTheUsersIniAndTheProgramNeverWritesIt)
{
    QDir().mkpath(configFolder());
    const QByteArray ini = "[defaults]\nUserPassword=45\nTaxPassword=7\n";
    // The file has to exist before open(), since the start values are checked right after it.
    // configFolder() is joined to the name without a slash, so it must end with one.
    writeFile((configFolder() + QStringLiteral("sorntest.ini")).toStdString(), ini.toStdString());
    open();
    EXPECT_EQ(widget<QLineEdit>("lePassword")->text(), QStringLiteral("45"));
    EXPECT_EQ(widget<QLineEdit>("leTaxPassword")->text(), QStringLiteral("7"));
    // Destroying the window first brings anything written while it closes into the comparison,
    // which covers the whole content of the file.
    window.reset();
    EXPECT_EQ(readFile((configFolder() + QStringLiteral("sorntest.ini")).toStdString()), ini.toStdString());
}

TEST_F(WindowTest, SectionButtonShowsItsPageAndStaysTheOnlyOneChecked)
{
    open();
    const std::pair<const char*, const char*> sections[] = {
        {"pbtnSectionDevices", "pageDeviceList"},
        {"pbtnSectionOperations", "pageOperations"},
        {"pbtnSectionPrint", "pagePrint"},
        {"pbtnSectionFP", "pageFiscalEKLZ"},
        {"pbtnSectionFN", "pageFN"},
        {"pbtnSectionProgramming", "pageProgramming"},
        {"pbtnSectionRegisters", "pageRegisters"},
        {"pbtnSectionQueries", "pageQueries"},
        {"pbtnSectionDataReports", "pageDataReports"},
        {"pbtnSectionLowLevel", "pageLowLevel"},
        {"pbtnSectionService", "pageService"},
        {"pbtnSectionControl", "pagePeripherials"},
        {"pbtnSectionSD", "pageSD"},
        {"pbtnSectionExternalDevices", "pageExternalDevices"},
    };
    // The search for checked buttons is limited to this column, so checkable buttons on the pages
    // do not disturb the result.
    QWidget* column = widget("scrollAreaWidgetContents");
    // The second round comes back to each button after all the others have been used, and moves
    // from the last section to the first.
    for (int round = 0; round < 2; ++round) {
        for (const auto& section : sections) {
            // A second click on the checked button must leave it checked.
            for (int click = 0; click < 2; ++click) {
                widget<QPushButton>(section.first)->click();
                EXPECT_EQ(widget<QStackedWidget>("stackedWidgetMain")->currentWidget(), widget(section.second))
                    << section.first;
                QStringList checked;
                for (QPushButton* button : column->findChildren<QPushButton*>())
                    if (button->isChecked())
                        checked << button->objectName();
                // Comparing the list of names catches both failures: no button left checked gives
                // an empty list, a second checked one gives two names.
                EXPECT_EQ(checked, QStringList{QLatin1String(section.first)});
            }
        }
    }
}

} // namespace
