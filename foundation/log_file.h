#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32) && defined(SORN_TEST_SEAMS)
#include <windows.h>
#endif

namespace Lum {
namespace Utils {

// What tells one file from every other while it exists: its device and inode (volume and file index on Windows).
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

inline bool operator!=(const FileIdentity& a, const FileIdentity& b)
{
    return !(a == b);
}

// The process log's open file: a descriptor opened for appending and written once per line, with no buffer of its own,
// so a line is in the file when its write returns and lines of several processes never cut into each other. Its size
// is counted from the size at opening and the bytes written since; other processes appending to the same file are
// seen only by looking the name up again (sizeByName).
class LogFile {
public:
    // What is found under the file's name.
    enum class NameHolds {
        OpenFile,       // the file this object has open
        OtherFile,      // another file: the open one was moved or removed, or nothing is open
        OtherUsersFile, // a plain file of another user (POSIX): never the log, whatever its size
        Nothing,        // no file
        Unknown,        // the name cannot be examined
    };

    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens (creating it when missing) the file of this UTF-8 name for appending; false when it cannot be opened. On
    // POSIX only a plain file of the process's own user is opened, and the group's and others' write bits are taken
    // from it first; a file of another user is refused, and the first refusal of a name is told on standard error.
    // While it is open the file carries this writer's shared lock (a compression removes a moved log only once it can
    // take the exclusive one, so no line appended to it is lost); the file is opened again when the name no longer
    // held it once the lock was taken. Where the system keeps no such locks the file is written without.
    bool open(const std::string& name);
    // Whether the file opened last (open still, or closed since) is written without this writer's lock: the system
    // refused it, or a compression held the file each time it was tried. A compression of the moved log then cannot
    // tell by its own lock that the writers have let go.
    bool writtenWithoutLock() const { return m_writtenWithoutLock; }
    // Whether this writer's lock on the file opened last may reach no compression elsewhere: written without it, or the
    // file lies on a file system that other hosts share, where the server's own host keeps its local locks apart from
    // its clients' and a mount without lock service shows them to nobody. On Windows only when written without it: its
    // shares keep every client's locks on the server.
    bool lockTellsOthersNothing() const { return m_lockTellsOthersNothing; }
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Appends all the bytes with one write; false when the file refused them or took only their first bytes (a disk
    // that filled up during the write). The rest of a short write is not written later: other processes' lines may
    // follow those bytes by then.
    bool append(const char* data, std::size_t size);

    // The size at opening plus the bytes written since.
    unsigned long long size() const { return m_size; }
    // The identity of the file open (or opened last).
    FileIdentity identity() const { return FileIdentity{m_device, m_inode}; }

    // Looks the name up: what it holds, and its size (0 unless a file of the user's is found). When it holds the open
    // file, the counted size is set to what was found.
    NameHolds sizeByName(const std::string& name, unsigned long long& size);

private:
    int m_fd = -1;
    unsigned long long m_size = 0;
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
    bool m_locked = false;
    bool m_writtenWithoutLock = false;
    bool m_lockTellsOthersNothing = false;
    // The name whose refusal was last told; forgotten when a file opens.
    std::string m_refusedName;
};

// What a try of a file's lock without waiting gave: the lock; another holds a lock that excludes it; or the system
// keeps no such locks there (a file system without them), when the caller goes on without it.
enum class LockTry { Locked, Busy, Unavailable };

// A file of the log's rotation and compression, read and written through system calls only (a descriptor on POSIX, a
// handle on Windows): nothing of it is buffered in the process, so a child forked meanwhile has nothing of it that its
// exit() would flush into the file, and no stream of it moves an offset the child shares. Closed on destruction; a
// lock taken through it goes with it. The descriptor is closed on exec.
class SystemFile {
public:
    SystemFile() = default;
    ~SystemFile();
    SystemFile(SystemFile&& other) noexcept;
    SystemFile& operator=(SystemFile&& other) noexcept;
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;

