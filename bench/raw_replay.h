#pragma once

#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/host_end.h"
#include "tests/support/emulator/register_emulator.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

// The yardstick of the driver benchmarks: the host's half of the 2.x dialogue, or of the 3.0 packet exchange, played
// from a plain socket with the command frames or packets the driver sent, against the same emulator, so the
// difference is what the library adds.
namespace SornBench {

using SornTest::Emu::Bytes;
using SornTest::Emu::Protocol;

struct Exchange {
    Bytes frame;   // 2.x: STX through the check byte; 3.0: the packet from its start byte; as the driver sent it
    bool answered; // false for what the register never answers (2.x command 0x47; 3.0 acks and aborts)
};

// The good command frames or packets the emulator read, in order, paired with whether the register answers them.
std::vector<Exchange> capturedExchanges(const SornTest::Emu::RegisterEmulator& emulator);

// A register emulator as the benchmarks use it: the register model answers, the link at its real waits.
SornTest::Emu::EmulatorOptions benchRegister(Protocol protocol = Protocol::Verk20);

// Plain: a socket with TCP_NODELAY only. LikeThePort: also TCP_QUICKACK before every send and receive, the calls the
// library's TCP port is specified to make, so only the library's own work is left in the difference.
enum class SocketCalls { Plain, LikeThePort };

class RawReplay {
public:
    explicit RawReplay(int port, Protocol protocol = Protocol::Verk20, SocketCalls calls = SocketCalls::Plain);

    // Plays every exchange once; an empty text on success, else what went wrong.
    std::string play(const std::vector<Exchange>& exchanges);

private:
    bool expect(const char* hexByte);
    std::string playFrames(const std::vector<Exchange>& exchanges);
    std::string playPackets(const std::vector<Exchange>& exchanges);

    SornTest::Emu::HostEnd m_host;
    Protocol m_protocol;
};

// The raw replay's socket calls chosen by a benchmark's argument: 0 plain, 1 like the port.
inline SocketCalls rawSocketCalls(const benchmark::State& state)
{
    return state.range(0) != 0 ? SocketCalls::LikeThePort : SocketCalls::Plain;
}

// The benchmarks' main: points KLV9_LOG_DIR at a scratch folder when it is not set, so the library's log stays out
// of the work tree, then runs the registered benchmarks.
int runBenchmarks(int argc, char** argv);

// Times an operation and the raw replay in turns, one of each per iteration (in alternating order), so both see the
// same load of a shared machine; reports both times per iteration in microseconds ("<name>_us", "raw_us") and their
// ratio. Each callable returns an empty text on success, else what failed.
void runPaired(benchmark::State& state, const std::string& name, const std::function<std::string()>& measured,
               const std::function<std::string()>& raw);

// One side of a paired run: what is timed, and what is done untimed before each of its turns (may be empty).
struct PairedSide {
    std::string name;
    std::function<std::string()> run;
    std::function<void()> prepare;
};

// The same for any two sides: "<name>_us" of each, and the ratio of the first to the second.
void runPaired(benchmark::State& state, const PairedSide& first, const PairedSide& second);

} // namespace SornBench
