// The 3.0 link on a serial line (a pseudo-terminal at 115,200 baud) and the answers its register still owes. What the
// register owes the line's adds and requests stays owed whatever makes the port anew meanwhile (the recovery's reopen,
// a close and an open, a new link object, another name of the same line), so that an answer that comes late is never
// taken for a later call's once the process's packet ids come round to it; a line owed an answer under every id is
// not blocked for good. The register's side runs on the master: it reads the link's packets with the emulator's
// packet code and answers each add and request, in turn, with a result naming the task and the packet id it answers.
// Answers a call leaves owed are never taken by another call, not even by one made inside it, and what the register
// sends on its own among them still reaches its receiver.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cmd_buf.h"
#include "foundation/settings.h"
#include "link/protocol/verk30_protocol.h"
#include "link/protocol/verk30_transport.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/elapsed.h"
#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/verk30_packet.h"
#include "tests/support/error_of.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/scanner_recorder.h"

using namespace SornTest;
using Emu::Bytes;
using Emu::toHex;
using Lum::Sorn::Verk::Verk30Protocol;
using Lum::Sorn::Verk::Verk30Transport;
namespace Packet30 = SornTest::Emu::Verk30;
using Clock = std::chrono::steady_clock;

namespace {

const int IdCycle = Verk30Transport::IdCycle;
// What a call may take at most with this answer time-out: the time-out, three requests of 500 ms, the reconnection's
// pause of 5 s and requests for the time-out once more, the last of them 500 ms.
long long callBoundMs(int timeout)
{
    return timeout + 3 * 500 + 5000 + timeout + 500;
}
// What a busy machine may add to it.
const long long SlackMs = 3000;
// No wait of the register's side runs longer.
const int QuietLimitMs = 10000;

const int Wanted = Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted;

struct Packet {
    std::uint8_t id;
    Bytes payload;
};

// An add of a register command (C1 flags task password password command...); the asynchronous task's add is shorter.
bool isAdd(const Packet& packet)
{
    return packet.payload.size() > 5 && packet.payload[0] == Packet30::TaskCommand::Add;
}

bool isRequest(const Packet& packet)
{
    return packet.payload.size() == 2 && packet.payload[0] == Packet30::TaskCommand::Req;
}

bool isAbort(const Packet& packet)
{
    return packet.payload.size() == 1 && packet.payload[0] == Packet30::TaskCommand::Abort;
}

// The add that arms the asynchronous task (C1 05 task).
bool isArming(const Packet& packet)
{
    return packet.payload.size() == 3 && packet.payload[0] == Packet30::TaskCommand::Add &&
           packet.payload[1] == Packet30::TaskCommand::AddAsyncFlags;
}

// The task an add or a request names; -1 for other packets.
int taskOf(const Packet& packet)
{
    if (isAdd(packet))
        return packet.payload[2];
    if (isRequest(packet))
        return packet.payload[1];
    return -1;
}

// The register's answer to an add, without its status: 55 00, the task, the add's packet id, the command's code.
std::string ownAnswer(const Packet& add)
{
    return toHex(Bytes{0x55, 0x00, add.payload[2], add.id, add.payload[5]});
}

std::string hexOf(const CmdBuf& buffer)
{
    return toHex(Bytes(buffer.begin(), buffer.end()));
}

// The register on a pseudo-terminal's master. It answers each add and request, in the order it reads them, with A3 55
// 00, the task, the packet id it answers and, for an add, the command's code; a request for the asynchronous task,
// which has nothing to send yet, with A1. Acks, aborts and the asynchronous task's add go unanswered.
class AnsweringRegister {
public:
    // Given a packet the register read and its answer to it (empty where it sends none), the packets it sends in its
    // place, in turn; nullopt leaves the packet to the register's own way. Runs on the register's thread.
    using Script = std::function<std::optional<std::vector<Bytes>>(const Packet& packet, const Bytes& answer)>;

    struct Options {
        // Reads nothing until readOn().
        bool readsLater = false;
        // Keeps its answers until release(); then they all go, in turn, before its answer to the next packet it reads.
        bool holds = false;
        // Never sends an add's answer: only requests are answered.
        bool losesAdds = false;
        Script script = nullptr;
    };

