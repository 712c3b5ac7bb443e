// The entry point of sorn1c.dll.
#include <windows.h>

#include "addin1c/windows/loader_lock.h"
#include "foundation/log.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Pinned at its first load, the add-in stays until the process ends, whatever the host frees: its runtime and
        // log then never tear down under the loader lock, where no thread (a running log compression) could end, and
        // no unload leaks the runtime's TLS index and handles, which would end a host that loads it again and again.
        HMODULE self = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<LPCWSTR>(&DllMain), &self))
            Lum::Utils::markPinFailed(GetLastError());
        setProcessLogName(L"sorn1c_log.txt");
    } else if (reason == DLL_PROCESS_DETACH) {
        // Only at the process's exit: the system has ended every other thread, so nothing is waited for.
        Lum::Utils::markModuleDetaching();
    }
    return TRUE;
}
