/*
 * Keeps the emulator's record of one link and lets a test block until that record shows what it
 * expects. Writers append under one mutex and then signal one condition variable; readers get
 * copies taken under the same mutex, so what they hold stays unchanged while the log grows. The
 * waits share a single helper that checks a condition over the guarded members. A separate work
 * counter and idle flag tell a waiting test that the link's thread has nothing left to do.
 */
#include "tests/support/emulator/wire_log.h"

#include <utility>

namespace SornTest::Emu {

void WireLog::add(WireEvent::Kind kind, const Bytes& bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({kind, bytes, Clock::now()});
        // The totals grow in the same locked step as the event list, so the byte waits compare one
        // number instead of summing events. Connected and Disconnected events count towards
        // neither.
        if (kind == WireEvent::Kind::FromHost)
            m_receivedBytes += bytes.size();
        else if (kind == WireEvent::Kind::ToHost)
            m_sentBytes += bytes.size();
    }
    // Signalled after the lock is released, so a woken waiter does not run straight into a mutex
    // still held here.
    m_changed.notify_all();
}

void WireLog::frame(FrameRecord record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(std::move(record));
    }
    m_changed.notify_all();
}

void WireLog::packet(PacketRecord record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.push_back(std::move(record));
    }
    m_changed.notify_all();
}

void WireLog::command(CommandRecord record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(std::move(record));
    }
    m_changed.notify_all();
}

void WireLog::push(PushRecord record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pushes.push_back(std::move(record));
    }
    m_changed.notify_all();
}

std::vector<WireEvent> WireLog::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

Bytes WireLog::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Bytes out;
    for (const WireEvent& e : m_events)
        if (e.kind == WireEvent::Kind::FromHost)
            out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

Bytes WireLog::sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Bytes out;
    for (const WireEvent& e : m_events)
        if (e.kind == WireEvent::Kind::ToHost)
            out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

std::vector<FrameRecord> WireLog::frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<PacketRecord> WireLog::packets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

std::vector<CommandRecord> WireLog::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<PushRecord> WireLog::pushes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pushes;
}

void WireLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_frames.clear();
    m_packets.clear();
    m_commands.clear();
    m_pushes.clear();
    // The totals must fall with the events, or a later byte wait would count bytes no longer in
    // the log. The work counter and the idle flag describe the thread, not the log, and stay as
    // they are.
    m_receivedBytes = 0;
    m_sentBytes = 0;
}

bool WireLog::waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is evaluated with m_mutex held, so it reads the members directly; calling a
    // locking accessor such as commands() from it would lock the mutex twice.
    return m_changed.wait_for(lock, timeout, done);
}

bool WireLog::waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitUntil(timeout, [&] { return m_commands.size() >= count; });
}

bool WireLog::waitForPushes(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitUntil(timeout, [&] { return m_pushes.size() >= count; });
}

bool WireLog::waitForReceived(std::size_t byteCount, std::chrono::milliseconds timeout) const
{
    return waitUntil(timeout, [&] { return m_receivedBytes >= byteCount; });
}

WireLog::Clock::time_point WireLog::receivedAt(std::size_t byteCount) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t received = 0;
    for (const WireEvent& event : m_events) {
        if (event.kind != WireEvent::Kind::FromHost)
            continue;
        // With events of 3 and 5 bytes from the host, byteCount 4 gives the second event's time,
        // since the running total goes from 3 to 8.
        received += event.bytes.size();
        if (received >= byteCount)
            return event.at;
    }
    return {};
}

bool WireLog::waitForSent(std::size_t byteCount, std::chrono::milliseconds timeout) const
{
    return waitUntil(timeout, [&] { return m_sentBytes >= byteCount; });
}

bool WireLog::waitForPackets(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitUntil(timeout, [&] { return m_packets.size() >= count; });
}

std::uint64_t WireLog::work() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_work;
}

void WireLog::nudge()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_work;
    // No signal is needed, as losing idleness cannot make any waiter's condition true.
    m_idle = false;
}

bool WireLog::becomeIdle(std::uint64_t seenWork)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // If work() gave 7 and a nudge made it 8 meanwhile, the caller is refused and must look
        // for work again.
        if (seenWork != m_work)
            return false;
        m_idle = true;
    }
    m_changed.notify_all();
    return true;
}

void WireLog::leaveIdle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idle = false;
}

bool WireLog::waitQuiet(std::size_t byteCount, std::chrono::milliseconds timeout) const
{
    // Logging received bytes does not clear m_idle, so the thread has to call leaveIdle() before
    // it logs what it read; otherwise this could hold before the answer is sent.
    return waitUntil(timeout, [&] { return m_idle && m_receivedBytes >= byteCount; });
}

} // namespace SornTest::Emu
