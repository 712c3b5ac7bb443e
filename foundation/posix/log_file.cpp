#include "foundation/log_file.h"
#include "foundation/log_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace Lum {
namespace Utils {

LogFile::~LogFile()
{
    close();
}

namespace {

// How often a writer opens its log again when the name held another file once the lock was taken (a rotation moved it
// meanwhile); after that it writes the file it has.
const int OpenTries = 8;

// Whether the name holds the open file.
bool nameHolds(const std::string& name, const struct stat& open)
{
    struct stat named;
    return ::lstat(name.c_str(), &named) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Whether the open file lies on a file system that hosts share over a network, by the magic numbers the kernel reports.
bool onSharedFileSystem(int fd)
{
    static const unsigned long Shared[] = {
        0x6969UL,     // NFS
        0x517BUL,     // SMB
        0xFF534D42UL, // CIFS
        0xFE534D42UL, // SMB2
        0x5346414FUL, // AFS
        0x00C36400UL, // Ceph
        0x01021997UL, // 9P
        0x65735546UL, // FUSE (sshfs and the like)
    };
    struct statfs info;
    int got;
    do {
        got = fd < 0 ? -1 : ::fstatfs(fd, &info);
    } while (got != 0 && errno == EINTR);
    if (got != 0)
        return false;
    const unsigned long type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
    for (unsigned long shared : Shared)
        if (type == shared)
            return true;
    return false;
}

} // namespace

bool LogFile::open(const std::string& name)
{
    close();
    for (int tried = 1;; ++tried) {
        // Read and appended: the NFS client takes a shared lock as a whole-file lock of the server's, which it grants
        // only on a descriptor open for reading. A file the user may only write is still written, without the lock.
        // The log holds personal data: only its user reads it, and a link planted under its name (a shared folder)
        // is never followed. Not blocking, so that a pipe planted there cannot hold the writer; a regular file ignores
        // the flag.
        const int flags = O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        int fd;
        do {
            fd = ::open(name.c_str(), O_RDWR | flags, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == EACCES) {
            do {
                fd = ::open(name.c_str(), O_WRONLY | flags, 0600);
            } while (fd < 0 && errno == EINTR);
        }
        if (fd < 0)
            return false;
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return false;
        }
        // A file of another user (planted in a shared folder) would hand them every line. The user's own file that the
        // group or others may read or write (left so by a loose umask) would show them buyers' data or let them add
        // lines: it becomes the user's alone first, as a new one is.
        const char* refusal = nullptr;
        if (info.st_uid != ::geteuid())
            refusal = "он принадлежит другому пользователю";
        else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 &&
                 ::fchmod(fd, info.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXG | S_IRWXO)) != 0)
            refusal = "доступ к нему группе и всем не снять";
        if (refusal) {
            ::close(fd);
            if (name != m_refusedName) {
                m_refusedName = name;
                std::fprintf(stderr, "Журнал не пишется в файл %s: %s\n", name.c_str(), refusal);
            }
            return false;
        }
        // The shared lock first, the name after: a file still under its name once locked cannot be removed by a
        // compression before this writer closes it. One that a compression holds exclusively was moved already.
        int locked;
        do {
            locked = ::flock(fd, LOCK_SH | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (!nameHolds(name, info) && tried < OpenTries) {
            ::close(fd);
            continue;
        }
        m_refusedName.clear();
        m_fd = fd;
        m_size = static_cast<unsigned long long>(info.st_size);
        m_device = static_cast<unsigned long long>(info.st_dev);
        m_inode = static_cast<unsigned long long>(info.st_ino);
        m_locked = locked == 0;
        m_writtenWithoutLock = !m_locked;
        m_lockTellsOthersNothing = m_writtenWithoutLock || onSharedFileSystem(fd);
        return true;
    }
}

void LogFile::close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool LogFile::append(const char* data, std::size_t size)
{
    if (m_fd < 0)
        return false;
    if (size == 0)
        return true;
    ssize_t written;
    do {
        written = ::write(m_fd, data, size);
    } while (written < 0 && errno == EINTR);
    if (written <= 0)
        return false;
    m_size += static_cast<unsigned long long>(written);
    return static_cast<std::size_t>(written) == size;
}

LogFile::NameHolds LogFile::sizeByName(const std::string& name, unsigned long long& size)
{
    size = 0;
    struct stat info;
    if (::lstat(name.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? NameHolds::Nothing : NameHolds::Unknown;
    // A link or anything else that is not a plain file is never written to, so it has nothing to move aside.
    if (!S_ISREG(info.st_mode))
        return NameHolds::OtherFile;
    if (info.st_uid != ::geteuid())
        return NameHolds::OtherUsersFile;
    size = static_cast<unsigned long long>(info.st_size);
    if (m_fd < 0 || static_cast<unsigned long long>(info.st_dev) != m_device ||
        static_cast<unsigned long long>(info.st_ino) != m_inode)
        return NameHolds::OtherFile;
    m_size = size;
    return NameHolds::OpenFile;
}

bool removeFileNamed(const std::string& name)
{
    return std::remove(name.c_str()) == 0;
}

namespace {

int openNoFollow(const std::string& name, int flags)
{
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

namespace {

// The identity of the plain file under the name, a link there not followed; with ownOnly, only a file of the
// process's own user.
bool plainFileIdentity(const std::string& name, FileIdentity& identity, bool ownOnly)
{
    struct stat info;
    if (::lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (ownOnly && info.st_uid != ::geteuid()))
        return false;
    identity.device = static_cast<unsigned long long>(info.st_dev);
    identity.inode = static_cast<unsigned long long>(info.st_ino);
    return true;
}

} // namespace

bool regularFileIdentity(const std::string& name, FileIdentity& identity)
{
    return plainFileIdentity(name, identity, false);
}

bool ownRegularFileIdentity(const std::string& name, FileIdentity& identity)
{
    return plainFileIdentity(name, identity, true);
}

bool restrictToOwner(const std::string& name, const FileIdentity& identity)
{
    // Not blocking, so that a pipe put under the name meanwhile cannot hold the rotation; the descriptor is checked to
    // be the very file meant before its mode changes.
    int fd = openNoFollow(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0 && errno == EACCES)
        fd = openNoFollow(name, O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info;
    bool done = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                static_cast<unsigned long long>(info.st_dev) == identity.device &&
                static_cast<unsigned long long>(info.st_ino) == identity.inode;
    if (done && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        done = ::fchmod(fd, info.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXG | S_IRWXO)) == 0;
    ::close(fd);
    return done;
}

bool nameTaken(const std::string& name)
{
    struct stat info;
    return ::lstat(name.c_str(), &info) == 0 || errno != ENOENT;
}

std::vector<std::string> entryNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return names;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string logFolderName()
{
    const char* dir = ::getenv("KLV9_LOG_DIR");
    return dir ? std::string(dir) + "/" : std::string();
}

bool systemRandom(void* data, std::size_t size)
{
    unsigned char* out = static_cast<unsigned char*>(data);
    std::size_t got = 0;
#ifdef SYS_getrandom
    while (got < size) {
        // Not waiting for the pool at boot: /dev/urandom below gives its bytes then.
        const long n = ::syscall(SYS_getrandom, out + got, size - got, 1 /* GRND_NONBLOCK */);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
#endif
    if (got == size)
        return true;
    int fd;
    do {
        fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat info;
    // Only the character device: a file planted under /dev would give known bytes.
    bool ok = ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
    while (ok && got < size) {
        const ssize_t n = ::read(fd, out + got, size - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            ok = false;
    }
    ::close(fd);
    return ok && got == size;
}

bool movesGoByName()
{
    return true;
}

bool teardownMayWait()
{
    return true;
}

bool teardownMayWriteLog()
{
    return true;
}

bool locksReachEveryHost()
{
    return false;
}

namespace {

// The rotation's and compressions' files (the folder's lock, the moved log read, the copy written) belong to the
// threads of the process that opened them: a forked child, which has none of those threads, closes its copies at once,
// so that no lock of theirs outlives them in a child that goes on (each is the open file's, shared by every copy of the
// descriptor). A descriptor is opened and listed, and unlisted and closed, under the list's lock, which a fork takes
// first: a child never has one of these files unlisted, nor a number of the list given anew to another file.
struct ForkedFile {
    int fd;
    unsigned long long device;
    unsigned long long inode;
};

pthread_once_t g_forkedOnce = PTHREAD_ONCE_INIT;
// A plain mutex: the child unlocks what its parent's thread locked.
pthread_mutex_t g_forkedLock = PTHREAD_MUTEX_INITIALIZER;
// Whether this thread holds the lock, and whether the fork's prepare handler took it (not when the forking thread held
// it already: a fork from a signal handler that interrupted a change of the list, which the child then leaves as it
// is).
thread_local bool t_holdsForkedLock = false;
bool g_forkTookLock = false;
alignas(std::vector<ForkedFile>) unsigned char g_forkedStorage[sizeof(std::vector<ForkedFile>)];
// Never destroyed: a file closed at the process's exit, after the static objects, still finds it.
std::vector<ForkedFile>* g_forked = nullptr;

void closeInheritedFiles()
{
    if (g_forkTookLock) {
        for (const ForkedFile& file : *g_forked) {
            struct stat info;
            if (::fstat(file.fd, &info) == 0 && static_cast<unsigned long long>(info.st_dev) == file.device &&
                static_cast<unsigned long long>(info.st_ino) == file.inode)
                ::close(file.fd);
        }
        // Keeps its storage: nothing is freed in the child of a process with other threads.
        g_forked->clear();
        ::pthread_mutex_unlock(&g_forkedLock);
    }
}

void setUpForkedList()
{
    g_forked = new (g_forkedStorage) std::vector<ForkedFile>;
    ::pthread_atfork([] { g_forkTookLock = !t_holdsForkedLock && ::pthread_mutex_lock(&g_forkedLock) == 0; },
                     [] {
                         if (g_forkTookLock)
                             ::pthread_mutex_unlock(&g_forkedLock);
                     },
                     closeInheritedFiles);
}

class ForkedListLock {
public:
    ForkedListLock()
    {
        ::pthread_once(&g_forkedOnce, setUpForkedList);
        ::pthread_mutex_lock(&g_forkedLock);
        t_holdsForkedLock = true;
    }
    ~ForkedListLock()
    {
        t_holdsForkedLock = false;
        ::pthread_mutex_unlock(&g_forkedLock);
    }
    ForkedListLock(const ForkedListLock&) = delete;
    ForkedListLock& operator=(const ForkedListLock&) = delete;
};

// The descriptor that open() gives, listed; -1 when it could not be opened, or could not be listed (then it is closed
// again: a file a child could keep is not used).
template <typename Open> int openListed(Open open)
{
    ForkedListLock lock;
    const int fd = open();
    if (fd < 0)
        return fd;
    struct stat info;
    bool listed = ::fstat(fd, &info) == 0;
    if (listed) {
        try {
            g_forked->push_back(ForkedFile{fd, static_cast<unsigned long long>(info.st_dev),
                                           static_cast<unsigned long long>(info.st_ino)});
        } catch (const std::bad_alloc&) {
            listed = false;
        }
    }
    if (!listed) {
        ::close(fd);
        errno = ENOMEM;
        return -1;
    }
    return fd;
}

void closeListed(int fd)
{
    ForkedListLock lock;
    struct stat info;
    if (::fstat(fd, &info) == 0) {
        for (auto it = g_forked->begin(); it != g_forked->end(); ++it)
            if (it->fd == fd && it->device == static_cast<unsigned long long>(info.st_dev) &&
                it->inode == static_cast<unsigned long long>(info.st_ino)) {
                g_forked->erase(it);
                break;
            }
    }
    ::close(fd);
}

} // namespace

SystemFile::~SystemFile()
{
    close();
}

SystemFile::SystemFile(SystemFile&& other) noexcept : m_handle(other.m_handle), m_name(std::move(other.m_name))
{
    other.m_handle = -1;
}

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = other.m_handle;
        m_name = std::move(other.m_name);
        other.m_handle = -1;
    }
    return *this;
}

SystemFile SystemFile::openRegular(const std::string& name, bool* busy)
{
    if (busy)
        *busy = false;
    SystemFile file;
    // Looked at before it is opened, so that no device is ever opened; not blocking, so that a pipe put there between
    // the look and the open cannot hold the reader.
    FileIdentity named;
    if (!regularFileIdentity(name, named))
        return file;
    // A file the user may write but not read (mode 0200) is open for writing alone: the rotation moves it all the same
    // (it only needs the file's identity and name), though no compression can read it.
    const int fd = openListed([&] {
        int opened = openNoFollow(name, O_RDWR | O_NONBLOCK);
        if (opened < 0 && errno == EACCES)
            opened = openNoFollow(name, O_RDONLY | O_NONBLOCK);
        if (opened < 0 && errno == EACCES)
            opened = openNoFollow(name, O_WRONLY | O_NONBLOCK);
        return opened;
    });
    if (fd < 0)
        return file;
    file.m_handle = fd;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_dev) != named.device ||
        static_cast<unsigned long long>(info.st_ino) != named.inode) {
        file.close();
        return file;
    }
    file.m_name = name;
    return file;
}

SystemFile SystemFile::createNew(const std::string& name)
{
    SystemFile file;
    const int fd = openListed([&] { return openNoFollow(name, O_RDWR | O_CREAT | O_EXCL); });
    if (fd >= 0) {
        file.m_handle = fd;
        file.m_name = name;
    }
    return file;
}

SystemFile SystemFile::openLockFile(const std::string& name, bool* refusedForGood)
{
    if (refusedForGood)
        *refusedForGood = false;
    SystemFile file;
    // Made exclusively when missing, so that nothing planted under the name is taken; else opened without following a
    // link or waiting on a pipe, and used only as the user's own plain file. Open for writing: the NFS client grants
    // the exclusive lock only so.
    const int fd = openListed([&] {
        const int made = openNoFollow(name, O_RDWR | O_CREAT | O_EXCL);
        return made >= 0 || errno != EEXIST ? made : openNoFollow(name, O_RDWR | O_NONBLOCK);
    });
    if (fd < 0) {
        // Only what no waiting changes: a read-only file system, no right to make or write the file, a name the file
        // system cannot take. No inode, descriptor or memory left, a full quota, an I/O error may pass.
        if (refusedForGood)
            *refusedForGood =
                errno == EROFS || errno == EACCES || errno == EPERM || errno == ENAMETOOLONG || errno == EINVAL;
        return file;
    }
    file.m_handle = fd;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        file.close();
        return file;
    }
    file.m_name = name;
    return file;
}

MarkFound markFoundIn(const std::string& lockName)
{
    struct stat named;
    if (::lstat(lockName.c_str(), &named) != 0)
        return errno == ENOENT || errno == ENOTDIR ? MarkFound::NoFile : MarkFound::Unknown;
    if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
        return MarkFound::Marked;
    // Listed as the rotation's files are; not blocking, so that a pipe put there meanwhile cannot hold the writer.
    const int fd = openListed([&] { return openNoFollow(lockName, O_RDONLY | O_NONBLOCK); });
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? MarkFound::Marked : MarkFound::Unknown;
    struct stat opened;
    MarkFound found = MarkFound::Unknown;
    if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
        char first;
        ssize_t got;
        do {
            got = ::read(fd, &first, 1);
        } while (got < 0 && errno == EINTR);
        if (got >= 0)
            found = got > 0 ? MarkFound::Marked : MarkFound::Empty;
    }
    closeListed(fd);
    return found;
}

SystemFile SystemFile::openFolder(const std::string& folder)
{
    SystemFile file;
    const int fd = openListed([&] {
        int opened;
        do {
            opened = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (opened < 0 && errno == EINTR);
        return opened;
    });
    if (fd < 0)
        return file;
    file.m_handle = fd;
    file.m_name = folder;
    return file;
}

long long SystemFile::read(void* data, std::size_t size)
{
    if (m_handle < 0)
        return -1;
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(m_handle), data, size);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

bool SystemFile::writeAll(const void* data, std::size_t size)
{
    if (m_handle < 0)
        return false;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(static_cast<int>(m_handle), at, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SystemFile::identity(FileIdentity& identity) const
{
    struct stat info;
    if (m_handle < 0 || ::fstat(static_cast<int>(m_handle), &info) != 0)
        return false;
    identity.device = static_cast<unsigned long long>(info.st_dev);
    identity.inode = static_cast<unsigned long long>(info.st_ino);
    return true;
}

bool SystemFile::stillNamed() const
{
    struct stat info;
    return m_handle >= 0 && ::fstat(static_cast<int>(m_handle), &info) == 0 && nameHolds(m_name, info);
}

bool SystemFile::onSharedFileSystem() const
{
    return Lum::Utils::onSharedFileSystem(static_cast<int>(m_handle));
}

LockTry SystemFile::tryLockExclusive()
{
    if (m_handle < 0)
        return LockTry::Unavailable;
    int locked;
    do {
        locked = ::flock(static_cast<int>(m_handle), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return LockTry::Locked;
    return errno == EWOULDBLOCK ? LockTry::Busy : LockTry::Unavailable;
}

namespace {

// Puts the file under to back under from, unless from was taken again meanwhile: never replacing anything there.
bool putBack(const std::string& to, const std::string& from)
{
#if defined(SYS_renameat2)
    if (::syscall(SYS_renameat2, AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str(), 1 /* RENAME_NOREPLACE */) == 0)
        return true;
    if (errno != ENOSYS && errno != EINVAL)
        return false;
#endif
    // A file system without the no-replacing rename: a link fails on a taken name, as the rename should.
    if (::link(to.c_str(), from.c_str()) != 0)
        return false;
    ::unlink(to.c_str());
    return true;
}

} // namespace

bool SystemFile::renameOver(const std::string& to)
{
    if (m_handle < 0 || ::rename(m_name.c_str(), to.c_str()) != 0)
        return false;
    m_name = to;
    return true;
}

bool SystemFile::renameOntoFreshName(const std::string& to, bool& tookAnother)
{
    tookAnother = false;
    // The rename goes by name. Where no folder lock serialises the moves (a file system without locks), another process
    // may have moved this file first and the name been given to a new one since: looked at last right before the
    // rename, and a file taken all the same is put back, this one counting as not moved. Nobody else renames onto the
    // placeholder, so what it holds is what was moved.
    struct stat info;
    if (m_handle < 0 || ::fstat(static_cast<int>(m_handle), &info) != 0 || !nameHolds(m_name, info) ||
        ::rename(m_name.c_str(), to.c_str()) != 0)
        return false;
    if (!nameHolds(to, info)) {
        tookAnother = !putBack(to, m_name);
        return false;
    }
    m_name = to;
    return true;
}

bool SystemFile::removeName()
{
    return m_handle >= 0 && ::unlink(m_name.c_str()) == 0;
}

void SystemFile::close()
{
    if (m_handle < 0)
        return;
    closeListed(static_cast<int>(m_handle));
    m_handle = -1;
}

} // namespace Utils
} // namespace Lum
