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

// Pages and tabs whose picture the tour takes; a page or tab the form leaves empty has no entry yet.
struct Stop {
    const char* page;
    const char* tabs;
    const char* tab;
};

const Stop stops[] = {
    {"pageDeviceList", nullptr, nullptr},
    {"pageOperations", "twOperations", "tabRegistration"},
    {"pageOperations", "twOperations", "tabDiscounts"},
    {"pageOperations", "twOperations", "tabSumm"},
    {"pageOperations", "twOperations", "tabReports"},
};

int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    }
    return colours.size();
}

using MainFormTourTest = MainFormTest;

// Writes tour/<page>[-<tab>].png in the build folder for a person to look at; a page drawn in one or two colours
// shows nothing.
TEST_F(MainFormTourTest, PicturesEveryFilledPageAndTab)
{
    const QString folder = QStringLiteral(SORN_TOUR_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    window.show();
    for (const Stop& stop : stops) {
        auto* page = widget(QString::fromUtf8(stop.page));
        ASSERT_NE(page, nullptr);
        ui.stackedWidgetMain->setCurrentWidget(page);
        QString name = page->objectName();
        QWidget* shown = page;
        if (stop.tab) {
            auto* tabs = widget<QTabWidget>(QString::fromUtf8(stop.tabs));
            shown = widget(QString::fromUtf8(stop.tab));
            ASSERT_TRUE(tabs && shown);
            tabs->setCurrentWidget(shown);
            name += QLatin1Char('-') + shown->objectName();
        }
        QApplication::processEvents();
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        EXPECT_TRUE(window.grab().save(path, "PNG")) << qPrintable(path);
        EXPECT_GT(colourCount(shown->grab().toImage()), 2) << qPrintable(name);
    }
}

} // namespace