    // The plain file under the name, for reading: a link there is not followed, and a pipe or device is neither opened
    // nor waited on. On POSIX it is open for writing too where the user may write it, since the NFS client grants the
    // exclusive lock only on such a descriptor; a file the user may write but not read is open for writing alone (its
    // reads fail), so that a rotation can still move it. On Windows the name cannot be renamed over or removed by
    // others while it is open. busy, when given, tells a file that could not be opened only because another opener
    // shuts this one out for now (on Windows one that shares no deletion: a viewer, a backup, another rotation); never
    // on POSIX.
    static SystemFile openRegular(const std::string& name, bool* busy = nullptr);
    // A new file under the name for writing (and reading), which must not exist yet (not even as a link); the user's
    // alone.
    static SystemFile createNew(const std::string& name);
    // The lock file under the name, only to be locked: made (the user's alone) when missing, else only the user's own
    // plain file, never through a link. It stays when let go. On Windows, where the folder is never locked, only the
    // writers' mark is read from it and written to it: made hidden, and shared with every other opener.
    // refusedForGood, when given, tells a file that could be neither made nor opened for a cause that stays until
    // someone changes the folder or the file (a read-only file system, no right to make or write the file); false for
    // one that may pass by itself (no inode, descriptor or memory left, and any cause not known to stay).
    static SystemFile openLockFile(const std::string& name, bool* refusedForGood = nullptr);

    bool isOpen() const { return m_handle != -1; }
    // The name it was opened under (or last renamed to).
    const std::string& name() const { return m_name; }
    // Bytes read into data, 0 at the end of the file, -1 on an error.
    long long read(void* data, std::size_t size);
    // Writes all the bytes (continued after a short write); false when the file refused them.
    bool writeAll(const void* data, std::size_t size);
    bool identity(FileIdentity& identity) const;
    // Whether the name still holds this very file.
    bool stillNamed() const;
    // The exclusive lock, without waiting: Busy while another open file holds it or the shared lock that every writer
    // of a log holds (on Windows a byte far past any end, so that these mandatory locks never touch the data);
    // Unavailable when the system refuses it for any other reason. Locked again, at once, once held through this file.
    LockTry tryLockExclusive();
    // Whether the file lies on a file system that other hosts share (NFS, SMB and the like): there a writer of another
    // host may keep no lock at all, whatever this host's locks say.
    bool onSharedFileSystem() const;
    // The folder itself, only to be locked where its lock file cannot be used; never open on Windows.
    static SystemFile openFolder(const std::string& folder);
    // Renames the file over the name to (anything there replaced, never written through): on Windows through the
    // handle, which must come from createNew.
    bool renameOver(const std::string& to);
    // Renames the file onto the name to, which no other process renames onto. On POSIX over a placeholder made there
    // (createNew), by name: false when the name held another file by then, which is put back where it was; tookAnother
    // tells when it could not be (the name was given to a new file again): it stays under to. On Windows through the
    // handle, replacing nothing: false when anything is under the name, so no placeholder is made there first.
    bool renameOntoFreshName(const std::string& to, bool& tookAnother);
    // Removes the file's name: on POSIX by name, so the caller makes sure the name still holds it; on Windows through
    // the handle.
    bool removeName();
    void close();

private:
#ifdef _WIN32
    // The handle just opened under the name, taken over once its file tells its identity (which every file taken here
    // must); else closed, and nothing is open.
    static SystemFile adoptOpened(void* opened, const std::string& name);
#endif

    std::intptr_t m_handle = -1;
    std::string m_name;
    // Windows: the lock is let go before the handle closes (the system would release it only when it gets to it).
    bool m_locked = false;
};

#if defined(_WIN32) && defined(SORN_TEST_SEAMS)
// The Windows tests' build only: LogFile::append writes through this in place of WriteFile, so that a test can have
// the file refuse a write or take only its first bytes (null: WriteFile again).
using LogFileWrite = BOOL(WINAPI*)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
void setLogFileWriteForTests(LogFileWrite write);
#endif

} // namespace Utils
} // namespace Lum
