#pragma once

#include <atomic>
#include <string>

#include "foundation/log_file.h"
#include "foundation/platform.h"

namespace Lum {
namespace Utils {

// gzip of src into dst; nothing is written when src is no plain file or cannot be opened.
void compressFile(const std::string& src, const std::string& dst);

// One background gzip of a moved log file into file + ".gz", which then removes the file; starts at once.
class CompressFuture : public AbstractRoutine {
public:
    explicit CompressFuture(const std::wstring& file);
    // Only while the file under the name is still the one identified (the one the rotation moved) is it compressed
    // and removed; another put in its place is left alone.
    CompressFuture(const std::wstring& file, const FileIdentity& identity);
    void thread_routine() override;
    virtual ~CompressFuture();
    CompressFuture(const CompressFuture&) = delete;
    CompressFuture& operator=(const CompressFuture&) = delete;

    bool isFinished() const { return m_finished; }

private:
    std::string m_file;
    bool m_identified = false;
    FileIdentity m_identity;
    AbstractThread* m_thread;
    std::atomic<bool> m_finished{false};
};

} // namespace Utils
} // namespace Lum