    AnsweringRegister(int master, Options options)
        : m_master(master), m_losesAdds(options.losesAdds), m_script(std::move(options.script)),
          m_reading(!options.readsLater), m_holds(options.holds)
    {
        const int flags = fcntl(m_master, F_GETFL, 0);
        fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~AnsweringRegister()
    {
        m_done = true;
        m_thread.join();
    }
    AnsweringRegister(const AnsweringRegister&) = delete;
    AnsweringRegister& operator=(const AnsweringRegister&) = delete;

    // Reads from now on; true once it has read, and answered, all that waited at the master, 10 s at most.
    bool readOn()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reading = true;
        }
        return caughtUp();
    }
    // Waits, 10 s at most, until it found nothing more to read at the master: with the link idle, it has read all the
    // link wrote.
    bool caughtUp() const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int quietBefore = m_quietLooks;
        return m_changed.wait_for(lock, std::chrono::milliseconds(QuietLimitMs),
                                  [&] { return m_quietLooks > quietBefore; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }
    // Restarted: what it held is lost for good, and it answers each packet from now on.
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.clear();
        m_holds = false;
    }

    // The packets read so far, from the n-th on.
    std::vector<Packet> packets(std::size_t from = 0) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::vector<Packet>(m_packets.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_packets.size())),
                                   m_packets.end());
    }
    std::size_t packetCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets.size();
    }
    std::vector<Packet> adds() const
    {
        std::vector<Packet> out;
        for (const Packet& packet : packets())
            if (isAdd(packet))
                out.push_back(packet);
        return out;
    }
    // The first packet read that matches, once there is one, 10 s at most.
    std::optional<Packet> awaitPacket(const std::function<bool(const Packet&)>& matches) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<Packet> found;
        m_changed.wait_for(lock, std::chrono::milliseconds(QuietLimitMs), [&] {
            const auto at = std::find_if(m_packets.begin(), m_packets.end(), matches);
            if (at != m_packets.end())
                found = *at;
            return found.has_value();
        });
        return found;
    }
    // Waits, 10 s at most, until it has read count adds in all.
    bool awaitAdds(std::size_t count) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(QuietLimitMs), [&] { return m_adds >= count; });
    }

private:
    void run()
    {
        std::optional<Packet30::PacketReader> reader;
        while (!m_done) {
            bool reading = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                reading = m_reading;
            }
            if (!reading) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd readable{m_master, POLLIN, 0};
            const int ready = ::poll(&readable, 1, 20);
            if (ready == 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_quietLooks;
                m_changed.notify_all();
                continue;
            }
            unsigned char block[512];
            const ssize_t n = ready == 1 ? ::read(m_master, block, sizeof block) : -1;
            if (n <= 0) {
                // The line's end closed for a moment (a reopen), or a signal.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (!reader) {
                    if (block[i] == Packet30::START)
                        reader.emplace();
                    continue;
                }
                const Packet30::PacketReader::Status status = reader->feed(block[i]);
                if (status == Packet30::PacketReader::Status::NeedMore)
                    continue;
                const Packet30::PacketReader done = *reader;
                reader.reset();
                if (status == Packet30::PacketReader::Status::Restart)
                    reader.emplace();
                if (status == Packet30::PacketReader::Status::Complete && done.checkOk())
                    answer(Packet{done.id(), done.payload()});
            }
        }
    }

    Bytes answerTo(const Packet& packet) const
    {
        const int task = taskOf(packet);
        if (task < 0 || (m_losesAdds && isAdd(packet)))
            return {};
        if (isRequest(packet) && (task == Packet30::AsyncTaskA || task == Packet30::AsyncTaskB))
            return Packet30::encodePacket(packet.id, {Packet30::State::Pending});
        Bytes result{Packet30::State::Done, 0x55, 0x00, static_cast<std::uint8_t>(task), packet.id};
        if (isAdd(packet))
            result.push_back(packet.payload[5]);
        return Packet30::encodePacket(packet.id, result);
    }

    void answer(const Packet& packet)
    {
        const Bytes own = answerTo(packet);
        const std::optional<std::vector<Bytes>> scripted = m_script ? m_script(packet, own) : std::nullopt;
        std::vector<Bytes> out;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_packets.push_back(packet);
            m_adds += isAdd(packet) ? 1 : 0;
            m_changed.notify_all();
            if (m_holds && m_released) {
                m_holds = false;
                out.swap(m_held);
            }
            if (scripted)
                out.insert(out.end(), scripted->begin(), scripted->end());
            else if (!own.empty())
                (m_holds ? m_held : out).push_back(own);
        }
        for (const Bytes& bytes : out)
            send(bytes);
    }

    // The link may not read for a while: the master waits for room, and gives up once the test ends.
    void send(const Bytes& bytes)
    {
        std::size_t at = 0;
        while (at < bytes.size() && !m_done) {
            const ssize_t n = ::write(m_master, bytes.data() + at, bytes.size() - at);
            if (n > 0) {
                at += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            pollfd writable{m_master, POLLOUT, 0};
            ::poll(&writable, 1, 20);
        }
    }

    const int m_master;
    const bool m_losesAdds;
    const Script m_script;
    std::atomic<bool> m_done{false};
    // Guards what follows.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_reading;
    bool m_holds;
    bool m_released = false;
    std::vector<Bytes> m_held;
    std::vector<Packet> m_packets;
    std::size_t m_adds = 0;
    // Looks at the master that found nothing to read.
    int m_quietLooks = 0;
    std::thread m_thread;
};

