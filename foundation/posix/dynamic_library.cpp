#include "foundation/dynamic_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace {

const wchar_t* const Slash = L"/";

std::wstring fromUtf8(const char* text)
{
    return Lum::Utils::Encodings::to_wchar(text ? std::string(text) : std::string(), Lum::Utils::Encodings::ENC_UTF8);
}

// The folder of the file that holds this code, in UTF-8. A file loaded by a relative path ("./libsorn.so", or through
// LD_LIBRARY_PATH=.) is named relative to the loader's current folder, so the folder is made absolute against that.
std::string folderOfThisFile()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&folderOfThisFile), &info) || !info.dli_fname)
        return std::string();
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    const std::string folder = path.substr(0, slash);
    if (folder[0] == '/')
        return folder;
    char absolute[PATH_MAX];
    return realpath(folder.c_str(), absolute) ? std::string(absolute) : std::string();
}

// Taken once, while the library is being loaded: the host may change its current folder at any time after.
const std::string& ownFolder()
{
    static const std::string folder = folderOfThisFile();
    return folder;
}

[[maybe_unused]] const bool ownFolderTaken = !ownFolder().empty();

} // namespace

bool lib_import::try_load(const std::wstring& dirs, const std::wstring& name)
{
    if (handle) {
        dlclose(handle);
        handle = nullptr;
    }
    folder.clear();

    std::vector<std::wstring> entries;
    Lum::Utils::String::split(dirs, entries, L":", true);
    if (entries.empty())
        entries.emplace_back();
    // Then the driver's own folder, where its companion libraries are installed, and the host application's; a
    // folder already tried is not tried again (on Android the two are often one).
    for (const std::wstring& extra : {Lum::Utils::libraryFolder(), Lum::Utils::nativeLibraryPath()}) {
        if (std::find(entries.begin(), entries.end(), extra) == entries.end())
            entries.push_back(extra);
    }

    for (const std::wstring& entry : entries) {
        const std::wstring path = entry + Slash + name;
        if (entry.empty())
            continue;
        if (entry[0] != L'/') {
            log()->write_log(0, L"Ошибка загрузки библиотеки %ls: %ls", path.c_str(),
                             L"папка задана не полным путём и пропущена");
            continue;
        }
        handle = dlopen(Lum::Utils::Encodings::to_char(path, Lum::Utils::Encodings::ENC_UTF8).c_str(), RTLD_LAZY);
        if (handle) {
            folder = entry;
            log()->write_log(1, L"Загружена библиотека %ls", path.c_str());
            break;
        }
        log()->write_log(0, L"Ошибка загрузки библиотеки %ls: %ls", path.c_str(), fromUtf8(dlerror()).c_str());
    }
    return handle != nullptr;
}

namespace Lum {
namespace Utils {

DynamicLibrary::~DynamicLibrary()
{
    closeHandle();
}

void* DynamicLibrary::loadSymbol(const char* name)
{
    void* symbol = handle ? dlsym(handle, name) : nullptr;
    if (!symbol)
        raiseError(errorCode, 0, errorText + L" (не найден метод \"" + fromUtf8(name) + L"\")");
    return symbol;
}

void DynamicLibrary::closeHandle()
{
    if (handle) {
        dlclose(handle);
        handle = nullptr;
    }
}

std::wstring libraryFolder()
{
    return fromUtf8(ownFolder().c_str());
}

} // namespace Utils
} // namespace Lum
