/*
 * Gives the link's tests two lines to talk over: one plays scripted replies out of memory, the
 * other reaches a register emulator through a local socket. The link's ids run on from test to
 * test, so both lines renumber them: what the link writes is turned into the script's ids, counted
 * from 0, before it is recorded and matched, and replies are turned back on their way to the link.
 * Test and link threads meet in a wire shared under its mutex. Each successful open takes a new
 * connection number, and a break covers the numbers handed out so far.
 */
#include "tests/link/verk30_line.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/emulator/verk30_packet.h"
#include "tests/support/fake_clock.h"

namespace SornTest {

using Emu::Bytes;
namespace V30 = Emu::Verk30;

namespace {

// The host's packet ids and task ids run 0 to 220; its asynchronous packets take DE and DF by turns.
const int IdCount = 221;

// The link's ids less the script's, as this test's first packets told them; -1: not told yet.
struct LearntIds {
    // Guards the three values below, since a test may ask for an id while the link writes on
    // another thread.
    std::mutex mutex;
    int packetShift = -1;
    int taskShift = -1;
    int asyncSwap = -1; // 1: the link's first asynchronous packet was DF
};

// Both directions and both kinds of line use this one record, so what is learnt from the link's
// packets applies to the replies too.
LearntIds& learnt()
{
    static LearntIds ids;
    return ids;
}

// Clears the learnt ids as each test starts, so the first ids the link uses in it count as the
// script's 0 again, however far earlier tests ran the counters on.
class IdsForgottenEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { ScriptIdShift::forgetIds(); }
};

// The bool exists only so that its initialiser adds the listener before main runs the tests.
// GoogleTest's listener list owns the object from then on.
const bool forgottenEachTest = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new IdsForgottenEachTest);
    return true;
}();

// value moved by shift, one way or the other; an unknown shift is none.
unsigned char shifted(unsigned char value, int& shift, bool toScript, bool learn)
{
    // The first id the link sends becomes the script's 0. If that is 217, the shift is 217, and
    // the link's later id 3 becomes (3 - 217 + 221) % 221 = 7.
    if (shift < 0 && learn)
        shift = value;
    const int by = std::max(shift, 0);
    // Adding IdCount before the remainder keeps the difference from going negative. This holds for
    // ids below IdCount only, which the callers check first.
    return static_cast<unsigned char>(toScript ? (value - by + IdCount) % IdCount : (value + by) % IdCount);
}

} // namespace

void ScriptIdShift::forgetIds()
{
    LearntIds& ids = learnt();
    std::lock_guard<std::mutex> lock(ids.mutex);
    ids.packetShift = -1;
    ids.taskShift = -1;
    ids.asyncSwap = -1;
}

// The way from the script's ids to the link's: with a shift of 217, script id 7 gives (7 + 217) %
// 221 = 3. Before the link's first packet an id below 221 comes back as it is.
int ScriptIdShift::linkPacketId(int scriptId)
{
    LearntIds& ids = learnt();
    std::lock_guard<std::mutex> lock(ids.mutex);
    return (scriptId + std::max(ids.packetShift, 0)) % IdCount;
}

int ScriptIdShift::linkTaskId(int scriptId)
{
    LearntIds& ids = learnt();
    std::lock_guard<std::mutex> lock(ids.mutex);
    return (scriptId + std::max(ids.taskShift, 0)) % IdCount;
}

// Drops a packet read halfway but keeps the learnt ids, so the same shift serves the connections
// that follow within a test.
void ScriptIdShift::restart()
{
    m_phase = Phase::Outside;
    m_escaped = false;
    m_original.clear();
    m_moved.clear();
}

