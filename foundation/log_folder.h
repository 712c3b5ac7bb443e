#pragma once

#include <functional>
#include <string>

#include "foundation/log_file.h"
#include "foundation/log_paths.h"

// What the log's rotation and compressions do in the log folder beyond naming: the folder's lock, the sweep of dead
// unfinished copies, the random move and the pruning of moved logs.

namespace Lum {
namespace Utils {

// Removes the unfinished compressed copies of the folder's moved logs that nobody writes any more (no lock held on
// them); one whose lock the system refuses stays.
void removeDeadParts(const std::string& folder, const std::string& stem, const std::string& extension);
// Removes the hidden placeholders of the rotation without time stamps (.<stem>.old~<hex><extension>, perhaps
// compressed) that rotations killed midway left, except the name kept: only where a live rotation's hold on its own
// shows (Windows), and only one that no process has open.
void removeDeadPlaceholders(const std::string& folder, const std::string& stem, const std::string& extension,
                            const std::string& kept);
// The log folder locked for the log of that file name (held as long as the result is open) against other rotations'
// moves into a moved log's name and other compressions' commits, so that a compression's look at the moved name and
// its rename and removal are one step. The lock is taken on the file .<log name>.lock in the folder (a lock on the
// folder itself is refused on NFS), which stays there; on the folder itself where that name holds anything else. Tried
// for a bounded time; when it cannot be had (a file system without locks, a holder past the bound, no log name, or
// Windows, where a compression's open moved log cannot be renamed over) the result is closed and the caller goes on
// without it. heldElsewhere, when given, tells a lock another holder kept past the bound from one that cannot be had at
// all.
SystemFile lockLogFolder(const std::string& folder, const std::string& logName, bool* heldElsewhere = nullptr);
// Marks the folder for every process that compresses the log's moved files: some writer of the log may keep no lock
// that reaches them (its own was refused, or it writes over a file system that other hosts share). The mark is content
// in the folder's lock file, made as lockLogFolder makes it (on Windows, which never locks it, made for the mark
// alone), and stays with it. Made only when the folder is seen to carry it, or what every compression takes for it;
// Refused when it is not known to be there (the lock file took no byte, could not be made or opened for a cause that
// may pass: a full disk, no inode, descriptor or memory left; or could not be read), to be tried again; NoLockFile
// when the lock file, missing or empty, can be neither made nor written for a cause that stays (a read-only file
// system, no right to make or write the file), so that no mark of this process can ever be there.
enum class WritersMark { Made, Refused, NoLockFile };
WritersMark markWritersMayKeepNoLock(const std::string& folder, const std::string& logName);
// Whether the folder carries that mark; true too when the lock file's name holds anything but the user's own plain
// file, or nothing can be told now (a compression then waits for the moved log to go quiet, which holds either way).
// No lock file, no mark.
bool writersMayKeepNoLock(const std::string& folder, const std::string& logName);
// Moves the file held (SystemFile::openRegular of the log) to a name that nothing holds: an empty file of the user's is
// first made there exclusively, so that no entry planted under the name is replaced, written through or stops the move
// (on Windows the rename itself refuses any entry there, and nothing is made first).
FreshMove moveToFreshName(SystemFile& file, const std::string& to);
// Moves the file held under base, a random mark and extension (moved: the name taken).
// tookAnother, when given, is told the name where a successor taken in the file's stead was left
// (FreshMove::TookAnother).
bool moveToRandomName(SystemFile& file, const std::string& base, const std::string& extension, std::string& moved,
                      std::string* tookAnother = nullptr);
// Deletes the user's own files of the folder whose names isMoved accepts (except the name kept), the oldest first,
// until at most left of them remain.
void pruneMovedLogs(const std::string& folder, const std::function<bool(const std::string&)>& isMoved, long long left,
                    const std::string& kept);

} // namespace Utils
} // namespace Lum
