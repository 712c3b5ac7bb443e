/*
 * Runs a routine repeatedly on a pthread and provides the recursive lock. Starting hands the
 * object to a static stub that enters the loop in run(); loop and callers share the flags, and a
 * condition variable cuts the pause between passes short on a stop. Running outlasts a loop that
 * ended by itself: stop_thread() clears it after joining or detaching, and a restart and the
 * destructor go through that call.
 */
#include "foundation/posix/android_thread.h"

AbstractThread* AbstractThread::create(AbstractRoutine* routine, bool attachJvm)
{
    return new AndroidThread(routine, attachJvm);
}

AndroidThread::AndroidThread(AbstractRoutine* routine, bool attachJvm) : m_routine(routine), m_attachJvm(attachJvm)
{
}

AndroidThread::~AndroidThread()
{
    stop_thread();
}

int AndroidThread::start_thread(int interval_ms, int count)
{
    if (m_flags & Running) {
        // A thread restarting itself cannot join itself; anything else joins the earlier run first so that
        // no system thread is ever left unjoined.
        if (pthread_equal(pthread_self(), m_thread))
            return 0;
        stop_thread();
    }
    {
        // A stop bit left from the earlier run would end the new one after its first pass.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_flags &= ~StopRequested;
    }
    m_count = count;
    m_interval = interval_ms;
    if (pthread_create(&m_thread, nullptr, &AndroidThread::thread_stub, this) == 0)
        m_flags |= Running;
    return 0;
}

int AndroidThread::stop_thread()
{
    if (!(m_flags & Running))
        return 0;
    setStopBit();
    if (!pthread_equal(pthread_self(), m_thread))
        pthread_join(m_thread, nullptr);
    else
        pthread_detach(m_thread);
    m_flags &= ~Running;
    return 0;
}

int AndroidThread::flags()
{
    return m_flags;
}

int AndroidThread::request_stop()
{
    setStopBit();
    return 0;
}

void AndroidThread::setStopBit()
{
    // Setting the bit under the mutex keeps the wake-up from falling between the loop's check of
    // it and its wait.
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_flags |= StopRequested;
    m_wake.notify_all();
}

void* AndroidThread::thread_stub(void* arg)
{
    static_cast<AndroidThread*>(arg)->run();
    return nullptr;
}

void AndroidThread::run()
{
    Lum::Utils::AbstractVmAttacher* attacher = m_attachJvm ? Lum::Utils::vmAttacher() : nullptr;
    // After a failed attach the passes still run, but the detach at the end is skipped.
    if (attacher && !attacher->attachCurrentThread())
        attacher = nullptr;

    while (m_count != 0) {
        m_routine->thread_routine();
        // A count of 2 goes to 1, then 0, and ends the loop; a negative one is never changed.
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

    if (attacher)
        attacher->detachCurrentThread();
    m_flags |= Ended;
}

AbstractCriticalSection* AbstractCriticalSection::create()
{
    return new AndroidCriticalSection();
}

AndroidCriticalSection::AndroidCriticalSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

int AndroidCriticalSection::enter()
{
    pthread_mutex_lock(&m_mutex);
    return 0;
}

int AndroidCriticalSection::leave()
{
    pthread_mutex_unlock(&m_mutex);
    return 0;
}

bool AndroidCriticalSection::tryEnter()
{
    // Also succeeds when the calling thread already holds the lock, and then needs its own
    // leave().
    return pthread_mutex_trylock(&m_mutex) == 0;
}
