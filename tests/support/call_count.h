#pragma once

#include <cstddef>

namespace SornTest {

// The system calls by which a thread waits, counted on one thread: what a call costs in wake-ups, whatever the
// machine's speed.
struct CallCounts {
    // poll, ppoll, select and pselect: each a wait for a descriptor (or a look at one, with no time).
    std::size_t polls = 0;
    // ioctl, as a look at a queue's length.
    std::size_t ioctls = 0;
    // nanosleep, clock_nanosleep and usleep: a pause for a time.
    std::size_t sleeps = 0;
};

// Counts the calls above made on the thread that made it, from its making to its end; other threads (the library's
// readers, the emulator's) are not counted. The test program's own poll, ioctl and sleeps stand in for the system's
// and pass on to it, as its write stands in for the system's in write_fault.h.
class ScopedCallCount {
public:
    ScopedCallCount();
    ~ScopedCallCount();
    ScopedCallCount(const ScopedCallCount&) = delete;
    ScopedCallCount& operator=(const ScopedCallCount&) = delete;

    const CallCounts& counts() const { return m_counts; }

private:
    CallCounts m_counts;
};

} // namespace SornTest
