#pragma once

#include "bench/raw_replay.h"
#include "bindings/sorn_api.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// What the benchmarks of the C API share: the transport chosen on the command line, a driver object made, configured
// for the emulator and enabled, the exchanges of one call captured for the raw replay, and the timed bodies.
namespace SornBench {

using SornTest::Emu::RegisterEmulator;
using SornTest::Emu::RegisterState;

// The interface version the benchmarks ask CreateSornInterface for.
constexpr int kInterfaceVersion = 15;

// The transport under test, from the command line; the model picks it through "Protocol" 0 (its driver class's
// default).
struct Transport {
    Protocol protocol = Protocol::Verk20;
    int model = 51;
};

Transport& transport();

// The driver's settings for the emulator listening on `port` on loopback.
std::wstring settingsFor(int port);

// The benchmarks' main with "--transport=2.x" or "--transport=3.0" taken out before the benchmark library reads the
// rest; `program` names the benchmark in the complaint about a wrong value.
int runTransportBenchmarks(const char* program, int argc, char** argv);

// A register of the transport's model, set up by `setUp`; `forget` (may be empty) clears more than the emulator's log
// before each timed call.
class BenchRegister {
public:
    explicit BenchRegister(const std::function<void(RegisterState&)>& setUp,
                           std::function<void(RegisterState&)> forget = {});
    RegisterEmulator& emulator() { return m_emulator; }
    int port() const { return m_emulator.port(); }
    // Done untimed before each call: the emulator's logs would otherwise grow with every call, their reallocations
    // timed with the exchanges.
    void forgetLog();

private:
    RegisterEmulator m_emulator;
    std::function<void(RegisterState&)> m_forget;
};

// A driver object made through the C API, configured for the emulator and enabled.
class CApiDriver {
public:
    explicit CApiDriver(int port);
    ~CApiDriver();
    CApiDriver(const CApiDriver&) = delete;
    CApiDriver& operator=(const CApiDriver&) = delete;

    SornInterface* handle() const { return m_sorn; }
    const std::string& failure() const { return m_failure; }

    // The process log's level, through the C API as a host sets it; empty on success.
    std::string setLogLevel(int level);

protected:
    // "<what> failed with <the result code>".
    std::string failed(const char* what) const;

    SornInterface* m_sorn;
    std::string m_failure;
};

// The frames of one call, taken once from a driver of its own against a register of its own.
struct Capture {
    std::vector<Exchange> exchanges;
    std::size_t commands = 0;
    std::string failure;
};

// The capture's "commands" and "exchanges" counters.
void count(benchmark::State& state, const Capture& capture);

// Skips the benchmark when the capture failed; true when it can go on.
bool usable(benchmark::State& state, const Capture& capture);

// A first call unless `failure` already holds one, then one call per iteration, `forget` (may be empty) done with the
// timer paused before each; the first failure, or empty.
std::string timeAlone(benchmark::State& state, std::string failure, const std::function<std::string()>& run,
                      const std::function<void()>& forget);

// What clears a register untimed before each call: nothing for a bare emulator.
inline std::function<void()> forgetting(BenchRegister& reg)
{
    return [&reg] { reg.forgetLog(); };
}
inline std::function<void()> forgetting(RegisterEmulator&)
{
    return {};
}

// The timed bodies shared by the benchmarks, over a register type made with no arguments and a driver type made with
// the register's port; `Operation` is the driver's call timed, returning empty on success.
template <class Register, class Driver> struct CApiBench {
    using Operation = std::string (Driver::*)();

    // The driver alone.
    static void alone(benchmark::State& state, const Capture& capture, Operation operation)
    {
        if (!usable(state, capture))
            return;
        Register reg;
        Driver driver(reg.port());
        const std::string failure = timeAlone(
            state, driver.failure(), [&] { return (driver.*operation)(); }, forgetting(reg));
        if (!failure.empty())
            state.SkipWithError(failure.c_str());
        count(state, capture);
    }

    // The raw replay alone; `check` (may be empty) looks at its register after the run, empty when all is well.
    static void raw(benchmark::State& state, const Capture& capture,
                    const std::function<std::string(Register&)>& check = {})
    {
        if (!usable(state, capture))
            return;
        Register reg;
        RawReplay raw(reg.port(), transport().protocol, rawSocketCalls(state));
        std::string failure = timeAlone(
            state, std::string(), [&] { return raw.play(capture.exchanges); }, forgetting(reg));
        if (failure.empty() && check)
            failure = check(reg);
        if (!failure.empty())
            state.SkipWithError(failure.c_str());
        count(state, capture);
    }

    // Both in turns, each against a register of its own: the ratio to read. False when skipped; the counters are the
    // caller's.
    static bool paired(benchmark::State& state, const Capture& capture, Operation operation)
    {
        if (!usable(state, capture))
            return false;
        Register driverRegister;
        Register rawRegister;
        Driver driver(driverRegister.port());
        if (!driver.failure().empty()) {
            state.SkipWithError(driver.failure().c_str());
            return false;
        }
        RawReplay raw(rawRegister.port(), transport().protocol, rawSocketCalls(state));
        runPaired(state, PairedSide{"driver", [&] { return (driver.*operation)(); }, forgetting(driverRegister)},
                  PairedSide{"raw", [&] { return raw.play(capture.exchanges); }, forgetting(rawRegister)});
        return true;
    }

    // The same driver with its log at level 4 and at level 0 in turns, the level switched untimed before each call.
    static void logPaired(benchmark::State& state, Operation operation)
    {
        Register reg;
        Driver driver(reg.port());
        if (!driver.failure().empty()) {
            state.SkipWithError(driver.failure().c_str());
            return;
        }
        const std::function<void()> forget = forgetting(reg);
        std::string failure;
        auto atLevel = [&](int level) {
            return [&forget, &driver, &failure, level] {
                if (forget)
                    forget();
                if (failure.empty())
                    failure = driver.setLogLevel(level);
            };
        };
        auto call = [&] { return failure.empty() ? (driver.*operation)() : failure; };
        runPaired(state, PairedSide{"level4", call, atLevel(4)}, PairedSide{"level0", call, atLevel(0)});
        ResetLogLvl(driver.handle());
    }

    // The exchanges of the driver's second call, as every one after it runs (the first learns the register; over 3.0
    // its first query after enabling aborts first). `settle` (may be empty) waits for the register after the call;
    // `check` (may be empty) looks at the capture and the register and sets the capture's failure.
    static Capture capture(Operation operation, const std::function<void(Register&)>& settle,
                           const std::function<void(Capture&, Register&)>& check)
    {
        Capture c;
        Register reg;
        Driver driver(reg.port());
        c.failure = driver.failure();
        if (c.failure.empty())
            c.failure = (driver.*operation)();
        if (c.failure.empty()) {
            const std::function<void()> forget = forgetting(reg);
            if (forget)
                forget();
            else
                emulatorOf(reg).clearLog();
            c.failure = (driver.*operation)();
        }
        if (settle)
            settle(reg);
        c.exchanges = capturedExchanges(emulatorOf(reg));
        c.commands = emulatorOf(reg).commands().size();
        if (check)
            check(c, reg);
        return c;
    }

private:
    static RegisterEmulator& emulatorOf(BenchRegister& reg) { return reg.emulator(); }
    static RegisterEmulator& emulatorOf(RegisterEmulator& reg) { return reg; }
};

} // namespace SornBench
