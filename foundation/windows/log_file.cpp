#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h: RtlGenRandom.
#include <ntsecapi.h>

#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/log_file.h"
#include "foundation/platform.h"

namespace Lum {
namespace Utils {

namespace {

// The log names its files in UTF-8; the system takes them as wide text, so a Cyrillic user folder works.
std::wstring wideName(const std::string& name)
{
    return Encodings::to_wchar(name, Encodings::ENC_UTF8);
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

// The identity of an open plain file (a folder or a device has none).
bool identityOf(HANDLE file, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// A stream over an open handle, which it then owns; null (the handle closed) when none can be made.
std::FILE* streamOf(HANDLE file, int flags, const char* mode)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (!stream)
        _close(fd);
    return stream;
}

} // namespace

LogFile::~LogFile()
{
    close();
}

bool LogFile::open(const std::string& name)
{
    close();
    HANDLE file =
        CreateFileW(wideName(name).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        CloseHandle(file);
        return false;
    }
    // Handles are small numbers that fit the descriptor field.
    m_fd = static_cast<int>(reinterpret_cast<intptr_t>(file));
    m_size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    m_device = info.dwVolumeSerialNumber;
    m_inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

void LogFile::close()
{
    if (m_fd < 0)
        return;
    CloseHandle(handleOf(m_fd));
    m_fd = -1;
    m_size = 0;
}

bool LogFile::append(const char* data, std::size_t size)
{
    if (m_fd < 0)
        return false;
    while (size > 0) {
        const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handleOf(m_fd), data, piece, &written, nullptr) || written == 0)
            return false;
        m_size += written;
        data += written;
        size -= written;
    }
    return true;
}

LogFile::NameHolds LogFile::sizeByName(const std::string& name, unsigned long long& size)
{
    size = 0;
    HANDLE file = CreateFileW(wideName(name).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameHolds::Nothing : NameHolds::Unknown;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != FALSE;
    CloseHandle(file);
    if (!known)
        return NameHolds::Unknown;
    size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const unsigned long long index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (m_fd < 0 || info.dwVolumeSerialNumber != m_device || index != m_inode)
        return NameHolds::OtherFile;
    m_size = size;
    return NameHolds::OpenFile;
}

bool removeFileNamed(const std::string& name)
{
    return DeleteFileW(wideName(name).c_str()) != FALSE;
}

bool renameFileNamed(const std::string& from, const std::string& to)
{
    // As rename does on POSIX, an existing target is replaced.
    return MoveFileExW(wideName(from).c_str(), wideName(to).c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

std::FILE* openFileNamed(const std::string& name, const char* mode)
{
    return _wfopen(wideName(name).c_str(), Encodings::to_wchar(mode, Encodings::ENC_UTF8).c_str());
}

std::FILE* createFileNamed(const std::string& name)
{
    // CREATE_NEW fails on any existing name, a link included, so nothing already there is written through.
    HANDLE file =
        CreateFileW(wideName(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    return streamOf(file, _O_WRONLY | _O_BINARY, "wb");
}

bool regularFileIdentity(const std::string& name, FileIdentity& identity)
{
    HANDLE file = CreateFileW(wideName(name).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool found = identityOf(file, identity);
    CloseHandle(file);
    return found;
}

bool ownRegularFileIdentity(const std::string& name, FileIdentity& identity)
{
    return regularFileIdentity(name, identity);
}

long long modifiedAt(const std::string& name)
{
    HANDLE file = CreateFileW(wideName(name).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    FILETIME written;
    const bool known = GetFileTime(file, nullptr, nullptr, &written) != 0;
    CloseHandle(file);
    if (!known)
        return -1;
    // Tenths of microseconds since 1601.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    return static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
}

bool restrictToOwner(const std::string&, const FileIdentity&)
{
    // The user's folder already keeps the log from other users.
    return true;
}

FreshMove moveToFreshName(const std::string& from, const std::string& to)
{
    const std::wstring target = wideName(to);
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? FreshMove::Taken : FreshMove::Failed;
    }
    CloseHandle(file);
    if (MoveFileExW(wideName(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return FreshMove::Moved;
    // The target is the file just made: the source is what could not be moved (a viewer holding it open without
    // sharing its deletion, or gone). Another name would fare no better.
    DeleteFileW(target.c_str());
    return FreshMove::Failed;
}

bool nameTaken(const std::string& name)
{
    if (GetFileAttributesW(wideName(name).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

std::vector<std::string> entryNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wideName(folder.empty() ? std::string(".\\") : folder) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(Encodings::to_char(name, Encodings::ENC_UTF8));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::string logFolderName()
{
    std::wstring folder;
    get_default_path(folder);
    return Encodings::to_char(folder, Encodings::ENC_UTF8);
}

bool systemRandom(void* data, std::size_t size)
{
    return RtlGenRandom(data, static_cast<ULONG>(size)) != FALSE;
}

bool processRuns(int pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    // A look, not a wait: the time-out is zero.
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

bool teardownMayWait()
{
    return false;
}

std::FILE* openRegularFileNamed(const std::string& name, FileIdentity& identity)
{
    HANDLE file =
        CreateFileW(wideName(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    FileIdentity opened;
    if (!identityOf(file, opened)) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = streamOf(file, _O_RDONLY | _O_BINARY, "rb");
    if (stream)
        identity = opened;
    return stream;
}

} // namespace Utils
} // namespace Lum
