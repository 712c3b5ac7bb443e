/*
 * Turns the traffic a register emulator recorded into exchanges and plays them back over a plain
 * socket, timed in turns with another operation. The exchanges must come from the same protocol
 * the replay was constructed with, since that alone picks the packet or the frame dialogue.
 * Failures travel as text, empty meaning success: a replay stops at the first missing reply, and
 * the paired run then stops too and reports an error instead of figures.
 */
#include "bench/raw_replay.h"

#include "tests/support/emulator/verk20_frame.h"
#include "tests/support/emulator/verk30_packet.h"

#include <chrono>
#include <cstdlib>

#include <sys/stat.h>

namespace SornBench {

using namespace SornTest::Emu;

namespace {

constexpr std::uint8_t kNoAnswerCommand = 0x47;
// Shared by the emulator's options and the splitting of captured frames; if the two differed, the
// command byte would be looked for at the wrong offset.
constexpr std::size_t kPasswordBytes = 2;

} // namespace

std::vector<Exchange> capturedExchanges(const RegisterEmulator& emulator)
{
    std::vector<Exchange> exchanges;
    if (emulator.protocol() == Protocol::Verk30) {
        for (const PacketRecord& packet : emulator.packets()) {
            // The empty check also guards the read of payload[0] below.
            if (!packet.checkOk || packet.payload.empty())
                continue;
            const std::uint8_t task = packet.payload[0];
            exchanges.push_back({packet.raw, task == Verk30::TaskCommand::Add || task == Verk30::TaskCommand::Req});
        }
        return exchanges;
    }
    for (const FrameRecord& frame : emulator.frames()) {
        if (!frame.checkOk)
            continue;
        const Verk20::CommandFrame command = Verk20::splitPassword(frame.body, kPasswordBytes);
        // A frame with nothing after the password counts as answered; testing for that first keeps
        // command[0] in range.
        exchanges.push_back({frame.raw, command.command.empty() || command.command[0] != kNoAnswerCommand});
    }
    return exchanges;
}

EmulatorOptions benchRegister(Protocol protocol)
{
    EmulatorOptions options;
    options.protocol = protocol;
    options.registerModel = true;
    options.passwordBytes = kPasswordBytes;
    return options;
}

RawReplay::RawReplay(int port, Protocol protocol, SocketCalls calls) : m_host(HostEnd::tcp(port)), m_protocol(protocol)
{
    m_host.setQuickAckEachCall(calls == SocketCalls::LikeThePort);
}

bool RawReplay::expect(const char* hexByte)
{
    return m_host.readHex(1) == hexByte;
}

std::string RawReplay::play(const std::vector<Exchange>& exchanges)
{
    return m_protocol == Protocol::Verk30 ? playPackets(exchanges) : playFrames(exchanges);
}

// Each packet, and the register's answer packet to each add and req.
std::string RawReplay::playPackets(const std::vector<Exchange>& exchanges)
{
    for (const Exchange& exchange : exchanges) {
        m_host.send(exchange.frame);
        if (exchange.answered && !m_host.readPacket())
            return "no answer packet";
    }
    return std::string();
}

std::string RawReplay::playFrames(const std::vector<Exchange>& exchanges)
{
    for (const Exchange& exchange : exchanges) {
        m_host.send(Bytes{Verk20::ENQ});
        if (!expect("06"))
            return "no ACK to ENQ";
        m_host.send(exchange.frame);
        if (!expect("06"))
            return "no ACK to the command frame";
        m_host.send(Bytes{Verk20::EOT});
        // An unanswered command is over once EOT is sent; waiting for an ENQ here would fail the
        // replay.
        if (!exchange.answered)
            continue;
        if (!expect("05"))
            return "no ENQ of the answer";
        m_host.send(Bytes{Verk20::ACK});
        if (!m_host.readFrame())
            return "no answer frame";
        m_host.send(Bytes{Verk20::ACK});
        if (!expect("04"))
            return "no EOT after the answer";
    }
    return std::string();
}

int runBenchmarks(int argc, char** argv)
{
    if (!std::getenv("KLV9_LOG_DIR")) {
        const char* folder = "/tmp/sorn-bench-logs";
        ::mkdir(folder, 0700);
        ::setenv("KLV9_LOG_DIR", folder, 1);
    }
    // Initialize takes the library's own flags out of argv, so whatever is left afterwards is
    // reported as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

void runPaired(benchmark::State& state, const std::string& name, const std::function<std::string()>& measured,
               const std::function<std::string()>& raw)
{
    runPaired(state, PairedSide{name, measured, {}}, PairedSide{"raw", raw, {}});
}

void runPaired(benchmark::State& state, const PairedSide& first, const PairedSide& second)
{
    using Clock = std::chrono::steady_clock;
    auto play = [](const PairedSide& side) {
        if (side.prepare)
            side.prepare();
        return side.run();
    };
    // One untimed turn of each side comes first, so first-call costs stay out of the sums; a
    // failure here ends the loop below before anything is timed.
    std::string failure = play(first);
    if (failure.empty())
        failure = play(second);
    double firstNs = 0;
    double secondNs = 0;
    bool firstFirst = true;
    for (auto _ : state) {
        if (!failure.empty())
            break;
        for (int turn = 0; turn < 2 && failure.empty(); ++turn) {
            // With firstFirst true, turn 0 runs first and turn 1 second; the next iteration has it
            // false, so turn 0 runs second and turn 1 first.
            const bool runFirst = (turn == 0) == firstFirst;
            const PairedSide& side = runFirst ? first : second;
            if (side.prepare)
                side.prepare();
            // The clock starts after prepare, so the counters leave preparation out, though the
            // benchmark's own loop time includes it.
            const auto start = Clock::now();
            failure = side.run();
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            (runFirst ? firstNs : secondNs) += ns;
        }
        firstFirst = !firstFirst;
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    // Sums are nanoseconds over all iterations: 5,000,000 ns in 1,000 iterations gives 5 us.
    const double n = static_cast<double>(state.iterations());
    state.counters[first.name + "_us"] = firstNs / n / 1e3;
    state.counters[second.name + "_us"] = secondNs / n / 1e3;
    state.counters["ratio"] = secondNs > 0 ? firstNs / secondNs : 0;
}

} // namespace SornBench
