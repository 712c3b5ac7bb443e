#pragma once

#include <functional>
#include <string>

#include "foundation/log_file.h"

namespace Lum {
namespace Utils {

// The moved logs' names: <stem>.old<extension> (or a random name after <stem>.old) without full rotation,
// <stem>_YYYYMMDD_HHMMSS[_NNNN]<extension> (or a random name after the stamp) with it, each perhaps followed by ".gz".

// How many counted names of one second a moved log tries at one rotation before it takes a random name.
const int CountedNamesTried = 100;
const int CounterDigits = 4;
const int MaxCounter = 9999;

// What the full rotation names a moved log, or its compressed copy.
bool isRotatedLogName(const std::string& name, const std::string& stem, const std::string& extension);
// The highest counter among the folder's names of one second's moved logs (0 for the second's first name); -1 when
// there is none.
int highestCounterIn(const std::string& folder, const std::string& stamped, const std::string& extension);
// What the rotation without time stamps names a moved log when <stem>.old<extension> could not take it, or its
// compressed copy.
bool isRandomOldName(const std::string& name, const std::string& stem, const std::string& extension);
// Removes the unfinished compressed copies of the folder's moved logs that nobody writes any more (no lock held on
// them).
void removeDeadParts(const std::string& folder, const std::string& stem, const std::string& extension);
// The log folder locked (held as long as the result is open) against other rotations' moves into a moved log's name
// and other compressions' commits, so that a compression's look at the moved name and its rename and removal are one
// step. Tried for a bounded time; when it cannot be had (a file system without locks, a holder past the bound, or
// Windows, where a compression's open moved log cannot be renamed over) the result is closed and the caller goes on
// without it.
SystemFile lockLogFolder(const std::string& folder);
// Moves the log file under base, a random mark and extension (moved: the name taken).
bool moveToRandomName(const std::string& file, const std::string& base, const std::string& extension,
                      std::string& moved);
// Deletes the user's own files of the folder whose names isMoved accepts (except the name kept), the oldest first,
// until at most left of them remain.
void pruneMovedLogs(const std::string& folder, const std::function<bool(const std::string&)>& isMoved, long long left,
                    const std::string& kept);

} // namespace Utils
} // namespace Lum
