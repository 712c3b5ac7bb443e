// What the driver adds to a register exchange: GetStatus through the C API of libsorn against the register emulator
// on loopback, beside a plain socket client that plays the same command frames (or 3.0 packets) through the same
// emulator; and the memory a driver object holds. "--transport=3.0" runs the exchanges over the 3.0 transport with
// model 61 instead of the 2.x link with model 51.

#include "bench/raw_replay.h"
#include "bindings/sorn_api.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace SornBench;
using SornTest::Emu::RegisterEmulator;

namespace {

constexpr int kInterfaceVersion = 15;

// The transport under test, from the command line; the model picks it through "Protocol" 0 (its driver class's
// default).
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

int resultCode(SornInterface* sorn)
{
    int code = 0;
    get_ResultCode(sorn, &code);
    return code;
}

// A driver object made through the C API, configured for the emulator and enabled.
class Driver {
public:
    explicit Driver(int port) : m_sorn(CreateSornInterface(kInterfaceVersion))
    {
        if (!m_sorn) {
            m_failure = "CreateSornInterface gave no object";
            return;
        }
        const std::wstring settings = settingsFor(port);
        if (put_DeviceSettings(m_sorn, settings.c_str()) != 0)
            m_failure = "put_DeviceSettings failed with " + std::to_string(resultCode(m_sorn));
        else if (put_DeviceEnabled(m_sorn, 1) != 0)
            m_failure = "put_DeviceEnabled failed with " + std::to_string(resultCode(m_sorn));
    }
    ~Driver() { ReleaseSornInterface(&m_sorn); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    SornInterface* handle() const { return m_sorn; }
    const std::string& failure() const { return m_failure; }

    // Empty on success.
    std::string getStatus()
    {
        if (GetStatus(m_sorn) == 0)
            return std::string();
        return "GetStatus failed with " + std::to_string(resultCode(m_sorn));
    }

    // The process log's level, through the C API as a host sets it; empty on success.
    std::string setLogLevel(int level)
    {
        if (put_LogLvl(m_sorn, level) == 0 && SetLogLvl(m_sorn) == 0)
            return std::string();
        return "setting the log level failed with " + std::to_string(resultCode(m_sorn));
    }

private:
    SornInterface* m_sorn;
    std::string m_failure;
};

// The frames of one GetStatus, taken once from a driver of its own against an emulator of its own.
struct Capture {
    std::vector<Exchange> exchanges;
    std::size_t commands = 0;
    std::string failure;
};

const Capture& getStatusCapture()
{
    static const Capture capture = [] {
        Capture c;
        RegisterEmulator emulator(benchRegister(transport().protocol));
        Driver driver(emulator.port());
        c.failure = driver.failure();
        // The second call, as every call after it runs: over 3.0 the first query after enabling aborts first.
        if (c.failure.empty())
            c.failure = driver.getStatus();
        if (c.failure.empty()) {
            emulator.clearLog();
            c.failure = driver.getStatus();
        }
        c.exchanges = capturedExchanges(emulator);
        c.commands = emulator.commands().size();
        if (c.failure.empty() && c.exchanges.empty())
            c.failure = "GetStatus sent no command";
        return c;
    }();
    return capture;
}

void BM_GetStatusCApi(benchmark::State& state)
{
    const Capture& capture = getStatusCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    RegisterEmulator emulator(benchRegister(transport().protocol));
    Driver driver(emulator.port());
    std::string failure = driver.failure().empty() ? driver.getStatus() : driver.failure();
    for (auto _ : state) {
        if (!failure.empty())
            break;
        failure = driver.getStatus();
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    state.counters["commands"] = static_cast<double>(capture.commands);
    state.counters["exchanges"] = static_cast<double>(capture.exchanges.size());
}
BENCHMARK(BM_GetStatusCApi)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetStatusRaw(benchmark::State& state)
{
    const Capture& capture = getStatusCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    RegisterEmulator emulator(benchRegister(transport().protocol));
    RawReplay raw(emulator.port(), transport().protocol, rawSocketCalls(state));
    std::string failure = raw.play(capture.exchanges);
    for (auto _ : state) {
        if (!failure.empty())
            break;
        failure = raw.play(capture.exchanges);
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    state.counters["commands"] = static_cast<double>(capture.commands);
    state.counters["exchanges"] = static_cast<double>(capture.exchanges.size());
}
BENCHMARK(BM_GetStatusRaw)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both in turns, each against an emulator of its own: the ratio to read.
void BM_GetStatusPaired(benchmark::State& state)
{
    const Capture& capture = getStatusCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    RegisterEmulator driverRegister(benchRegister(transport().protocol));
    RegisterEmulator rawRegister(benchRegister(transport().protocol));
    Driver driver(driverRegister.port());
    if (!driver.failure().empty()) {
        state.SkipWithError(driver.failure().c_str());
        return;
    }
    RawReplay raw(rawRegister.port(), transport().protocol, rawSocketCalls(state));
    runPaired(
        state, "driver", [&] { return driver.getStatus(); }, [&] { return raw.play(capture.exchanges); });
}
BENCHMARK(BM_GetStatusPaired)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same driver with its log at level 4 (the default: every line in the file) and off (level 0) in turns, the level
// switched untimed before each call: what the log costs a call.
void BM_GetStatusLogPaired(benchmark::State& state)
{
    RegisterEmulator emulator(benchRegister(transport().protocol));
    Driver driver(emulator.port());
    if (!driver.failure().empty()) {
        state.SkipWithError(driver.failure().c_str());
        return;
    }
    std::string failure;
    auto atLevel = [&](int level) {
        return [&driver, &failure, level] {
            if (failure.empty())
                failure = driver.setLogLevel(level);
        };
    };
    auto getStatus = [&] { return failure.empty() ? driver.getStatus() : failure; };
    runPaired(state, PairedSide{"level4", getStatus, atLevel(4)}, PairedSide{"level0", getStatus, atLevel(0)});
    ResetLogLvl(driver.handle());
}
BENCHMARK(BM_GetStatusLogPaired)->Unit(benchmark::kMicrosecond);

long residentBytes()
{
    long pages = 0;
    long resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Resident bytes added per object while 100 of them live, measured in a child process of its own so that no heap
// freed by an earlier round hides the growth; one object is made and released first, so that what the library sets
// up once is not counted. Negative when the child failed.
double residentPerObjectInChild(bool configured)
{
    constexpr int kObjects = 100;
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::wstring settings = settingsFor(1);
        auto make = [&] {
            SornInterface* sorn = CreateSornInterface(kInterfaceVersion);
            if (configured && sorn)
                put_DeviceSettings(sorn, settings.c_str());
            return sorn;
        };
        SornInterface* first = make();
        ReleaseSornInterface(&first);
        std::vector<SornInterface*> objects;
        objects.reserve(kObjects);
        const long before = residentBytes();
        for (int i = 0; i < kObjects; ++i)
            objects.push_back(make());
        double perObject = static_cast<double>(residentBytes() - before) / kObjects;
        ssize_t written = ::write(fds[1], &perObject, sizeof perObject);
        ::_exit(written == sizeof perObject ? 0 : 1);
    }
    ::close(fds[1]);
    double perObject = -1;
    if (child < 0 || ::read(fds[0], &perObject, sizeof perObject) != sizeof perObject)
        perObject = -1;
    ::close(fds[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return perObject;
}

// Made only (range 0), or configured for a TCP register too (range 1).
void BM_ResidentPerObject(benchmark::State& state)
{
    double perObject = 0;
    for (auto _ : state)
        perObject = residentPerObjectInChild(state.range(0) != 0);
    if (perObject < 0)
        state.SkipWithError("the measuring child failed");
    state.counters["bytes_per_object"] = perObject;
}
BENCHMARK(BM_ResidentPerObject)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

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
            std::fprintf(stderr, "sorn_bench_driver: --transport takes 2.x or 3.0\n");
            return 2;
        }
    }
    argv[kept] = nullptr;
    benchmark::AddCustomContext("transport",
                                transport().protocol == Protocol::Verk30 ? "3.0, model 61" : "2.x, model 51");
    return runBenchmarks(kept, argv);
}
