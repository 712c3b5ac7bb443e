// A host of the C API on a register that misbehaves at one step of the dialogue, over the 2.x link and over the 3.0
// transport, for one operation of each kind the driver builds. Whatever the fault, the call comes back within the
// link's own time-outs and recovery waits, never answers 0 unless the register took the command, and never sends a
// command the register took a second time: a receipt or a Z report must never be made twice by a resend.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bindings/c_api_register_fixture.h"
#include "tests/support/emulator/verk30_packet.h"
#include "tests/support/register_transports.h"

using namespace SornTest;
using Emu::Bytes;
using Emu::Reply;
using Emu::StepReply;

namespace {

using Call = std::function<int(const SornLibrary& library, SornInterface* object)>;

// The link's waits: the 2.x link's T1 (reply to ENQ, pause after NAK), T2 (STX after the register's ENQ), T3 (ACK of
// the frame) and T6 (each byte of a frame), the 3.0 link's requests and the pause of the link's reconnection.
const int T1 = 500;
const int T2 = 5000;
const int T3 = 500;
const int T6 = 500;
const int ReqMs = 500;
const int BusyPauseMs = 1000;
const int TaskBusyPauseMs = 500;
const int ReconnectMs = 5000;
// The 3.0 transport's wait for the rest of a packet once its start byte came.
const int PacketRestMs = 2000;
const int Default20Ms = 10000;
const int Default30Ms = 5000;
// Room for a loaded machine under the sanitizers, on top of the waits the link may spend.
const int SlackMs = 4000;

struct Operation {
    const char* name;
    Bytes key;    // the command the operation is about, as far as it tells it from the others it sends
    int answerMs; // its answer time-out; 0 for the link's default
    int normalMs; // what the operation takes on a sound register (polls after a report)
    Call prepare; // what comes before it, on a sound register
    Call call;
    // Faults that cost seconds of the link's waits run on these operations only: a receipt position (a resend would
    // book it twice) and the drawer (one command, so every step of its dialogue is the command's own).
    bool slowFaults = false;
};

int none(const SornLibrary&, SornInterface*)
{
    return 0;
}

int sale(const SornLibrary& library, SornInterface* o)
{
    SORN_C(put_Price)(o, 12.34);
    SORN_C(put_Quantity)(o, 1);
    SORN_C(put_Department)(o, 1);
    SORN_C(put_Name)(o, L"Молоко");
    return SORN_C(Registration)(o);
}

const Operation operations[] = {
    {"StatusRead",
     {0x3F},
     0,
     1000,
     none,
     [](const SornLibrary& library, SornInterface* o) { return SORN_C(GetStatus)(o); }},
    {"SetDate",
     {0x64},
     0,
     500,
     [](const SornLibrary& library, SornInterface* o) { return SORN_C(put_Date)(o, 14, 12, 2026); },
     [](const SornLibrary& library, SornInterface* o) { return SORN_C(SetDate)(o); }},
    // The register read before it waits 45000 ms for its answer.
    {"Position", {0x52, 0x00}, 45000, 1000, sale, sale, true},
    {"Closing",
     {0x4A},
     45000,
     1000,
     [](const SornLibrary& library, SornInterface* o) {
         const int registered = sale(library, o);
         SORN_C(put_TypeClose)(o, 0);
         SORN_C(put_Summ)(o, 100);
         return registered != 0 ? registered : SORN_C(Payment)(o);
     },
     [](const SornLibrary& library, SornInterface* o) { return SORN_C(CloseCheck)(o); }},
    {"ZReport",
     {0x5A},
     45000,
     3000,
     [](const SornLibrary& library, SornInterface* o) { return SORN_C(put_ReportType)(o, 1); },
     [](const SornLibrary& library, SornInterface* o) { return SORN_C(Report)(o); }},
    {"Cut", {0x75}, 0, 500, none, [](const SornLibrary& library, SornInterface* o) { return SORN_C(FullCut)(o); }},
    {"Drawer",
     {0x80},
     0,
     500,
     none,
     [](const SornLibrary& library, SornInterface* o) { return SORN_C(OpenDrawer)(o); },
     true},
};

enum class Outcome {
    Succeeds, // the fault is one the link recovers from
    Fails,    // the call fails (with code when it is not 0)
    Either,   // either, as long as success means the register took the command once
};

struct Fault {
    const char* name;
    std::function<void(Emu::RegisterEmulator& emulator, const Operation& operation)> inject;
    Outcome outcome;
    int code; // the result code of a failure; 0 for any
    // How often the register takes in the operation's command, refused or carried out; -1: at most once, and once
    // when the call succeeds.
    int sends;
    // What the fault may cost on top of the operation, by the link's time-outs; answer time-outs are added by
    // answerTimeouts.
    int costMs;
    int answerTimeouts = 0;
};

void spoil(Emu::RegisterEmulator& emulator, const Operation& operation, std::function<void(Reply&)> change)
{
    emulator.adjust(operation.key, std::move(change), 1);
}

// The register does not get as far as the command: its rules go before the register's own answer.
void refuse(Emu::RegisterEmulator& emulator, const Operation& operation, Reply reply, int times = 1)
{
    emulator.on(operation.key, std::move(reply), times);
}

std::vector<StepReply> repeated(StepReply reply, int count)
{
    return std::vector<StepReply>(static_cast<std::size_t>(count), reply);
}

// Error 0x88 (136) has bit 3 set, so even the mode read's answer shows it; the driver's code for it is -3822.
const std::uint8_t RegisterError = 0x88;
const int RegisterErrorCode = -3822;
const std::uint8_t RegisterBusy = 0x76;
// An answer of command 0x74, no answer to any of the operations.
const Bytes ForeignAnswer = {0x4C, 0x00, 0x00};
const int BadDataCode = -15;

// Faults common to both transports: what the register answers.
std::vector<Fault> answerFaults()
{
    return {
        // The operation on a sound register, as the other rows' measure.
        {"NoFault", [](auto&, const auto&) {}, Outcome::Succeeds, 0, 1, 0},
        {"ErrorByte", [](auto& e, const auto& o) { refuse(e, o, Reply::error(RegisterError)); }, Outcome::Fails,
         RegisterErrorCode, 1, 0},
        {"BusyTwice", [](auto& e, const auto& o) { refuse(e, o, Reply::error(RegisterBusy), 2); }, Outcome::Succeeds, 0,
         3, 2 * BusyPauseMs},
        {"AnswerToAnotherCommand",
         [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) { r.answer = ForeignAnswer; }); }, Outcome::Fails,
         BadDataCode, 1, 0},
    };
}

