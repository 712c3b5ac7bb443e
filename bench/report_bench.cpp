// What the driver adds to reading a long report: BeginReport of the electronic journal's data (type 41) over a
// thousand records, GetRecord for each and EndReport through the C API of libsorn against the register emulator on
// loopback, beside a plain socket client that plays the same 0xC3 frames (or 3.0 packets) through the same emulator.
// "--transport=3.0" runs it over the 3.0 transport with model 61 instead of the 2.x link with model 51.

#include "bench/raw_replay.h"
#include "bindings/sorn_api.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace SornBench;
using SornTest::Emu::RegisterEmulator;

namespace {

constexpr int kInterfaceVersion = 15;
constexpr int kRecords = 1000;
constexpr int kJournalData = 41;
constexpr int kReadRecordCommand = 0xC3;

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

// The journal's line i as the host reads it: a receipt line of 38 or 39 characters, Cyrillic and digits.
std::wstring journalLine(int i)
{
    std::wstring number = std::to_wstring(i);
    number.insert(0, 5 - number.size(), L'0');
    return L"ЧЕК " + number + L" ПРОДАЖА Товар номер " + std::to_wstring(i % 20 + 1) + L" =12.34";
}

// The same line as the register keeps it, in Windows-1251: А to я are 0xC0 to 0xFF.
SornTest::Emu::Bytes windows1251(const std::wstring& text)
{
    SornTest::Emu::Bytes bytes;
    for (wchar_t c : text)
        bytes.push_back(c >= L'А' && c <= L'я' ? static_cast<std::uint8_t>(c - L'А' + 0xC0)
                                               : static_cast<std::uint8_t>(c));
    return bytes;
}

// A register of the benchmark's model keeping a thousand lines of journal data; 0xC3 1 starts them over, so every
// reading reads them all.
class JournalRegister {
public:
    JournalRegister() : m_emulator(benchRegister(transport().protocol))
    {
        m_emulator.model().update([](SornTest::Emu::RegisterState& s) {
            s.identity.model = static_cast<std::uint8_t>(transport().model);
            for (int i = 1; i <= kRecords; ++i)
                s.data.journalData.push_back(windows1251(journalLine(i)));
        });
    }
    RegisterEmulator& emulator() { return m_emulator; }
    int port() const { return m_emulator.port(); }
    // Done untimed before each reading: the emulator's log would otherwise grow by a few thousand records a reading,
    // its reallocations timed with the exchanges.
    void forgetLog() { m_emulator.clearLog(); }

private:
    RegisterEmulator m_emulator;
};

// A driver object made through the C API, configured for the emulator and enabled.
class Driver {
public:
    explicit Driver(int port) : m_sorn(CreateSornInterface(kInterfaceVersion)), m_lastLine(journalLine(kRecords))
    {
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

    // The whole journal data read and walked as a host walks it; empty on success. The last line's text is checked,
    // so a reading that lost or garbled records does not pass for a fast one.
    std::string readJournal()
    {
        if (put_ReportType(m_sorn, kJournalData) != 0 || BeginReport(m_sorn) != 0)
            return failed("BeginReport");
        for (int i = 0; i < kRecords; ++i) {
            if (GetRecord(m_sorn) != 0)
                return failed(("GetRecord " + std::to_string(i + 1)).c_str());
        }
        wchar_t caption[64] = {};
        if (get_Caption(m_sorn, caption, 64) <= 0 || m_lastLine != caption)
            return "the last record's Caption is not the register's last line";
        if (EndReport(m_sorn) != 0)
            return failed("EndReport");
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
    std::wstring m_lastLine;
    std::string m_failure;
};

// A call may return before the register has read all the driver sent (over 3.0 the abort that follows the
// register's last error goes out without an answer): waits until it has taken in nothing new for a while.
void settle(const RegisterEmulator& emulator)
{
    std::size_t seen = emulator.received().size();
    for (int round = 0; round < 25; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t now = emulator.received().size();
        if (now == seen)
            return;
        seen = now;
    }
}

// The frames of one reading, taken once from a driver of its own against a register of its own.
struct Capture {
    std::vector<Exchange> exchanges;
    std::size_t commands = 0;
    std::string failure;
};

const Capture& readingCapture()
{
    static const Capture capture = [] {
        Capture c;
        JournalRegister reg;
        Driver driver(reg.port());
        c.failure = driver.failure();
        // The second reading, as every one after it runs: over 3.0 the first query after enabling aborts first.
        if (c.failure.empty())
            c.failure = driver.readJournal();
        if (c.failure.empty()) {
            reg.emulator().clearLog();
            c.failure = driver.readJournal();
        }
        settle(reg.emulator());
        c.exchanges = capturedExchanges(reg.emulator());
        const auto commands = reg.emulator().commands();
        c.commands = commands.size();
        // Only the records are read: one 0xC3 for each and the one the register has no data for.
        if (c.failure.empty() && c.commands != kRecords + 1)
            c.failure = "the reading sent " + std::to_string(c.commands) + " commands";
        for (const auto& command : commands) {
            if (c.failure.empty() && (command.command.empty() || command.command[0] != kReadRecordCommand))
                c.failure = "the reading sent a command other than 0xC3";
        }
        return c;
    }();
    return capture;
}

void count(benchmark::State& state, const Capture& capture)
{
    state.counters["commands"] = static_cast<double>(capture.commands);
    state.counters["exchanges"] = static_cast<double>(capture.exchanges.size());
}

void BM_ReportCApi(benchmark::State& state)
{
    const Capture& capture = readingCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    JournalRegister reg;
    Driver driver(reg.port());
    std::string failure = driver.failure().empty() ? driver.readJournal() : driver.failure();
    for (auto _ : state) {
        if (!failure.empty())
            break;
        state.PauseTiming();
        reg.forgetLog();
        state.ResumeTiming();
        failure = driver.readJournal();
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    count(state, capture);
}
BENCHMARK(BM_ReportCApi)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each replayed reading starts the register's records over and reads them to the end, as the driver's does.
void BM_ReportRaw(benchmark::State& state)
{
    const Capture& capture = readingCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    JournalRegister reg;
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
    if (failure.empty() && reg.emulator().model().state().data.recordAt != static_cast<std::size_t>(kRecords))
        failure = "the register did not hand out every record to the replay";
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    count(state, capture);
}
BENCHMARK(BM_ReportRaw)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both in turns, each against a register of its own: the ratio to read.
void BM_ReportPaired(benchmark::State& state)
{
    const Capture& capture = readingCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    JournalRegister driverRegister;
    JournalRegister rawRegister;
    Driver driver(driverRegister.port());
    if (!driver.failure().empty()) {
        state.SkipWithError(driver.failure().c_str());
        return;
    }
    RawReplay raw(rawRegister.port(), transport().protocol, rawSocketCalls(state));
    runPaired(state, PairedSide{"driver", [&] { return driver.readJournal(); }, [&] { driverRegister.forgetLog(); }},
              PairedSide{"raw", [&] { return raw.play(capture.exchanges); }, [&] { rawRegister.forgetLog(); }});
    count(state, capture);
}
BENCHMARK(BM_ReportPaired)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same driver with its log at level 4 and at level 0 in turns, switched untimed before each reading.
void BM_ReportLogPaired(benchmark::State& state)
{
    JournalRegister reg;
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
    auto reading = [&] { return failure.empty() ? driver.readJournal() : failure; };
    runPaired(state, PairedSide{"level4", reading, atLevel(4)}, PairedSide{"level0", reading, atLevel(0)});
    ResetLogLvl(driver.handle());
}
BENCHMARK(BM_ReportLogPaired)->Unit(benchmark::kMicrosecond);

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
            std::fprintf(stderr, "sorn_bench_report: --transport takes 2.x or 3.0\n");
            return 2;
        }
    }
    argv[kept] = nullptr;
    benchmark::AddCustomContext("transport",
                                transport().protocol == Protocol::Verk30 ? "3.0, model 61" : "2.x, model 51");
    return runBenchmarks(kept, argv);
}
