#pragma once

#include <string>

#include "foundation/dynamic_library.h"

namespace Lum {
namespace UnifiedDriver {
class AbstractUnifiedDriver;
} // namespace UnifiedDriver

#ifdef _WIN32
constexpr const wchar_t* PaneloLibFileName = L"panelo.dll";
#else
constexpr const wchar_t* PaneloLibFileName = L"libpanelo.so";
#endif

// The settings-dialog engine, loaded on first use and kept until process exit.
class PaneloLib : public Utils::DynamicLibrary, public Utils::Singleton<PaneloLib> {
public:
    using ShowUDrvPropertiesFn = int (*)(const wchar_t* formName, UnifiedDriver::AbstractUnifiedDriver* driver);

    PaneloLib();
    // A copy is a fresh, unloaded binding: the handle belongs to the one instance.
    PaneloLib(const PaneloLib&);
    PaneloLib& operator=(const PaneloLib&);
    ~PaneloLib() override;

    void load(const std::wstring& dirs) override;
    void unload() override;
    void loadMethods() override;
    void unloadMethods() override;

    // The engine's result (1 accepted, 0 rejected); raises -13 while the entry point is not bound.
    int showProperties(const wchar_t* formName, UnifiedDriver::AbstractUnifiedDriver* driver) const;

private:
    ShowUDrvPropertiesFn m_showUDrvProperties = nullptr;
};

} // namespace Lum