std::vector<Fault> faults20()
{
    std::vector<Fault> faults = answerFaults();
    const std::vector<Fault> own = {
        // Five ENQs unanswered: EOT and -1, a reconnection, the command once more.
        {"EnqUnansweredFiveTimes", [](auto& e, const auto&) { e.replyToEnq(repeated(StepReply::silence(), 5)); },
         Outcome::Succeeds, 0, 1, 5 * T1 + ReconnectMs},
        {"EnqNeverAnswered", [](auto& e, const auto&) { e.replyToEnq(repeated(StepReply::silence(), 10)); },
         Outcome::Fails, 0, 0, 10 * T1 + ReconnectMs},
        {"NakStormOnEnq", [](auto& e, const auto&) { e.replyToEnq(repeated(StepReply::nak(), 5)); }, Outcome::Succeeds,
         0, 1, 5 * T1 + ReconnectMs},
        {"NakStormOnFrame", [](auto& e, const auto&) { e.replyToFrame(repeated(StepReply::nak(), 10)); },
         Outcome::Succeeds, 0, 1, ReconnectMs},
        {"FrameNeverAcknowledged", [](auto& e, const auto&) { e.replyToFrame(repeated(StepReply::nak(), 20)); },
         Outcome::Fails, 0, 0, ReconnectMs},
        {"StrayByteForEnq", [](auto& e, const auto&) { e.replyToEnq({StepReply::bytes({0x37})}); }, Outcome::Succeeds,
         0, 1, 0},
        {"StrayBytesBeforeAnswer",
         [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) {
                                          r.faults.beforeEnq = {0x31, 0x32, 0x33};
                                      }); },
         Outcome::Succeeds, 0, 1, 0},
        {"StrayBytesBeforeStx",
         [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) {
                                          r.faults.beforeStx = {0x41, 0x42};
                                      }); },
         Outcome::Succeeds, 0, 1, 0},
        {"BadCheckByteOnce", [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) { r.faults.badCheck = 1; }); },
         Outcome::Succeeds, 0, 1, T6},
        {"BadCheckByteOnEveryCopy",
         [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) { r.faults.badCheck = 10; }); }, Outcome::Fails, 0, 1,
         10 * T6 + T2},
        // ENQ, STX and two bytes of the answer, then nothing: the frame byte's wait, the wait for another STX.
        {"AnswerFrameCut",
         [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) {
                                          r.raw = Bytes{0x05, 0x02, 0x55, 0x00};
                                      }); },
         Outcome::Fails, 0, 1, T6 + T2},
        // The connection goes as soon as the frame came whole: the link cannot tell that the register dropped it
        // untaken. A copy goes only on the connection whose ENQ the register acknowledged, and after a new ENQ the
        // command would go as a new one, so the call fails without sending it again.
        {"LinkDroppedBeforeTheCommand", [](auto& e, const auto&) { e.replyToFrame({StepReply::drop()}); },
         Outcome::Fails, 0, 0, 10 * T3},
        {"LinkDroppedBetweenCommands", [](auto& e, const auto&) { e.dropConnection(); }, Outcome::Either, 0, -1,
         ReconnectMs},
        {"LinkDroppedAfterTheCommand", [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) { r.drop = true; }); },
         Outcome::Fails, 0, 1, 0, 1},
    };
    faults.insert(faults.end(), own.begin(), own.end());
    return faults;
}

