#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Lum {
namespace Sorn {
namespace Verk {

// The answers a 3.0 register still owes the adds and requests written to it, by packet id. The register answers a
// line's packets once each and in turn, so an answer read under an id is the answer of the earliest packet still owed
// under it, and the packets written before that one whose answers have not come never get one. A line without
// connections keeps one record for the process, shared by every link on it (lineRecord); a connection has its own.
class Verk30OwedAnswers {
public:
    // Packet ids run 0 ... IdCycle - 1.
    static const int IdCycle = 221;
    // At most this many packets are remembered, so that a register out of reach for days costs no more: past it the
    // earliest are taken as never answered (an hour of one call's requests, far beyond any time-out).
    static const std::size_t MaxRemembered = 4096;
    // The task a packet asks about, where it is a link's running task; NoTask for any other.
    using Task = unsigned long long;
    static const Task NoTask = 0;

    // An add or a request that the register answers went out under id.
    void written(int id, Task task);
    // A whole packet came under id.
    void read(int id);
    // Whether an answer is still to come under id.
    bool owed(int id) const;
    // Whether every answer still to come under id answers a packet of task.
    bool owedOnlyTo(int id, Task task) const;
    // Whether the next answer under id answers a packet of task.
    bool nextAnswersTask(int id, Task task) const;
    // The id whose earliest packet still owed an answer went out last: the answer to a packet under it frees the most.
    // -1 for none.
    int latestFirstOwedId() const;
    // The ids still owed an answer.
    int idsOwed() const { return m_idsOwed.load(std::memory_order_relaxed); }
    // The answers can come no more (the connection they were owed on is gone).
    void forget();

    // The record of a line for the process, made on first use.
    static std::shared_ptr<Verk30OwedAnswers> lineRecord(const std::wstring& line);
    // A process-wide serial number for a new task: never NoTask, never given twice.
    static Task newTask();

private:
    // Called with the mutex held.
    void letGo(std::size_t count);

    mutable std::mutex m_mutex;
    // The packets still owed an answer, in the order they went out.
    std::deque<std::pair<unsigned char, Task>> m_packets;
    std::array<int, IdCycle> m_owed{};
    // Read without the mutex where nothing is owed, so that a link owing nothing takes no lock to learn it.
    std::atomic<int> m_idsOwed{0};
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
