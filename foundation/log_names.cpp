#include "foundation/log_names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log_paths.h"

namespace Lum {
namespace Utils {

namespace {

// Whether count characters from at are all among digits.
bool runOf(const std::string& name, std::size_t at, std::size_t count, const char* digits)
{
    if (name.size() < at + count)
        return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (name[i] == '\0' || !std::strchr(digits, name[i]))
            return false;
    return true;
}

// The length of the mark that a moved log's name may carry before its extension, from at: "~" and 16 lower-case hex
// digits (a random name, taken when the name meant could not take the log) or, where counters are allowed, "_" and
// four digits (a later move within the same second); 0 when there is none. Ordinary names do not take these forms.
std::size_t markLength(const std::string& name, std::size_t at, bool counters)
{
    if (at >= name.size())
        return 0;
    if (name[at] == '~' && runOf(name, at + 1, RandomMarkDigits, LowerHexDigits))
        return 1 + RandomMarkDigits;
    if (counters && name[at] == '_' && runOf(name, at + 1, CounterDigits, "0123456789"))
        return 1 + CounterDigits;
    return 0;
}

// Whether name, from at on, is a mark (or none, unless one is required), the extension and perhaps ".gz".
bool endsAsMovedLog(const std::string& name, std::size_t at, const std::string& extension, bool markRequired,
                    bool counters)
{
    const std::size_t mark = markLength(name, at, counters);
    if (mark == 0 && markRequired)
        return false;
    at += mark;
    if (name.size() < at + extension.size() || name.compare(at, extension.size(), extension) != 0)
        return false;
    at += extension.size();
    return name.size() == at || (name.size() == at + 3 && name.compare(at, 3, ".gz") == 0);
}
} // namespace

// What the full rotation names a moved log, <stem>_YYYYMMDD_HHMMSS<extension>, with a counter ("_0001") before the
// extension for a later move within the same second or a random mark when those names were taken, or its compressed
// copy (".gz"). Only these are pruned: the log's folder may hold other files whose names merely contain the stem.
bool isRotatedLogName(const std::string& name, const std::string& stem, const std::string& extension)
{
    const std::string stamp = "_DDDDDDDD_DDDDDD";
    if (name.size() < stem.size() + stamp.size() || name.compare(0, stem.size(), stem) != 0)
        return false;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const char c = name[stem.size() + i];
        if (stamp[i] == 'D' ? (c < '0' || c > '9') : c != stamp[i])
            return false;
    }
    return endsAsMovedLog(name, stem.size() + stamp.size(), extension, false, true);
}

// The highest counter among the folder's names of one second's moved logs, <stamped>[_NNNN]<extension>[.gz] (0 for
// the second's first name); -1 when there is none.
int highestCounterIn(const std::string& folder, const std::string& stamped, const std::string& extension)
{
    int highest = -1;
    for (const std::string& name : Lum::Utils::entryNamesIn(folder)) {
        const std::size_t at = stamped.size();
        if (name.size() < at || name.compare(0, at, stamped) != 0 || name[at] == '~' ||
            !endsAsMovedLog(name, at, extension, false, true))
            continue;
        const int number = name[at] == '_' ? std::atoi(name.substr(at + 1, CounterDigits).c_str()) : 0;
        highest = std::max(highest, number);
    }
    return highest;
}

// What the rotation without time stamps names a moved log when <stem>.old<extension> could not take it, or its
// compressed copy: <stem>.old, a random mark, <extension> and perhaps ".gz".
bool isRandomOldName(const std::string& name, const std::string& stem, const std::string& extension)
{
    const std::string old = stem + ".old";
    return name.compare(0, old.size(), old) == 0 && endsAsMovedLog(name, old.size(), extension, true, false);
}

// Whether the name is an unfinished compressed copy of one of the log's moved logs,
// "<moved log>.gz.<process id>-<counter>.part".
bool isPartName(const std::string& name, const std::string& stem, const std::string& extension)
{
    const std::string tail = ".part";
    if (name.size() < tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::size_t end = name.size() - tail.size();
    const std::size_t gz = name.rfind(".gz.", end);
    if (gz == std::string::npos)
        return false;
    const std::size_t dash = name.find('-', gz + 4);
    const std::size_t pidDigits = dash == std::string::npos ? 0 : dash - gz - 4;
    if (pidDigits == 0 || pidDigits > 9 || !runOf(name, gz + 4, pidDigits, "0123456789") || dash + 1 >= end ||
        !runOf(name, dash + 1, end - dash - 1, "0123456789"))
        return false;
    const std::string moved = name.substr(0, gz);
    return moved == stem + ".old" + extension || isRandomOldName(moved, stem, extension) ||
           isRotatedLogName(moved, stem, extension);
}

} // namespace Utils
} // namespace Lum
