#include "addin1c/windows/driver_path.h"

#include <windows.h>

#include <vector>

#include "foundation/log.h"

namespace Lum {
namespace Utils {

namespace {

const wchar_t* const DriverKey = L"Software\\VERK\\Drivers\\9.0";
const DWORD FirstBufferChars = 256;

// One read of a text value into a zeroed buffer of chars characters plus one, so a value stored without its
// terminator still ends inside the buffer. Sizes the system reports are bytes.
LONG readText(HKEY key, std::vector<wchar_t>& buffer, DWORD chars, DWORD& type, DWORD& bytes)
{
    buffer.assign(chars + 1, L'\0');
    bytes = chars * sizeof(wchar_t);
    return RegQueryValueExW(key, L"INSTALL_DIR", nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes);
}

} // namespace

std::wstring getMainDriverPath()
{
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, DriverKey, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS)
        status = RegOpenKeyExW(HKEY_CURRENT_USER, DriverKey, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) {
        log()->write_log(2, L"RegOpenKeyEx error [%d, %d]", static_cast<int>(status), static_cast<int>(GetLastError()));
        return std::wstring();
    }

    std::vector<wchar_t> buffer;
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    status = readText(key, buffer, FirstBufferChars, type, bytes);
    if (status == ERROR_MORE_DATA) {
        // One more read with the room asked for; a value that grew again in between gives no folder.
        status = readText(key, buffer, (bytes + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1, type, bytes);
        if (status != ERROR_SUCCESS)
            type = REG_NONE;
    } else if (status != ERROR_SUCCESS) {
        log()->write_log(2, L"RegQueryValueEx error [%d, %d]", static_cast<int>(status),
                         static_cast<int>(GetLastError()));
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::wstring();
    // Only what the system wrote, up to its terminator when it stored one.
    const std::size_t written = bytes / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < written && buffer[length] != L'\0')
        ++length;
    return std::wstring(buffer.data(), length) + L"\\KKT\\bin";
}

} // namespace Utils
} // namespace Lum
