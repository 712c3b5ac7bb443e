// The entry table of the Windows add-in: sorn.dll is loaded from the driver folder at run time and every entry is
// bound by its name.
#include <atomic>

#include "addin1c/sorn_library.h"
#include "addin1c/windows/loader_lock.h"
#include "foundation/error.h"
#include "foundation/log.h"

namespace Lum {
namespace Utils {

namespace {

std::atomic<bool> s_moduleDetaching{false};
// The error of a failed pin, until it is written; 0: none, or written already.
std::atomic<unsigned long> s_pinError{0};

} // namespace

void markPinFailed(unsigned long error)
{
    // An error the system did not give still counts as a failure.
    s_pinError = error != 0 ? error : ~0UL;
}

void logPinFailureOnce()
{
    if (s_pinError.load(std::memory_order_relaxed) == 0)
        return;
    const unsigned long error = s_pinError.exchange(0);
    if (error != 0)
        log()->write_log(0,
                         L"Не удалось закрепить sorn1c.dll в процессе (ошибка %lu): выгружать её до конца процесса "
                         L"небезопасно",
                         error);
}

void markModuleDetaching()
{
    s_moduleDetaching = true;
}

bool moduleDetaching()
{
    return s_moduleDetaching;
}

const wchar_t* const SornLibrary::LibraryText = L"Не удалось загрузить библиотеку sorn.dll";

void SornLibrary::load(const std::wstring& dirs)
{
    if (isLoaded())
        return;
    if (!try_load(dirs, L"sorn.dll"))
        raiseError(-13, 0, errorText);
    try {
        loadMethods();
    } catch (...) {
        // A library without every entry is let go at once, so no half-bound table and no module stay behind.
        unloadMethods();
        closeHandle();
        throw;
    }
    loaded = true;
}

void SornLibrary::unload()
{
    if (!isLoaded())
        return;
    unloadMethods();
    // The singleton is destroyed while the add-in detaches, under the loader lock, where FreeLibrary may deadlock:
    // the handle is only forgotten, and the system unloads the driver library with the process.
    if (moduleDetaching())
        handle = nullptr;
    else
        closeHandle();
    loaded = false;
}

void SornLibrary::loadMethods()
{
#define SORN_LIBRARY_ENTRY(pos, name, shape) m_entries.name = loadMethod<decltype(m_entries.name)>(#name);
#include "addin1c/sorn_library_entries.def"
}

} // namespace Utils
} // namespace Lum