const AnsweringRegister::Options ReadsLater{true, false, false};
const AnsweringRegister::Options Holds{false, true, false};
const AnsweringRegister::Options LosesAdds{false, false, true};

// The settings of a 3.0 link on the serial line named suffix below /dev.
Settings lineSettings(const std::wstring& suffix)
{
    Settings settings;
    settings.set(L"Port", L"TTY");
    settings.set(L"TTYSuffix", suffix);
    settings.set(L"BaudRate", 115200);
    settings.set(L"AccessPassword", L"30");
    settings.set(L"OfdPort", L"NONE");
    return settings;
}

std::unique_ptr<Verk30Protocol> openOn(const Settings& settings)
{
    auto link = std::make_unique<Verk30Protocol>();
    link->init(settings);
    EXPECT_EQ(link->open(), 0);
    return link;
}

struct Call {
    int error;
    CmdBuf result;
    long long ms;
};

Call call(Verk30Protocol& link, std::uint8_t code, int timeout, int flags = Wanted)
{
    Call out{0, CmdBuf(), 0};
    const Clock::time_point start = Clock::now();
    out.error = errorOf([&] { out.result = link.query(CmdBuf(&code, 1), timeout, flags); });
    out.ms = msSince(start);
    return out;
}

// Hands out ids for the process until the next one handed out is id, as other links' calls do.
void driveIdsTo(std::uint8_t id)
{
    while (Verk30Transport::packetsNumbered() % IdCycle != id)
        Verk30Transport::nextID();
}

// The last add the register read once it has read more than before, 10 s at most: that of the call just made. The
// call may have taken an answer already waiting on the line before the register read its add.
std::optional<Packet> addAfter(const AnsweringRegister& reg, std::size_t before)
{
    if (!reg.awaitAdds(before + 1))
        return std::nullopt;
    return reg.adds().back();
}

} // namespace

