#include <windows.h>
// After windows.h: RtlGenRandom.
#include <ntsecapi.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/log_file.h"
#include "foundation/log_paths.h"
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

// The byte that every writer of a log locks shared and a compression locks exclusively: far past any end, since these
// locks are mandatory and must never keep anyone from the data.
const DWORD WriterLockOffsetLow = 0xFFFFFFFEu;
const DWORD WriterLockOffsetHigh = 0x7FFFFFFFu;
// How often a writer opens its log again when the name held another file once the lock was taken.
const int OpenTries = 8;

bool lockWriterByte(HANDLE file, DWORD flags)
{
    OVERLAPPED at = {};
    at.Offset = WriterLockOffsetLow;
    at.OffsetHigh = WriterLockOffsetHigh;
    return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
}

void unlockWriterByte(HANDLE file)
{
    OVERLAPPED at = {};
    at.Offset = WriterLockOffsetLow;
    at.OffsetHigh = WriterLockOffsetHigh;
    UnlockFileEx(file, 0, 1, 0, &at);
}

// Renames the open file to the name, replacing what is there or, without replace, only where nothing is.
bool renameHandle(HANDLE file, const std::string& to, bool replace)
{
    const std::wstring target = wideName(to);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

#ifdef SORN_TEST_SEAMS
// Built into the Windows tests' own copy of this file only, never into the library: the write a test put in place of
// WriteFile.
LogFileWrite g_writeFile = ::WriteFile;
#else
const auto g_writeFile = ::WriteFile;
#endif

// Whether the name holds the file of this identity.
bool nameHolds(const std::string& name, const FileIdentity& identity)
{
    FileIdentity named;
    return regularFileIdentity(name, named) && named == identity;
}

} // namespace

LogFile::~LogFile()
{
    close();
}

bool LogFile::open(const std::string& name)
{
    close();
    for (int tried = 1;; ++tried) {
        HANDLE file = CreateFileW(wideName(name).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(file, &info)) {
            CloseHandle(file);
            return false;
        }
        FileIdentity identity;
        identity.device = info.dwVolumeSerialNumber;
        identity.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        // The shared lock first, the name after: a file still under its name once locked cannot be removed by a
        // compression before this writer closes it. One that a compression holds exclusively was moved already.
        const bool locked = lockWriterByte(file, 0);
        if (!nameHolds(name, identity) && tried < OpenTries) {
            if (locked)
                unlockWriterByte(file);
            CloseHandle(file);
            continue;
        }
        // Handles are small numbers that fit the descriptor field.
        m_fd = static_cast<int>(reinterpret_cast<intptr_t>(file));
        m_locked = locked;
        m_writtenWithoutLock = !locked;
        // A share's locks are kept by its server for every client: only a lock refused here reaches nobody.
        m_lockTellsOthersNothing = !locked;
        m_size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        m_device = identity.device;
        m_inode = identity.inode;
        return true;
    }
}

void LogFile::close()
{
    if (m_fd < 0)
        return;
    // Let go at once: the system releases a lock of a closed handle only when it gets to it.
    if (m_locked)
        unlockWriterByte(handleOf(m_fd));
    m_locked = false;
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
        const bool done = g_writeFile(handleOf(m_fd), data, piece, &written, nullptr) != FALSE;
        // What the file took counts, whether or not the write failed after it: the line it cut is ended with "..."
        // before the next.
        m_size += written;
        // The rest of a short write is not written later: other processes' lines may follow it by then.
        if (!done || written < piece)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

#ifdef SORN_TEST_SEAMS
void setLogFileWriteForTests(LogFileWrite write)
{
    g_writeFile = write != nullptr ? write : ::WriteFile;
}
#endif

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

bool restrictToOwner(const std::string&, const FileIdentity&)
{
    // The user's folder already keeps the log from other users.
    return true;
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

bool movesGoByName()
{
    return false;
}

bool teardownMayWait()
{
    return false;
}

bool teardownMayWriteLog()
{
    return false;
}

bool locksReachEveryHost()
{
    return true;
}

SystemFile::~SystemFile()
{
    close();
}

SystemFile::SystemFile(SystemFile&& other) noexcept
    : m_handle(other.m_handle), m_name(std::move(other.m_name)), m_locked(other.m_locked)
{
    other.m_handle = -1;
    other.m_locked = false;
}

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = other.m_handle;
        m_name = std::move(other.m_name);
        m_locked = other.m_locked;
        other.m_handle = -1;
        other.m_locked = false;
    }
    return *this;
}

SystemFile SystemFile::adoptOpened(void* opened, const std::string& name)
{
    SystemFile file;
    FileIdentity identity;
    if (opened == INVALID_HANDLE_VALUE)
        return file;
    if (!identityOf(opened, identity)) {
        CloseHandle(opened);
        return file;
    }
    file.m_handle = reinterpret_cast<std::intptr_t>(opened);
    file.m_name = name;
    return file;
}