// The host's tasks run 0 to 220 and its asynchronous task's are DE and DF: a task it never adds, whatever the
// process-wide count has reached.
const std::uint8_t TaskNeverAdded = 0xDD;

// A task result the register sends on its own, for a task the host never added.
Bytes unsolicitedResult()
{
    return Emu::Verk30::encodePacket(Emu::Verk30::UnsolicitedId,
                                     {Emu::Verk30::State::Done, TaskNeverAdded, 0x55, 0x00, 0x00});
}

std::vector<Fault> faults30()
{
    namespace State = Emu::Verk30::State;
    std::vector<Fault> faults = answerFaults();
    const std::vector<Fault> own = {
        // A packet the transport cannot take ends the wait: the task's state is asked for. One under another id is
        // passed over until the answer time-out; a cut one until the rest's wait ends.
        {"BadCrc",
         [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) { r.faults.packets = {Emu::PacketFault::BadCheck}; }); },
         Outcome::Succeeds, 0, 1, 3 * ReqMs},
        {"WrongPacketId",
         [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) { r.faults.packets = {Emu::PacketFault::WrongId}; }); },
         Outcome::Succeeds, 0, 1, 3 * ReqMs, 1},
        {"SplitPacket",
         [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) { r.faults.packets = {Emu::PacketFault::Split}; }); },
         Outcome::Succeeds, 0, 1, 100},
        {"CutPacket",
         [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) { r.faults.packets = {Emu::PacketFault::Cut}; }); },
         Outcome::Succeeds, 0, 1, PacketRestMs + 3 * ReqMs},
        {"UnsolicitedPacket",
         [](auto& e, const auto& o) {
             spoil(e, o, [&e](Reply& r) {
                 e.pushRaw(unsolicitedResult());
                 r.after(std::chrono::milliseconds(300));
             });
         },
         Outcome::Succeeds, 0, 1, 300},
        // The register does not know the task: the command never ran, so it goes again.
        {"UnknownTask",
         [](auto& e, const auto& o) { refuse(e, o, Reply::success().throughStates({State::UnknownTask})); },
         Outcome::Succeeds, 0, 2, ReqMs},
        {"TaskBusy", [](auto& e, const auto& o) { refuse(e, o, Reply::success().throughStates({State::Busy})); },
         Outcome::Succeeds, 0, 2, TaskBusyPauseMs},
        // Stopped by the register, the task never ran: -199 after the stopped check.
        {"TaskStopped", [](auto& e, const auto& o) { refuse(e, o, Reply::success().throughStates({State::Stopped})); },
         Outcome::Fails, -199, 1, 2 * ReqMs},
        {"AddUnheard", [](auto& e, const auto&) { e.ignorePackets(1); }, Outcome::Succeeds, 0, -1, 3 * ReqMs, 1},
        {"LinkDroppedBetweenCommands", [](auto& e, const auto&) { e.dropConnection(); }, Outcome::Either, 0, -1,
         3 * ReqMs + ReconnectMs, 2},
        // The register ran the task, and the link broke before its answer: the reconnection finds a register that
        // forgot the task (its req answered B3). Whether it ran the command is unknown, so the command must not go
        // again, and the call cannot tell success.
        {"LinkDroppedAfterTheCommand", [](auto& e, const auto& o) { spoil(e, o, [](Reply& r) { r.drop = true; }); },
         Outcome::Fails, 0, 1, 3 * ReqMs + ReconnectMs, 2},
    };
    faults.insert(faults.end(), own.begin(), own.end());
    return faults;
}

