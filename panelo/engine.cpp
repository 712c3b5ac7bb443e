#include "panelo/engine.h"

#include <dlfcn.h>

#include <clocale>

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QStringList>

#include "sorntest/common/install_translator.h"

namespace {

QString environment(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// The platforms QGuiApplication of Qt 5 tries, in order: QT_QPA_PLATFORM (names separated by ";", each with
// optional ":arguments"), else the default xcb, preceded by wayland in a Wayland session outside GNOME.
QStringList platformNames()
{
    QString names = environment("QT_QPA_PLATFORM");
    if (names.isEmpty()) {
        names = QStringLiteral("xcb");
        const QString desktops = (environment("XDG_CURRENT_DESKTOP") + environment("XDG_SESSION_DESKTOP")).toLower();
        if (environment("XDG_SESSION_TYPE") == QLatin1String("wayland") && !desktops.contains(QLatin1String("gnome")))
            names = QStringLiteral("wayland;xcb");
    }
    QStringList platforms;
    for (const QString& entry : names.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        platforms << entry.section(QLatin1Char(':'), 0, 0);
    return platforms;
}

bool hasKey(const QJsonObject& metaData, const QString& platform)
{
    const QJsonArray keys =
        metaData.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
    for (const QJsonValue& key : keys) {
        if (key.toString().compare(platform, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Whether a platform plugin of that name is where Qt looks for one; its metadata is read without loading it.
bool pluginPresent(const QString& platform)
{
    for (const QStaticPlugin& plugin : QPluginLoader::staticPlugins()) {
        if (hasKey(plugin.metaData(), platform))
            return true;
    }
    QStringList folders;
    const QString ownFolder = environment("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!ownFolder.isEmpty())
        folders << ownFolder;
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList(QDir::Files)) {
            if (QLibrary::isLibrary(file) && hasKey(QPluginLoader(dir.filePath(file)).metaData(), platform))
                return true;
        }
    }
    return false;
}

// The X server of DISPLAY answers a connection made with the library the xcb plugin itself connects with (its
// dependency, so present whenever the plugin can load).
bool x11Answers()
{
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    auto connect = reinterpret_cast<void* (*)(const char*, int*)>(dlsym(library, "xcb_connect"));
    auto hasError = reinterpret_cast<int (*)(void*)>(dlsym(library, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<void (*)(void*)>(dlsym(library, "xcb_disconnect"));
    bool answers = false;
    if (connect && hasError && disconnect) {
        // xcb_connect never gives null: a failed connection is an object in an error state.
        void* connection = connect(nullptr, nullptr);
        answers = hasError(connection) == 0;
        disconnect(connection);
    }
    dlclose(library);
    return answers;
}

// The compositor of WAYLAND_DISPLAY (or its default) answers, the same way through the wayland client library.
bool waylandAnswers()
{
    // A socket handed down by the compositor can be connected only once: that one is Qt's.
    if (!environment("WAYLAND_SOCKET").isEmpty())
        return true;
    void* library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    auto connect = reinterpret_cast<void* (*)(const char*)>(dlsym(library, "wl_display_connect"));
    auto disconnect = reinterpret_cast<void (*)(void*)>(dlsym(library, "wl_display_disconnect"));
    bool answers = false;
    if (connect && disconnect) {
        if (void* display = connect(nullptr)) {
            answers = true;
            disconnect(display);
        }
    }
    dlclose(library);
    return answers;
}

QString platformProblem(const QString& platform)
{
    if (!pluginPresent(platform))
        return QStringLiteral("%1: no platform plugin").arg(platform);
    if (platform == QLatin1String("xcb")) {
        const QString display = environment("DISPLAY");
        if (display.isEmpty())
            return QStringLiteral("xcb: DISPLAY is not set");
        if (!x11Answers())
            return QStringLiteral("xcb: the display %1 does not answer").arg(display);
    } else if (platform.startsWith(QLatin1String("wayland"))) {
        if (!waylandAnswers())
            return QStringLiteral("%1: no compositor answers at WAYLAND_DISPLAY").arg(platform);
    }
    return QString();
}

} // namespace

QString windowingProblem()
{
    QStringList problems;
    for (const QString& platform : platformNames()) {
        const QString problem = platformProblem(platform);
        if (problem.isEmpty())
            return QString();
        problems << problem;
    }
    if (problems.isEmpty())
        return QStringLiteral("QT_QPA_PLATFORM names no platform");
    return problems.join(QStringLiteral("; "));
}

QApplication* ensureApplication(QString* problem)
{
    static int argc = 0;
    if (!QCoreApplication::instance()) {
        // Qt ends the whole process when no platform starts; the host must live on.
        const QString reason = windowingProblem();
        if (!reason.isEmpty()) {
            if (problem)
                *problem = reason;
            return nullptr;
        }
        {
            KeptLocale hostLocale;
            new QApplication(argc, nullptr);
        }
        installTranslator();
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

KeptLocale::KeptLocale()
{
    // The answer points into storage the next call may overwrite: copied.
    if (const char* current = std::setlocale(LC_ALL, nullptr))
        m_locale = current;
}

KeptLocale::~KeptLocale()
{
    if (!m_locale.empty())
        std::setlocale(LC_ALL, m_locale.c_str());
}
