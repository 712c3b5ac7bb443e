#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/log_file.h"

// The file system as the log's rotation and compressions use it, by name: their bodies stand beside the log file's in
// foundation/posix/log_file.cpp and foundation/windows/log_file.cpp, which share their system helpers.

namespace Lum {
namespace Utils {

// Files by UTF-8 name for the log's rotation and compression; the Windows bodies hand the system wide names, so a
// Cyrillic folder works. True on success.
bool removeFileNamed(const std::string& name);
// The identity of the plain file under the name (a link there is not followed); false when there is none.
bool regularFileIdentity(const std::string& name, FileIdentity& identity);
// The same for a plain file of the process's own user only (on Windows any plain file): the rotation moves, compresses
// and deletes no other.
bool ownRegularFileIdentity(const std::string& name, FileIdentity& identity);
// Takes the group's and others' bits off the user's own plain file of this identity under the name (a link there is
// not followed); false when the name holds no such file or its mode cannot be changed. On Windows nothing is done.
bool restrictToOwner(const std::string& name, const FileIdentity& identity);
// What moveToFreshName (foundation/log_folder.h) did: moved the file, found the name taken (an entry of any kind was
// there), or could not move the file (the source is missing, held or in a folder the user may not write). A move of a
// file held by name alone, without the folder's lock, may take another file in its stead (a successor, once another
// rotation moved the file held first), which stays under the name when it cannot be put back: TookAnother.
enum class FreshMove { Moved, Taken, Failed, TookAnother };
// What a log's lock file (foundation/log_folder.h) carries as the writers' mark, as every process of the user finds it
// (a link there not followed): no entry; the user's own plain file, empty; a mark: its first byte, or anything else
// under the name, or a file none of the user's processes may read (every compression takes either for a mark); or
// nothing this process can tell now, for a cause that may pass (no descriptor or memory left, the name taken anew
// between two looks).
enum class MarkFound { NoFile, Empty, Marked, Unknown };
MarkFound markFoundIn(const std::string& lockName);
// True when an entry of any kind (a dangling link included) is under the name, or the name cannot be examined.
bool nameTaken(const std::string& name);
// The names of the folder's entries (its own "." and ".." left out) as the system gives them; the folder's name ends
// with its separator, or is empty for the current folder. Empty when the folder cannot be read.
std::vector<std::string> entryNamesIn(const std::string& folder);
// The log folder as the system names it, ending with its separator unless empty (the current folder). On POSIX the
// bytes of KLV9_LOG_DIR as they are, whatever their encoding, and "/" alone when it is set but empty; on Windows the
// folder of get_default_path in UTF-8.
std::string logFolderName();
// Bytes from the system's random source; false when it gave none.
bool systemRandom(void* data, std::size_t size);
// Whether the library's teardown may wait for its threads. Not on Windows, where it runs at the process's end inside
// the loader's lock, after the system has ended every other thread.
bool teardownMayWait();
// Whether the library's teardown may write to the log's file. Not on Windows: nothing is written inside the loader's
// lock.
bool teardownMayWriteLog();
// Whether a file held is renamed and removed by its name (POSIX), so that without the folder's lock another file put
// under that name meanwhile may be taken instead; on Windows through the handle, which only the file itself can be.
bool movesGoByName();
// Whether a lock taken on a file is seen by every process of every host that opens it: on Windows, whose shares keep
// every client's locks on the server. Not on POSIX, where an NFS client without lock service grants its locks alone and
// the server's own host keeps its local ones apart.
bool locksReachEveryHost();

} // namespace Utils
} // namespace Lum