const std::vector<Fault>& table20()
{
    static const std::vector<Fault> faults = faults20();
    return faults;
}

const std::vector<Fault>& table30()
{
    static const std::vector<Fault> faults = faults30();
    return faults;
}

struct Row {
    const Fault* fault;
    const Operation* operation;
    std::string name;
    int costMs; // what the fault may cost on this operation, for running the dearest rows first
};

const int SlowFaultMs = 5000;

std::vector<Row> rowsOf(const std::vector<Fault>& faults, int defaultAnswerMs)
{
    std::vector<Row> rows;
    for (const Fault& fault : faults) {
        for (const Operation& operation : operations) {
            const int answer = operation.answerMs > 0 ? operation.answerMs : defaultAnswerMs;
            const int cost = fault.costMs + fault.answerTimeouts * answer;
            if (cost < SlowFaultMs || operation.slowFaults)
                rows.push_back({&fault, &operation, std::string(fault.name) + "_" + operation.name, cost});
        }
    }
    return rows;
}

// The test fixture's frame for a row that runs on a thread of its own.
class RowBase {
public:
    virtual ~RowBase() = default;

protected:
    virtual void TearDown() {}
};

// One fault on one operation: its own emulator and object, so rows can run side by side.
class FaultRow : public CApiRegisterFixture<RowBase> {
public:
    FaultRow(const RegisterTransport& transport, const Row& row)
        : CApiRegisterFixture(transport.emulatorOptions()), transport(transport), fault(*row.fault),
          operation(*row.operation)
    {
    }
    ~FaultRow() override { TearDown(); }

    // Fails the row when it cannot get as far as the operation.
    void setUp()
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        // In mode 1 with the shift open, in mode 3 for the Z report; each printed report is polled once.
        emulator.model().update([&](Emu::RegisterState& s) {
            s.identity.model = static_cast<std::uint8_t>(RegisterTransport::plainDriverModel);
            s.mode = std::string(operation.name) == "ZReport" ? 3 : 1;
            s.shift.open = true;
            s.lineWidths.receiptChars = 42;
            s.behaviour.printingPolls = 1;
        });
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", RegisterTransport::plainDriverModel), 0);
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", transport.plainDriverProtocol()), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
        ASSERT_NO_FATAL_FAILURE(enable());
        // The register's state is learnt first, so that the operation's own commands follow.
        ASSERT_EQ(SORN_C(GetStatus)(object), 0);
        ASSERT_EQ(operation.prepare(library, object), 0);
        emulator.clearLog();
        ready = true;
    }

    int boundMs() const
    {
        const int answer = operation.answerMs > 0 ? operation.answerMs : transport.verk30() ? Default30Ms : Default20Ms;
        return operation.normalMs + fault.costMs + fault.answerTimeouts * answer + SlackMs;
    }

    void run()
    {
        fault.inject(emulator, operation);

        const auto start = std::chrono::steady_clock::now();
        const int result = operation.call(library, object);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

        EXPECT_LE(took, boundMs());
        const int code = resultCode();
        const std::size_t sends = commandsOf(emulator, operation.key).size();
        switch (fault.outcome) {
        case Outcome::Succeeds:
            EXPECT_EQ(result, 0);
            EXPECT_EQ(code, 0);
            break;
        case Outcome::Fails:
            EXPECT_EQ(result, -1);
            if (fault.code != 0)
                EXPECT_EQ(code, fault.code);
            else
                EXPECT_NE(code, 0);
            break;
        case Outcome::Either:
            EXPECT_TRUE(result == 0 || result == -1) << result;
            break;
        }
        if (fault.sends >= 0) {
            EXPECT_EQ(sends, static_cast<std::size_t>(fault.sends));
        } else {
            EXPECT_LE(sends, 1u);
        }
        // Success only for a command the register took.
        if (result == 0)
            EXPECT_GE(sends, 1u);
        else
            EXPECT_NE(code, 0);
    }

    bool ready = false;

