#pragma once

#include <atomic>
#include <string>

#include "foundation/log_file.h"
#include "foundation/platform.h"

namespace Lum {
namespace Utils {

// gzip of src into dst; nothing is written when src is no plain file or cannot be opened.
void compressFile(const std::string& src, const std::string& dst);

// What the rotation tells the compression of a moved log about the log it was moved from.
struct MovedLogOrigin {
    // The log's file name in its folder: the folder's lock is named after it (none when empty).
    std::string logName = "sorn_log.txt";
    // Some writer of the log may write it without its lock (LogFile::writtenWithoutLock): then the moved log counts as
    // let go only once it has stopped growing for longer than the writers' look-up interval.
    bool writersMayBeUnlocked = false;
};

// One background gzip of a moved log file into file + ".gz", which then removes the file; starts at once. Told to stop
// (requestStop, or its destruction), it ends after the block it is at, removes its unfinished copy and keeps the file.
class CompressFuture : public AbstractRoutine {
public:
    explicit CompressFuture(const std::wstring& file);
    // Only while the file under the name is still the one identified (the one the rotation moved) is it compressed
    // and removed; another put in its place is left alone.
    CompressFuture(const std::wstring& file, const FileIdentity& identity);
    // The same for a name in the system's bytes (UTF-8 on Windows).
    CompressFuture(const std::string& file, const FileIdentity& identity,
                   const MovedLogOrigin& origin = MovedLogOrigin());
    void thread_routine() override;
    // Joins the thread, stopping the work first.
    virtual ~CompressFuture();
    CompressFuture(const CompressFuture&) = delete;
    CompressFuture& operator=(const CompressFuture&) = delete;

    bool isFinished() const { return m_finished; }
    // Returns at once; the work stops within one block.
    void requestStop() { m_stop = true; }

private:
    std::string m_file;
    bool m_identified = false;
    FileIdentity m_identity;
    MovedLogOrigin m_origin;
    std::atomic<bool> m_stop{false};
    AbstractThread* m_thread;
    std::atomic<bool> m_finished{false};
};

} // namespace Utils
} // namespace Lum
