// The entry point of sorn1c.dll.
#include <windows.h>

#include "addin1c/windows/loader_lock.h"
#include "foundation/log.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        setProcessLogName(L"sorn1c_log.txt");
    else if (reason == DLL_PROCESS_DETACH)
        Lum::Utils::markModuleDetaching();
    return TRUE;
}
