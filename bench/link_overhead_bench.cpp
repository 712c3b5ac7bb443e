// The driver's side of one register command without the facade: the 2.x link's query of the state command 0x45,
// beside a plain socket client that plays the same command frame through the same emulator; and the same plain client
// receiving through a reader thread, as the TCP port does.

#include "bench/raw_replay.h"
#include "foundation/cmd_buf.h"
#include "foundation/error.h"
#include "foundation/settings.h"
#include "link/protocol/verk20_protocol.h"
#include "tests/support/emulator/verk20_frame.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace SornBench;
using Lum::Sorn::Verk::Verk20Protocol;
using SornTest::Emu::RegisterEmulator;

namespace {

// Raise register errors, answer wanted: the flags of nearly every driver command.
constexpr int kQueryFlags = 5;

// The link is initialised from the settings before it is opened. A Lum::Exception from either step
// passes to the caller, which then gets no link.
std::unique_ptr<Verk20Protocol> openLink(int port)
{
    Settings settings;
    settings.set(L"Port", L"TCPIP");
    settings.set(L"IPAddress", L"127.0.0.1");
    settings.set(L"IPPort", port);
    settings.set(L"AccessPassword", L"30");
    auto link = std::make_unique<Verk20Protocol>();
    link->init(settings);
    link->open();
    return link;
}

// Empty on success.
std::string queryState(Verk20Protocol& link)
{
    // The command is this single byte with no parameters, so the benchmark measures little besides
    // the exchange itself.
    static const unsigned char kState = 0x45;
    try {
        link.query(CmdBuf(&kState, 1), -1, kQueryFlags);
    } catch (const Lum::Exception& e) {
        // Only Lum::Exception becomes a string; any other exception leaves the benchmark.
        return "query failed with " + std::to_string(e.code());
    }
    return std::string();
}

// Runs one query on the first call and hands the same exchanges to every later caller. The query's
// own result is not looked at here; callers check that exactly one exchange came out.
const std::vector<Exchange>& stateCapture()
{
    static const std::vector<Exchange> exchanges = [] {
        RegisterEmulator emulator(benchRegister());
        auto link = openLink(emulator.port());
        queryState(*link);
        // The exchanges are collected while the emulator still exists; the link, declared after
        // it, is destroyed first.
        return capturedExchanges(emulator);
    }();
    return exchanges;
}

void BM_Query45Link(benchmark::State& state)
{
    RegisterEmulator emulator(benchRegister());
    // Declared outside the try block so that a failed open and a failed query both reach the one
    // skip at the end.
    std::string failure;
    try {
        auto link = openLink(emulator.port());
        // An untimed query first, so the loop times a link that has already made an exchange.
        failure = queryState(*link);
        for (auto _ : state) {
            if (!failure.empty())
                break;
            failure = queryState(*link);
        }
    } catch (const Lum::Exception& e) {
        failure = "the link did not open: " + std::to_string(e.code());
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
}
// Real time is used because the calling thread spends much of an exchange waiting, which its CPU
// time would not show.
BENCHMARK(BM_Query45Link)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Query45Raw(benchmark::State& state)
{
    const std::vector<Exchange>& exchanges = stateCapture();
    // One query must give one exchange; with any other number the replay would not be comparable
    // with the link.
    if (exchanges.size() != 1) {
        state.SkipWithError("the link's query was not captured");
        return;
    }
    RegisterEmulator emulator(benchRegister());
    RawReplay raw(emulator.port(), Protocol::Verk20, rawSocketCalls(state));
    // The connection and this first replay are both outside the timed loop.
    std::string failure = raw.play(exchanges);
    for (auto _ : state) {
        if (!failure.empty())
            break;
        failure = raw.play(exchanges);
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
}
BENCHMARK(BM_Query45Raw)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The raw replay built the way the TCP port receives: a reader thread puts what recv() gets into a queue and the
// caller waits on a condition variable for it. Beside the plain replay it shows what that hand-off alone costs.
class ReaderThreadClient {
public:
    // Connects first, then starts the reader, which uses the socket at once.
    explicit ReaderThreadClient(int port) : m_socket(connectTo(port)), m_reader([this] { receive(); }) {}
    ~ReaderThreadClient()
    {
        // The order matters: the flag is set, shutdown wakes a reader blocked in recv(), and join
        // waits for it to end. Only then is the descriptor closed, so the reader can never use a
        // closed or reused number.
        m_stop = true;
        ::shutdown(m_socket, SHUT_RDWR);
        m_reader.join();
        ::close(m_socket);
    }
    ReaderThreadClient(const ReaderThreadClient&) = delete;
    ReaderThreadClient& operator=(const ReaderThreadClient&) = delete;

    // Plays the caller's half of each exchange in lock step, sending nothing until the expected
    // byte has arrived. It returns at the first mismatch and may leave bytes queued, so a client
    // is not played again after a failure.
    std::string play(const std::vector<Exchange>& exchanges)
    {
        using namespace SornTest::Emu::Verk20;
        for (const Exchange& exchange : exchanges) {
            send({ENQ});
            // A timeout gives -1, which differs from every control byte, so silence and a wrong
            // byte end the same way.
            if (next() != ACK)
                return "no ACK to ENQ";
            send(exchange.frame);
            if (next() != ACK)
                return "no ACK to the command frame";
            send({EOT});
            // Without an answer the exchange is over at EOT; waiting for an ENQ would run into the
            // timeout.
            if (!exchange.answered)
                continue;
            if (next() != ENQ)
                return "no ENQ of the answer";
            send({ACK});
            // STX is consumed here, so the frame reader is fed from the byte after it.
            if (next() != STX)
                return "no answer frame";
            FrameReader frame;
            for (;;) {
                // Kept as an int so that -1 stays distinct from the byte 0xFF.
                const int byte = next();
                if (byte < 0)
                    return "the answer frame broke off";
                // Any status but Complete keeps the loop reading, so a frame that never completes
                // ends through the timeout in next().
                if (frame.feed(static_cast<std::uint8_t>(byte)) == FrameReader::Status::Complete)
                    break;
            }
            send({ACK});
            if (next() != EOT)
                return "no EOT after the answer";
        }
        return std::string();
    }

private:
    static int connectTo(int port)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the emulator");
        // Without TCP_NODELAY the one-byte sends of ENQ, ACK and EOT could be held back by the
        // kernel, and that delay would be measured.
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    }

    // Body of the reader thread. It ends when recv() returns 0 or an error, which the destructor's
    // shutdown brings about.
    void receive()
    {
        std::uint8_t block[2048];
        while (!m_stop) {
            const ssize_t got = ::recv(m_socket, block, sizeof block, 0);
            if (got <= 0)
                break;
            {
                // The lock covers only the insertion, not the blocking recv(), and is released
                // before the notification so that the woken caller need not wait for it.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_queue.insert(m_queue.end(), block, block + got);
            }
            m_arrived.notify_all();
        }
    }

    // A short write throws, unlike a protocol mismatch, which play() returns as a string.
    void send(const Bytes& bytes)
    {
        if (::write(m_socket, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("short write to the emulator");
    }

    // The next byte received; -1 when none came within two seconds.
    int next()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested before waiting, so bytes already queued are returned at once and
        // spurious wake-ups are ignored. The two seconds apply to each byte, not to a whole frame.
        if (!m_arrived.wait_for(lock, std::chrono::seconds(2), [this] { return !m_queue.empty(); }))
            return -1;
        const int byte = m_queue.front();
        m_queue.pop_front();
        return byte;
    }

    // Used by both threads: the caller writes to it while the reader receives from it.
    int m_socket;
    std::atomic<bool> m_stop{false};
    // Guards m_queue, which the reader fills and the caller empties.
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::uint8_t> m_queue;
    // Declared last so that the socket, flag, mutex, condition variable and queue all exist before
    // the thread starts.
    std::thread m_reader;
};

void BM_ReaderThreadClient(benchmark::State& state)
{
    const std::vector<Exchange>& exchanges = stateCapture();
    if (exchanges.size() != 1) {
        state.SkipWithError("the link's query was not captured");
        return;
    }
    RegisterEmulator emulator(benchRegister());
    ReaderThreadClient threaded(emulator.port());
    // As in the plain replay, connecting, starting the thread and one full exchange come before
    // the timing.
    std::string failure = threaded.play(exchanges);
    for (auto _ : state) {
        if (!failure.empty())
            break;
        failure = threaded.play(exchanges);
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
}
BENCHMARK(BM_ReaderThreadClient)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReaderThreadClientPaired(benchmark::State& state)
{
    const std::vector<Exchange>& exchanges = stateCapture();
    if (exchanges.size() != 1) {
        state.SkipWithError("the link's query was not captured");
        return;
    }
    // Each side has an emulator of its own, so neither adds to the other's log or shares its
    // connection.
    RegisterEmulator threadedRegister(benchRegister());
    RegisterEmulator rawRegister(benchRegister());
    ReaderThreadClient threaded(threadedRegister.port());
    RawReplay raw(rawRegister.port());
    runPaired(
        state, "threaded", [&] { return threaded.play(exchanges); }, [&] { return raw.play(exchanges); });
}
BENCHMARK(BM_ReaderThreadClientPaired)->Unit(benchmark::kMicrosecond);

void BM_Query45Paired(benchmark::State& state)
{
    const std::vector<Exchange>& exchanges = stateCapture();
    if (exchanges.size() != 1) {
        state.SkipWithError("the link's query was not captured");
        return;
    }
    RegisterEmulator linkRegister(benchRegister());
    RegisterEmulator rawRegister(benchRegister());
    // The try block encloses both the open and the paired run. Query errors are already strings by
    // then, so what is caught here comes mainly from openLink.
    try {
        auto link = openLink(linkRegister.port());
        RawReplay raw(rawRegister.port(), Protocol::Verk20, rawSocketCalls(state));
        runPaired(
            state, "link", [&] { return queryState(*link); }, [&] { return raw.play(exchanges); });
    } catch (const Lum::Exception& e) {
        state.SkipWithError(("the link did not open: " + std::to_string(e.code())).c_str());
    }
}
// Runs once with 0 and once with 1, the argument from which rawSocketCalls sets up the raw side;
// the link side is the same in both.
BENCHMARK(BM_Query45Paired)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
