/*
 * Wraps Win32 file, folder and registry calls for the test programs, taking standard strings and
 * reporting most results as a bool or a string. Folder and file helpers work on the paths they are
 * given, while the registry helpers all act on one key in the hive picked by a flag. Both
 * INSTALL_DIR setters go through one routine that creates the key when needed, so removal and
 * setting can come in either order.
 */
#include "tests/windows/programs/wine_test_support.h"

#include <windows.h>

#include <shlobj.h>

#include "tests/support/gzip_text.h"

namespace WineTest {

std::wstring freshFolder(const std::wstring& name)
{
    // Lives as long as the process and also grows on a collision, so each try has a new name even
    // when the caller repeats one.
    static int counter = 0;
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring base(temp);
    if (!base.empty() && base.back() == L'\\')
        base.pop_back();
    // Wine gives a later process the id of an earlier one, and the prefix's temporary folder outlives both: a name
    // already taken holds what another test left there (a driver library, a log), so only a folder made here counts.
    for (;;) {
        const std::wstring folder = base + L"\\sorn-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(++counter) + L"-" + name;
        // Only a taken name leads to another try; any other error ends the loop, which could
        // otherwise spin forever.
        if (CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS)
            return folder;
    }
}

void writeFile(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string readFile(const std::wstring& path)
{
    std::string bytes;
    // Sharing read, write and delete lets this open a file, such as a log, that another handle
    // still has open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char piece[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, so the count has to be tested as
    // well.
    while (ReadFile(file, piece, sizeof(piece), &got, nullptr) && got > 0)
        bytes.append(piece, got);
    CloseHandle(file);
    return bytes;
}

bool inflateWhole(const std::wstring& path, std::string& text)
{
    return SornTest::inflateGzip(readFile(path), text);
}

std::wstring programFolder()
{
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path);
    return text.substr(0, text.find_last_of(L"\\/"));
}

bool copyFile(const std::wstring& from, const std::wstring& to)
{
    // FALSE lets the copy replace an existing target.
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

bool makeFolders(const std::wstring& path)
{
    const int status = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    // Missing parent folders are created too, and a folder already there counts as success.
    return status == ERROR_SUCCESS || status == ERROR_ALREADY_EXISTS;
}

std::wstring currentFolder()
{
    wchar_t path[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, path);
    return path;
}

bool setCurrentFolder(const std::wstring& path)
{
    return SetCurrentDirectoryW(path.c_str()) != FALSE;
}

namespace {

const wchar_t* const DriverKey = L"Software\\VERK\\Drivers\\9.0";

HKEY hive(bool machine)
{
    return machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool setValue(bool machine, DWORD type, const BYTE* data, DWORD bytes)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(hive(machine), DriverKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool stored = RegSetValueExW(key, L"INSTALL_DIR", 0, type, data, bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return stored;
}

} // namespace

void removeDriverKey(bool machine)
{
    // Results are ignored, so a key that is already absent is fine.
    RegDeleteTreeW(hive(machine), DriverKey);
    RegDeleteKeyW(hive(machine), DriverKey);
}

bool setInstallDir(bool machine, const std::wstring& value, bool terminated)
{
    // The size decides whether the terminator is stored: "C:\X" gives 5 characters, 10 bytes, with
    // it and 4 characters, 8 bytes, without.
    const DWORD chars = static_cast<DWORD>(value.size()) + (terminated ? 1 : 0);
    return setValue(machine, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), chars * sizeof(wchar_t));
}

bool setInstallDirNumber(bool machine, unsigned long value)
{
    const DWORD number = value;
    return setValue(machine, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

} // namespace WineTest