// A register that reads nothing while a call waits: the call's add and requests wait on the line, the recovery reopens
// the port and requests again, and the call fails. Then the register reads it all and answers the add and every
// request in turn, and other links of the process bring the ids round to the call's add. The link's next calls get
// their own answers, never those the failed call left on the line.
TEST(Verk30OnASerialLine, AnswersOwedAcrossTheRecoverysReopenNeverPassForLaterCallsOnceTheIdsComeRound)
{
    // The reconnection's pause skipped: the failed call ends within a few seconds of its short time-out.
    SkipLongSleepsClock clock;
    // A line new to the process: a pseudo-terminal's number may come again in one process.
    const std::unique_ptr<PseudoTerminal> newPty = PseudoTerminal::newToTheProcess();
    ASSERT_TRUE(newPty);
    PseudoTerminal& pty = *newPty;
    // The line stays whole across the link's reopen: what the link wrote before it waits for the register.
    ASSERT_TRUE(pty.openHold());
    AnsweringRegister reg(pty.master(), ReadsLater);
    auto link = openOn(lineSettings(pty.suffix()));

    const Call failed = call(*link, 0x4A, 200);
    EXPECT_TRUE(failed.error == -1 || failed.error == -20) << failed.error;
    ASSERT_TRUE(reg.readOn()) << "the register never read what waited on the line";
    const std::vector<Packet> left = reg.packets();
    const std::vector<Packet> leftAdds = reg.adds();
    ASSERT_EQ(leftAdds.size(), 1u);
    ASSERT_EQ(leftAdds[0].payload[5], 0x4A);
    EXPECT_GE(std::count_if(left.begin(), left.end(), isRequest), 4) << "the failed call's recovery did not request";

    driveIdsTo(leftAdds[0].id);
    for (const std::uint8_t code : {std::uint8_t(0x3F), std::uint8_t(0x45)}) {
        SCOPED_TRACE("command " + toHex(Bytes{code}));
        const std::size_t addsBefore = reg.adds().size();
        const Call next = call(*link, code, 1000);
        const std::optional<Packet> add = addAfter(reg, addsBefore);
        ASSERT_TRUE(add) << "the register read no add of the call";
        EXPECT_EQ(next.error, 0);
        EXPECT_EQ(hexOf(next.result), ownAnswer(*add));
        EXPECT_LT(next.ms, callBoundMs(1000) + SlackMs);
    }
}

namespace {

// How the port is made anew between the calls that leave answers owed and the next call.
enum class Remake {
    // The same link object closed, initialised with the second name and opened.
    SameObject,
    // The first object closed and destroyed, a new one opened on the second name.
    NewObject,
    // A call whose answers the register holds too: its recovery reopens the port and it fails.
    Recovery,
};

// Names of the line below /dev; N stands for the pseudo-terminal's number.
struct RemakeCase {
    const char* name;
    Remake remake;
    const char* firstName;
    const char* secondName;
};

void PrintTo(const RemakeCase& c, std::ostream* out)
{
    *out << c.name;
}

std::wstring named(const char* pattern, const PseudoTerminal& pty)
{
    const std::wstring suffix = pty.suffix();
    const std::wstring number = suffix.substr(suffix.rfind(L'/') + 1);
    std::wstring name(pattern, pattern + std::char_traits<char>::length(pattern));
    name.replace(name.find(L'N'), 1, number);
    return name;
}

class PortMadeAnew : public ::testing::TestWithParam<RemakeCase> {};

INSTANTIATE_TEST_SUITE_P(
    Verk30OnASerialLine, PortMadeAnew,
    ::testing::Values(RemakeCase{"SameObjectClosedInitialisedAndOpened", Remake::SameObject, "pts/N", "pts/N"},
                      RemakeCase{"NewObject", Remake::NewObject, "pts/N", "pts/N"},
                      RemakeCase{"RecoveryOfAFailedCallReopened", Remake::Recovery, "pts/N", "pts/N"},
                      // One line named two ways: the owed answers are the line's, whatever name the link opened it by.
                      RemakeCase{"NewObjectOnTheLinesDotSlashName", Remake::NewObject, "pts/N", "./pts/N"},
                      RemakeCase{"NewObjectOnThePlainNameAfterTheDotSlashName", Remake::NewObject, "./pts/N", "pts/N"},
                      RemakeCase{"NewObjectOnANameWithADotSegment", Remake::NewObject, "pts/N", "pts/./N"},
                      RemakeCase{"NewObjectOnANameWithADoubleSlash", Remake::NewObject, "pts/N", "pts//N"},
                      RemakeCase{"SameObjectInitialisedOnTheDotSlashName", Remake::SameObject, "pts/N", "./pts/N"}),
    [](const ::testing::TestParamInfo<RemakeCase>& info) { return std::string(info.param.name); });

} // namespace