SystemFile SystemFile::openRegular(const std::string& name, bool* busy)
{
    // Without sharing its deletion: while it is open no rotation renames another file over its name and nobody removes
    // it, so the name holds it until it is removed through this handle.
    HANDLE opened = CreateFileW(wideName(name).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (busy)
        *busy = opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    return adoptOpened(opened, name);
}

SystemFile SystemFile::createNew(const std::string& name)
{
    SystemFile file;
    // CREATE_NEW fails on any existing name, a link included, so nothing already there is written through. Shared with
    // nobody: no other process opens, renames or removes it while it is written.
    HANDLE made = CreateFileW(wideName(name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE)
        return file;
    file.m_handle = reinterpret_cast<std::intptr_t>(made);
    file.m_name = name;
    return file;
}

SystemFile SystemFile::openLockFile(const std::string& name, bool* refusedForGood)
{
    // Never locked (see lockLogFolder): it only carries the writers' mark. Hidden, as a leading dot hides it elsewhere,
    // and shared with every opener, so that writers marking it and compressions reading it never shut each other out.
    HANDLE opened = CreateFileW(wideName(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (refusedForGood) {
        // Only what no waiting changes: no right to make or write the file (a read-only one, a folder), a
        // write-protected volume. No handle or memory left, a full disk, a sharing violation may pass.
        const DWORD error = opened == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        *refusedForGood = error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
    }
    return adoptOpened(opened, name);
}

MarkFound markFoundIn(const std::string& lockName)
{
    HANDLE file =
        CreateFileW(wideName(lockName).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return MarkFound::NoFile;
        // A folder under the name, or a file the user may not read.
        return error == ERROR_ACCESS_DENIED ? MarkFound::Marked : MarkFound::Unknown;
    }
    // Anything but a file on a disk (a device, a pipe) is no lock file of the user's.
    MarkFound found = MarkFound::Marked;
    if (GetFileType(file) == FILE_TYPE_DISK) {
        char first;
        DWORD got = 0;
        if (!ReadFile(file, &first, 1, &got, nullptr))
            found = MarkFound::Unknown;
        else
            found = got > 0 ? MarkFound::Marked : MarkFound::Empty;
    }
    CloseHandle(file);
    return found;
}

SystemFile SystemFile::openFolder(const std::string&)
{
    return SystemFile();
}

long long SystemFile::read(void* data, std::size_t size)
{
    if (m_handle == -1)
        return -1;
    const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), data, piece, &got, nullptr))
        return -1;
    return got;
}

bool SystemFile::writeAll(const void* data, std::size_t size)
{
    if (m_handle == -1)
        return false;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), at, piece, &written, nullptr) || written == 0)
            return false;
        at += written;
        size -= written;
    }
    return true;
}

bool SystemFile::identity(FileIdentity& identity) const
{
    return m_handle != -1 && identityOf(reinterpret_cast<HANDLE>(m_handle), identity);
}

bool SystemFile::stillNamed() const
{
    FileIdentity own;
    return identity(own) && nameHolds(m_name, own);
}

bool SystemFile::onSharedFileSystem() const
{
    // A share's byte-range locks are kept by its server for every client: they tell what they tell on a local disk.
    return false;
}

LockTry SystemFile::tryLockExclusive()
{
    if (m_handle == -1)
        return LockTry::Unavailable;
    // Held already through this handle: Windows locks do not nest, and a second lock of the same byte would be refused
    // as a violation, read as another's lock (a compression waiting for the moved log to go quiet asks every 10 ms).
    if (m_locked)
        return LockTry::Locked;
    if (lockWriterByte(reinterpret_cast<HANDLE>(m_handle), LOCKFILE_EXCLUSIVE_LOCK)) {
        m_locked = true;
        return LockTry::Locked;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? LockTry::Busy : LockTry::Unavailable;
}

bool SystemFile::renameOver(const std::string& to)
{
    // Through the handle: the file is shared with nobody, so it cannot be renamed by name while it is open.
    if (m_handle == -1 || !renameHandle(reinterpret_cast<HANDLE>(m_handle), to, true))
        return false;
    m_name = to;
    return true;
}

bool SystemFile::renameOntoFreshName(const std::string& to, bool& tookAnother)
{
    tookAnother = false;
    // Only this very file is ever moved, and onto no entry at all: an empty file made there first would stay behind
    // where a viewer opened it before the rename (a file open cannot be renamed over) or the host was killed.
    if (m_handle == -1 || !renameHandle(reinterpret_cast<HANDLE>(m_handle), to, false))
        return false;
    m_name = to;
    return true;
}

bool SystemFile::removeName()
{
    if (m_handle == -1)
        return false;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(m_handle), FileDispositionInfo, &disposition,
                                      sizeof(disposition)) != FALSE;
}

void SystemFile::close()
{
    if (m_handle == -1)
        return;
    if (m_locked)
        unlockWriterByte(reinterpret_cast<HANDLE>(m_handle));
    m_locked = false;
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

} // namespace Utils
} // namespace Lum
