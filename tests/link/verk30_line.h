#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/platform.h"
#include "foundation/settings.h"
#include "link/ports/abstract_io_device.h"
#include "link/protocol/verk30_protocol.h"
#include "tests/support/emulator/bytes.h"

namespace SornTest {

// The register's end of a 3.0 line as the link's tests script it: raw bytes both ways, so every packet a test
// expects or sends is written out in the test itself, with the ids of a link that is the first of its process (see
// ScriptIdShift).
//
// The emulator line runs the same scripts through the register emulator's 3.0 side instead: the link's bytes cross a
// socket, the emulator reads and checks every packet and answers the scripted ones.
class Verk30Line {
public:
    enum class Time {
        Fake, // the test's clock: waits pass at once, the link runs on the test's thread
        Real, // real time (pauses of a second or more skipped), for the protocol thread
    };

    struct Written {
        std::string packet; // hex
        unsigned long at;   // Lum::Utils::get_tick_count() when the link wrote it
        int connection;     // 1 for the first connection, 2 after a reconnection ...
    };

    virtual ~Verk30Line() = default;

    // A link on this line, initialised with the common settings ("AccessPassword" 30, "OfdPort" "NONE") and extra,
    // not opened.
    virtual std::unique_ptr<Lum::Sorn::Verk::Verk30Protocol> makeLink(const Settings& extra = Settings()) = 0;
    // When the link next writes exactly packet, the register sends reply, delayMs later; with dropAfter the line
    // then breaks (the link can still read what was sent).
    virtual void onPacket(const std::string& packet, const std::string& reply, int delayMs = 0,
                          bool dropAfter = false) = 0;
    // Bytes the register sends unasked.
    virtual void push(const std::string& bytes, int delayMs = 0) = 0;
    virtual std::vector<Written> written() const = 0;
    // Blocks (real time) until the link has written count packets in all.
    virtual bool waitForWritten(std::size_t count) const = 0;
    // Connections the link opened so far.
    virtual int connections() const = 0;
    // Breaks the current connection: reads and writes fail; while openResult is not 0, opens fail with it.
    virtual void breakLink(int openResult) = 0;
    // Opens succeed again.
    virtual void restore() = 0;

