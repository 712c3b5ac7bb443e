#pragma once

#include <atomic>
#include <string>

#include "foundation/platform.h"

namespace Lum {
namespace Utils {

// gzip of src into dst; nothing is written when src cannot be opened.
void compressFile(const std::string& src, const std::string& dst);

// One background gzip of a moved log file into file + ".gz"; starts at once.
class CompressFuture : public AbstractRoutine {
public:
    explicit CompressFuture(const std::wstring& file);
    void thread_routine() override;
    virtual ~CompressFuture();
    CompressFuture(const CompressFuture&) = delete;
    CompressFuture& operator=(const CompressFuture&) = delete;

    bool isFinished() const { return m_finished; }

private:
    std::string m_file;
    AbstractThread* m_thread;
    std::atomic<bool> m_finished{false};
};

} // namespace Utils
} // namespace Lum
