// What the driver adds to a register exchange: GetStatus through the C API of libsorn against the register emulator
// on loopback, beside a plain socket client that plays the same command frames (or 3.0 packets) through the same
// emulator; and the memory a driver object holds. "--transport=3.0" runs the exchanges over the 3.0 transport with
// model 61 instead of the 2.x link with model 51.

#include "bench/c_api_bench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace SornBench;

namespace {

// A bare register: the emulator's log is not cleared between calls.
struct StatusRegister : RegisterEmulator {
    StatusRegister() : RegisterEmulator(benchRegister(transport().protocol)) {}
};

class Driver : public CApiDriver {
public:
    using CApiDriver::CApiDriver;

    // Empty on success.
    std::string getStatus() { return GetStatus(m_sorn) == 0 ? std::string() : failed("GetStatus"); }
};

using Bench = CApiBench<StatusRegister, Driver>;

const Capture& getStatusCapture()
{
    static const Capture capture = Bench::capture(&Driver::getStatus, {}, [](Capture& c, StatusRegister&) {
        if (c.failure.empty() && c.exchanges.empty())
            c.failure = "GetStatus sent no command";
    });
    return capture;
}

void BM_GetStatusCApi(benchmark::State& state)
{
    Bench::alone(state, getStatusCapture(), &Driver::getStatus);
}
BENCHMARK(BM_GetStatusCApi)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetStatusRaw(benchmark::State& state)
{
    Bench::raw(state, getStatusCapture());
}
BENCHMARK(BM_GetStatusRaw)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetStatusPaired(benchmark::State& state)
{
    Bench::paired(state, getStatusCapture(), &Driver::getStatus);
}
BENCHMARK(BM_GetStatusPaired)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Level 4 is the default: every line in the file; level 0 is off. What the log costs a call.
void BM_GetStatusLogPaired(benchmark::State& state)
{
    Bench::logPaired(state, &Driver::getStatus);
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
    return runTransportBenchmarks("sorn_bench_driver", argc, argv);
}
