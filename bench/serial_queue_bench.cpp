// What a serial line's output queue costs a 3.0 call: GetStatus's six commands through the 3.0 link on a
// pseudo-terminal whose output queue is reported as a UART's (ten bits a byte: what is written leaves at line speed),
// beside the same on the pseudo-terminal as it is, which reports no queue. The register answers at once, so the
// answer is in while the queue still drains. The link is linked statically, its serial port built with the seam that
// reports the queue.

#include "bench/raw_replay.h"
#include "foundation/cmd_buf.h"
#include "foundation/error.h"
#include "foundation/settings.h"
#include "link/ports/serial_port_android.h"
#include "link/protocol/verk30_protocol.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SornBench;
using Lum::Sorn::Verk::Verk30Protocol;
using SornTest::Emu::RegisterEmulator;

namespace {

using Clock = std::chrono::steady_clock;

// The line's far end: when what was written so far has left, at the baud rate of the run.
class UartLine {
public:
    void setBaud(int baud) { m_byteNs = 1e10 / baud; }
    void wrote(std::size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto now = Clock::now();
        m_emptyAt = std::max(now, m_emptyAt) +
                    std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(bytes) * m_byteNs));
    }
    int queued()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const double left = std::chrono::duration<double, std::nano>(m_emptyAt - Clock::now()).count();
        return left > 0 ? static_cast<int>(std::ceil(left / m_byteNs)) : 0;
    }

private:
    std::mutex m_lock;
    double m_byteNs = 1e10 / 115200;
    Clock::time_point m_emptyAt;
};

UartLine g_line;
// The device of the line's slave side, and the port's descriptor once its first write found it.
std::atomic<dev_t> g_lineDevice{0};
std::atomic<int> g_lineFd{-1};
// Whether the port is told the UART's queue (else what the pseudo-terminal reports).
std::atomic<bool> g_reportQueue{false};

bool isLine(int fd)
{
    if (fd == g_lineFd.load(std::memory_order_relaxed))
        return true;
    const dev_t device = g_lineDevice.load(std::memory_order_relaxed);
    if (device == 0 || g_lineFd.load(std::memory_order_relaxed) >= 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != device)
        return false;
    g_lineFd = fd;
    return true;
}

using Write = ssize_t (*)(int, const void*, size_t);
Write systemWrite()
{
    static const auto next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    return next;
}
// Looked up before main, before any thread runs.
const Write g_writeLookedUpEarly = systemWrite();

// Settings of a 3.0 link on the emulator's line.
Settings lineSettings(const RegisterEmulator& emulator, int baud)
{
    Settings settings;
    const std::string name = emulator.ptyName();
    settings.set(L"Port", L"TTY");
    settings.set(L"TTYSuffix", std::wstring(name.begin(), name.end()));
    settings.set(L"BaudRate", baud);
    settings.set(L"AccessPassword", L"30");
    settings.set(L"OfdPort", L"NONE");
    return settings;
}

// The commands GetStatus sends, as the driver sends them.
const std::vector<Bytes>& statusCommands()
{
    static const std::vector<Bytes> commands = {
        {0xA5}, {0x45}, {0x3F}, {0x91, 0x16, 0x00, 0x00}, {0x91, 0x13, 0x00, 0x00}, {0x91, 0x18, 0x00, 0x00}};
    return commands;
}

// Empty on success.
std::string getStatus(Verk30Protocol& link)
{
    for (const Bytes& command : statusCommands()) {
        try {
            link.query(CmdBuf(command.data(), static_cast<int>(command.size())), -1,
                       Verk30Protocol::RaiseDeviceError | Verk30Protocol::AnswerWanted);
        } catch (const Lum::Exception& e) {
            return "query " + SornTest::Emu::toHex(command) + " failed with " + std::to_string(e.code());
        }
    }
    return std::string();
}

// A register on a pseudo-terminal and the 3.0 link on its line, opened and past its first query.
struct SerialStatus {
    explicit SerialStatus(int baud) : emulator(options())
    {
        g_line.setBaud(baud);
        struct stat st {};
        if (::stat(emulator.ptyPath().c_str(), &st) != 0) {
            failure = "no pseudo-terminal";
            return;
        }
        g_lineFd = -1;
        g_lineDevice = st.st_rdev;
        setSerialOutputQueueHook([](int reported, long long) {
            return g_reportQueue.load() ? std::max(reported, g_line.queued()) : reported;
        });
        link.init(lineSettings(emulator, baud));
        if (link.open() != 0)
            failure = "the link did not open";
        // The first query after opening aborts a task first.
        if (failure.empty())
            failure = getStatus(link);
        emulator.clearLog();
    }
    ~SerialStatus()
    {
        link.close();
        setSerialOutputQueueHook(nullptr);
        g_lineDevice = 0;
        g_lineFd = -1;
    }

    static SornTest::Emu::EmulatorOptions options()
    {
        SornTest::Emu::EmulatorOptions o = benchRegister(Protocol::Verk30);
        o.wire = SornTest::Emu::Wire::Pty;
        return o;
    }

    std::function<void()> reporting(bool queue)
    {
        return [this, queue] {
            emulator.clearLog();
            // What is still on the line from the turn before leaves before the next one starts.
            while (g_line.queued() > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            g_reportQueue = queue;
        };
    }

    RegisterEmulator emulator;
    Verk30Protocol link;
    std::string failure;
};

// The link alone, the queue reported (range 1) or not (range 0); the baud rate in range 1.
void BM_Status30Serial(benchmark::State& state)
{
    SerialStatus line(static_cast<int>(state.range(1)));
    std::string failure = line.failure;
    const std::function<void()> prepare = line.reporting(state.range(0) != 0);
    for (auto _ : state) {
        if (!failure.empty())
            break;
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        failure = getStatus(line.link);
    }
    g_reportQueue = false;
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
}
BENCHMARK(BM_Status30Serial)
    ->Args({0, 115200})
    ->Args({1, 115200})
    ->Args({1, 57600})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Both in turns on the same line and register, one of each per iteration: counters uart_us, no_queue_us and ratio.
void BM_Status30SerialPaired(benchmark::State& state)
{
    SerialStatus line(static_cast<int>(state.range(0)));
    if (!line.failure.empty()) {
        state.SkipWithError(line.failure.c_str());
        return;
    }
    auto call = [&line] { return getStatus(line.link); };
    runPaired(state, PairedSide{"uart", call, line.reporting(true)},
              PairedSide{"no_queue", call, line.reporting(false)});
    g_reportQueue = false;
}
BENCHMARK(BM_Status30SerialPaired)->Arg(115200)->Arg(57600)->Unit(benchmark::kMicrosecond);

} // namespace

// The system's write; what goes to the line is counted onto it.
extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    const Write next = systemWrite();
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t written = next(fd, data, size);
    if (written > 0 && isLine(fd))
        g_line.wrote(static_cast<std::size_t>(written));
    return written;
}

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
