/*
 * Checks that installTranslator() makes Qt's own texts come out translated, using a file in the
 * translations folder beside the test program. The helpers build a minimal Qt translation file in
 * memory, byte by byte, so no translation tool is needed; the tests write it to disk, install and
 * then look one text up.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>

#include <cstdint>

#include "sorntest/common/install_translator.h"
#include "tests/support/qt/widget_test.h"

using namespace SornTest;

namespace {

// Writes the high byte first, as the file format wants: 6 becomes 00 00 00 06.
void put32(QByteArray& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

void putBlock(QByteArray& out, char tag, const QByteArray& data)
{
    out.append(tag);
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.append(data);
}

// The hash a translation file files its messages under: ELF hash of the source text (the comment is empty).
std::uint32_t messageHash(const QByteArray& text)
{
    std::uint32_t h = 0;
    for (const char c : text) {
        h = (h << 4) + static_cast<unsigned char>(c);
        // The top four bits are folded back into the low part and cleared, so the hash stays
        // within 28 bits.
        const std::uint32_t g = h & 0xF0000000u;
        if (g)
            h ^= g >> 24;
        h &= ~g;
    }
    // Zero is not used as a hash; an empty text, for one, gives 1.
    return h ? h : 1;
}

// A Qt translation file with the one message.
QByteArray translationFile(const QByteArray& context, const QByteArray& source, const QString& translation)
{
    QByteArray message;
    QByteArray utf16;
    for (const QChar ch : translation) {
        // UTF-16 with the high byte first: U+041E is stored as 04 1E.
        utf16.append(static_cast<char>(ch.unicode() >> 8));
        utf16.append(static_cast<char>(ch.unicode() & 0xFF));
    }
    putBlock(message, 3, utf16);
    putBlock(message, 6, source);
    putBlock(message, 7, context);
    message.append('\1');

    QByteArray hashes;
    put32(hashes, messageHash(source));
    // The offset of the message within the message block; the only message starts at 0.
    put32(hashes, 0);

    QByteArray file = QByteArray::fromHex("3cb86418caef9c95cd211cbf60a1bddd");
    putBlock(file, 0x42, hashes);
    putBlock(file, 0x69, message);
    return file;
}

TEST_F(WidgetTest, QtsOwnTextsComeFromTheTranslationsBesideTheProgram)
{
    const QString name = QStringLiteral("qt_") + QLocale::system().name();
    if (QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QLatin1Char('/') + name +
                          QStringLiteral(".qm")))
        GTEST_SKIP() << "Qt's own translation of this language is installed";
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/translations/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + name + QStringLiteral(".qm");
    {
        // The inner scope closes the file, so its content is on disk before installTranslator()
        // looks for it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(translationFile("QPlatformTheme", "Cancel", QStringLiteral("Отмена")));
    }
    // Without a translator the source text comes back, which shows that the change below is due to
    // the install.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    installTranslator();
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    QFile::remove(path);
}

// The program's captions are Russian: Qt's own texts are too, in whatever language the system runs.
TEST_F(WidgetTest, QtsOwnTextsAreRussianWhateverTheSystemsLanguage)
{
    const QString installed = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QStringLiteral("/qt_ru.qm");
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/translations/");
    const QString path = folder + QStringLiteral("qt_ru.qm");
    // With Qt's own Russian file installed none is written, and the removal at the end then has
    // nothing to delete.
    if (!QFileInfo::exists(installed)) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(translationFile("QPlatformTheme", "Cancel", QStringLiteral("Отмена")));
    }
    installTranslator();
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    QFile::remove(path);
}

} // namespace