// Expects value to be the last byte of m_original already, with its escape undone: the size then
// tells its place. Size 1 is the packet id, size 2 the command, and what follows is the rest of
// the payload.
unsigned char ScriptIdShift::movedBodyByte(unsigned char value) const
{
    // Only the link's packets go to the script, and only they tell the link's ids.
    const bool toScript = m_way == Way::LinkToScript;
    // The scripted port comes here with its wire's mutex held, so the order is wire first, then
    // ids. Taking a wire's mutex under this one could deadlock.
    LearntIds& ids = learnt();
    std::lock_guard<std::mutex> lock(ids.mutex);
    if (m_original.size() == 1) {
        // An ordinary id from the link sets the shift if none is known yet; one from the register
        // is only moved, as toScript is also the leave to learn.
        if (value < IdCount)
            return shifted(value, ids.packetShift, toScript, toScript);
        if (value == V30::AsyncTaskA || value == V30::AsyncTaskB) {
            if (ids.asyncSwap < 0 && toScript)
                ids.asyncSwap = value == V30::AsyncTaskB ? 1 : 0;
            // The sum of the two ids less one of them is the other, so a swapped pair maps DE to
            // DF and DF to DE, the same in both directions.
            return ids.asyncSwap == 1 ? static_cast<unsigned char>(V30::AsyncTaskA + V30::AsyncTaskB - value) : value;
        }
        return value;
    }
    // Where the payload carries a task id: the link's add, ack and request; the register's stopped task, and a result
    // it sends on its own. The asynchronous task's ids are each link's own.
    const std::size_t at = m_original.size() - 2;
    const unsigned char command = m_original[1];
    // at counts from the command. In an add of payload C1 01 05, the 05 is the fourth byte of
    // m_original, so at is 2 and it is moved as a task id; the 01 at place 1 is left alone.
    bool taskId = false;
    if (toScript)
        taskId = (command == V30::TaskCommand::Add && at == 2) ||
                 ((command == V30::TaskCommand::Ack || command == V30::TaskCommand::Req) && at == 1);
    else
        taskId = at == 1 && (command == V30::State::Stopped ||
                             (m_original[0] == V30::UnsolicitedId &&
                              (command == V30::State::Done || command == V30::State::AsyncResult)));
    if (!taskId || value >= IdCount)
        return value;
    return shifted(value, ids.taskShift, toScript, toScript);
}

// pass takes escapes off before it looks at a byte, so a value equal to START or ESC has to be
// escaped again here, or the reader would lose the packet's bounds.
void ScriptIdShift::emit(Bytes& out, unsigned char value) const
{
    if (value == V30::START || value == V30::ESC) {
        out.push_back(V30::ESC);
        out.push_back(value == V30::START ? V30::ESC_START : V30::ESC_ESC);
    } else {
        out.push_back(value);
    }
}

// The state lasts between calls, so a packet may come split over several blocks. Bytes outside a
// packet go through untouched.
Bytes ScriptIdShift::pass(const Bytes& bytes)
{
    Bytes out;
    for (const unsigned char b : bytes) {
        if (b == V30::START) {
            // A start inside a packet begins a new one; an escape before it was a bad one.
            if (m_escaped)
                out.push_back(V30::ESC);
            restart();
            m_phase = Phase::LengthLow;
            out.push_back(b);
            continue;
        }
        switch (m_phase) {
        case Phase::Outside:
            out.push_back(b);
            continue;
        case Phase::LengthLow:
            // The length comes low seven bits first: 05 then 01 gives 5 + 1 * 128 = 133. It counts
            // the payload without the packet id, the check byte or the added escapes, so moving
            // ids leaves it right.
            m_length = b & 0x7F;
            m_phase = Phase::LengthHigh;
            out.push_back(b);
            continue;
        case Phase::LengthHigh:
            m_length += static_cast<std::size_t>(b) * 128;
            m_phase = Phase::Body;
            out.push_back(b);
            continue;
        case Phase::Body:
            break;
        }
        if (!m_escaped && b == V30::ESC) {
            // The escape is held back until the next byte tells what it stands for, even if that
            // byte comes only with the next call.
            m_escaped = true;
            continue;
        }
        unsigned char value = b;
        if (m_escaped) {
            m_escaped = false;
            if (b != V30::ESC_START && b != V30::ESC_ESC) {
                // A bad escape passes as it came, and so does the rest of its packet.
                out.push_back(V30::ESC);
                out.push_back(b);
                m_phase = Phase::Outside;
                continue;
            }
            value = b == V30::ESC_START ? V30::START : V30::ESC;
        }
        // The body is the packet id and m_length bytes of payload; the byte after it is the check
        // byte. With a length of 1, two bytes land here and the third is the check byte.
        if (m_original.size() < m_length + 1) {
            m_original.push_back(value);
            const unsigned char moved = movedBodyByte(value);
            // Both bodies are kept for the check byte, which is xored with the checksum of each: a
            // right one comes out right for the moved body, and one that was off by 01 stays off
            // by 01.
            m_moved.push_back(moved);
            emit(out, moved);
            continue;
        }
        // The check byte keeps whatever error it had.
        emit(out, static_cast<unsigned char>(value ^ V30::crc8(m_original) ^ V30::crc8(m_moved)));
        m_phase = Phase::Outside;
    }
    return out;
}

