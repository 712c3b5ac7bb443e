// What the driver adds to reading a long report: BeginReport of the electronic journal's data (type 41) over a
// thousand records, GetRecord for each and EndReport through the C API of libsorn against the register emulator on
// loopback, beside a plain socket client that plays the same 0xC3 frames (or 3.0 packets) through the same emulator.
// "--transport=3.0" runs it over the 3.0 transport with model 61 instead of the 2.x link with model 51.

#include "bench/c_api_bench.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

using namespace SornBench;

namespace {

constexpr int kRecords = 1000;
constexpr int kJournalData = 41;
constexpr int kReadRecordCommand = 0xC3;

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
struct JournalRegister : BenchRegister {
    JournalRegister()
        : BenchRegister([](RegisterState& s) {
              for (int i = 1; i <= kRecords; ++i)
                  s.data.journalData.push_back(windows1251(journalLine(i)));
          })
    {
    }
};

class Driver : public CApiDriver {
public:
    explicit Driver(int port) : CApiDriver(port), m_lastLine(journalLine(kRecords)) {}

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

private:
    std::wstring m_lastLine;
};

using Bench = CApiBench<JournalRegister, Driver>;

// A call may return before the register has read all the driver sent (over 3.0 the abort that follows the
// register's last error goes out without an answer): waits until it has taken in nothing new for a while.
void settle(JournalRegister& reg)
{
    std::size_t seen = reg.emulator().received().size();
    for (int round = 0; round < 25; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t now = reg.emulator().received().size();
        if (now == seen)
            return;
        seen = now;
    }
}

const Capture& readingCapture()
{
    static const Capture capture = Bench::capture(&Driver::readJournal, settle, [](Capture& c, JournalRegister& reg) {
        // Only the records are read: one 0xC3 for each and the one the register has no data for.
        if (c.failure.empty() && c.commands != kRecords + 1)
            c.failure = "the reading sent " + std::to_string(c.commands) + " commands";
        for (const auto& command : reg.emulator().commands()) {
            if (c.failure.empty() && (command.command.empty() || command.command[0] != kReadRecordCommand))
                c.failure = "the reading sent a command other than 0xC3";
        }
    });
    return capture;
}

void BM_ReportCApi(benchmark::State& state)
{
    Bench::alone(state, readingCapture(), &Driver::readJournal);
}
BENCHMARK(BM_ReportCApi)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each replayed reading starts the register's records over and reads them to the end, as the driver's does.
void BM_ReportRaw(benchmark::State& state)
{
    Bench::raw(state, readingCapture(), [](JournalRegister& reg) {
        if (reg.emulator().model().state().data.recordAt != static_cast<std::size_t>(kRecords))
            return std::string("the register did not hand out every record to the replay");
        return std::string();
    });
}
BENCHMARK(BM_ReportRaw)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReportPaired(benchmark::State& state)
{
    const Capture& capture = readingCapture();
    if (Bench::paired(state, capture, &Driver::readJournal))
        count(state, capture);
}
BENCHMARK(BM_ReportPaired)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ReportLogPaired(benchmark::State& state)
{
    Bench::logPaired(state, &Driver::readJournal);
}
BENCHMARK(BM_ReportLogPaired)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runTransportBenchmarks("sorn_bench_report", argc, argv);
}
