// The About dialog: the driver's and the engine's lines, the table of libraries with their licence links, and the
// engine's resources.
#include <dlfcn.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTreeWidget>

#include <cstring>

#include "facade/isorn.h"
#include "facade/settings_forms.h"
#include "panelo/dialog_about.h"
#include "panelo/klv_form.h"
#include "tests/panelo/panelo_fixture.h"

using namespace PaneloTest;

namespace {

// Each label is looked up by object name; a missing one is reported and read as empty text, so the
// remaining checks still run.
class AboutDialog : public SornTest::WidgetTest {
protected:
    static QString textOf(QDialog* dialog, const char* label)
    {
        auto* found = dialog->findChild<QLabel*>(QString::fromLatin1(label));
        EXPECT_NE(found, nullptr) << label;
        return found ? found->text() : QString();
    }
};

TEST_F(AboutDialog, TheAboutActionShowsTheNamesAndVersionsOfARealDriverAndOfTheEngine)
{
    void* library = dlopen(SORN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<Lum::Sorn::ISorn* (*)(int)>(dlsym(library, "CreateSornInterface"));
    auto release = reinterpret_cast<void (*)(Lum::Sorn::ISorn**)>(dlsym(library, "ReleaseSornInterface"));
    Lum::Sorn::ISorn* sorn = create(15);
    ASSERT_NE(sorn, nullptr);
    {
        // The inner block ends the form first and then the driver wrapper built on sorn, both
        // before release takes the driver object away.
        SornTest::ScriptedUnifiedDriver driver(sorn);
        KLV_Form form;
        // A form with a single action, so executeAction below finds it by its name and its type
        // leads to the dialog.
        form.build(QString::fromStdWString(klvForm(L"", L"", L"<Action Name=\"About\" Type=\"About\"/>")), &driver);
        answers.modal([](QWidget* window) {
            auto* dialog = qobject_cast<DialogAbout*>(window);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("О программе"));
            EXPECT_EQ(textOf(dialog, "label_driver"), QStringLiteral("ВЭРК: Драйвер ККТ\n9.12.2.6311"));
            EXPECT_EQ(textOf(dialog, "label_gui"), QStringLiteral("ВЭРК: Драйвер интерфейса\n9.12.2.6311"));
            EXPECT_FALSE(dialog->windowIcon().isNull());
            // Closes the dialog, which lets the executeAction call that opened it return.
            dialog->accept();
        });
        EXPECT_TRUE(form.executeAction(QStringLiteral("About")));
    }
    release(&sorn);
}

TEST_F(AboutDialog, TheDriverLineNeedsANameAndBreaksOnlyBeforeAVersion)
{
    struct Case {
        const char* name;
        const char* version;
        const char* line;
    };
    // Without a name the line stays empty even if a version is given; without a version there is
    // no trailing line break.
    const Case cases[] = {
        {"", "1.2", ""},
        {"Драйвер", "", "Драйвер"},
        {"Драйвер", "1.2", "Драйвер\n1.2"},
    };
    for (const Case& c : cases) {
        DialogAbout dialog(QString::fromUtf8(c.name), QString::fromUtf8(c.version));
        EXPECT_EQ(textOf(&dialog, "label_driver"), QString::fromUtf8(c.line)) << c.name << "/" << c.version;
    }
}

TEST_F(AboutDialog, TheLibrariesAreThoseOfTheBuildWithLinkedLicences)
{
    DialogAbout dialog(QStringLiteral("Драйвер"), QStringLiteral("1"));
    auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("tree_license"));
    ASSERT_NE(tree, nullptr);
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        SCOPED_TRACE(qPrintable(item->text(0)));
        names << item->text(0);
        EXPECT_FALSE(item->text(1).isEmpty());
        // The link is a label placed over the third column, not text of the item, so it has to be
        // fetched with itemWidget.
        auto* link = qobject_cast<QLabel*>(tree->itemWidget(item, 2));
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->text().startsWith(QStringLiteral("<a href=\"https://"))) << qPrintable(link->text());
        EXPECT_TRUE(link->openExternalLinks());
    }
    // Compares the whole list, so an added, missing or reordered library fails.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Qt"), QStringLiteral("Leptonica"), QStringLiteral("libpng"),
                                  QStringLiteral("zlib"), QStringLiteral("tinyxml2"), QStringLiteral("libusb"),
                                  QStringLiteral("zint")}));
    // qVersion reports the Qt library loaded at run time. Qt has to be the first row for this
    // check.
    EXPECT_EQ(tree->topLevelItem(0)->text(1), QString::fromLatin1(qVersion()));
    EXPECT_TRUE(tree->isHeaderHidden());
}

TEST_F(AboutDialog, TheResourcesHoldTheServedParameterFormAndTheProjectsPictures)
{
    QFile form(QStringLiteral(":/xml/sorn_ecrparams.xml"));
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    const std::string* served = Lum::Sorn::SettingsForms::stored("ECRParams");
    ASSERT_NE(served, nullptr);
    // The engine's resource and the form the driver serves must match byte for byte, so a change
    // to one has to be made in the other.
    EXPECT_EQ(form.readAll().toStdString(), *served);

    QFile logo(QStringLiteral(":/images/verk_logo_small.bmp"));
    ASSERT_TRUE(logo.open(QIODevice::ReadOnly));
    const QByteArray bmp = logo.readAll();
    // A BMP starts with a 14-byte file header and a 40-byte info header. Width, height and colour
    // depth are at offsets 18, 22 and 28.
    ASSERT_GE(bmp.size(), 54);
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bits = 0;
    // Copied instead of read through a cast pointer, as the offsets need not be aligned. The
    // fields are little-endian, so the host must be as well.
    std::memcpy(&width, bmp.constData() + 18, 4);
    std::memcpy(&height, bmp.constData() + 22, 4);
    std::memcpy(&bits, bmp.constData() + 28, 2);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    EXPECT_EQ(width, 169);
    EXPECT_EQ(height, 66);
    EXPECT_EQ(bits, 24);
    const QImage icon(QStringLiteral(":/images/icon_info.png"), "PNG");
    EXPECT_EQ(icon.size(), QSize(64, 64));

    DialogAbout dialog(QStringLiteral("Драйвер"), QString());
    // Showing the dialog runs its layout, which gives the picture the geometry used below.
    dialog.show();
    auto* header = dialog.findChild<QWidget*>(QStringLiteral("header_container"));
    auto* picture = dialog.findChild<QLabel*>(QStringLiteral("label_pict"));
    ASSERT_NE(header, nullptr);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap(Qt::ReturnByValue).size(), QSize(169, 66));
    const QImage grab = header->grab().toImage();
    saveGrab(&dialog, QStringLiteral("about_dialog"));
    // A point near the top right corner must be plain white background, while the middle of the
    // logo must not be, so the picture is really painted on the header.
    EXPECT_EQ(QColor(grab.pixel(grab.width() - 2, 1)), QColor(Qt::white));
    // These coordinates are relative to the label's parent, so they fit the grab only while the
    // label is a direct child of the header.
    const QPoint inLogo = picture->geometry().center();
    EXPECT_NE(QColor(grab.pixel(inLogo)), QColor(Qt::white));
}

} // namespace