// Calls that do not wait leave the answers to their adds owed, held by the register; the port is made anew, other links
// bring the ids round to the first of those adds, and the register sends what it held, in turn, before its next
// answer. The next call gets its own answer, not one of those.
TEST_P(PortMadeAnew, AnswersOwedBeforeNeverPassForTheNextCallsOnceTheIdsComeRound)
{
    const RemakeCase& c = GetParam();
    SkipLongSleepsClock clock;
    // A line new to the process: a pseudo-terminal's number may come again in one process.
    const std::unique_ptr<PseudoTerminal> newPty = PseudoTerminal::newToTheProcess();
    ASSERT_TRUE(newPty);
    PseudoTerminal& pty = *newPty;
    ASSERT_TRUE(pty.openHold());
    AnsweringRegister reg(pty.master(), Holds);
    Settings settings = lineSettings(named(c.firstName, pty));
    auto link = openOn(settings);

    const int owed = 3;
    for (int i = 0; i < owed; ++i)
        ASSERT_EQ(call(*link, 0x4A, 1000, Verk30Protocol::DoNotWait).error, 0) << "call " << i;
    ASSERT_TRUE(reg.awaitAdds(owed)) << "the register did not read the adds";
    const std::uint8_t firstOwed = reg.adds().front().id;

    settings.set(L"TTYSuffix", named(c.secondName, pty));
    switch (c.remake) {
    case Remake::SameObject:
        link->close();
        link->init(settings);
        ASSERT_EQ(link->open(), 0);
        break;
    case Remake::NewObject:
        link->close();
        link.reset();
        link = openOn(settings);
        break;
    case Remake::Recovery: {
        const Call failed = call(*link, 0x45, 200);
        EXPECT_TRUE(failed.error == -1 || failed.error == -20) << failed.error;
        ASSERT_TRUE(reg.awaitAdds(owed + 1));
        break;
    }
    }
    driveIdsTo(firstOwed);
    reg.release();

    const std::size_t addsBefore = reg.adds().size();
    const Call next = call(*link, 0x3F, 1000);
    const std::optional<Packet> add = addAfter(reg, addsBefore);
    ASSERT_TRUE(add) << "the register read no add of the call";
    EXPECT_EQ(next.error, 0);
    EXPECT_EQ(hexOf(next.result), ownAnswer(*add));
    EXPECT_LT(next.ms, callBoundMs(1000) + SlackMs);
}

namespace {

// Calls that do not wait until the register holds an answer owed under every packet id.
void oweUnderEveryId(Verk30Protocol& link, const AnsweringRegister& reg)
{
    const std::size_t before = reg.adds().size();
    for (int i = 0; i < IdCycle; ++i) {
        ASSERT_EQ(call(link, 0x4A, 1000, Verk30Protocol::DoNotWait).error, 0) << "call " << i;
        ASSERT_TRUE(reg.awaitAdds(before + static_cast<std::size_t>(i) + 1)) << "the register did not read add " << i;
    }
    const std::vector<Packet> adds = reg.adds();
    std::set<std::uint8_t> ids;
    for (std::size_t i = before; i < adds.size(); ++i)
        ids.insert(adds[i].id);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(IdCycle)) << "some packet id is owed no answer";
}

} // namespace

// The register holds an answer owed under every packet id, then sends them all, in turn, before its next answer: the
// next call gets its own answer, not one of them.
TEST(Verk30OnASerialLine, LineOwedAnAnswerUnderEveryIdTakesItsOwnOnceTheRegisterSendsThem)
{
    // A line new to the process: a pseudo-terminal's number may come again in one process.
    const std::unique_ptr<PseudoTerminal> newPty = PseudoTerminal::newToTheProcess();
    ASSERT_TRUE(newPty);
    PseudoTerminal& pty = *newPty;
    ASSERT_TRUE(pty.openHold());
    AnsweringRegister reg(pty.master(), Holds);
    auto link = openOn(lineSettings(pty.suffix()));
    ASSERT_NO_FATAL_FAILURE(oweUnderEveryId(*link, reg));
    reg.release();

    const std::size_t addsBefore = reg.adds().size();
    const Call next = call(*link, 0x3F, 1000);
    const std::optional<Packet> add = addAfter(reg, addsBefore);
    ASSERT_TRUE(add) << "the register read no add of the call";
    EXPECT_EQ(next.error, 0);
    EXPECT_EQ(hexOf(next.result), ownAnswer(*add));
    EXPECT_LT(next.ms, callBoundMs(1000) + SlackMs);
}

