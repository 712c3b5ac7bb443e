#include "sorntest/install_translator.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// Only Qt's own texts are translated; the program carries no translations of its own.
void installTranslator()
{
    static QTranslator* translator = nullptr;
    if (translator)
        return;
    translator = new QTranslator(QCoreApplication::instance());
    const QString name = QStringLiteral("qt_") + QLocale::system().name();
    if (translator->load(name, QLibraryInfo::location(QLibraryInfo::TranslationsPath)) ||
        translator->load(name, QCoreApplication::applicationDirPath() + QStringLiteral("/translations/")))
        QCoreApplication::installTranslator(translator);
}