// Only the front chunk needs asking, because queue keeps the chunks in the order of their times.
bool ScriptedWire::hasAvailable(unsigned long now) const
{
    return !m_input.empty() && static_cast<long>(now - m_input.front().availableAt) >= 0;
}

// Call with the mutex held. The delay counts from now, and a negative one counts as 0. A chunk
// queued at 1000 without delay, behind one due at 1500, comes at 1500 too.
void ScriptedWire::queue(const Bytes& bytes, int delayMs)
{
    const unsigned long at = Lum::Utils::get_tick_count() + static_cast<unsigned long>(std::max(0, delayMs));
    // Later bytes never overtake earlier ones.
    const unsigned long after = m_input.empty() ? at : std::max(at, m_input.back().availableAt);
    // The chunk keeps the script's ids for now: the link's may not be learnt yet when a test
    // pushes bytes ahead of the first packet.
    m_input.push_back({bytes, after, false});
    m_changed.notify_all();
}

// A rule serves one packet. To have the same packet answered twice, add two rules: they are used
// in the order they were added.
void ScriptedWire::onPacket(const Bytes& packet, const Bytes& reply, int delayMs, bool dropAfter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back({packet, reply, delayMs, dropAfter, false});
}

void ScriptedWire::push(const Bytes& bytes, int delayMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    queue(bytes, delayMs);
}

std::vector<Verk30Line::Written> ScriptedWire::written() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

// Counts the writes of all connections since the wire was made. The 10 s are real time, whichever
// clock the line installed; false means they ran out.
bool ScriptedWire::waitForWritten(std::size_t count) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_written.size() >= count; });
}

int ScriptedWire::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

// Breaks every connection made so far and wakes a read that is waiting. With a non-zero openResult
// later opens fail with that code until restore; with 0 the link can reconnect at once.
void ScriptedWire::breakLink(int openResult)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_brokenUpTo = m_connections;
    m_openResult = openResult;
    m_changed.notify_all();
}

// Lets new opens succeed again. The connections already broken stay broken, so the link has to
// open the port anew.
void ScriptedWire::restore()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openResult = 0;
}

ScriptedWirePort::ScriptedWirePort(std::shared_ptr<ScriptedWire> wire) : m_wire(std::move(wire))
{
}

ScriptedWirePort::~ScriptedWirePort() = default;

int ScriptedWirePort::init(const Settings&)
{
    return 0;
}

// A refused open returns the scripted code and takes no connection number, so connections counts
// only the opens that succeeded.
int ScriptedWirePort::open()
{
    std::lock_guard<std::mutex> lock(m_wire->m_mutex);
    if (m_wire->m_openResult != 0)
        return m_wire->m_openResult;
    m_connection = ++m_wire->m_connections;
    // A new connection starts with an empty line.
    m_wire->m_input.clear();
    // A packet cut off by the lost connection must not run into the first bytes of the new one.
    m_wire->m_fromLink.restart();
    m_wire->m_toLink.restart();
    m_open = true;
    return 0;
}

int ScriptedWirePort::close()
{
    m_open = false;
    return 0;
}

bool ScriptedWirePort::enabled() const
{
    return m_open;
}

int ScriptedWirePort::clsid() const
{
    return PortClsid::TcpIp;
}

// Only the first time-out counts, and it bounds a whole read call, not the gap between two bytes.
int ScriptedWirePort::setTimeouts(int timeout, int, int)
{
    m_timeout = timeout;
    return 0;
}

void ScriptedWirePort::setErrorHandler(Lum::AbstractErrorHandler*)
{
}

bool ScriptedWirePort::isConnectionLost()
{
    std::lock_guard<std::mutex> lock(m_wire->m_mutex);
    // A port that was never opened has number 0 and no connection to lose.
    return m_connection > 0 && m_wire->broken(m_connection);
}

