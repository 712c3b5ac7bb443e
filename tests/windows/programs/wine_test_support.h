#pragma once

#include <string>

// Files and folders for the Windows test programs; no windows.h here, since the driver's C API shares names with it.
namespace WineTest {

// A new empty folder under the temporary folder, unique to this process and this name; its path without a trailing
// separator.
std::wstring freshFolder(const std::wstring& name);
void writeFile(const std::wstring& path, const std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string readFile(const std::wstring& path);
// The whole of a gzip file: false when zlib finds an error, the stream ends early, or bytes follow its end.
bool inflateWhole(const std::wstring& path, std::string& text);
// The folder of this program.
std::wstring programFolder();
bool copyFile(const std::wstring& from, const std::wstring& to);
bool makeFolders(const std::wstring& path);
std::wstring currentFolder();
bool setCurrentFolder(const std::wstring& path);

// The driver's registry key (Software\VERK\Drivers\9.0) in HKEY_LOCAL_MACHINE (machine true) or HKEY_CURRENT_USER:
// removed, or given INSTALL_DIR as text, stored with or without its terminator.
void removeDriverKey(bool machine);
bool setInstallDir(bool machine, const std::wstring& value, bool terminated = true);
// INSTALL_DIR as a number, not a text.
bool setInstallDirNumber(bool machine, unsigned long value);

} // namespace WineTest
