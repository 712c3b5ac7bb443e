#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"

namespace SornTest {

// Collects what the log sends to the system log; installed for its lifetime.
class CapturingLogcat : public Lum::Utils::AbstractLogcatSink {
public:
    struct Entry {
        int priority;
        std::string tag;
        std::string text;
    };

    CapturingLogcat();
    ~CapturingLogcat() override;
    CapturingLogcat(const CapturingLogcat&) = delete;
    CapturingLogcat& operator=(const CapturingLogcat&) = delete;

    void write(int priority, const char* tag, const char* text) override;
    std::vector<Entry> entries() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Lum::Utils::AbstractLogcatSink* m_previous;
};

} // namespace SornTest
