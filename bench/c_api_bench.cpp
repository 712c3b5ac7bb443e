/*
 * Turns the command line into one process-wide transport choice, then builds the register and
 * driver that the timed bodies work with. The choice has to be made before any register or
 * settings string, since both read it when they are made. Failures travel as strings, empty
 * meaning success, from the driver's constructor through the timing loop to the benchmark's skip
 * message.
 */
#include "bench/c_api_bench.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace SornBench {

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

int runTransportBenchmarks(const char* program, int argc, char** argv)
{
    // Kept arguments are packed towards the front, with argv[0] left in place. From {prog,
    // --transport=3.0, --x} the loop leaves {prog, --x} and kept at 2.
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
            std::fprintf(stderr, "%s: --transport takes 2.x or 3.0\n", program);
            return 2;
        }
    }
    // Ends the shortened list; kept is at most argc, so the write stays within argv's own
    // terminating slot.
    argv[kept] = nullptr;
    benchmark::AddCustomContext("transport",
                                transport().protocol == Protocol::Verk30 ? "3.0, model 61" : "2.x, model 51");
    return runBenchmarks(kept, argv);
}

BenchRegister::BenchRegister(const std::function<void(RegisterState&)>& setUp,
                             std::function<void(RegisterState&)> forget)
    : m_emulator(benchRegister(transport().protocol)), m_forget(std::move(forget))
{
    // The model is set before setUp runs, so setUp sees it and may replace it.
    m_emulator.model().update([&setUp](RegisterState& s) {
        s.identity.model = static_cast<std::uint8_t>(transport().model);
        setUp(s);
    });
}

void BenchRegister::forgetLog()
{
    m_emulator.clearLog();
    if (m_forget)
        m_emulator.model().update(m_forget);
}

CApiDriver::CApiDriver(int port) : m_sorn(CreateSornInterface(kInterfaceVersion))
{
    if (!m_sorn) {
        m_failure = "CreateSornInterface gave no object";
        return;
    }
    const std::wstring settings = settingsFor(port);
    // Enabling is tried only once the settings are accepted, and the first failure is the one
    // kept.
    if (put_DeviceSettings(m_sorn, settings.c_str()) != 0)
        m_failure = failed("put_DeviceSettings");
    else if (put_DeviceEnabled(m_sorn, 1) != 0)
        m_failure = failed("put_DeviceEnabled");
}

CApiDriver::~CApiDriver()
{
    ReleaseSornInterface(&m_sorn);
}

std::string CApiDriver::setLogLevel(int level)
{
    // SetLogLvl runs only when put_LogLvl returned 0.
    if (put_LogLvl(m_sorn, level) == 0 && SetLogLvl(m_sorn) == 0)
        return std::string();
    return failed("setting the log level");
}

std::string CApiDriver::failed(const char* what) const
{
    int code = 0;
    get_ResultCode(m_sorn, &code);
    return std::string(what) + " failed with " + std::to_string(code);
}

void count(benchmark::State& state, const Capture& capture)
{
    state.counters["commands"] = static_cast<double>(capture.commands);
    state.counters["exchanges"] = static_cast<double>(capture.exchanges.size());
}

bool usable(benchmark::State& state, const Capture& capture)
{
    if (capture.failure.empty())
        return true;
    // Skipping does not leave the benchmark function, so the caller must return on false.
    state.SkipWithError(capture.failure.c_str());
    return false;
}

std::string timeAlone(benchmark::State& state, std::string failure, const std::function<std::string()>& run,
                      const std::function<void()>& forget)
{
    // This first call is untimed, so one-off work stays out of the figures.
    if (failure.empty())
        failure = run();
    for (auto _ : state) {
        // Leaving the loop early obliges the caller to mark the benchmark as skipped, which it
        // does with the returned failure.
        if (!failure.empty())
            break;
        if (forget) {
            state.PauseTiming();
            forget();
            state.ResumeTiming();
        }
        failure = run();
    }
    return failure;
}

} // namespace SornBench
