#include "sorntest/common/install_translator.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

bool loadQtTranslation(QTranslator* translator, const QString& name)
{
    return translator->load(name, QLibraryInfo::location(QLibraryInfo::TranslationsPath)) ||
           translator->load(name, QCoreApplication::applicationDirPath() + QStringLiteral("/translations/"));
}

} // namespace

// Only Qt's own texts are translated; the program carries no translations of its own. Its captions are Russian
// whatever the system's language, so Qt's buttons, file dialogs and context menus are Russian too: that translation
// is installed last, so it is asked first.
void installTranslator()
{
    static QTranslator* translator = nullptr;
    if (translator)
        return;
    translator = new QTranslator(QCoreApplication::instance());
    const QString name = QStringLiteral("qt_") + QLocale::system().name();
    if (loadQtTranslation(translator, name))
        QCoreApplication::installTranslator(translator);
    const QString russian = QStringLiteral("qt_ru");
    if (name == russian || name.startsWith(QStringLiteral("qt_ru_")))
        return;
    auto* russianTranslator = new QTranslator(QCoreApplication::instance());
    if (loadQtTranslation(russianTranslator, russian))
        QCoreApplication::installTranslator(russianTranslator);
    else
        delete russianTranslator;
}
