// What the driver adds to printing a picture: PrintPicture of a 576 × 1000-dot BMP file whose rows all differ,
// through the C API of libsorn against the register emulator on loopback, beside a plain socket client that plays the
// same command frames (or 3.0 packets) through the same emulator. "--transport=3.0" runs it over the 3.0 transport
// with model 61 instead of the 2.x link with model 51.

#include "bench/c_api_bench.h"
#include "tests/support/bmp_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace SornBench;

namespace {

constexpr unsigned kWidth = 576;
constexpr unsigned kHeight = 1000;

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

// A register of the benchmark's model with a 576-dot receipt line; the rows it printed are forgotten with its log.
struct PrintingRegister : BenchRegister {
    PrintingRegister()
        : BenchRegister([](RegisterState& s) { s.lineWidths.receiptPixels = static_cast<int>(kWidth); },
                        [](RegisterState& s) { s.pictures.printed.clear(); })
    {
    }
};

class Driver : public CApiDriver {
public:
    explicit Driver(int port) : CApiDriver(port)
    {
        if (m_failure.empty() && put_FileName(m_sorn, pictureFile().c_str()) != 0)
            m_failure = failed("put_FileName");
    }

    std::string picture() { return PrintPicture(m_sorn) == 0 ? std::string() : failed("PrintPicture"); }
};

using Bench = CApiBench<PrintingRegister, Driver>;

// The frames of the second picture of a driver (the first one over 3.0 aborts first).
const Capture& pictureCapture()
{
    static const Capture capture = Bench::capture(&Driver::picture, {}, [](Capture& c, PrintingRegister& reg) {
        if (c.failure.empty() && reg.emulator().model().state().pictures.printed.size() != kHeight)
            c.failure = "the register did not print every row";
        if (c.failure.empty() && c.commands != kHeight + 1)
            c.failure = "rows were sent with a repeat count";
    });
    return capture;
}

void BM_PictureCApi(benchmark::State& state)
{
    Bench::alone(state, pictureCapture(), &Driver::picture);
}
BENCHMARK(BM_PictureCApi)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PictureRaw(benchmark::State& state)
{
    Bench::raw(state, pictureCapture());
}
BENCHMARK(BM_PictureRaw)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PicturePaired(benchmark::State& state)
{
    const Capture& capture = pictureCapture();
    if (Bench::paired(state, capture, &Driver::picture))
        count(state, capture);
}
BENCHMARK(BM_PicturePaired)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PictureLogPaired(benchmark::State& state)
{
    Bench::logPaired(state, &Driver::picture);
}
BENCHMARK(BM_PictureLogPaired)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runTransportBenchmarks("sorn_bench_picture", argc, argv);
}
