// What one line of the process log costs the caller at the default level 4: a 3.0 packet dump and a formatted line,
// each written to the file before the call returns; beside them a bare append of a line of the same length to a file
// opened for appending, the floor of a line that is in the file when its call returns.

#include "bench/raw_replay.h"
#include "foundation/log.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace SornBench;

namespace {

// A 3.0 add packet as the transport dumps it: "send  transport (%02X)" and 14 bytes.
const unsigned char kPacket[] = {0xFE, 0x09, 0x00, 0x50, 0xC1, 0x01, 0x96, 0x00, 0x1E, 0x91, 0x13, 0x00, 0x00, 0x5A};

void BM_LogDumpLine(benchmark::State& state)
{
    log()->setLogLvl(4);
    for (auto _ : state)
        write_dmp(4, L"send  transport (50)", kPacket, sizeof kPacket, sizeof kPacket);
    log()->resetLogLvl();
}
BENCHMARK(BM_LogDumpLine)->Unit(benchmark::kNanosecond);

void BM_LogFormattedLine(benchmark::State& state)
{
    log()->setLogLvl(4);
    int i = 0;
    for (auto _ : state)
        log()->write_log(3, L"%ls (%d) %ls", L"Нет связи", ++i, L"повтор запроса");
    log()->resetLogLvl();
}
BENCHMARK(BM_LogFormattedLine)->Unit(benchmark::kNanosecond);

// One write(2) per line of the dump's length to a file of its own, opened for appending.
void BM_FileAppendFloor(benchmark::State& state)
{
    const std::string name = std::string(std::getenv("KLV9_LOG_DIR")) + "/append_floor.txt";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_TRUNC, 0600);
    if (fd < 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    const std::string line = "[2026.12.14 11:56:31+473 P T:0000024571:48A1B7C0] send  transport (50) FE 09 00 50 C1 01 "
                             "96 ** ** 91 13 00 00 **  (14/14 bytes)\n";
    for (auto _ : state) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            state.SkipWithError("write failed");
            break;
        }
    }
    ::close(fd);
    ::unlink(name.c_str());
}
BENCHMARK(BM_FileAppendFloor)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
