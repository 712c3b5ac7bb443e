/*
 * Builds and shows the modal box with the driver's and engine's versions and a table of the
 * libraries used, each with a licence link. showAboutDialog() creates the dialog, whose
 * constructor fills in everything once, and then blocks until it is closed. The rows come from a
 * fixed table whose versions are set at build time, apart from Qt's. The pictures come from
 * compiled-in resources, which a static initialiser registers before any dialog can be made.
 */
#include "panelo/dialog_about.h"

#include <QColor>
#include <QItemDelegate>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QTreeWidgetItem>

#include "panelo/engine.h"
#include "panelo/form_extensions.h"
#include "ui_dialog_about.h"

// The resources are registered while the engine library is loaded: the rcc object's own initialiser does it, and
// this reference keeps the linker from leaving that object out of the library.
static bool registerPaneloResources()
{
    // The macro declares the resource initialiser in the scope where it is expanded. The function
    // therefore stays outside every namespace; inside one, the declaration would name a different
    // function and linking would fail.
    Q_INIT_RESOURCE(panelo);
    return true;
}

namespace {

// Exists only so that its initialiser runs the registration; nothing reads the value.
[[maybe_unused]] const bool resourcesRegistered = registerPaneloResources();

// Items as the base draws them, without the focus rectangle.
class NoFocusItemDelegate : public QItemDelegate {
public:
    using QItemDelegate::QItemDelegate;

protected:
    void drawFocus(QPainter*, const QStyleOptionViewItem&, const QRect&) const override {}
};

struct Library {
    const char* name;
    // Null means the version is asked of Qt when the dialog is built.
    const char* version;
    const char* licence;
    const char* address;
};

const char* const Lgpl = "https://www.gnu.org/licenses/lgpl-3.0.html";
const char* const Lgpl2 = "https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html";
const char* const ZlibLicence = "https://opensource.org/licenses/Zlib";

// The libraries this build uses, with the versions its configuration found; Qt's is the one running.
const Library Libraries[] = {
    {"Qt", nullptr, "LGPL", Lgpl},
    {"Leptonica", PANELO_LEPTONICA_VERSION, "BSD-2-Clause", "https://opensource.org/licenses/BSD-2-Clause"},
    {"libpng", PANELO_LIBPNG_VERSION, "Zlib/libpng", ZlibLicence},
    {"zlib", PANELO_ZLIB_VERSION, "Zlib/libpng", ZlibLicence},
    {"tinyxml2", PANELO_TINYXML2_VERSION, "Zlib/libpng", ZlibLicence},
    {"libusb", PANELO_LIBUSB_VERSION, "LGPLv2", Lgpl2},
    {"zint", PANELO_ZINT_VERSION, "BSD-3-Clause", "https://opensource.org/licenses/BSD-3-Clause"},
};

} // namespace

DialogAbout::DialogAbout(const QString& driverName, const QString& driverVersion, QWidget* parent)
    : NoHelpButtonDialog(parent), m_ui(std::make_unique<Ui::DialogAbout>())
{
    m_ui->setupUi(this);
    // The view does not take ownership of a delegate, so the tree is made its parent and deletes
    // it.
    m_ui->tree_license->setItemDelegate(new NoFocusItemDelegate(m_ui->tree_license));
    m_ui->header_container->setStyleSheet(QStringLiteral("#header_container{background-color: rgb(255, 255, 255);}"));
    QPalette palette = m_ui->tree_license->palette();
    // All three groups are set, otherwise the background would change when the window loses focus
    // or the tree is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, QColor(240, 240, 240));
    m_ui->tree_license->setPalette(palette);

    setWindowIcon(QIcon(QStringLiteral(":/images/icon_info.png")));
    QPixmap logo;
    if (logo.load(QStringLiteral(":/images/verk_logo_small.bmp"))) {
        m_ui->label_pict->setPixmap(logo);
        // Stops the layout from stretching the label beyond the picture. When the picture fails to
        // load, the label stays as the form defines it.
        m_ui->label_pict->setMaximumSize(logo.size());
    }

    m_ui->label_driver->setText(nameLine(driverName, driverVersion));
    m_ui->label_gui->setText(
        nameLine(QString::fromWCharArray(EngineDriverName), QString::fromWCharArray(EngineVersion)));

    m_ui->tree_license->clear();
    for (const Library& library : Libraries) {
        // Constructing the item with the tree as parent appends it as a row and gives the tree
        // ownership.
        auto* item = new QTreeWidgetItem(m_ui->tree_license);
        item->setText(0, QString::fromUtf8(library.name));
        item->setText(1, library.version ? QString::fromUtf8(library.version) : QString::fromUtf8(qVersion()));
        // The two-argument arg() fills both places in one pass, so a percent sign in the address
        // could not be taken for a placeholder.
        auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                    .arg(QString::fromUtf8(library.address), QString::fromUtf8(library.licence)));
        link->setTextFormat(Qt::RichText);
        link->setOpenExternalLinks(true);
        // The tree takes ownership of the label and shows it over column 2, which has no text of
        // its own.
        m_ui->tree_license->setItemWidget(item, 2, link);
    }
}

// Defined here because the header only declares Ui::DialogAbout, and unique_ptr needs the complete
// type to delete it.
DialogAbout::~DialogAbout() = default;

QString DialogAbout::nameLine(const QString& name, const QString& version)
{
    // A version without a name is dropped as well, so the label never shows a bare number.
    if (name.isEmpty())
        return QString();
    return version.isEmpty() ? name : name + QLatin1Char('\n') + version;
}

// setupUi connects this slot by its name, in the pattern on_object_signal; renaming the slot or
// the button box breaks the link without a compile error.
void DialogAbout::on_bbox_accepted()
{
    done(QDialog::Accepted);
}

void showAboutDialog(QWidget* parent, const QString& driverName, const QString& version)
{
    DialogAbout dialog(driverName, version, parent);
    dialog.exec();
}