int ScriptedWirePort::write(const void* data, int size)
{
    std::lock_guard<std::mutex> lock(m_wire->m_mutex);
    // A packet that never reaches the register still tells the link's ids.
    const Bytes bytes = m_wire->m_fromLink.pass(
        Bytes(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size));
    if (!m_open || m_wire->broken(m_connection))
        return -1;
    // Written the way a port dumps its raw bytes, so secrets must already be hidden here.
    write_dmp(5, L"wire write:", data, size, size);
    // Recorded in the script's ids, after the check for a broken line: a write that failed does
    // not show among the written ones.
    m_wire->m_written.push_back({Emu::toHex(bytes), Lum::Utils::get_tick_count(), m_connection});
    // A rule matches only if the whole write equals its packet, check byte included, so a packet
    // written in pieces finds no rule.
    for (ScriptedWire::Rule& rule : m_wire->m_rules) {
        if (rule.used || rule.packet != bytes)
            continue;
        rule.used = true;
        m_wire->queue(rule.reply, rule.delayMs);
        // The drop waits until read has handed out all the queued input, so the link still gets
        // the reply before the connection goes.
        if (rule.dropAfter)
            m_wire->m_dropPending = true;
        break;
    }
    m_wire->m_changed.notify_all();
    // The link is told the size it passed in, not that of the renumbered bytes.
    return size;
}

// Returns as soon as size bytes are there, or with fewer when the time-out ends, down to 0. A
// broken connection gives -1 only if this call has read nothing; otherwise the bytes are returned
// first and the next call fails.
int ScriptedWirePort::read(void* buffer, int size)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::unique_lock<std::mutex> lock(m_wire->m_mutex);
    if (!m_open)
        return -1;
    const unsigned long start = Lum::Utils::get_tick_count();
    const unsigned long limit = static_cast<unsigned long>(std::max(0, m_timeout));
    int got = 0;
    for (;;) {
        const unsigned long now = Lum::Utils::get_tick_count();
        while (got < size && m_wire->hasAvailable(now)) {
            ScriptedWire::Chunk& chunk = m_wire->m_input.front();
            // A chunk may be read in several calls, and the flag keeps its ids from being moved a
            // second time.
            if (!chunk.moved) {
                chunk.bytes = m_wire->m_toLink.pass(chunk.bytes);
                chunk.moved = true;
            }
            const std::size_t n = std::min(chunk.bytes.size(), static_cast<std::size_t>(size - got));
            // An empty reply (a drop with nothing before it) is a chunk of no bytes.
            if (n > 0)
                std::memcpy(out + got, chunk.bytes.data(), n);
            chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<long>(n));
            got += static_cast<int>(n);
            if (chunk.bytes.empty())
                m_wire->m_input.pop_front();
        }
        // A chunk not yet due holds the drop back, even one of no bytes: an empty reply with a
        // delay of 300 ms and a drop breaks the connection after those 300 ms.
        if (m_wire->m_dropPending && m_wire->m_input.empty()) {
            m_wire->m_dropPending = false;
            m_wire->m_brokenUpTo = m_connection;
        }
        if (got >= size)
            return got;
        if (m_wire->broken(m_connection))
            return got > 0 ? got : -1;
        const unsigned long elapsed = (now - start) & 0xFFFFFFFFUL;
        if (elapsed >= limit)
            return got;
        // Waits for whichever comes first: with 800 ms left and the next chunk due in 50 ms, it
        // waits 50 and looks again.
        unsigned long wait = limit - elapsed;
        if (!m_wire->m_input.empty())
            wait = std::min(wait, std::max(1UL, m_wire->m_input.front().availableAt - now));
        // The wait goes through the installed clock, so that a fake one can let the time pass, and
        // it gives up the lock meanwhile, so that push, breakLink and write can get in.
        Lum::Utils::clock().waitFor(m_wire->m_changed, lock, static_cast<int>(wait), [&] {
            return m_wire->hasAvailable(Lum::Utils::get_tick_count()) || m_wire->broken(m_connection);
        });
    }
}

namespace {

using WiredLink = LinkOnWire<ScriptedWire, ScriptedWirePort>;

class ScriptedLine : public Verk30Line {
public:
    explicit ScriptedLine(Time time) : m_wire(std::make_shared<ScriptedWire>())
    {
        if (time == Time::Fake)
            m_clock = std::make_unique<FakeClock>();
        else
            m_clock = std::make_unique<SkipLongSleepsClock>();
    }

