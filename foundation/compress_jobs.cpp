#include "foundation/compress_jobs.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "foundation/compress_future.h"
#include "foundation/platform.h"

namespace Lum {
namespace Utils {

namespace {

// Compression jobs live until the library's static objects go, at the process's exit or when a host unloads the
// library: then every job still running is told to stop, which it does within one block, and is joined where the
// teardown may wait, so that no thread runs the library's code after it is gone. A stopped job keeps its moved file
// uncompressed; a rotation after that point leaves its file uncompressed. The list is emptied then, never destroyed: a
// line a host thread writes later still finds it. A process forked from the one that started the jobs has none of
// their threads: it lets them go unjoined.
class CompressJobs {
public:
    void start(const std::string& file, const Lum::Utils::FileIdentity& identity,
               const Lum::Utils::MovedLogOrigin& origin)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        const int pid = Lum::Utils::get_current_pid();
        if (pid != m_pid) {
            letGo();
            m_pid = pid;
        }
        // Each finished job's thread is joined now, so that rotation after rotation leaves no stack mapped.
        m_jobs.erase(
            std::remove_if(m_jobs.begin(), m_jobs.end(),
                           [](const std::unique_ptr<Lum::Utils::CompressFuture>& job) { return job->isFinished(); }),
            m_jobs.end());
        m_jobs.emplace_back(new Lum::Utils::CompressFuture(file, identity, origin));
    }

    // mayWait: whether the teardown may wait for the list and the jobs' threads at all.
    void close(bool mayWait)
    {
        const int started = m_pid;
        const bool inherited = started != 0 && started != Lum::Utils::get_current_pid();
        std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
        // Held past that, the list is held by a thread that no longer runs (the system ended it, or it stayed in the
        // process this one was forked from) or by this very thread, whose exit a signal handler began inside start():
        // its jobs end with the process.
        if (!(mayWait && !inherited ? lockWithin(lock, CloseWaitMs) : lock.try_lock()))
            return;
        m_closed = true;
        if (inherited) {
            letGo();
            return;
        }
        // All are told first, so that they stop together.
        for (std::unique_ptr<Lum::Utils::CompressFuture>& job : m_jobs)
            job->requestStop();
        if (!mayWait) {
            // Deleting a job would join its thread: here the system has ended it already, or ends it at once.
            letGo();
            return;
        }
        std::vector<std::unique_ptr<Lum::Utils::CompressFuture>>().swap(m_jobs);
    }

private:
    static const int CloseWaitMs = 1000;
    static const int ClosePollMs = 5;

    // Tried in short steps, not with a timed lock: the thread sanitizer cannot follow a timed lock and then reports
    // its unlock as one of an unlocked mutex.
    static bool lockWithin(std::unique_lock<std::mutex>& lock, int ms)
    {
        const unsigned long start = Lum::Utils::get_tick_count();
        while (!lock.try_lock()) {
            if (!Lum::Utils::stop_wait(start, ms))
                return false;
            Lum::Utils::sleep_msec(ClosePollMs);
        }
        return true;
    }

    // Jobs whose threads are not here to join (the process this one was forked from started them, or the system has
    // ended them): kept, never deleted.
    void letGo()
    {
        for (std::unique_ptr<Lum::Utils::CompressFuture>& job : m_jobs)
            m_leftBehind.push_back(job.release());
        m_jobs.clear();
    }

    std::mutex m_mutex;
    bool m_closed = false;
    // The process that started the jobs listed; 0 before any.
    std::atomic<int> m_pid{0};
    std::vector<std::unique_ptr<Lum::Utils::CompressFuture>> m_jobs;
    std::vector<Lum::Utils::CompressFuture*> m_leftBehind;
};

CompressJobs& compressJobs()
{
    alignas(CompressJobs) static unsigned char storage[sizeof(CompressJobs)];
    static CompressJobs* const jobs = new (storage) CompressJobs;
    return *jobs;
}

} // namespace

void startLogCompression(const std::string& file, const FileIdentity& identity, const MovedLogOrigin& origin)
{
    compressJobs().start(file, identity, origin);
}

void closeLogCompressions(bool mayWait)
{
    compressJobs().close(mayWait);
}

} // namespace Utils
} // namespace Lum
