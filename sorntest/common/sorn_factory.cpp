/*
 * Holds one driver library per device type and makes and frees driver objects through them. The
 * constructor tries both libraries without reporting a failure; callers learn of it from isLoaded
 * and errorString. An object has to be released with the type it was created with, since the type
 * selects the library that frees it.
 */
#include "sorntest/common/sorn_factory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "sorntest/common/qlum_sorn.h"

namespace {

// Interface version asked of CreateSornInterface.
constexpr int sornInterfaceVersion = 15;
constexpr int registerType = 0;
constexpr int printerType = 1;

QString libraryPath(const QString& folder, const QString& name)
{
    // cleanPath folds the doubled slash left by a folder such as "/", giving "/sorn" and not
    // "//sorn".
    return QDir::cleanPath(QDir(folder).absolutePath() + QLatin1Char('/') + name);
}

} // namespace

SornFactory::SornFactory(const QString& folder)
{
    // Without an application object both pointers stay null, so isLoaded is false for either type
    // and create returns null.
    if (!QCoreApplication::instance())
        return;
    m_register = std::make_unique<KLVLibrary<Lum::Sorn::ISorn>>(libraryPath(folder, QStringLiteral("sorn")));
    loadLibrary(*m_register);
    m_printer = std::make_unique<KLVLibrary<Lum::Sorn::ISorn>>(libraryPath(folder, QStringLiteral("tiklib")));
    loadLibrary(*m_printer);
}

SornFactory::~SornFactory()
{
    m_printer.reset();
    m_register.reset();
}

KLVLibrary<Lum::Sorn::ISorn>* SornFactory::library(int type) const
{
    switch (type) {
    case registerType:
        return m_register.get();
    case printerType:
        return m_printer.get();
    default:
        return nullptr;
    }
}

bool SornFactory::isLoaded(int type) const
{
    const KLVLibrary<Lum::Sorn::ISorn>* lib = library(type);
    return lib && lib->isUsable();
}

QString SornFactory::errorString(int type) const
{
    const KLVLibrary<Lum::Sorn::ISorn>* lib = library(type);
    return lib ? lib->errorString() : QString();
}

bool SornFactory::useLibrary(int type, const QString& file)
{
    // A usable library is kept and the file ignored, because objects already made through it are
    // freed through it too.
    if (isLoaded(type))
        return true;
    // Pointing at the owning member lets one assignment serve both types; an unknown type gives
    // null and ends in false.
    std::unique_ptr<KLVLibrary<Lum::Sorn::ISorn>>* slot =
        type == registerType ? &m_register : (type == printerType ? &m_printer : nullptr);
    if (!slot || !QCoreApplication::instance())
        return false;
    *slot = std::make_unique<KLVLibrary<Lum::Sorn::ISorn>>(QFileInfo(file).absoluteFilePath());
    loadLibrary(**slot);
    return isLoaded(type);
}

QLumSorn* SornFactory::create(int type)
{
    if (!isLoaded(type))
        return nullptr;
    return new QLumSorn(library(type)->createFunction(sornInterfaceVersion));
}

void SornFactory::release(int type, QLumSorn*& device)
{
    // iface raises on a wrapper without an object, so it comes before anything is freed. The
    // library gets the address of this local copy, not of the wrapper's own pointer.
    Lum::Sorn::ISorn* object = device->iface();
    if (isLoaded(type))
        library(type)->releaseFunction(&object);
    delete device;
    device = nullptr;
}
