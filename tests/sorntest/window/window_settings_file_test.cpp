/*
 * Checks how the window loads, saves and protects its device file. A test usually puts a file in
 * the temporary home, opens the window, which loads it, and destroys the window, which saves it;
 * only then is the file on disk worth reading. Load errors therefore show their box during open()
 * and save errors during window.reset(), and the answer has to be queued before the step
 * concerned. Files that cannot be understood must survive as a backup, and files that cannot be
 * replaced must stay as they were.
 */
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/sorntest/window/window_fixture.h"

using namespace SornTest;

namespace {

// Answers the next message box after checking its title and text.
void expectBox(DialogAnswers& answers, const QString& title, const QString& text)
{
    // Title and text are captured by value, since the answer runs after this function has
    // returned.
    answers.modal([title, text](QWidget* box) {
        auto* message = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->windowTitle(), title);
        EXPECT_EQ(message->text(), text);
        clickButton(message, QMessageBox::Ok);
    });
}

QStringList itemTexts(QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The (name, type, settings) of each object of a device file.
struct StoredDevice {
    QString name;
    QString type;
    QString settings;
};

// Parses the file independently of the window, so that a saved file is checked against the format
// and not against the program's own loader.
std::vector<StoredDevice> storedDevices(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    QXmlStreamReader reader(&file);
    std::vector<StoredDevice> devices;
    EXPECT_TRUE(reader.readNextStartElement());
    EXPECT_EQ(reader.name(), QLatin1String("lum_settings_array"));
    EXPECT_EQ(reader.attributes().value(QStringLiteral("version")), QLatin1String("1.0"));
    // Ends at the root's closing tag, but also at a parse error, which is why hasError() is
    // checked after the loop.
    while (reader.readNextStartElement()) {
        StoredDevice device;
        device.name = reader.attributes().value(QStringLiteral("name")).toString();
        device.type = reader.attributes().value(QStringLiteral("type")).toString();
        // Reads through the object's end tag, which leaves the reader ready for the next object.
        // It also undoes the escaping, and a child element inside the object would be an error.
        device.settings = reader.readElementText();
        devices.push_back(device);
    }
    EXPECT_FALSE(reader.hasError()) << qPrintable(reader.errorString());
    return devices;
}

const QString errorTitle = QStringLiteral("Ошибка");

QString loadError(const QString& reason)
{
    return QStringLiteral("Ошибка загрузки настроек:\n%1\n\nЗагружены настройки по умолчанию").arg(reason);
}

TEST_F(WindowTest, DevicesOfTheFileComeBackInFileOrderTheFirstCurrent)
{
    writeConfig(deviceFile({{QStringLiteral("Касса у окна"), registerSettings(7001)},
                            {QStringLiteral("Вторая"), registerSettings(7002)}}));
    open();
    QComboBox* devices = widget<QComboBox>("cmbDeviceList");
    EXPECT_EQ(itemTexts(devices), (QStringList{QStringLiteral("Касса у окна"), QStringLiteral("Вторая")}));
    EXPECT_EQ(devices->currentIndex(), 0);
    EXPECT_EQ(widget<QLabel>("lbCurrentDeviceName")->text(), QStringLiteral("Касса у окна"));
}

TEST_F(WindowTest, SettingsWithMarkupCharactersSurviveASaveAndALoad)
{
    const QString settings = registerSettings(7003);
    // The document is XML itself: its "<" and any "&" travel as character data.
    ASSERT_TRUE(settings.contains(QLatin1Char('<')));
    writeConfig(deviceFile({{QStringLiteral("A & <B>"), settings}}));
    open();
    // Destroying the window saves the devices; before this the file still holds what the test
    // wrote.
    window.reset();

    const std::vector<StoredDevice> saved = storedDevices(configFile());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, QStringLiteral("A & <B>"));
    EXPECT_EQ(saved[0].type, QStringLiteral("0"));
    EXPECT_TRUE(saved[0].settings.contains(QStringLiteral("7003"))) << qPrintable(saved[0].settings);
    // The raw bytes are compared as well, because a parser would accept other spacing and hide a
    // change of layout.
    const QByteArray raw = QByteArray::fromStdString(readFile(configFile().toStdString()));
    EXPECT_TRUE(raw.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << raw.left(60).constData();
    // No line breaks or indentation between the file's own elements.
    EXPECT_TRUE(raw.contains("?><lum_settings_array version=\"1.0\"><object name=")) << raw.left(120).constData();
    EXPECT_TRUE(raw.trimmed().endsWith("</object></lum_settings_array>")) << raw.right(60).constData();

    open();
    EXPECT_EQ(itemTexts(widget<QComboBox>("cmbDeviceList")), QStringList{QStringLiteral("A & <B>")});
    window.reset();
    const std::vector<StoredDevice> again = storedDevices(configFile());
    ASSERT_EQ(again.size(), 1u);
    // A second load and save must reproduce the settings exactly, so repeated runs cannot alter
    // them bit by bit.
    EXPECT_EQ(again[0].settings, saved[0].settings);
}

TEST_F(WindowTest, EmptyNameBecomesTheModelWithAddressAndPort)
{
    writeConfig(deviceFile({{QString(), registerSettings(7004)}}));
    open();
    QComboBox* devices = widget<QComboBox>("cmbDeviceList");
    ASSERT_EQ(devices->count(), 1);
    const QString name = devices->itemText(0);
    EXPECT_TRUE(name.endsWith(QStringLiteral(" (127.0.0.1:7004)"))) << qPrintable(name);
    // The suffix alone would also pass the check above; a longer name shows that something stands
    // before the address.
    EXPECT_GT(name.size(), QStringLiteral(" (127.0.0.1:7004)").size()) << "no model caption";
}

TEST_F(WindowTest, ForeignElementsAndObjectsWithoutTypeAreSkipped)
{
    const QString settings = registerSettings(7005);
    QByteArray content = deviceFile({{QStringLiteral("Первая"), settings}, {QStringLiteral("Вторая"), settings}});
    // Changes the first object only: it loses its type and gets a foreign element with a child in
    // front of it. The loader has to skip that whole subtree and still find the second object.
    content.replace("<object name=\"Первая\" type=\"0\">", "<other><x/></other><object name=\"Первая\">");
    // replace() does nothing when the text is not found, so this confirms that the edit took
    // place.
    ASSERT_TRUE(content.contains("<object name=\"Первая\">"));
    writeConfig(content);
    open();
    EXPECT_EQ(itemTexts(widget<QComboBox>("cmbDeviceList")), QStringList{QStringLiteral("Вторая")});
}

TEST_F(WindowTest, UnreadableFileIsKeptAsBackupAndTheDefaultDeviceIsMade)
{
    struct Case {
        QByteArray content;
        QString reason;
    };
    // The first two fail on the root element, by its name and by its version. The third has a
    // correct root but an object of type 7, where the files written here use 0.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><devices version=\"1.0\"/>", QStringLiteral("Неизвестный формат файла")},
        {"<?xml version=\"1.0\"?><lum_settings_array version=\"2.0\"/>", QStringLiteral("Неизвестный формат файла")},
        {"<?xml version=\"1.0\"?><lum_settings_array version=\"1.0\"><object name=\"x\" type=\"7\">s</object>"
         "</lum_settings_array>",
         QStringLiteral("Не удалось создать объект драйвера")},
    };
    // The rounds share one home, so from the second on a backup already exists and must be
    // replaced by the newer content.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.constData());
        writeConfig(c.content);
        expectBox(answers, errorTitle, loadError(c.reason));
        open();
        EXPECT_EQ(answers.pending(), 0);
        EXPECT_EQ(widget<QComboBox>("cmbDeviceList")->count(), 1);
        window.reset();
        // The backup must be the original byte for byte, so the user can still recover it.
        EXPECT_EQ(readFile(configFile().toStdString() + ".bak"), c.content.toStdString());
        // The default device was saved in place of the unreadable file.
        EXPECT_EQ(storedDevices(configFile()).size(), 1u);
    }
}

