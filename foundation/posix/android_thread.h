/*
 * Declares pthread-based implementations of two platform interfaces: a worker thread whose pauses
 * between runs a stop request can cut short, and a lock over a pthread mutex.
 */
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "foundation/platform.h"

class AndroidThread : public AbstractThread {
public:
    AndroidThread(AbstractRoutine* routine, bool attachJvm);
    ~AndroidThread() override;
    AndroidThread(const AndroidThread&) = delete;
    AndroidThread& operator=(const AndroidThread&) = delete;

    int start_thread(int interval_ms, int count) override;
    int stop_thread() override;
    int flags() override;
    int request_stop() override;

private:
    // Static because pthread_create takes a plain function pointer, which a non-static member
    // function cannot be.
    static void* thread_stub(void* arg);
    void run();
    void setStopBit();

    // A new object already carries the stop request, before any start.
    std::atomic<int> m_flags{StopRequested};
    std::atomic<int> m_count{0};
    std::atomic<int> m_interval{0};
    // POSIX defines no invalid pthread_t, so the zeroed value cannot tell whether a thread exists.
    pthread_t m_thread{};
    AbstractRoutine* m_routine;
    bool m_attachJvm;
    // Wakes the pause between runs when a stop is requested.
    std::mutex m_wakeMutex;
    // A stop bit set without m_wakeMutex held could fall between the waiter's check and its sleep,
    // losing the wake until the pause times out.
    std::condition_variable m_wake;
};

class AndroidCriticalSection : public AbstractCriticalSection {
public:
    AndroidCriticalSection();
    // POSIX leaves locking a copy of a pthread_mutex_t undefined, so the object stays where it was
    // made.
    AndroidCriticalSection(const AndroidCriticalSection&) = delete;
    AndroidCriticalSection& operator=(const AndroidCriticalSection&) = delete;

    int enter() override;
    int leave() override;
    bool tryEnter() override;

private:
    pthread_mutex_t m_mutex;
};