// The register holds an answer owed under every packet id and restarts: it never sends them, but answers what comes
// after. The line is not blocked for good: the next call, or the one after, gets its own answer. A call that gets none
// fails within its bound without sending its command, never with another call's answer.
TEST(Verk30OnASerialLine, LineOwedAnAnswerUnderEveryIdThatNeverComesIsNotBlockedForGood)
{
    // A line new to the process: a pseudo-terminal's number may come again in one process.
    const std::unique_ptr<PseudoTerminal> newPty = PseudoTerminal::newToTheProcess();
    ASSERT_TRUE(newPty);
    PseudoTerminal& pty = *newPty;
    ASSERT_TRUE(pty.openHold());
    AnsweringRegister reg(pty.master(), Holds);
    auto link = openOn(lineSettings(pty.suffix()));
    ASSERT_NO_FATAL_FAILURE(oweUnderEveryId(*link, reg));
    reg.forget();

    const std::size_t addsBefore = reg.adds().size();
    const Call next = call(*link, 0x3F, 1000);
    EXPECT_LT(next.ms, callBoundMs(1000) + SlackMs);
    if (next.error != 0) {
        EXPECT_EQ(next.error, -20);
        ASSERT_TRUE(reg.caughtUp());
        EXPECT_EQ(reg.adds().size(), addsBefore) << "the call that failed sent its command";
        const Call after = call(*link, 0x3F, 1000);
        const std::optional<Packet> add = addAfter(reg, addsBefore);
        ASSERT_TRUE(add) << "the register read no add of the call after";
        EXPECT_EQ(after.error, 0);
        EXPECT_EQ(hexOf(after.result), ownAnswer(*add));
        EXPECT_LT(after.ms, callBoundMs(1000) + SlackMs);
        return;
    }
    const std::optional<Packet> add = addAfter(reg, addsBefore);
    ASSERT_TRUE(add) << "the register read no add of the call";
    EXPECT_EQ(hexOf(next.result), ownAnswer(*add));
}

// A lossy line: the register's answer to every add is lost, and each request is answered with the result. Each of many
// calls, far more than there are packet ids, gets its own task's result through the recovery's request, however long
// the adds' answers stay owed.
TEST(Verk30OnASerialLine, CallsOnALineThatLosesEveryAddsAnswerGetTheirOwnResultsThroughTheirRequests)
{
    // A line new to the process: a pseudo-terminal's number may come again in one process.
    const std::unique_ptr<PseudoTerminal> newPty = PseudoTerminal::newToTheProcess();
    ASSERT_TRUE(newPty);
    PseudoTerminal& pty = *newPty;
    AnsweringRegister reg(pty.master(), LosesAdds);
    auto link = openOn(lineSettings(pty.suffix()));

    const int timeoutMs = 20;
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        const std::size_t from = reg.packetCount();
        const Call each = call(*link, 0x4A, timeoutMs);
        ASSERT_EQ(each.error, 0);
        EXPECT_LT(each.ms, callBoundMs(timeoutMs) + SlackMs);
        // The call's add and the requests for its task, as the register read them.
        const std::vector<Packet> packets = reg.packets(from);
        std::optional<Packet> add;
        std::set<std::uint8_t> requestIds;
        for (const Packet& packet : packets) {
            if (isAdd(packet))
                add = packet;
            else if (add && isRequest(packet) && taskOf(packet) == add->payload[2])
                requestIds.insert(packet.id);
        }
        ASSERT_TRUE(add) << "the register read no add of the call";
        ASSERT_EQ(each.result.size(), 4) << hexOf(each.result);
        EXPECT_EQ(toHex(Bytes{each.result[0], each.result[1], each.result[2]}),
                  toHex(Bytes{0x55, 0x00, add->payload[2]}))
            << "the call took another task's result";
        EXPECT_EQ(requestIds.count(each.result[3]), 1u) << "the result answers no request of the call's task";
    }
}

