// The entry table of an add-in linked with libsorn: the entries are the library's own C-API functions, so there is
// nothing to open or look up and the folder given to load is not used.
#include "addin1c/sorn_library.h"

namespace Lum {
namespace Utils {

const wchar_t* const SornLibrary::LibraryText = L"Не удалось загрузить библиотеку libsorn.so";

void SornLibrary::load(const std::wstring&)
{
    if (isLoaded())
        return;
    loadMethods();
    loaded = true;
}

void SornLibrary::unload()
{
    if (!isLoaded())
        return;
    unloadMethods();
    closeHandle();
    loaded = false;
}

void SornLibrary::loadMethods()
{
#define SORN_LIBRARY_ENTRY(pos, name, shape) m_entries.name = &::name;
#include "addin1c/sorn_library_entries.def"
}

} // namespace Utils
} // namespace Lum
