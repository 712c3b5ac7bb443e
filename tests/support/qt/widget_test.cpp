/*
 * Builds a QApplication for each test fixture, checks afterwards that the scripted dialog answers
 * were used up, and can save a widget's picture. The application is created before the answers
 * member with its timer, and outlives it.
 */
#include "tests/support/qt/widget_test.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

// Qt's offscreen platform never frees its screen and cursor when the application ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QPlatformCursor::QPlatformCursor\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n";
}

namespace SornTest {

namespace {

// QApplication keeps references to argc and argv, so they need static storage.
int argc = 1;
char programName[] = "widget_test";
char* argv[] = {programName, nullptr};

std::unique_ptr<QApplication> makeApplication()
{
    // Has to happen before the application is constructed, which loads the platform plugin; an
    // empty value counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace

WidgetTest::WidgetTest() : m_application(makeApplication())
{
}

WidgetTest::~WidgetTest() = default;

void WidgetTest::TearDown()
{
    EXPECT_EQ(answers.pending(), 0) << "dialog answers left unused";
}

QString WidgetTest::saveGrab(QWidget* widget, const QString& name)
{
    const QString folder = QStringLiteral(SORN_TEST_ARTIFACTS_DIR);
    // A failure here shows up in the save below.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(path, "PNG")) << qPrintable(path);
    return path;
}

} // namespace SornTest