namespace {

// A line new to the process, its pseudo-terminal open until the process ends: no later test gets its device, and with
// it what the register here still owes.
PseudoTerminal& ptyKeptOpen()
{
    static std::vector<std::unique_ptr<PseudoTerminal>> kept;
    std::unique_ptr<PseudoTerminal> pty = PseudoTerminal::newToTheProcess();
    kept.push_back(pty ? std::move(pty) : std::make_unique<PseudoTerminal>());
    return *kept.back();
}

// A scanner code the register sends on its own (packet F0) as the result of the asynchronous task.
const Bytes ScannedCode{0x34, 0x36, 0x30, 0x31};

Bytes scanOf(std::uint8_t asyncTask)
{
    Bytes result{Packet30::State::Done, asyncTask, 0xFE};
    result.insert(result.end(), ScannedCode.begin(), ScannedCode.end());
    return Packet30::encodePacket(Packet30::UnsolicitedId, result);
}

// The packet with its status byte spoilt on the way: its check byte no longer fits.
Bytes damaged(Bytes packet)
{
    packet[4] ^= 0x01;
    return packet;
}

std::optional<Packet> addOf(const AnsweringRegister& reg, std::uint8_t code)
{
    for (const Packet& add : reg.adds())
        if (add.payload[5] == code)
            return add;
    return std::nullopt;
}

// Whether result is the register's answer to a packet of the task add added: 55 00 and the task, then the id of the
// add (and its command's code) or of one of the task's requests.
bool answersTaskOf(const CmdBuf& result, const Packet& add, const std::vector<Packet>& packets)
{
    if (hexOf(result) == ownAnswer(add))
        return true;
    if (result.size() != 4 || result[0] != 0x55 || result[1] != 0x00 || result[2] != add.payload[2])
        return false;
    for (const Packet& packet : packets)
        if (isRequest(packet) && taskOf(packet) == add.payload[2] && result[3] == packet.id)
            return true;
    return false;
}

} // namespace

// With the scanner on, the register spoils the answer to a call's add; to the call's first request it sends a scanner
// code before the answer. The code reaches the handler inside the call, and the handler makes a call of its own whose
// add's answer the register keeps until that call requests it: then it sends it, and the request's answer after it.
// The inner call returns with its add's answer, leaving its request's answer still to come. The outer call gets a
// result of its own task, never that answer.
TEST(Verk30OnASerialLine, CallMadeInsideAnotherLeavesItsLateAnswerToNoOtherCall)
{
    PseudoTerminal& pty = ptyKeptOpen();
    ASSERT_TRUE(pty.ready());
    const std::uint8_t outerCode = 0x3F;
    const std::uint8_t innerCode = 0x45;
    // The register's thread alone uses these.
    std::uint8_t asyncTask = 0;
    int outerTask = -1;
    int innerTask = -1;
    bool scanSent = false;
    Bytes innerAddsAnswer;
    AnsweringRegister::Options options;
    options.script = [&](const Packet& packet, const Bytes& answer) -> std::optional<std::vector<Bytes>> {
        if (isArming(packet))
            asyncTask = packet.payload[2];
        if (isAdd(packet) && packet.payload[5] == outerCode) {
            outerTask = taskOf(packet);
            return std::vector<Bytes>{damaged(answer)};
        }
        if (isRequest(packet) && taskOf(packet) == outerTask && !scanSent) {
            scanSent = true;
            return std::vector<Bytes>{scanOf(asyncTask), answer};
        }
        if (isAdd(packet) && packet.payload[5] == innerCode) {
            innerTask = taskOf(packet);
            innerAddsAnswer = answer;
            return std::vector<Bytes>();
        }
        if (isRequest(packet) && taskOf(packet) == innerTask && !innerAddsAnswer.empty()) {
            std::vector<Bytes> out{innerAddsAnswer, answer};
            innerAddsAnswer.clear();
            return out;
        }
        return std::nullopt;
    };
    AnsweringRegister reg(pty.master(), options);
    ScannerRecorder scanner;
    auto link = openOn(lineSettings(pty.suffix()));
    std::optional<Call> inner;
    scanner.onEvent = [&] {
        if (!inner)
            inner = call(*link, innerCode, 300);
    };
    link->setScannerEventHandler(&scanner);
    link->setScannerMode(1);

    const Call outer = call(*link, outerCode, 1000);

    ASSERT_EQ(scanner.data(), std::vector<Bytes>{ScannedCode});
    EXPECT_EQ(scanner.threads()[0], std::this_thread::get_id()) << "the code was not handed on within the call";
    ASSERT_TRUE(inner) << "the handler made no call";
    const std::optional<Packet> innerAdd = addOf(reg, innerCode);
    const std::optional<Packet> outerAdd = addOf(reg, outerCode);
    ASSERT_TRUE(innerAdd && outerAdd);
    EXPECT_EQ(inner->error, 0);
    EXPECT_EQ(hexOf(inner->result), ownAnswer(*innerAdd));
    EXPECT_EQ(outer.error, 0);
    EXPECT_TRUE(answersTaskOf(outer.result, *outerAdd, reg.packets()))
        << hexOf(outer.result) << ", the outer call's task " << toHex(Bytes{outerAdd->payload[2]});
    EXPECT_LT(outer.ms, callBoundMs(1000) + SlackMs);
}

