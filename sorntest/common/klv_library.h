#pragma once

#include <QDebug>
#include <QLibrary>
#include <QString>

// A driver library loaded at run time that serves objects of interface I through the entry points
// Create<token>Interface and Release<token>Interface. Unloaded when destroyed.
template <class I> class KLVLibrary : public QLibrary {
public:
    using CreateFunction = I* (*)(int version);
    using ReleaseFunction = void (*)(I** object);

    explicit KLVLibrary(const QString& fileName, const QString& token = QStringLiteral("Sorn"))
        : QLibrary(fileName), createName(QStringLiteral("Create") + token + QStringLiteral("Interface")),
          releaseName(QStringLiteral("Release") + token + QStringLiteral("Interface"))
    {
        setLoadHints(QLibrary::ResolveAllSymbolsHint);
    }
    ~KLVLibrary() override { unload(); }

    // Loaded with both entry points resolved.
    bool isUsable() const { return isLoaded() && createFunction && releaseFunction; }

    QString createName;
    QString releaseName;
    CreateFunction createFunction = nullptr;
    ReleaseFunction releaseFunction = nullptr;
};

// Loads the library and resolves both entry points; true only when the library is usable.
template <class I> bool loadLibrary(KLVLibrary<I>& library)
{
    if (!library.load()) {
        qDebug().noquote() << QStringLiteral("<%1> load error [%2]").arg(library.fileName(), library.errorString());
        return false;
    }
    library.createFunction =
        reinterpret_cast<typename KLVLibrary<I>::CreateFunction>(library.resolve(library.createName.toUtf8()));
    library.releaseFunction =
        reinterpret_cast<typename KLVLibrary<I>::ReleaseFunction>(library.resolve(library.releaseName.toUtf8()));
    return library.isUsable();
}
