/*
 * Runs a routine repeatedly on a Win32 thread and wraps the system's critical section. Starting
 * creates the thread, whose loop calls the routine, counts down and pauses until the interval
 * passes or a stop is requested. The flags carry the state between the owner and the loop. A
 * finished loop leaves Running set, so stop_thread is still what closes the handle.
 */
#include "foundation/windows/windows_thread.h"

AbstractThread* AbstractThread::create(AbstractRoutine* routine, bool /*attachJvm*/)
{
    return new WindowsThread(routine);
}

WindowsThread::WindowsThread(AbstractRoutine* routine) : m_routine(routine)
{
}

WindowsThread::~WindowsThread()
{
    stop_thread();
}

// A negative count repeats until stopped, 0 never calls the routine, and 3 calls it at most three
// times.
int WindowsThread::start_thread(int interval_ms, int count)
{
    if (m_flags & Running) {
        // A body restarting its own object cannot wait for itself; anyone else ends the earlier run first so that
        // no system thread is left behind.
        if (GetCurrentThreadId() == m_threadId)
            return 0;
        stop_thread();
    }
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_flags &= ~StopRequested;
    }
    m_count = count;
    m_interval = interval_ms;
    DWORD id = 0;
    // Created suspended so that the handle, the id and Running are in place before the routine can
    // call back into this object.
    HANDLE thread = CreateThread(nullptr, 0, &WindowsThread::thread_stub, this, CREATE_SUSPENDED, &id);
    if (thread) {
        m_thread = thread;
        m_threadId = id;
        m_flags |= Running;
        ResumeThread(thread);
    }
    return 0;
}

int WindowsThread::stop_thread()
{
    if (!(m_flags & Running))
        return 0;
    // The stop wakes the pause, so there is no interval to sit out before waiting.
    setStopBit();
    // The body stopping its own object would wait for itself forever; it skips the wait, and its
    // loop ends once the routine returns.
    if (GetCurrentThreadId() != m_threadId)
        WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = INVALID_HANDLE_VALUE;
    m_threadId = 0;
    m_flags &= ~Running;
    return 0;
}

int WindowsThread::flags()
{
    return m_flags;
}

int WindowsThread::request_stop()
{
    setStopBit();
    return 0;
}

void WindowsThread::setStopBit()
{
    // Without the lock, the notification could fall between the pause's check of the bit and its
    // sleep, and be lost.
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_flags |= StopRequested;
    m_wake.notify_all();
}

DWORD WINAPI WindowsThread::thread_stub(LPVOID arg)
{
    static_cast<WindowsThread*>(arg)->run();
    return 0;
}

void WindowsThread::run()
{
    while (m_count != 0) {
        m_routine->thread_routine();
        if (m_count > 0)
            --m_count;
        if (m_flags & StopRequested)
            break;
        const int interval = m_interval;
        if (interval != 0) {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            Lum::Utils::clock().waitFor(m_wake, lock, interval, [this] { return (m_flags & StopRequested) != 0; });
        }
    }
    m_flags |= Ended;
}

AbstractCriticalSection* AbstractCriticalSection::create()
{
    return new WindowsCriticalSection();
}

WindowsCriticalSection::WindowsCriticalSection()
{
    InitializeCriticalSectionAndSpinCount(&m_section, 1024);
}

WindowsCriticalSection::~WindowsCriticalSection()
{
    DeleteCriticalSection(&m_section);
}

int WindowsCriticalSection::enter()
{
    EnterCriticalSection(&m_section);
    return 0;
}

int WindowsCriticalSection::leave()
{
    LeaveCriticalSection(&m_section);
    return 0;
}

// Never blocks; it also succeeds when the calling thread already holds the section, and each
// success needs its own leave.
bool WindowsCriticalSection::tryEnter()
{
    return TryEnterCriticalSection(&m_section) != FALSE;
}