// Every packet id is owed an answer and the scanner is on. The register holds all it owes until the next call aborts
// to take the owed answers off the line; then it sends a scanner code it read meanwhile, and everything it owed, in
// turn. The code reaches the handler within that call, and the call gets its own answer.
TEST(Verk30OnASerialLine, ScannerCodeThatComesWithTheOwedAnswersReachesTheHandler)
{
    PseudoTerminal& pty = ptyKeptOpen();
    ASSERT_TRUE(pty.ready());
    enum Phase { Answers, Holds, CatchesUpOnAbort, CaughtUp };
    std::atomic<int> phase{Answers};
    // Set before the phase CatchesUpOnAbort.
    Bytes scan;
    // The register's thread alone uses it.
    std::vector<Bytes> held;
    AnsweringRegister::Options options;
    options.script = [&](const Packet& packet, const Bytes& answer) -> std::optional<std::vector<Bytes>> {
        if (phase == Answers || phase == CaughtUp)
            return std::nullopt;
        if (phase == Holds || !isAbort(packet)) {
            if (!answer.empty())
                held.push_back(answer);
            return std::vector<Bytes>();
        }
        phase = CaughtUp;
        std::vector<Bytes> out{scan};
        out.insert(out.end(), held.begin(), held.end());
        return out;
    };
    AnsweringRegister reg(pty.master(), options);
    ScannerRecorder scanner;
    auto link = openOn(lineSettings(pty.suffix()));
    // An answer read lets go of every packet before the one it answers: whatever an earlier link of the process left
    // owed on a line of this name no longer counts.
    ASSERT_EQ(call(*link, 0x45, 1000).error, 0);
    phase = Holds;
    ASSERT_NO_FATAL_FAILURE(oweUnderEveryId(*link, reg));
    link->setScannerEventHandler(&scanner);
    link->setScannerMode(1);
    const std::optional<Packet> arming = reg.awaitPacket(isArming);
    ASSERT_TRUE(arming) << "the asynchronous task was not armed";
    scan = scanOf(arming->payload[2]);
    phase = CatchesUpOnAbort;

    const std::size_t addsBefore = reg.adds().size();
    const Call next = call(*link, 0x3F, 1000);

    const std::vector<Bytes> codes = scanner.data();
    const std::optional<Packet> add = addAfter(reg, addsBefore);
    ASSERT_TRUE(add) << "the register read no add of the call";
    EXPECT_EQ(next.error, 0);
    EXPECT_EQ(hexOf(next.result), ownAnswer(*add));
    EXPECT_LT(next.ms, callBoundMs(1000) + SlackMs);
    ASSERT_EQ(codes, std::vector<Bytes>{ScannedCode}) << "the code was not handed on within the call";
    EXPECT_EQ(scanner.threads()[0], std::this_thread::get_id());
}
