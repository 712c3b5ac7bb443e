/*
 * Declares the Windows implementations of the thread and critical section interfaces. A thread
 * object drives one system thread at a time and can be started again after a stop. Neither class
 * can be copied, since each owns system resources that its destructor releases.
 */
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "foundation/platform.h"

class WindowsThread : public AbstractThread {
public:
    explicit WindowsThread(AbstractRoutine* routine);
    ~WindowsThread() override;
    WindowsThread(const WindowsThread&) = delete;
    WindowsThread& operator=(const WindowsThread&) = delete;

    int start_thread(int interval_ms, int count) override;
    int stop_thread() override;
    int flags() override;
    // Only signals the loop; unlike stop_thread, it neither waits nor closes the handle.
    int request_stop() override;

private:
    static DWORD WINAPI thread_stub(LPVOID arg);
    void run();
    void setStopBit();

    // Written by the owner and by the body's thread at once.
    std::atomic<int> m_flags{StopRequested};
    std::atomic<int> m_count{0};
    std::atomic<int> m_interval{0};
    HANDLE m_thread = INVALID_HANDLE_VALUE;
    // Tells calls made from the body apart from the owner's; 0 while no thread is held.
    DWORD m_threadId = 0;
    // Not deleted here, so it must outlive the running thread.
    AbstractRoutine* m_routine;
    // Wakes the pause between runs when a stop is requested.
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
};

class WindowsCriticalSection : public AbstractCriticalSection {
public:
    WindowsCriticalSection();
    ~WindowsCriticalSection() override;
    WindowsCriticalSection(const WindowsCriticalSection&) = delete;
    WindowsCriticalSection& operator=(const WindowsCriticalSection&) = delete;

    int enter() override;
    int leave() override;
    bool tryEnter() override;

private:
    CRITICAL_SECTION m_section;
};
