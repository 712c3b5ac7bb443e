#pragma once

namespace SornTest {

// How flock behaves in the test program (and in the processes it forks after the rule is set); under either NFS rule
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
};

void setFlockRule(FlockRule rule);

// Sets the rule for its lifetime, then puts the system's back.
class ScopedFlockRule {
public:
    explicit ScopedFlockRule(FlockRule rule) { setFlockRule(rule); }
    ~ScopedFlockRule() { setFlockRule(FlockRule::System); }
    ScopedFlockRule(const ScopedFlockRule&) = delete;
    ScopedFlockRule& operator=(const ScopedFlockRule&) = delete;
};

} // namespace SornTest
