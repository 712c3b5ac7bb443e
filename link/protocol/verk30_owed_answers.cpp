/*
 * Keeps the ledger of packets written to a register whose answers have not been read. Written
 * packets join a queue in sending order, and a read answer removes packets from its front, so the
 * queries can tell from what remains whose answer an id would bring. A count per id and a count of
 * ids owed mirror the queue; all three change together under the record's mutex. Records for lines
 * sit in a map shared by the process.
 */
#include "link/protocol/verk30_owed_answers.h"

#include <map>

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

struct Lines {
    std::mutex mutex;
    std::map<std::wstring, std::shared_ptr<Verk30OwedAnswers>> records;
};

// Destroyed at unload or exit after the links, which hold their records themselves.
Lines& lines()
{
    static Lines lines;
    return lines;
}

std::atomic<Verk30OwedAnswers::Task> lastTask{Verk30OwedAnswers::NoTask};

} // namespace

std::shared_ptr<Verk30OwedAnswers> Verk30OwedAnswers::lineRecord(const std::wstring& line)
{
    // Held over both lookup and creation, so that two links opening the same line at once get the
    // same record.
    std::lock_guard<std::mutex> lock(lines().mutex);
    std::shared_ptr<Verk30OwedAnswers>& record = lines().records[line];
    if (!record)
        record = std::make_shared<Verk30OwedAnswers>();
    return record;
}

Verk30OwedAnswers::Task Verk30OwedAnswers::newTask()
{
    // fetch_add returns the value before the addition, so the first task is 1 and 0 stays NoTask.
    return lastTask.fetch_add(1) + 1;
}

void Verk30OwedAnswers::written(int id, Task task)
{
    if (id < 0 || id >= IdCycle)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Room is made before the new packet is added: with 4096 queued, one is dropped and the queue
    // ends at 4096 again.
    if (m_packets.size() >= MaxRemembered)
        letGo(m_packets.size() - MaxRemembered + 1);
    m_packets.emplace_back(static_cast<unsigned char>(id), task);
    if (m_owed[static_cast<std::size_t>(id)]++ == 0)
        m_idsOwed.fetch_add(1, std::memory_order_relaxed);
}

void Verk30OwedAnswers::read(int id)
{
    if (id < 0 || id >= IdCycle || idsOwed() == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_owed[static_cast<std::size_t>(id)] == 0)
        return;
    std::size_t through = 0;
    // Needs no end check: a count above zero for id means that the queue holds such a packet.
    while (m_packets[through].first != id)
        ++through;
    // With 5, 6, 7 queued, an answer under 6 drops 5 and 6 and leaves 7.
    letGo(through + 1);
}

void Verk30OwedAnswers::letGo(std::size_t count)
{
    for (std::size_t i = 0; i < count && !m_packets.empty(); ++i) {
        if (--m_owed[m_packets.front().first] == 0)
            m_idsOwed.fetch_sub(1, std::memory_order_relaxed);
        m_packets.pop_front();
    }
}

bool Verk30OwedAnswers::owed(int id) const
{
    if (id < 0 || id >= IdCycle || idsOwed() == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_owed[static_cast<std::size_t>(id)] > 0;
}

bool Verk30OwedAnswers::owedOnlyTo(int id, Task task) const
{
    if (id < 0 || id >= IdCycle || idsOwed() == 0)
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_owed[static_cast<std::size_t>(id)] == 0)
        return true;
    // Packets under NoTask may come from different callers, so they are never taken as one task's
    // own.
    if (task == NoTask)
        return false;
    for (const std::pair<unsigned char, Task>& packet : m_packets)
        if (packet.first == id && packet.second != task)
            return false;
    return true;
}

bool Verk30OwedAnswers::nextAnswersTask(int id, Task task) const
{
    if (task == NoTask || id < 0 || id >= IdCycle || idsOwed() == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_owed[static_cast<std::size_t>(id)] == 0)
        return false;
    for (const std::pair<unsigned char, Task>& packet : m_packets)
        if (packet.first == id)
            return packet.second == task;
    return false;
}

int Verk30OwedAnswers::latestFirstOwedId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::array<bool, IdCycle> seen{};
    int latest = -1;
    for (const std::pair<unsigned char, Task>& packet : m_packets) {
        // Only an id's earliest packet counts: for 5, 6, 5 the result is 6, though 5 went out
        // last.
        if (!seen[packet.first]) {
            seen[packet.first] = true;
            latest = packet.first;
        }
    }
    return latest;
}

void Verk30OwedAnswers::forget()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_packets.clear();
    m_owed.fill(0);
    m_idsOwed.store(0, std::memory_order_relaxed);
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
