#pragma once

#include <sstream>
#include <string>

namespace SornTest {

// The bytes of every dump titled title in the log text, in order, as upper-case hex pairs joined by blanks ("**" for
// a hidden byte). A port that reads one byte at a time dumps each on its own line; here they read as one run.
inline std::string dumpedBytes(const std::string& log, const std::string& title)
{
    std::string bytes;
    const std::string marker = title + " ";
    std::size_t at = 0;
    while ((at = log.find(marker, at)) != std::string::npos) {
        at += marker.size();
        // A dump line: the title, its bytes each followed by a blank, then " (n bytes total)" or " (n/m bytes)".
        const std::size_t end = log.find(" (", at);
        std::istringstream pairs(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
        std::string pair;
        while (pairs >> pair)
            bytes += (bytes.empty() ? "" : " ") + pair;
        at = end == std::string::npos ? log.size() : end;
    }
    return bytes;
}

} // namespace SornTest