    std::unique_ptr<Lum::Sorn::Verk::Verk30Protocol> makeLink(const Settings& extra) override
    {
        // The address only fills in the settings of a network port: the wire's port ignores them
        // and connects to nothing.
        Settings settings;
        settings.set(L"Port", L"TCPIP");
        settings.set(L"IPAddress", L"127.0.0.1");
        settings.set(L"IPPort", 9);
        settings.set(L"AccessPassword", L"30");
        settings.set(L"OfdPort", L"NONE");
        // The test's own settings go in last, so they replace a default of the same name.
        for (const auto& entry : extra)
            settings.set(entry.first, entry.second);
        auto link = std::make_unique<WiredLink>(m_wire);
        link->init(settings);
        return link;
    }

    void onPacket(const std::string& packet, const std::string& reply, int delayMs, bool dropAfter) override
    {
        m_wire->onPacket(Emu::hex(packet), Emu::hex(reply), delayMs, dropAfter);
    }
    void push(const std::string& bytes, int delayMs) override { m_wire->push(Emu::hex(bytes), delayMs); }
    std::vector<Written> written() const override { return m_wire->written(); }
    bool waitForWritten(std::size_t count) const override { return m_wire->waitForWritten(count); }
    int connections() const override { return m_wire->connections(); }
    void breakLink(int openResult) override { m_wire->breakLink(openResult); }
    void restore() override { m_wire->restore(); }

private:
    // Declared before the wire, so the clock is destroyed after the line has let go of it.
    std::unique_ptr<Lum::Utils::AbstractClock> m_clock;
    std::shared_ptr<ScriptedWire> m_wire;
};

} // namespace

std::unique_ptr<Verk30Line> makeScriptedLine(Verk30Line::Time time)
{
    return std::make_unique<ScriptedLine>(time);
}

namespace {

// What the emulator line and the ports it makes share.
struct EmulatorWire {
    // When a write went out and on which connection. Its bytes are not kept here, as written takes
    // them from the emulator's record.
    struct Stamp {
        unsigned long at;
        int connection;
    };

    explicit EmulatorWire(Verk30Line::Time t)
        : emulator([] {
              Emu::EmulatorOptions options;
              options.protocol = Emu::Protocol::Verk30;
              options.wire = Emu::Wire::Local;
              options.verk30.serveTasks = false;
              return options;
          }()),
          time(t)
    {
    }

    // Called with mutex held.
    bool broken(int connection) const { return connection <= brokenUpTo; }

    // Everything the link wrote has reached the emulator and it has said all it is going to say for now.
    void awaitQuiet() const
    {
        // The count is copied and the mutex released before the wait, so ports can go on writing;
        // what they write after this point is not waited for.
        std::size_t bytes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bytes = bytesWritten;
        }
        emulator.waitQuiet(bytes);
    }

    Emu::RegisterEmulator emulator;
    const Verk30Line::Time time;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Stamp> writes;
    std::size_t bytesWritten = 0;
    int connections = 0;
    // Connection numbers start at 1, so 0 means none is broken. After a break with two connections
    // made this is 2, and the third works.
    int brokenUpTo = 0;
    int openResult = 0;
};

class EmulatorWirePort : public AbstractIODevice {
public:
    explicit EmulatorWirePort(std::shared_ptr<EmulatorWire> wire) : m_wire(std::move(wire)) {}
    ~EmulatorWirePort() override { close(); }

    int init(const Settings&) override { return 0; }

    int open() override
    {
        // Reopening without a close would otherwise leak the old socket.
        close();
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        if (m_wire->openResult != 0)
            return m_wire->openResult;
        m_fd = m_wire->emulator.connectLocal();
        if (m_fd < 0)
            return -3;
        m_connection = ++m_wire->connections;
        m_peerClosed = false;
        m_fromLink.restart();
        m_toLink.restart();
        // Bytes of the old connection that the link has not read are lost with it.
        m_arrived.clear();
        return 0;
    }

