/*
 * Binds one function of a shared library at run time: load opens the library and resolves the
 * pointer, showProperties calls through it, and unload clears the pointer before closing the
 * handle.
 */
#include "foundation/panelo_lib.h"

#include "foundation/error.h"

namespace Lum {

PaneloLib::PaneloLib() : Utils::DynamicLibrary(-5001, L"Не удалось загрузить библиотеку libpanelo.so")
{
}

PaneloLib::PaneloLib(const PaneloLib&) : PaneloLib()
{
}

// Takes nothing from the source, so the target keeps its own handle and pointer.
PaneloLib& PaneloLib::operator=(const PaneloLib&)
{
    return *this;
}

PaneloLib::~PaneloLib()
{
    // Called here because the base destructor can no longer dispatch to this class's
    // unloadMethods.
    unload();
}

void PaneloLib::load(const std::wstring& dirs)
{
    if (isLoaded())
        return;
    if (!try_load(dirs, PaneloLibFileName))
        raiseError(-13, 0, errorText);
    loadMethods();
    loaded = true;
}

void PaneloLib::unload()
{
    if (!isLoaded())
        return;
    unloadMethods();
    closeHandle();
    loaded = false;
}

void PaneloLib::loadMethods()
{
    m_showUDrvProperties = loadMethod<ShowUDrvPropertiesFn>("ShowUDrvProperties");
}

void PaneloLib::unloadMethods()
{
    m_showUDrvProperties = nullptr;
}

int PaneloLib::showProperties(const wchar_t* formName, UnifiedDriver::AbstractUnifiedDriver* driver) const
{
    if (!m_showUDrvProperties)
        raiseError(-13, 0, errorText);
    return m_showUDrvProperties(formName, driver);
}

} // namespace Lum
