#pragma once

#include <mutex>
#include <set>
#include <string>

namespace SornTest::Emu {

// Records that the test process took the pseudo-terminal whose slave is at slavePath; true the first time. The system
// gives a number out again once it is free, while a link remembers what it learnt of a device for the life of the
// process: a line new to the process is a pseudo-terminal this has never seen.
inline bool firstUseOfPseudoTerminal(const std::string& slavePath)
{
    static std::mutex mutex;
    static std::set<std::string> used;
    std::lock_guard<std::mutex> lock(mutex);
    return used.insert(slavePath).second;
}

} // namespace SornTest::Emu