private:
    // The operation's key among the commands the register took.
    std::vector<std::string> commandsOf(const Emu::RegisterEmulator& e, const Bytes& key) const
    {
        std::vector<std::string> found;
        for (const auto& c : e.commands())
            if (c.command.size() >= key.size() && std::equal(key.begin(), key.end(), c.command.begin()))
                found.push_back(Emu::toHex(c.command));
        return found;
    }

    const RegisterTransport& transport;
    const Fault& fault;
    const Operation& operation;
};

// Most rows spend their time in the link's waits, not on the processor: they run side by side, the dearest first,
// so that the suite takes about as long as its longest row. SORN_FAULT_ROWS, when set, runs only the rows whose name
// holds it (a fault, an operation or both: "CutPacket_Drawer").
void runRows(const RegisterTransport& transport, std::vector<Row> rows)
{
    const char* only = std::getenv("SORN_FAULT_ROWS");
    if (only && *only)
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const Row& r) { return r.name.find(only) == std::string::npos; }),
                   rows.end());
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.costMs > b.costMs; });

    const std::size_t parallel = 16;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < rows.size(); i = next++) {
            SCOPED_TRACE(rows[i].name);
            FaultRow row(transport, rows[i]);
            row.setUp();
            if (row.ready)
                row.run();
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < std::min(parallel, rows.size()); ++w)
        workers.emplace_back(worker);
    for (std::thread& w : workers)
        w.join();
}

TEST(LinkFaults, Verk20CallsEndInTimeTellTheTruthAndNeverResend)
{
    runRows(registerTransports[0], rowsOf(table20(), Default20Ms));
}

TEST(LinkFaults, Verk30CallsEndInTimeTellTheTruthAndNeverResend)
{
    runRows(registerTransports[1], rowsOf(table30(), Default30Ms));
}

class Verk30Recovery : public CApiRegisterFixture<> {
protected:
    Verk30Recovery() : CApiRegisterFixture(registerTransports[1].emulatorOptions()) {}

    void SetUp() override
    {
        ASSERT_TRUE(library.loaded()) << library.error();
        emulator.model().update([](Emu::RegisterState& s) {
            s.identity.model = static_cast<std::uint8_t>(RegisterTransport::plainDriverModel);
        });
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsInt)(object, L"Model", RegisterTransport::plainDriverModel), 0);
        ASSERT_EQ(
            SORN_C(put_DeviceSingleSettingAsInt)(object, L"Protocol", registerTransports[1].plainDriverProtocol()), 0);
        ASSERT_NO_FATAL_FAILURE(pointAtEmulator(object));
        ASSERT_EQ(SORN_C(put_DeviceSingleSettingAsBuff)(object, L"AccessPassword", L"30"), 0);
        ASSERT_NO_FATAL_FAILURE(enable());
    }

    // The add of the command is answered with a wrong check byte, so the link asks for the task's state; before the
    // register answers that request, it sends the result of a task the host never added.
    void anotherTasksResultInTheRecovery(const Bytes& command)
    {
        emulator.adjust(
            command,
            [this](Reply& r) {
                r.faults.packets = {Emu::PacketFault::BadCheck};
                emulator.pushRaw(unsolicitedResult());
            },
            1);
    }
};

// The recovery after a packet the link cannot take takes no result but the call's own: the call answers with its own
// data, and its command goes out once.
TEST_F(Verk30Recovery, PassesOverAnotherTasksResultForTheCallsOwn)
{
    emulator.on({0xB0, 0x01}, Reply::with({0x55, 0x00, 0x0F}));
    anotherTasksResultInTheRecovery({0xB0, 0x01});
    ASSERT_EQ(SORN_C(put_CommandBuffer)(object, L"B0 01"), 0);
    EXPECT_EQ(SORN_C(RunCommand)(object), 0) << resultDescription();
    EXPECT_EQ(textOf(&SORN_C(get_AnswerBuffer)), L"55 00 0F");

    anotherTasksResultInTheRecovery({0x3F});
    EXPECT_EQ(SORN_C(GetStatus)(object), 0) << resultDescription();
    EXPECT_EQ(resultCode(), 0);

    EXPECT_EQ(commandsOf(emulator, 0xB0).size(), 1u);
    EXPECT_EQ(commandsOf(emulator, 0x3F).size(), 1u);
}

} // namespace
