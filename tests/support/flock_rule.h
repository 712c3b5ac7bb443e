#pragma once

#include <functional>

namespace SornTest {

// How flock behaves in the test program (and in the processes it forks after the rule is set); under every NFS rule
// fstatfs tells the file system to be NFS. The test program's own
// flock stands in for the system's: the library's calls of it find this one first, as they find the counting inflate.
enum class FlockRule {
    // The system's flock as it is.
    System,
    // As the Linux NFS client has it, which takes flock locks as whole-file locks on the server: a shared lock only on
    // a descriptor open for reading, an exclusive one only on one open for writing, else EBADF.
    NfsClient,
    // Every lock refused with ENOLCK, as on an NFS mount whose server keeps no locks.
    NoLocks,
    // As an NFS mount with the nolock option: every lock granted at once by the client alone, reaching nobody (here
    // not even the system's, so no other process of the machine learns of it either).
    NfsNolockMount,
};

void setFlockRule(FlockRule rule);

// Runs hook (once armed, until it returns true or another replaces it) at each fstatfs call before the system's, with
// the call's descriptor: a test puts another process's steps there. Null disarms it.
void beforeFstatfs(std::function<bool(int fd)> hook);

// Runs before and after the next rename of the test program (the library's included; only that one) a test's own
// steps, as another process's that came in between: the before hook just ahead of the system's rename, the after hook
// right behind it. The hooks' own renames pass straight on.
void aroundNextRename(std::function<void()> before, std::function<void()> after);

// Sets the rule for its lifetime, then puts the system's back.
class ScopedFlockRule {
public:
    explicit ScopedFlockRule(FlockRule rule) { setFlockRule(rule); }
    ~ScopedFlockRule() { setFlockRule(FlockRule::System); }
    ScopedFlockRule(const ScopedFlockRule&) = delete;
    ScopedFlockRule& operator=(const ScopedFlockRule&) = delete;
};

} // namespace SornTest
