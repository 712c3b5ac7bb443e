#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gzip_text.h"
#include "tests/support/temp_dir.h"

namespace SornTest {

// The names in the folder, sorted; the hidden ones (a leading dot) too when asked for, never "." and "..".
inline std::vector<std::string> namesIn(const std::string& folder, bool hidden = false)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && (hidden || name[0] != '.'))
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether an entry of any kind is under the path (a dangling link included).
inline bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

inline bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Polls until done() holds; false when it still does not after the given seconds.
template <typename Predicate> bool eventually(Predicate done, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The lines of a text, without their line feeds; a last line without one counts too.
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        result.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return result;
}

// The message of a log line: what follows its header (the whole line when it has none).
inline std::string messageOf(const std::string& line)
{
    const std::size_t end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

// The whole of a gzip file: false when zlib finds an error, the stream ends early, or bytes follow its end.
inline bool inflateWhole(const std::string& path, std::string& text)
{
    return inflateGzip(readFile(path), text);
}

// How often each message is found in the folder's logs: the live one, the moved ones and their compressed copies (each
// of which must inflate whole). Unfinished copies are not counted.
inline std::map<std::string, int> messagesIn(const std::string& folder)
{
    std::map<std::string, int> count;
    for (const std::string& name : namesIn(folder)) {
        std::string text;
        if (endsWith(name, ".gz")) {
            EXPECT_TRUE(inflateWhole(folder + "/" + name, text)) << name << " is damaged";
        } else if (endsWith(name, ".txt")) {
            text = readFile(folder + "/" + name);
        } else {
            continue;
        }
        for (const std::string& line : linesOf(text))
            ++count[messageOf(line)];
    }
    return count;
}

// The message of a writer's numbered line: "<writer> line NNNNN".
inline std::string numbered(const char* writer, int number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s line %05d", writer, number);
    return text;
}

} // namespace SornTest
