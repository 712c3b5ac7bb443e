#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace SornTest {

// What a write of the test program does under a test's rule: the system's write as it is, the first bytes only (a
// short write, as on a disk that fills up during it), or none, failed with an error.
struct WriteOutcome {
    // The bytes let through; the write's whole size or more lets it through as it is.
    std::size_t passed;
    // The error of a write that let nothing through.
    int error;
};

// Runs rule (once armed, until another replaces it; null disarms it) at each write of the test program (the library's
// included) before the system's, with the call's descriptor and size. The test program's own write stands in for the
// system's: the library's calls of it find this one first, as they find the flock stand-in.
void ruleWrites(std::function<WriteOutcome(int fd, std::size_t size)> rule);

// Sets the rule for its lifetime, then disarms it.
class ScopedWriteRule {
public:
    explicit ScopedWriteRule(std::function<WriteOutcome(int fd, std::size_t size)> rule)
    {
        ruleWrites(std::move(rule));
    }
    ~ScopedWriteRule() { ruleWrites(nullptr); }
    ScopedWriteRule(const ScopedWriteRule&) = delete;
    ScopedWriteRule& operator=(const ScopedWriteRule&) = delete;
};

// Runs rule (once armed, until another replaces it; null disarms it) at each open of the test program (the library's
// included) before the system's, with the name and flags asked for: an error it gives fails the open with that error
// (a folder with no inode left, a process with no descriptor left), 0 lets the system's open go.
void ruleOpens(std::function<int(const std::string& name, int flags)> rule);

// Sets the rule for its lifetime, then disarms it.
class ScopedOpenRule {
public:
    explicit ScopedOpenRule(std::function<int(const std::string& name, int flags)> rule) { ruleOpens(std::move(rule)); }
    ~ScopedOpenRule() { ruleOpens(nullptr); }
    ScopedOpenRule(const ScopedOpenRule&) = delete;
    ScopedOpenRule& operator=(const ScopedOpenRule&) = delete;
};

} // namespace SornTest
