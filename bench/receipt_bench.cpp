// What the driver adds to a whole sale receipt: OpenCheck, twenty named positions, Payment and CloseCheck through the
// C API of libsorn against the register emulator on loopback, beside a plain socket client that plays the same
// command frames (or 3.0 packets) through the same emulator. "--transport=3.0" runs it over the 3.0 transport with
// model 61 instead of the 2.x link with model 51.

#include "bench/raw_replay.h"
#include "bindings/sorn_api.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace SornBench;
using SornTest::Emu::RegisterEmulator;

namespace {

constexpr int kInterfaceVersion = 15;
constexpr int kPositions = 20;

struct Transport {
    Protocol protocol = Protocol::Verk20;
    int model = 51;
};

Transport& transport()
{
    static Transport value;
    return value;
}

std::wstring settingsFor(int port)
{
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><settings version=\"5\">"
           L"<value name=\"Model\">" +
           std::to_wstring(transport().model) +
           L"</value>"
           L"<value name=\"Protocol\">0</value>"
           L"<value name=\"Port\">TCPIP</value>"
           L"<value name=\"IPAddress\">127.0.0.1</value>"
           L"<value name=\"IPPort\">" +
           std::to_wstring(port) +
           L"</value>"
           L"<value name=\"AccessPassword\">30</value>"
           L"<value name=\"OfdPort\">NONE</value>"
           L"</settings>";
}

// A register of the benchmark's model in mode 1 with its shift open: ready to sell, receipt after receipt.
class SellingRegister {
public:
    SellingRegister() : m_emulator(benchRegister(transport().protocol))
    {
        m_emulator.model().update([](SornTest::Emu::RegisterState& s) {
            s.identity.model = static_cast<std::uint8_t>(transport().model);
            s.mode = 1;
            s.shift.open = true;
            s.lineWidths.receiptChars = 42;
        });
    }
    RegisterEmulator& emulator() { return m_emulator; }
    int port() const { return m_emulator.port(); }
    // Done untimed before each receipt: the emulator's log of a long run would otherwise grow by some 150 records a
    // receipt, its reallocations timed with the exchanges.
    void forgetLog() { m_emulator.clearLog(); }

private:
    RegisterEmulator m_emulator;
};

// A driver object made through the C API, configured for the emulator and enabled.
class Driver {
public:
    explicit Driver(int port) : m_sorn(CreateSornInterface(kInterfaceVersion))
    {
        for (int i = 1; i <= kPositions; ++i)
            m_names.push_back(L"Товар номер " + std::to_wstring(i));
        if (!m_sorn) {
            m_failure = "CreateSornInterface gave no object";
            return;
        }
        const std::wstring settings = settingsFor(port);
        if (put_DeviceSettings(m_sorn, settings.c_str()) != 0)
            m_failure = failed("put_DeviceSettings");
        else if (put_DeviceEnabled(m_sorn, 1) != 0)
            m_failure = failed("put_DeviceEnabled");
    }
    ~Driver() { ReleaseSornInterface(&m_sorn); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    SornInterface* handle() const { return m_sorn; }
    const std::string& failure() const { return m_failure; }

    // One sale receipt of twenty positions of 12.34, paid in cash with 300.00 and closed; empty on success. The
    // register is left with no receipt open, ready for the next.
    std::string receipt()
    {
        if (put_CheckType(m_sorn, 1) != 0 || OpenCheck(m_sorn) != 0)
            return failed("OpenCheck");
        for (const std::wstring& name : m_names) {
            if (put_Price(m_sorn, 12.34) != 0 || put_Quantity(m_sorn, 1) != 0 || put_Department(m_sorn, 1) != 0 ||
                put_Name(m_sorn, name.c_str()) != 0 || Registration(m_sorn) != 0)
                return failed("Registration");
        }
        if (put_TypeClose(m_sorn, 0) != 0 || put_Summ(m_sorn, 300) != 0 || Payment(m_sorn) != 0)
            return failed("Payment");
        if (CloseCheck(m_sorn) != 0)
            return failed("CloseCheck");
        return std::string();
    }

    std::string setLogLevel(int level)
    {
        if (put_LogLvl(m_sorn, level) == 0 && SetLogLvl(m_sorn) == 0)
            return std::string();
        return failed("setting the log level");
    }

private:
    std::string failed(const char* what) const
    {
        int code = 0;
        get_ResultCode(m_sorn, &code);
        return std::string(what) + " failed with " + std::to_string(code);
    }

    SornInterface* m_sorn;
    std::vector<std::wstring> m_names;
    std::string m_failure;
};

// The frames of one receipt, taken once from a driver of its own against a register of its own.
struct Capture {
    std::vector<Exchange> exchanges;
    std::size_t commands = 0;
    std::string failure;
};

const Capture& receiptCapture()
{
    static const Capture capture = [] {
        Capture c;
        SellingRegister reg;
        Driver driver(reg.port());
        c.failure = driver.failure();
        // The second receipt, as every one after it runs: the first learns the register (the status over 3.0, the
        // point position before the first payment).
        if (c.failure.empty())
            c.failure = driver.receipt();
        if (c.failure.empty()) {
            reg.emulator().clearLog();
            c.failure = driver.receipt();
        }
        c.exchanges = capturedExchanges(reg.emulator());
        c.commands = reg.emulator().commands().size();
        if (c.failure.empty() && reg.emulator().model().state().receipt.state != 0)
            c.failure = "the receipt was left open";
        if (c.failure.empty() && c.exchanges.empty())
            c.failure = "the receipt sent no command";
        return c;
    }();
    return capture;
}

void count(benchmark::State& state, const Capture& capture)
{
    state.counters["commands"] = static_cast<double>(capture.commands);
    state.counters["exchanges"] = static_cast<double>(capture.exchanges.size());
}

void BM_ReceiptCApi(benchmark::State& state)
{
    const Capture& capture = receiptCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    SellingRegister reg;
    Driver driver(reg.port());
    std::string failure = driver.failure().empty() ? driver.receipt() : driver.failure();
    for (auto _ : state) {
        if (!failure.empty())
            break;
        state.PauseTiming();
        reg.forgetLog();
        state.ResumeTiming();
        failure = driver.receipt();
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    count(state, capture);
}
BENCHMARK(BM_ReceiptCApi)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The replay's receipts are booked by its register like the driver's: each closes what it opened.
void BM_ReceiptRaw(benchmark::State& state)
{
    const Capture& capture = receiptCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    SellingRegister reg;
    RawReplay raw(reg.port(), transport().protocol, rawSocketCalls(state));
    std::string failure = raw.play(capture.exchanges);
    for (auto _ : state) {
        if (!failure.empty())
            break;
        state.PauseTiming();
        reg.forgetLog();
        state.ResumeTiming();
        failure = raw.play(capture.exchanges);
    }
    if (failure.empty() &&
        reg.emulator().model().state().book.closed.size() != static_cast<std::size_t>(state.iterations()) + 1)
        failure = "the register did not close every replayed receipt";
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    count(state, capture);
}
BENCHMARK(BM_ReceiptRaw)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both in turns, each against a register of its own: the ratio to read.
void BM_ReceiptPaired(benchmark::State& state)
{
    const Capture& capture = receiptCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    SellingRegister driverRegister;
    SellingRegister rawRegister;
    Driver driver(driverRegister.port());
    if (!driver.failure().empty()) {
        state.SkipWithError(driver.failure().c_str());
        return;
    }
    RawReplay raw(rawRegister.port(), transport().protocol, rawSocketCalls(state));
    runPaired(state, PairedSide{"driver", [&] { return driver.receipt(); }, [&] { driverRegister.forgetLog(); }},
              PairedSide{"raw", [&] { return raw.play(capture.exchanges); }, [&] { rawRegister.forgetLog(); }});
    count(state, capture);
}
BENCHMARK(BM_ReceiptPaired)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same driver with its log at level 4 and at level 0 in turns, switched untimed before each receipt.
void BM_ReceiptLogPaired(benchmark::State& state)
{
    SellingRegister reg;
    Driver driver(reg.port());
    if (!driver.failure().empty()) {
        state.SkipWithError(driver.failure().c_str());
        return;
    }
    std::string failure;
    auto atLevel = [&](int level) {
        return [&reg, &driver, &failure, level] {
            reg.forgetLog();
            if (failure.empty())
                failure = driver.setLogLevel(level);
        };
    };
    auto receipt = [&] { return failure.empty() ? driver.receipt() : failure; };
    runPaired(state, PairedSide{"level4", receipt, atLevel(4)}, PairedSide{"level0", receipt, atLevel(0)});
    ResetLogLvl(driver.handle());
}
BENCHMARK(BM_ReceiptLogPaired)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Our one argument is taken out before the benchmark library reads the rest.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* prefix = "--transport=";
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        const std::string value = argv[i] + std::strlen(prefix);
        if (value == "3.0") {
            transport() = {Protocol::Verk30, 61};
        } else if (value != "2.x") {
            std::fprintf(stderr, "sorn_bench_receipt: --transport takes 2.x or 3.0\n");
            return 2;
        }
    }
    argv[kept] = nullptr;
    benchmark::AddCustomContext("transport",
                                transport().protocol == Protocol::Verk30 ? "3.0, model 61" : "2.x, model 51");
    return runBenchmarks(kept, argv);
}