    int close() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return 0;
    }

    bool enabled() const override { return m_fd >= 0; }
    int clsid() const override { return PortClsid::TcpIp; }
    int setTimeouts(int timeout, int, int) override
    {
        m_timeout = timeout;
        return 0;
    }
    void setErrorHandler(Lum::AbstractErrorHandler*) override {}

    bool isConnectionLost() override
    {
        // Without this, a port never opened would count as broken, as its number 0 is not above
        // brokenUpTo.
        if (m_connection == 0)
            return false;
        {
            std::lock_guard<std::mutex> lock(m_wire->mutex);
            if (m_wire->broken(m_connection))
                return true;
        }
        // A peek that returns 0 means the emulator closed its end; it takes no byte off the
        // socket. While there are bytes still to read, the connection does not count as lost.
        if (m_fd >= 0 && !m_peerClosed && m_arrived.empty()) {
            char byte;
            m_peerClosed = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        }
        return m_peerClosed;
    }

    int write(const void* data, int size) override
    {
        // A packet that never reaches the register still tells the link's ids.
        const Bytes moved = m_fromLink.pass(
            Bytes(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size));
        {
            std::lock_guard<std::mutex> lock(m_wire->mutex);
            if (m_fd < 0 || m_wire->broken(m_connection))
                return -1;
        }
        // Written the way a port dumps its raw bytes, so secrets must already be hidden here.
        write_dmp(5, L"wire write:", data, size, size);
        // The mutex is not held while sending. MSG_NOSIGNAL turns a closed peer into an error
        // instead of a signal that would end the test process.
        const ssize_t sent = ::send(m_fd, moved.data(), moved.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(moved.size()))
            return -1;
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        m_wire->writes.push_back({Lum::Utils::get_tick_count(), m_connection});
        // Counts the bytes as sent, after renumbering, because awaitQuiet compares them with what
        // reached the emulator.
        m_wire->bytesWritten += moved.size();
        m_wire->changed.notify_all();
        return size;
    }

    int read(void* buffer, int size) override
    {
        unsigned char* out = static_cast<unsigned char*>(buffer);
        if (m_fd < 0)
            return -1;
        const auto start = std::chrono::steady_clock::now();
        bool quiet = false;
        int got = 0;
        for (;;) {
            // Bytes that have arrived are taken before the checks below, so a reply followed by a
            // break or a close still reaches the link.
            got += take(out + got, size - got);
            if (got >= size)
                return got;
            {
                std::lock_guard<std::mutex> lock(m_wire->mutex);
                if (m_wire->broken(m_connection))
                    return got > 0 ? got : -1;
            }
            if (m_peerClosed)
                return got > 0 ? got : -1;
            if (m_wire->time == Verk30Line::Time::Fake) {
                // What the emulator says to what it has been sent is on the wire once it is quiet; beyond that
                // only the fake time passes.
                if (!quiet) {
                    // Waits in real time, once per call, then goes round to take what came. With 4
                    // of 10 bytes there, the second round lets the whole time-out pass on the fake
                    // clock and returns 4.
                    m_wire->awaitQuiet();
                    quiet = true;
                    continue;
                }
                if (m_timeout > 0)
                    Lum::Utils::clock().sleep(m_timeout);
                return got;
            }
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            const long long left = m_timeout - elapsed.count();
            if (left <= 0)
                return got;
            // Sleeps on the socket alone: a breakLink in the meantime does not wake it and is seen
            // once bytes come or the time-out ends.
            pollfd in{m_fd, POLLIN, 0};
            ::poll(&in, 1, static_cast<int>(left));
        }
    }

private:
    // What is there to read now, without waiting.
    int take(unsigned char* out, int size)
    {
        if (size <= 0)
            return 0;
        // The socket is asked only once the earlier bytes are used up. Up to 4096 bytes are
        // renumbered in one go, and what the caller has no room for stays in m_arrived for the
        // next read.
        if (m_arrived.empty()) {
            unsigned char block[4096];
            const ssize_t n = ::recv(m_fd, block, sizeof block, MSG_DONTWAIT);
            if (n == 0)
                m_peerClosed = true;
            if (n > 0)
                m_arrived = m_toLink.pass(Bytes(block, block + n));
        }
        const std::size_t n = std::min(m_arrived.size(), static_cast<std::size_t>(size));
        std::copy(m_arrived.begin(), m_arrived.begin() + static_cast<long>(n), out);
        m_arrived.erase(m_arrived.begin(), m_arrived.begin() + static_cast<long>(n));
        return static_cast<int>(n);
    }

    std::shared_ptr<EmulatorWire> m_wire;
    int m_fd = -1;
    int m_connection = 0;
    int m_timeout = 0;
    bool m_peerClosed = false;
    ScriptIdShift m_fromLink{ScriptIdShift::Way::LinkToScript};
    ScriptIdShift m_toLink{ScriptIdShift::Way::ScriptToLink};
    // What the emulator sent, in the link's ids, not read yet.
    Bytes m_arrived;
};

