/*
 * Checks the entry line that a MemberLogger writes to the shared log. Each case notes the log
 * size, lets a logger live for one short scope, then reads back what this process has appended
 * since. The log level is raised before the cases and must be reset after them, as the log object
 * outlives the test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "addin1c/member_logger.h"
#include "foundation/encodings.h"
#include "foundation/log.h"

namespace {

// The messages this process has written to the log since offset from.
std::vector<std::string> ownMessages(std::streamoff from)
{
    std::ifstream file(Lum::Utils::Encodings::to_char(log()->fileName(), Lum::Utils::Encodings::ENC_UTF8));
    file.seekg(from);
    // Lines are picked by process id padded to ten digits, so 1234 is sought as "T:0000001234:"
    // and lines of other processes are passed over.
    char pid[32];
    std::snprintf(pid, sizeof(pid), "T:%010d:", static_cast<int>(getpid()));
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(file, line)) {
        const size_t header = line.find("] ");
        if (line.find(pid) != std::string::npos && header != std::string::npos)
            messages.push_back(line.substr(header + 2));
    }
    return messages;
}

std::streamoff logSize()
{
    // Opened at its end, the file gives its size as the position; a file that cannot be opened
    // counts as 0, so reading starts from the beginning.
    std::ifstream file(Lum::Utils::Encodings::to_char(log()->fileName(), Lum::Utils::Encodings::ENC_UTF8),
                       std::ios::ate);
    return file ? static_cast<std::streamoff>(file.tellg()) : 0;
}

} // namespace

// The add-in inside libsorn names a member without its qualification, shows no blank when it has no arguments and
// writes no exit line.
TEST(MemberLogger, EntryLineOnlyUnderThePlainName)
{
    log()->setLogLvl(3);
    struct Case {
        const char* name;
        long number;
        const char* expected;
    };
    const Case cases[] = {{"Lum::Sorn::Sorn1C::GetInfo", -1, ">> GetInfo()"},
                          {"Lum::Sorn::Sorn1C::GetNParams", 7, ">> GetNParams() 7"},
                          {"SetPlatformCapabilities", 3, ">> SetPlatformCapabilities() 3"}};
    for (const Case& c : cases) {
        const std::streamoff from = logSize();
        // The logger is destroyed at the closing brace, before the log is read, so an exit line
        // would appear as a second message.
        if (c.number < 0) {
            const Lum::Sorn::MemberLogger entry(c.name, L"");
        } else {
            const Lum::Sorn::MemberLogger entry(c.name, L"%ld", c.number);
        }
        EXPECT_EQ(ownMessages(from), std::vector<std::string>{c.expected}) << c.name;
    }
    log()->resetLogLvl();
}
