/*
 * Wraps Win32 calls for the library's platform layer: process and thread ids, error codes,
 * environment variables, the log folder and level, and file access. Settings come from the
 * environment through the local getenv, with built-in fallbacks when a variable is unset.
 * Existence checks go through one attribute query, which the log folder lookup also uses to decide
 * whether it succeeded.
 */
#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <vector>

#include "foundation/log.h"
#include "foundation/platform.h"

namespace Lum {
namespace Utils {

namespace {

bool isPropertyName(const char* name)
{
    if (!name || !*name)
        return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// An empty path counts as missing without asking the system, so both existence checks answer false
// for it.
DWORD attributesOf(const std::wstring& path)
{
    return path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
}

} // namespace

// Missing files, missing paths and busy resources share -3, and denied access becomes -14. Any
// other code passes through unchanged, so 0 stays 0.
int error_system_to_device(int err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BUSY:
        return -3;
    case ERROR_ACCESS_DENIED:
        return -14;
    default:
        return err;
    }
}

unsigned long get_current_thread_id()
{
    return GetCurrentThreadId();
}

int get_current_pid()
{
    return static_cast<int>(GetCurrentProcessId());
}

unsigned long get_fork_count()
{
    return 0;
}

// The environment variable wins over the per-user application data folder. On success the path
// ends with a backslash, so a file name can be appended directly.
bool get_default_path(std::wstring& out)
{
    out = getenv(L"KLV9_LOG_DIR");
    if (out.empty()) {
        wchar_t appData[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)) && appData[0])
            out = std::wstring(appData) + L"\\VERK\\suite9\\logs";
    }
    // With neither there is no folder: "\" alone would name the root of the current drive.
    if (out.empty())
        return false;
    if (out.back() != L'\\')
        out += L'\\';
    // The creation result is ignored because the check below decides, so a folder that another
    // process made in the meantime still counts.
    if (!isPathExists(out))
        SHCreateDirectoryExW(nullptr, out.c_str(), nullptr);
    return isPathExists(out);
}

bool get_home_path(std::wstring& out)
{
    return get_default_path(out);
}

// An unset variable, an empty one and a failed read all come back as an empty string.
std::wstring getenv(const std::wstring& name)
{
    std::vector<wchar_t> buffer(128, L'\0');
    // On success the length leaves out the terminator: 127 characters fit the first buffer, while
    // 128 make the call return 129 and take the second read.
    DWORD length = GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
        return std::wstring();
    if (length >= buffer.size()) {
        // Too small: the answer is the room needed, terminator included, and nothing was written.
        buffer.assign(length + 1, L'\0');
        length = GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        // The variable may have grown between the two calls; it is then treated as unset rather
        // than cut.
        if (length == 0 || length >= buffer.size())
            return std::wstring();
    }
    return std::wstring(buffer.data(), length);
}

int get_log_level()
{
    // Set on first use without a lock: every caller computes the same value.
    static std::atomic<int> cached{-1};
    const int known = cached.load();
    if (known >= 0)
        return known;
    // Only the leading number is read, so "3x" gives 3. Text with no number falls through to 4,
    // which is cached like a valid level.
    const std::wstring text = getenv(L"KLV9_LOG_LVL");
    if (!text.empty()) {
        std::wistringstream stream(text);
        int level = 0;
        if (stream >> level) {
            // A negative level is not kept: the variable is read again next time.
            if (level >= 0)
                cached = level;
            return level;
        }
    }
    cached = 4;
    return 4;
}

// A bad name or a null buffer gives -1 and leaves the buffer untouched; otherwise it needs room
// for at least the terminator.
int klv_system_property_get(const char* name, char* value)
{
    if (!isPropertyName(name) || !value)
        return -1;
    // Windows has no system properties: every one is empty.
    value[0] = '\0';
    return 0;
}

std::FILE* openFile(const std::wstring& path, const char* mode)
{
    // "N": a handle no process started from here inherits.
    std::wstring wideMode;
    for (const char* c = mode; *c; ++c)
        wideMode += static_cast<wchar_t>(*c);
    return _wfopen(path.c_str(), (wideMode + L"N").c_str());
}

bool isFileExists(const std::wstring& path)
{
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isPathExists(const std::wstring& path)
{
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> listDirectory(const std::wstring& dir, bool fullPath)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        // The dot test drops the "." and ".." entries, and with them every file whose name starts
        // with a dot.
        if (found.cFileName[0] == L'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        const std::wstring name = found.cFileName;
        names.push_back(fullPath ? dir + L"/" + name : name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

} // namespace Utils
} // namespace Lum
