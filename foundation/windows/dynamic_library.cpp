/*
 * Loads libraries from a list of folders, looks up their functions and finds the folder of the
 * module this code runs in. try_load keeps the first library that loads in handle and its list
 * entry in folder, logging failures on the way. loadSymbol needs an open handle, and the addresses
 * it returns hold only until the library is unloaded.
 */
#include <windows.h>

#include <vector>

#include "foundation/dynamic_library.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace {

HMODULE moduleOf(void* handle)
{
    return static_cast<HMODULE>(handle);
}

// "C:\x", "C:/x" or a network path "\\host\share"; anything else would be resolved against the current folder.
bool isAbsoluteFolder(const std::wstring& folder)
{
    // The slash after the colon matters: "C:x" is relative to the current folder of drive C and is
    // refused.
    if (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/'))
        return true;
    return folder.size() >= 2 && (folder[0] == L'\\' || folder[0] == L'/') && folder[0] == folder[1];
}

// The system's text for an error, without its line break; empty when there is none.
std::wstring systemMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    // Without IGNORE_INSERTS a text holding "%1" (as 193's does) would read arguments that were never given.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer)
        text.assign(buffer, length);
    // The system allocated this buffer, so it is released here once the text is copied.
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

std::wstring fromUtf8(const char* text)
{
    return Lum::Utils::Encodings::to_wchar(text ? std::string(text) : std::string(), Lum::Utils::Encodings::ENC_UTF8);
}

} // namespace

// Lets go of the library held before trying anything, so a failed call leaves handle null and
// folder empty. Entries are tried in order: with "C:\a;C:\b" the second is reached only when the
// first gives no module.
bool lib_import::try_load(const std::wstring& dirs, const std::wstring& name)
{
    if (handle) {
        FreeLibrary(moduleOf(handle));
        handle = nullptr;
    }
    folder.clear();

    std::vector<std::wstring> entries;
    Lum::Utils::String::split(dirs, entries, L";", true);
    // An empty list still gets one try, by the bare name.
    if (entries.empty())
        entries.emplace_back();

    for (const std::wstring& entry : entries) {
        const std::wstring path = entry.empty() ? name : entry + L"\\" + name;
        HMODULE module = nullptr;
        if (entry.empty()) {
            // The bare name: the application's folder and the system's, never the current folder or PATH.
            module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        } else if (!isAbsoluteFolder(entry)) {
            log()->write_log(0, L"Ошибка загрузки библиотеки %ls: %ls", path.c_str(),
                             L"папка задана не полным путём и пропущена");
            continue;
        } else {
            // The library's own folder first, so the libraries it needs come from beside it.
            module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        }
        if (module) {
            handle = module;
            // Stays empty when the bare name was what loaded.
            folder = entry;
            break;
        }
        // Read before any other call, which could replace the thread's last error.
        const DWORD code = GetLastError();
        const std::wstring message = systemMessage(code);
        if (!message.empty())
            log()->write_log(0, L"Ошибка загрузки библиотеки %ls: %ls (%d)", path.c_str(), message.c_str(),
                             static_cast<int>(code));
    }
    return handle != nullptr;
}

namespace Lum {
namespace Utils {

DynamicLibrary::~DynamicLibrary()
{
    closeHandle();
}

// A library that is not loaded and a name it does not export end alike, in raiseError with the
// symbol's name added to the text.
void* DynamicLibrary::loadSymbol(const char* name)
{
    void* symbol = handle ? reinterpret_cast<void*>(GetProcAddress(moduleOf(handle), name)) : nullptr;
    if (!symbol)
        raiseError(errorCode, 0, errorText + L" (не найден метод \"" + fromUtf8(name) + L"\")");
    return symbol;
}

void DynamicLibrary::closeHandle()
{
    if (handle) {
        FreeLibrary(moduleOf(handle));
        // Cleared so that a second call, such as the destructor's after an explicit close, frees
        // nothing twice.
        handle = nullptr;
    }
}

std::wstring libraryFolder()
{
    HMODULE self = nullptr;
    // The function's own address picks out the module holding it, which may be a DLL rather than
    // the host's program. The reference count is left alone, so there is nothing to free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&libraryFolder), &self))
        return std::wstring();
    std::vector<wchar_t> path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::wstring();
        // A length equal to the buffer's size means the path was cut, so the buffer doubles (260,
        // 520, 1040) until it fits. The result has no closing slash: "C:\app\x.dll" gives
        // "C:\app".
        if (length < path.size()) {
            const std::wstring file(path.data(), length);
            const size_t slash = file.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash);
        }
        path.assign(path.size() * 2, L'\0');
    }
}

} // namespace Utils
} // namespace Lum
