#include "tests/link/verk30_line.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/log.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/fake_clock.h"

namespace SornTest {

using Emu::Bytes;

bool ScriptedWire::hasAvailable(unsigned long now) const
{
    return !m_input.empty() && static_cast<long>(now - m_input.front().availableAt) >= 0;
}

void ScriptedWire::queue(const Bytes& bytes, int delayMs)
{
    const unsigned long at = Lum::Utils::get_tick_count() + static_cast<unsigned long>(std::max(0, delayMs));
    // Later bytes never overtake earlier ones.
    const unsigned long after = m_input.empty() ? at : std::max(at, m_input.back().availableAt);
    m_input.push_back({bytes, after});
    m_changed.notify_all();
}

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

void ScriptedWire::breakLink(int openResult)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_brokenUpTo = m_connections;
    m_openResult = openResult;
    m_changed.notify_all();
}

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

int ScriptedWirePort::open()
{
    std::lock_guard<std::mutex> lock(m_wire->m_mutex);
    if (m_wire->m_openResult != 0)
        return m_wire->m_openResult;
    m_connection = ++m_wire->m_connections;
    // A new connection starts with an empty line.
    m_wire->m_input.clear();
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
    return m_connection > 0 && m_wire->broken(m_connection);
}

int ScriptedWirePort::write(const void* data, int size)
{
    const Bytes bytes(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
    std::lock_guard<std::mutex> lock(m_wire->m_mutex);
    if (!m_open || m_wire->broken(m_connection))
        return -1;
    // Written the way a port dumps its raw bytes, so secrets must already be hidden here.
    write_dmp(5, L"wire write:", data, size, size);
    m_wire->m_written.push_back({Emu::toHex(bytes), Lum::Utils::get_tick_count(), m_connection});
    for (ScriptedWire::Rule& rule : m_wire->m_rules) {
        if (rule.used || rule.packet != bytes)
            continue;
        rule.used = true;
        m_wire->queue(rule.reply, rule.delayMs);
        if (rule.dropAfter)
            m_wire->m_dropPending = true;
        break;
    }
    m_wire->m_changed.notify_all();
    return size;
}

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
            const std::size_t n = std::min(chunk.bytes.size(), static_cast<std::size_t>(size - got));
            std::memcpy(out + got, chunk.bytes.data(), n);
            chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<long>(n));
            got += static_cast<int>(n);
            if (chunk.bytes.empty())
                m_wire->m_input.pop_front();
        }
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
        unsigned long wait = limit - elapsed;
        if (!m_wire->m_input.empty())
            wait = std::min(wait, std::max(1UL, m_wire->m_input.front().availableAt - now));
        Lum::Utils::clock().waitFor(m_wire->m_changed, lock, static_cast<int>(wait), [&] {
            return m_wire->hasAvailable(Lum::Utils::get_tick_count()) || m_wire->broken(m_connection);
        });
    }
}

namespace {

// The link with its port on the scripted wire; every initialisation (a reconnection too) makes a new port.
class WiredLink : public Lum::Sorn::Verk::Verk30Protocol {
public:
    explicit WiredLink(std::shared_ptr<ScriptedWire> wire) : m_wire(std::move(wire)) {}
    // The protocol thread calls init() on a reconnection, so it ends before this part of the object goes; closed
    // first, the link sends nothing more.
    ~WiredLink() override
    {
        if (isEnabled())
            close();
        stopWaitAsync();
    }

    void init(const Settings& settings) override
    {
        Verk30Protocol::init(settings);
        setPort(new ScriptedWirePort(m_wire));
    }

private:
    std::shared_ptr<ScriptedWire> m_wire;
};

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
        Settings settings;
        settings.set(L"Port", L"TCPIP");
        settings.set(L"IPAddress", L"127.0.0.1");
        settings.set(L"IPPort", 9);
        settings.set(L"AccessPassword", L"30");
        settings.set(L"OfdPort", L"NONE");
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
    std::unique_ptr<Lum::Utils::AbstractClock> m_clock;
    std::shared_ptr<ScriptedWire> m_wire;
};

} // namespace

std::unique_ptr<Verk30Line> makeScriptedLine(Verk30Line::Time time)
{
    return std::make_unique<ScriptedLine>(time);
}

} // namespace SornTest
