/*
 * Plays a port in memory: the feed callback queues bytes and reads take them from the front. Both
 * directions call the feed, so a harness can answer a write or supply a read that found nothing.
 */
#include "fuzz/support/fuzz_port.h"

#include <algorithm>

#include "fuzz/support/fuzz_clock.h"

namespace SornFuzz {

int FuzzPort::read(void* buffer, int size)
{
    if (!m_open)
        return -1;
    if (size <= 0)
        return 0;
    if (m_in.empty())
        m_feed(*this);
    if (m_in.empty()) {
        m_clock.advance(m_timeout);
        return 0;
    }
    // With 3 bytes queued and 10 asked for, gives 3 at once and leaves the clock alone.
    const int n = std::min<int>(size, static_cast<int>(m_in.size()));
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::copy(m_in.begin(), m_in.begin() + n, out);
    m_in.erase(m_in.begin(), m_in.begin() + n);
    return n;
}

int FuzzPort::write(const void* data, int size)
{
    if (!m_open)
        return -1;
    if (size <= 0)
        return 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    m_lastWrite.assign(bytes, bytes + size);
    // Only the tail matters to a harness; a long run must not keep every byte.
    if (m_written.size() > 65536)
        m_written.clear();
    m_written.insert(m_written.end(), bytes, bytes + size);
    // Comes after the write is stored, because a feed may look at the last write to shape its
    // answer.
    m_feed(*this);
    return size;
}

int FuzzPort::setTimeouts(int timeout, int, int)
{
    m_timeout = timeout;
    return 0;
}

int FuzzPort::purgeIn(bool)
{
    m_in.clear();
    return 0;
}

} // namespace SornFuzz
