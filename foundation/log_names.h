#pragma once

#include <cstddef>
#include <string>

namespace Lum {
namespace Utils {

// The moved logs' names: <stem>.old<extension> (or a random name after <stem>.old) without full rotation,
// <stem>_YYYYMMDD_HHMMSS[_NNNN]<extension> (or a random name after the stamp) with it, each perhaps followed by ".gz".

// How many counted names of one second a moved log tries at one rotation before it takes a random name.
const int CountedNamesTried = 100;
const int CounterDigits = 4;
const int MaxCounter = 9999;
// A random name's mark: "~" and this many lower-case hex digits.
const std::size_t RandomMarkDigits = 16;
const char LowerHexDigits[] = "0123456789abcdef";

// What the full rotation names a moved log, or its compressed copy.
bool isRotatedLogName(const std::string& name, const std::string& stem, const std::string& extension);
// The highest counter among the folder's names of one second's moved logs (0 for the second's first name); -1 when
// there is none.
int highestCounterIn(const std::string& folder, const std::string& stamped, const std::string& extension);
// What the rotation without time stamps names a moved log when <stem>.old<extension> could not take it, or its
// compressed copy.
bool isRandomOldName(const std::string& name, const std::string& stem, const std::string& extension);
// Whether the name is an unfinished compressed copy of one of the log's moved logs.
bool isPartName(const std::string& name, const std::string& stem, const std::string& extension);

} // namespace Utils
} // namespace Lum
