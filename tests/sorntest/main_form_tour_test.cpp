/*
 * Steps the shown main window through its pages, their tabs and the pages nested in the barcode
 * tab, saving a picture of the whole window at each stop. Each view is made current before it is
 * grabbed, because a stacked or tab widget shows one child at a time. Counters kept along the way
 * are compared with fixed totals at the end.
 */
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QStackedWidget>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "tests/sorntest/main_form_fixture.h"

using namespace SornTest;

namespace {

int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    }
    return colours.size();
}

// The tab widget that fills a page, if any.
QTabWidget* tabsOf(QWidget* page)
{
    // Only a layout whose single item is a tab widget counts; a spacer or a nested layout there
    // has no widget, and the cast then gives null.
    return page->layout() && page->layout()->count() == 1
               ? qobject_cast<QTabWidget*>(page->layout()->itemAt(0)->widget())
               : nullptr;
}

using MainFormTourTest = MainFormTest;

// Visits every page, every tab and every barcode page, and writes tour/<page>[-<tab>[-<barcode page>]].png in the
// build folder for a person to look at; a view drawn in one or two colours shows nothing.
TEST_F(MainFormTourTest, PicturesEveryPageTabAndBarcodePage)
{
    const QString folder = QStringLiteral(SORN_TOUR_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    window.show();
    int pages = 0;
    int tabs = 0;
    int barcodePages = 0;
    // Pending layout and paint events run before the grab. Colours are counted in the visited view
    // alone, since the rest of the window would hide a blank one.
    auto picture = [&](QWidget* shown, const QString& name) {
        QApplication::processEvents();
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        EXPECT_TRUE(window.grab().save(path, "PNG")) << qPrintable(path);
        EXPECT_GT(colourCount(shown->grab().toImage()), 2) << qPrintable(name);
    };
    for (int p = 0; p < ui.stackedWidgetMain->count(); ++p) {
        QWidget* page = ui.stackedWidgetMain->widget(p);
        ui.stackedWidgetMain->setCurrentWidget(page);
        ++pages;
        QTabWidget* tabWidget = tabsOf(page);
        if (!tabWidget) {
            picture(page, page->objectName());
            continue;
        }
        for (int t = 0; t < tabWidget->count(); ++t) {
            QWidget* tab = tabWidget->widget(t);
            tabWidget->setCurrentWidget(tab);
            ++tabs;
            const QString name = page->objectName() + QLatin1Char('-') + tab->objectName();
            if (tab != ui.tabBarcodes) {
                picture(tab, name);
                continue;
            }
            for (int b = 0; b < ui.stackedWidgetBarcodes->count(); ++b) {
                QWidget* barcodePage = ui.stackedWidgetBarcodes->widget(b);
                ui.stackedWidgetBarcodes->setCurrentWidget(barcodePage);
                ++barcodePages;
                picture(barcodePage, name + QLatin1Char('-') + barcodePage->objectName());
            }
        }
    }
    // The barcode tab counts once among the 18 tabs but gives three pictures, so tabs yield 17 + 3
    // = 20.
    EXPECT_EQ(pages, 14);
    EXPECT_EQ(tabs, 18);
    EXPECT_EQ(barcodePages, 3);
}

} // namespace
