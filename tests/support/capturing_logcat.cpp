/*
 * Takes the place of the current system log sink while it lives and then puts that one back, so
 * nested captures must end in reverse order.
 */
#include "tests/support/capturing_logcat.h"

namespace SornTest {

CapturingLogcat::CapturingLogcat()
{
    m_previous = Lum::Utils::setLogcatSink(this);
}

CapturingLogcat::~CapturingLogcat()
{
    Lum::Utils::setLogcatSink(m_previous);
}

void CapturingLogcat::write(int priority, const char* tag, const char* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // std::string cannot be built from null, so null becomes empty text.
    m_entries.push_back({priority, tag ? tag : "", text ? text : ""});
}

std::vector<CapturingLogcat::Entry> CapturingLogcat::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

void CapturingLogcat::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

} // namespace SornTest
