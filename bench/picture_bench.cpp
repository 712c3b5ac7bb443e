// What the driver adds to printing a picture: PrintPicture of a 576 × 1000-dot BMP file whose rows all differ,
// through the C API of libsorn against the register emulator on loopback, beside a plain socket client that plays the
// same command frames (or 3.0 packets) through the same emulator. "--transport=3.0" runs it over the 3.0 transport
// with model 61 instead of the 2.x link with model 51.

#include "bench/raw_replay.h"
#include "bindings/sorn_api.h"
#include "tests/support/bmp_file.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace SornBench;
using SornTest::Emu::RegisterEmulator;

namespace {

constexpr int kInterfaceVersion = 15;
constexpr unsigned kWidth = 576;
constexpr unsigned kHeight = 1000;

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

// The picture file, written once: the row number in binary in the first ten dots, so no two neighbouring rows are
// equal and none is sent with a repeat count, then a diagonal pattern.
const std::wstring& pictureFile()
{
    static const std::wstring path = [] {
        const std::string name = "/tmp/sorn-bench-picture-" + std::to_string(::getpid()) + ".bmp";
        SornTest::writeBmp(name, SornTest::monochromeBmp(kWidth, kHeight, [](unsigned x, unsigned y) {
                               return x < 10 ? ((y >> x) & 1) != 0 : (x + y) % 3 == 0;
                           }));
        std::atexit([] {
            const std::string file = "/tmp/sorn-bench-picture-" + std::to_string(::getpid()) + ".bmp";
            std::remove(file.c_str());
        });
        return std::wstring(name.begin(), name.end());
    }();
    return path;
}

// A register of the benchmark's model with a 576-dot receipt line.
class PrintingRegister {
public:
    PrintingRegister() : m_emulator(benchRegister(transport().protocol))
    {
        m_emulator.model().update([](SornTest::Emu::RegisterState& s) {
            s.identity.model = static_cast<std::uint8_t>(transport().model);
            s.lineWidths.receiptPixels = static_cast<int>(kWidth);
        });
    }
    RegisterEmulator& emulator() { return m_emulator; }
    int port() const { return m_emulator.port(); }
    // Done untimed before each picture, so that the growth of the emulator's logs is not timed.
    void forgetLog()
    {
        m_emulator.clearLog();
        m_emulator.model().update([](SornTest::Emu::RegisterState& s) { s.pictures.printed.clear(); });
    }

private:
    RegisterEmulator m_emulator;
};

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
            m_failure = failed("put_DeviceSettings");
        else if (put_DeviceEnabled(m_sorn, 1) != 0)
            m_failure = failed("put_DeviceEnabled");
        else if (put_FileName(m_sorn, pictureFile().c_str()) != 0)
            m_failure = failed("put_FileName");
    }
    ~Driver() { ReleaseSornInterface(&m_sorn); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    SornInterface* handle() const { return m_sorn; }
    const std::string& failure() const { return m_failure; }

    std::string picture() { return PrintPicture(m_sorn) == 0 ? std::string() : failed("PrintPicture"); }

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
    std::string m_failure;
};

struct Capture {
    std::vector<Exchange> exchanges;
    std::size_t commands = 0;
    std::string failure;
};

// The frames of the second picture of a driver (the first one over 3.0 aborts first).
const Capture& pictureCapture()
{
    static const Capture capture = [] {
        Capture c;
        PrintingRegister reg;
        Driver driver(reg.port());
        c.failure = driver.failure();
        if (c.failure.empty())
            c.failure = driver.picture();
        if (c.failure.empty()) {
            reg.forgetLog();
            c.failure = driver.picture();
        }
        c.exchanges = capturedExchanges(reg.emulator());
        c.commands = reg.emulator().commands().size();
        if (c.failure.empty() && reg.emulator().model().state().pictures.printed.size() != kHeight)
            c.failure = "the register did not print every row";
        if (c.failure.empty() && c.commands != kHeight + 1)
            c.failure = "rows were sent with a repeat count";
        return c;
    }();
    return capture;
}

void count(benchmark::State& state, const Capture& capture)
{
    state.counters["commands"] = static_cast<double>(capture.commands);
    state.counters["exchanges"] = static_cast<double>(capture.exchanges.size());
}

void BM_PictureCApi(benchmark::State& state)
{
    const Capture& capture = pictureCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    PrintingRegister reg;
    Driver driver(reg.port());
    std::string failure = driver.failure().empty() ? driver.picture() : driver.failure();
    for (auto _ : state) {
        if (!failure.empty())
            break;
        state.PauseTiming();
        reg.forgetLog();
        state.ResumeTiming();
        failure = driver.picture();
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    count(state, capture);
}
BENCHMARK(BM_PictureCApi)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PictureRaw(benchmark::State& state)
{
    const Capture& capture = pictureCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    PrintingRegister reg;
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
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    count(state, capture);
}
BENCHMARK(BM_PictureRaw)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both in turns, each against a register of its own: the ratio to read.
void BM_PicturePaired(benchmark::State& state)
{
    const Capture& capture = pictureCapture();
    if (!capture.failure.empty()) {
        state.SkipWithError(capture.failure.c_str());
        return;
    }
    PrintingRegister driverRegister;
    PrintingRegister rawRegister;
    Driver driver(driverRegister.port());
    if (!driver.failure().empty()) {
        state.SkipWithError(driver.failure().c_str());
        return;
    }
    RawReplay raw(rawRegister.port(), transport().protocol, rawSocketCalls(state));
    runPaired(state, PairedSide{"driver", [&] { return driver.picture(); }, [&] { driverRegister.forgetLog(); }},
              PairedSide{"raw", [&] { return raw.play(capture.exchanges); }, [&] { rawRegister.forgetLog(); }});
    count(state, capture);
}
BENCHMARK(BM_PicturePaired)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same driver with its log at level 4 and at level 0 in turns, switched untimed before each picture.
void BM_PictureLogPaired(benchmark::State& state)
{
    PrintingRegister reg;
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
    auto picture = [&] { return failure.empty() ? driver.picture() : failure; };
    runPaired(state, PairedSide{"level4", picture, atLevel(4)}, PairedSide{"level0", picture, atLevel(0)});
    ResetLogLvl(driver.handle());
}
BENCHMARK(BM_PictureLogPaired)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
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
            std::fprintf(stderr, "sorn_bench_picture: --transport takes 2.x or 3.0\n");
            return 2;
        }
    }
    argv[kept] = nullptr;
    benchmark::AddCustomContext("transport",
                                transport().protocol == Protocol::Verk30 ? "3.0, model 61" : "2.x, model 51");
    return runBenchmarks(kept, argv);
}