    std::vector<std::string> packets() const
    {
        std::vector<std::string> out;
        for (const Written& w : written())
            out.push_back(w.packet);
        return out;
    }
};

// One kind of register line the link's suites run over.
struct Verk30LineKind {
    const char* name;
    std::function<std::unique_ptr<Verk30Line>(Verk30Line::Time)> make;
};

inline void PrintTo(const Verk30LineKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// The scripted line: a port object the link owns, on a wire the test owns.
std::unique_ptr<Verk30Line> makeScriptedLine(Verk30Line::Time time);

// The emulator line: the register emulator speaking 3.0 with its task layer off (it answers only the scripted
// packets), reached over an in-process socket pair through a port object the link owns. On the fake clock the port
// waits, in real time, for the emulator to have read everything written and fallen quiet, then takes what it said
// and lets the fake time pass; the emulator's own delays are real time either way. written() shows the packets as
// the emulator read them.
std::unique_ptr<Verk30Line> makeEmulatorLine(Verk30Line::Time time);

// Packet and task ids are process-wide, so a link's first packet carries whatever ids the tests before it left. The
// scripts are written for a test alone in its process: its first packet 00, its first task 00, its first asynchronous
// packet DE. The lines take the ids the link really uses from the first packets it sends in a test and move the ids of
// what crosses the wire between the two, check bytes with them: what the link sends reaches the script with the
// script's ids, what the script sends reaches the link with the link's. Bytes pass as they come; only an escape waits
// for its second byte, and a packet cut short or spoilt keeps its fault.
class ScriptIdShift {
public:
    enum class Way {
        LinkToScript, // the link's packets, as the register reads them
        ScriptToLink, // the register's packets, as the link reads them
    };

    explicit ScriptIdShift(Way way) : m_way(way) {}

    Emu::Bytes pass(const Emu::Bytes& bytes);
    // A new connection: a packet cut short on the old one stays cut.
    void restart();

    // The link's ids for the script's.
    static int linkPacketId(int scriptId);
    static int linkTaskId(int scriptId);
    // Every test learns the ids anew: called as each test starts.
    static void forgetIds();

private:
    enum class Phase { Outside, LengthLow, LengthHigh, Body };

    unsigned char movedBodyByte(unsigned char value) const;
    void emit(Emu::Bytes& out, unsigned char value) const;

    Way m_way;
    Phase m_phase = Phase::Outside;
    bool m_escaped = false;
    std::size_t m_length = 0;
    Emu::Bytes m_original; // id and payload as they came
    Emu::Bytes m_moved;    // id and payload as they pass on
};

// A stand-alone port on a scripted line, for tests of the packet layer alone.
class ScriptedWire;
class ScriptedWirePort : public AbstractIODevice {
public:
    explicit ScriptedWirePort(std::shared_ptr<ScriptedWire> wire);
    ~ScriptedWirePort() override;

    int read(void* buffer, int size) override;
    int write(const void* data, int size) override;
    int init(const Settings& settings) override;
    int open() override;
    int close() override;
    bool enabled() const override;
    int clsid() const override;
    int setTimeouts(int timeout, int interByte, int reserved) override;
    void setErrorHandler(Lum::AbstractErrorHandler* handler) override;
    bool isConnectionLost() override;

private:
    std::shared_ptr<ScriptedWire> m_wire;
    int m_connection = 0;
    bool m_open = false;
    int m_timeout = 0;
};

// The wire a ScriptedWirePort reads from and writes to.
class ScriptedWire {
public:
    void onPacket(const Emu::Bytes& packet, const Emu::Bytes& reply, int delayMs, bool dropAfter);
    void push(const Emu::Bytes& bytes, int delayMs);
    std::vector<Verk30Line::Written> written() const;
    bool waitForWritten(std::size_t count) const;
    int connections() const;
    void breakLink(int openResult);
    void restore();

private:
    friend class ScriptedWirePort;

    struct Chunk {
        Emu::Bytes bytes;
        unsigned long availableAt;
        bool moved; // to the link's ids, which the link's first packets tell
    };
    struct Rule {
        Emu::Bytes packet;
        Emu::Bytes reply;
        int delayMs;
        bool dropAfter;
        bool used;
    };

    // Called with m_mutex held.
    bool broken(int connection) const { return connection <= m_brokenUpTo; }
    bool hasAvailable(unsigned long now) const;
    void queue(const Emu::Bytes& bytes, int delayMs);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Chunk> m_input;
    std::vector<Rule> m_rules;
    std::vector<Verk30Line::Written> m_written;
    int m_connections = 0;
    int m_brokenUpTo = 0;
    int m_openResult = 0;
    bool m_dropPending = false;
    ScriptIdShift m_fromLink{ScriptIdShift::Way::LinkToScript};
    ScriptIdShift m_toLink{ScriptIdShift::Way::ScriptToLink};
};

// A 3.0 link whose every initialisation (a reconnection too) puts a new Port on the given wire.
template <class Wire, class Port> class LinkOnWire : public Lum::Sorn::Verk::Verk30Protocol {
public:
    explicit LinkOnWire(std::shared_ptr<Wire> wire) : m_wire(std::move(wire)) {}
    // The protocol thread calls init() on a reconnection, so it ends before this part of the object goes; closed
    // first, the link sends nothing more.
    ~LinkOnWire() override
    {
        if (isEnabled())
            close();
        stopWaitAsync();
    }

    void init(const Settings& settings) override
    {
        Verk30Protocol::init(settings);
        setPort(new Port(m_wire));
    }

private:
    std::shared_ptr<Wire> m_wire;
};

} // namespace SornTest
