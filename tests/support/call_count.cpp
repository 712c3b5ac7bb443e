#include "tests/support/call_count.h"

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>

namespace {

// The counts of the thread's armed counter; null on every other thread.
thread_local SornTest::CallCounts* t_counts = nullptr;

template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using Poll = int (*)(pollfd*, nfds_t, int);
using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
using Select = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
using Pselect = int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
using Ioctl = int (*)(int, unsigned long, void*);
using Nanosleep = int (*)(const timespec*, timespec*);
using ClockNanosleep = int (*)(clockid_t, int, const timespec*, timespec*);
using Usleep = int (*)(useconds_t);

// Looked up before main (under ASan the next ones are its interceptors, which then call the system's), so that no
// child forked from a process with other threads looks them up (the loader's lock may be held there).
const Poll g_poll = next<Poll>("poll");
const Ppoll g_ppoll = next<Ppoll>("ppoll");
const Select g_select = next<Select>("select");
const Pselect g_pselect = next<Pselect>("pselect");
const Ioctl g_ioctl = next<Ioctl>("ioctl");
const Nanosleep g_nanosleep = next<Nanosleep>("nanosleep");
const ClockNanosleep g_clockNanosleep = next<ClockNanosleep>("clock_nanosleep");
const Usleep g_usleep = next<Usleep>("usleep");

void count(std::size_t SornTest::CallCounts::*which)
{
    if (t_counts)
        ++(t_counts->*which);
}

} // namespace

namespace SornTest {

ScopedCallCount::ScopedCallCount()
{
    t_counts = &m_counts;
}

ScopedCallCount::~ScopedCallCount()
{
    t_counts = nullptr;
}

} // namespace SornTest

extern "C" int poll(pollfd* fds, nfds_t count, int timeout)
{
    ::count(&SornTest::CallCounts::polls);
    return g_poll(fds, count, timeout);
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask)
{
    ::count(&SornTest::CallCounts::polls);
    return g_ppoll(fds, count, timeout, mask);
}

extern "C" int select(int count, fd_set* read, fd_set* write, fd_set* error, timeval* timeout)
{
    ::count(&SornTest::CallCounts::polls);
    return g_select(count, read, write, error, timeout);
}

extern "C" int pselect(int count, fd_set* read, fd_set* write, fd_set* error, const timespec* timeout,
                       const sigset_t* mask)
{
    ::count(&SornTest::CallCounts::polls);
    return g_pselect(count, read, write, error, timeout, mask);
}

// Declared here without the system header, whose declaration differs in what it may throw (noexcept). Every request
// the library makes passes one pointer or integer, which fits the pointer passed on.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    ::count(&SornTest::CallCounts::ioctls);
    return g_ioctl(fd, request, argument);
}

extern "C" int nanosleep(const timespec* duration, timespec* left)
{
    ::count(&SornTest::CallCounts::sleeps);
    return g_nanosleep(duration, left);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* until, timespec* left)
{
    ::count(&SornTest::CallCounts::sleeps);
    return g_clockNanosleep(clock, flags, until, left);
}

extern "C" int usleep(useconds_t us)
{
    ::count(&SornTest::CallCounts::sleeps);
    return g_usleep(us);
}