TEST_F(WindowTest, EmptyFileGivesTheXmlReadersOwnError)
{
    writeConfig(QByteArray());
    // The reason is worded by the XML reader, so only the fixed beginning is compared, and the
    // program's own format message is ruled out.
    answers.modal([](QWidget* box) {
        auto* message = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->text().startsWith(QStringLiteral("Ошибка загрузки настроек:\n")));
        EXPECT_FALSE(message->text().contains(QStringLiteral("Неизвестный формат файла")));
        clickButton(message, QMessageBox::Ok);
    });
    open();
    EXPECT_EQ(widget<QComboBox>("cmbDeviceList")->count(), 1);
}

// The test writes no file beforehand, so both the folder and the file get their modes from the
// program. The mask 0777 leaves just the permission bits: 0600 for the file, 0700 for the folder.
TEST_F(WindowTest, FileIsTheUsersAlone)
{
    open();
    window.reset();
    struct stat info {};
    ASSERT_EQ(::stat(configFile().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(configFolder().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(WindowTest, UnwritableFolderWarnsAndKeepsTheOldFile)
{
    const QByteArray old = deviceFile({{QStringLiteral("Старая"), registerSettings(7006)}});
    writeConfig(old);
    open();
    // Done after open(), so that loading is unaffected and only the save meets the folder. Mode
    // 0500 allows listing and entering it, but not creating or renaming files in it.
    ASSERT_EQ(::chmod(configFolder().toLocal8Bit().constData(), 0500), 0);
    // The superuser is not bound by the mode bits, so the save would succeed and the test would
    // prove nothing. The mode is put back before skipping.
    if (::access(configFolder().toLocal8Bit().constData(), W_OK) == 0) {
        ::chmod(configFolder().toLocal8Bit().constData(), 0700);
        GTEST_SKIP() << "the folder stays writable for this user";
    }
    expectBox(answers, errorTitle, QStringLiteral("Сохранить настройки не удалось"));
    // The save happens here, so the warning must already have its answer queued.
    window.reset();
    ::chmod(configFolder().toLocal8Bit().constData(), 0700);
    EXPECT_EQ(answers.pending(), 0);
    // A failed save must leave the earlier content whole, neither emptied nor half written.
    EXPECT_EQ(readFile(configFile().toStdString()), old.toStdString());
}

} // namespace

namespace {

TEST_F(WindowTest, FileThatCannotBeReplacedWarnsAndStaysAsItWas)
{
    // A folder in the file's place cannot be replaced by any user, the superuser included.
    QDir().mkpath(configFile());
    // The file inside keeps the folder from being empty, so it cannot simply be removed to make
    // room, and its content shows later that nothing was touched.
    writeFile((configFile() + QStringLiteral("/keep")).toStdString(), "kept");
    open();
    // Queued only after open(), because the box is expected from the save during destruction.
    expectBox(answers, errorTitle, QStringLiteral("Сохранить настройки не удалось"));
    window.reset();
    EXPECT_EQ(answers.pending(), 0);
    EXPECT_EQ(readFile((configFile() + QStringLiteral("/keep")).toStdString()), "kept");
}

} // namespace