using EmulatedLink = LinkOnWire<EmulatorWire, EmulatorWirePort>;

class EmulatorLine : public Verk30Line {
public:
    explicit EmulatorLine(Time time)
    {
        if (time == Time::Fake)
            m_clock = std::make_unique<FakeClock>();
        else
            m_clock = std::make_unique<SkipLongSleepsClock>();
        // The wire gets the time as well, since the port's read waits in a different way for each.
        m_wire = std::make_shared<EmulatorWire>(time);
    }

    std::unique_ptr<Lum::Sorn::Verk::Verk30Protocol> makeLink(const Settings& extra) override
    {
        Settings settings;
        settings.set(L"Port", L"TCPIP");
        settings.set(L"IPAddress", L"127.0.0.1");
        settings.set(L"IPPort", 9);
        settings.set(L"AccessPassword", L"30");
        settings.set(L"OfdPort", L"NONE");
        for (const auto& entry : extra)
            settings.set(entry.first, entry.second);
        auto link = std::make_unique<EmulatedLink>(m_wire);
        link->init(settings);
        return link;
    }

    void onPacket(const std::string& packet, const std::string& reply, int delayMs, bool dropAfter) override
    {
        m_wire->emulator.onPacket(Emu::hex(packet), Emu::hex(reply), std::chrono::milliseconds(delayMs), dropAfter);
    }
    void push(const std::string& bytes, int delayMs) override
    {
        m_wire->emulator.pushRaw(Emu::hex(bytes), std::chrono::milliseconds(delayMs));
    }

    // Joins the port's stamps with the emulator's packets by position: the third write goes with
    // the third packet. That holds as long as the link writes one whole packet at a time.
    std::vector<Written> written() const override
    {
        m_wire->awaitQuiet();
        // Copied under the mutex and used after it is released, as the emulator may take a while
        // to read the packets.
        std::vector<EmulatorWire::Stamp> stamps;
        {
            std::lock_guard<std::mutex> lock(m_wire->mutex);
            stamps = m_wire->writes;
        }
        m_wire->emulator.waitForPackets(stamps.size());
        const std::vector<Emu::PacketRecord> packets = m_wire->emulator.packets();
        std::vector<Written> out;
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            // A write the emulator could not read as one packet shows as what it did read, or as nothing.
            const std::string packet = i < packets.size() ? Emu::toHex(packets[i].raw) : std::string("(not read)");
            out.push_back({packet, stamps[i].at, stamps[i].connection});
        }
        return out;
    }

    bool waitForWritten(std::size_t count) const override
    {
        {
            std::unique_lock<std::mutex> lock(m_wire->mutex);
            if (!m_wire->changed.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return m_wire->writes.size() >= count; }))
                return false;
        }
        // Comes after the block above has released the mutex: awaitQuiet takes the same one and
        // would deadlock. On return the emulator has also sent what it had to say to these writes.
        m_wire->awaitQuiet();
        return true;
    }

    int connections() const override
    {
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        return m_wire->connections;
    }

    void breakLink(int openResult) override
    {
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        // Only the numbers change here. The sockets stay open until each port closes its own, but
        // its reads and writes fail from now on.
        m_wire->brokenUpTo = m_wire->connections;
        m_wire->openResult = openResult;
        m_wire->changed.notify_all();
    }

    void restore() override
    {
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        m_wire->openResult = 0;
    }

private:
    std::unique_ptr<Lum::Utils::AbstractClock> m_clock;
    std::shared_ptr<EmulatorWire> m_wire;
};

} // namespace

std::unique_ptr<Verk30Line> makeEmulatorLine(Verk30Line::Time time)
{
    return std::make_unique<EmulatorLine>(time);
}

} // namespace SornTest
