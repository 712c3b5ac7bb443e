#include "foundation/log_folder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/log_names.h"
#include "foundation/log_paths.h"
#include "foundation/platform.h"

namespace Lum {
namespace Utils {

namespace {

const int RandomNamesTried = 4;

// How long a rotation or a compression waits for another one's hold on the folder (a move, a prune, a commit: short),
// trying this often.
const unsigned long FolderWaitMs = 250;
const int FolderPollMs = 2;

// The mark's content: one byte, written only into an empty lock file.
const char WritersMayKeepNoLockMark = '1';

std::string lockFileName(const std::string& folder, const std::string& logName)
{
    return folder + "." + logName + ".lock";
}

} // namespace

// Removes the unfinished compressed copies that processes which no longer write them left in the folder (killed
// during a compression): only the user's own plain files of the log's name forms, and only one whose lock can be
// taken at once. Its writer holds that lock from making it to finishing, and the system lets it go when the process
// ends, whatever its id, its namespace or the clocks say. Where the system refuses the lock (no lock service on an NFS
// server) the copy stays: neither a process id nor a time tells across hosts sharing the folder whether it is dead. So
// do all copies of a folder marked for writers whose locks may reach nobody: a lock taken here says nothing of a copy
// that an NFS client writes.
void removeDeadParts(const std::string& folder, const std::string& stem, const std::string& extension)
{
    // Where locks reach every host (Windows), the mark tells only of a writer whose own lock was refused.
    if (!Lum::Utils::locksReachEveryHost() && writersMayKeepNoLock(folder, stem + extension))
        return;
    Lum::Utils::FileIdentity identity;
    for (const std::string& name : Lum::Utils::entryNamesIn(folder)) {
        if (!isPartName(name, stem, extension) || !Lum::Utils::ownRegularFileIdentity(folder + name, identity))
            continue;
        Lum::Utils::SystemFile part = Lum::Utils::SystemFile::openRegular(folder + name);
        // Removed only while the name still holds the very file locked.
        if (part.isOpen() && part.tryLockExclusive() == Lum::Utils::LockTry::Locked && part.stillNamed())
            part.removeName();
    }
}

// A rotation without the folder's lock moves the log through a hidden name of its own on the way to "<stem>.old": one
// killed between the two moves leaves the log there, under a name that no pruning matches and, on Windows, that its dot
// does not hide. What it holds would have been replaced by this rotation's moved log. A live rotation holds the file
// open without sharing its deletion from before the first move to after the second, and a writer may still append to
// it until its next look at the name: such a file is removed only while it can be opened (nobody holds it so) and its
// writers' lock taken at once. Where moves go by name (POSIX), nothing held tells a live rotation from a dead one: they
// stay, hidden there.
void removeDeadPlaceholders(const std::string& folder, const std::string& stem, const std::string& extension,
                            const std::string& kept)
{
    if (Lum::Utils::movesGoByName())
        return;
    Lum::Utils::FileIdentity identity;
    for (const std::string& name : Lum::Utils::entryNamesIn(folder)) {
        if (name == kept || name.size() < 2 || name[0] != '.' || !isRandomOldName(name.substr(1), stem, extension) ||
            !Lum::Utils::ownRegularFileIdentity(folder + name, identity))
            continue;
        Lum::Utils::SystemFile placeholder = Lum::Utils::SystemFile::openRegular(folder + name);
        if (placeholder.isOpen() && placeholder.tryLockExclusive() == Lum::Utils::LockTry::Locked &&
            placeholder.stillNamed())
            placeholder.removeName();
    }
}

Lum::Utils::SystemFile lockLogFolder(const std::string& folder, const std::string& logName, bool* heldElsewhere)
{
    if (heldElsewhere)
        *heldElsewhere = false;
    // Where a file is moved and removed through its own handle (Windows), a rotation moves only the file it holds and a
    // compression's open moved log cannot be renamed over: no lock of the folder is needed there, and its lock file
    // carries only the writers' mark.
    if (logName.empty() || !Lum::Utils::movesGoByName())
        return Lum::Utils::SystemFile();
    // Hidden, as a dot-file, from those who read the folder's logs; no moved log's or copy's name form takes it.
    const std::string lockName = folder + "." + logName + ".lock";
    Lum::Utils::SystemFile held = Lum::Utils::SystemFile::openLockFile(lockName);
    // Something else under its name (another user's file, a link, a folder: planted in a shared folder) would leave the
    // rotations without a lock: the folder itself is locked instead, which every process of the user then finds the
    // same way (except on NFS, which refuses a folder's lock).
    if (!held.isOpen() && Lum::Utils::nameTaken(lockName))
        held = Lum::Utils::SystemFile::openFolder(folder);
    if (!held.isOpen())
        return held;
    const unsigned long start = Lum::Utils::get_tick_count();
    for (;;) {
        switch (held.tryLockExclusive()) {
        case Lum::Utils::LockTry::Locked:
            return held;
        case Lum::Utils::LockTry::Unavailable:
            return Lum::Utils::SystemFile();
        case Lum::Utils::LockTry::Busy:
            break;
        }
        if (!Lum::Utils::stop_wait(start, FolderWaitMs)) {
            if (heldElsewhere)
                *heldElsewhere = true;
            return Lum::Utils::SystemFile();
        }
        Lum::Utils::sleep_msec(FolderPollMs);
    }
}

WritersMark markWritersMayKeepNoLock(const std::string& folder, const std::string& logName)
{
    if (logName.empty())
        return WritersMark::Refused;
    const std::string name = lockFileName(folder, logName);
    bool refusedForGood = false;
    Lum::Utils::SystemFile lock = Lum::Utils::SystemFile::openLockFile(name, &refusedForGood);
    if (lock.isOpen()) {
        char first;
        const long long got = lock.read(&first, 1);
        // Closed with the file: on NFS the byte reaches the server then.
        if (got > 0 || (got == 0 && lock.writeAll(&WritersMayKeepNoLockMark, 1)))
            return WritersMark::Made;
        lock.close();
    }
    // Made only where every compression will find the mark: a writer that took a mark it could not see for one would
    // write its lines to a log that a compression trusting its own lock removes. A cause that passes is waited for,
    // as a refused byte is; only one that stays lets the writer go on unmarked.
    switch (Lum::Utils::markFoundIn(name)) {
    case Lum::Utils::MarkFound::Marked:
        // Another writer's, made meanwhile, or what every compression takes for one.
        return WritersMark::Made;
    case Lum::Utils::MarkFound::NoFile:
    case Lum::Utils::MarkFound::Empty:
        return refusedForGood ? WritersMark::NoLockFile : WritersMark::Refused;
    case Lum::Utils::MarkFound::Unknown:
        break;
    }
    return WritersMark::Refused;
}

bool writersMayKeepNoLock(const std::string& folder, const std::string& logName)
{
    if (logName.empty())
        return false;
    const Lum::Utils::MarkFound found = Lum::Utils::markFoundIn(lockFileName(folder, logName));
    return found == Lum::Utils::MarkFound::Marked || found == Lum::Utils::MarkFound::Unknown;
}

FreshMove moveToFreshName(SystemFile& file, const std::string& to)
{
    bool tookAnother = false;
    // Renamed through its handle (Windows), the file goes only onto a name that nothing holds: no placeholder is made.
    if (!Lum::Utils::movesGoByName()) {
        if (file.renameOntoFreshName(to, tookAnother))
            return FreshMove::Moved;
        return Lum::Utils::nameTaken(to) ? FreshMove::Taken : FreshMove::Failed;
    }
    SystemFile made = SystemFile::createNew(to);
    if (!made.isOpen())
        return Lum::Utils::nameTaken(to) ? FreshMove::Taken : FreshMove::Failed;
    FileIdentity placeholder;
    const bool known = made.identity(placeholder);
    made.close();
    if (file.renameOntoFreshName(to, tookAnother))
        return FreshMove::Moved;
    if (tookAnother)
        return FreshMove::TookAnother;
    // The target is the file just made: the file held is what could not be moved. The empty file goes again, unless
    // something was put in its place meanwhile.
    FileIdentity now;
    if (known && Lum::Utils::regularFileIdentity(to, now) && now == placeholder)
        Lum::Utils::removeFileNamed(to);
    return FreshMove::Failed;
}

// Moves the file held under base, a random mark and extension (moved: the name taken), taken exclusively: nobody can
// plant anything under that name ahead of time. A clash is all but impossible; a few names are tried.
bool moveToRandomName(SystemFile& file, const std::string& base, const std::string& extension, std::string& moved,
                      std::string* tookAnother)
{
    for (int attempt = 0; attempt < RandomNamesTried; ++attempt) {
        unsigned char bytes[RandomMarkDigits / 2];
        if (!Lum::Utils::systemRandom(bytes, sizeof bytes))
            return false;
        std::string mark = "~";
        for (unsigned char byte : bytes) {
            mark.push_back(LowerHexDigits[byte >> 4]);
            mark.push_back(LowerHexDigits[byte & 0x0F]);
        }
        moved = base + mark + extension;
        switch (moveToFreshName(file, moved)) {
        case Lum::Utils::FreshMove::Moved:
            return true;
        case Lum::Utils::FreshMove::Taken:
            break;
        case Lum::Utils::FreshMove::TookAnother:
            if (tookAnother)
                *tookAnother = moved;
            return false;
        case Lum::Utils::FreshMove::Failed:
            return false;
        }
    }
    return false;
}

// Deletes the user's own files of the folder whose names isMoved accepts (except the name kept), the first in
// alphabetical order (the oldest time stamp) first, until at most left of them remain.
void pruneMovedLogs(const std::string& folder, const std::function<bool(const std::string&)>& isMoved, long long left,
                    const std::string& kept)
{
    std::vector<std::string> names = Lum::Utils::entryNamesIn(folder);
    Lum::Utils::FileIdentity identity;
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& name) {
                                   return name == kept || !isMoved(name) ||
                                          !Lum::Utils::ownRegularFileIdentity(folder + name, identity);
                               }),
                names.end());
    std::sort(names.begin(), names.end());
    for (std::size_t first = 0; first < names.size() && static_cast<long long>(names.size() - first) > left; ++first)
        Lum::Utils::removeFileNamed(folder + names[first]);
}

} // namespace Utils
} // namespace Lum
