// What the driver adds to a whole sale receipt: OpenCheck, twenty named positions, Payment and CloseCheck through the
// C API of libsorn against the register emulator on loopback, beside a plain socket client that plays the same
// command frames (or 3.0 packets) through the same emulator. "--transport=3.0" runs it over the 3.0 transport with
// model 61 instead of the 2.x link with model 51.

#include "bench/c_api_bench.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace SornBench;

namespace {

constexpr int kPositions = 20;

// A register of the benchmark's model in mode 1 with its shift open: ready to sell, receipt after receipt.
struct SellingRegister : BenchRegister {
    SellingRegister()
        : BenchRegister([](RegisterState& s) {
              s.mode = 1;
              s.shift.open = true;
              s.lineWidths.receiptChars = 42;
          })
    {
    }
};

class Driver : public CApiDriver {
public:
    explicit Driver(int port) : CApiDriver(port)
    {
        for (int i = 1; i <= kPositions; ++i)
            m_names.push_back(L"Товар номер " + std::to_wstring(i));
    }

    // One sale receipt of twenty positions of 12.34, paid in cash with 300.00 and closed; empty on success. The
    // register is left with no receipt open, ready for the next.
    std::string receipt()
    {
        if (put_CheckType(m_sorn, 1) != 0 || OpenCheck(m_sorn) != 0)
            return failed("OpenCheck");
        for (const std::wstring& name : m_names) {
            if (put_Price(m_sorn, 12.34) != 0 || put_Quantity(m_sorn, 1) != 0 || put_Department(m_sorn, 1) != 0 ||
                put_Name(m_sorn, name.c_str()) != 0 || Registration(m_sorn) != 0)
                return failed("Registration");
        }
        if (put_TypeClose(m_sorn, 0) != 0 || put_Summ(m_sorn, 300) != 0 || Payment(m_sorn) != 0)
            return failed("Payment");
        if (CloseCheck(m_sorn) != 0)
            return failed("CloseCheck");
        return std::string();
    }

private:
    std::vector<std::wstring> m_names;
};

using Bench = CApiBench<SellingRegister, Driver>;

const Capture& receiptCapture()
{
    static const Capture capture = Bench::capture(&Driver::receipt, {}, [](Capture& c, SellingRegister& reg) {
        if (c.failure.empty() && reg.emulator().model().state().receipt.state != 0)
            c.failure = "the receipt was left open";
        if (c.failure.empty() && c.exchanges.empty())
            c.failure = "the receipt sent no command";
    });
    return capture;
}

void BM_ReceiptCApi(benchmark::State& state)
{
    Bench::alone(state, receiptCapture(), &Driver::receipt);
}
BENCHMARK(BM_ReceiptCApi)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The replay's receipts are booked by its register like the driver's: each closes what it opened.
void BM_ReceiptRaw(benchmark::State& state)
{
    Bench::raw(state, receiptCapture(), [&state](SellingRegister& reg) {
        if (reg.emulator().model().state().book.closed.size() != static_cast<std::size_t>(state.iterations()) + 1)
            return std::string("the register did not close every replayed receipt");
        return std::string();
    });
}
BENCHMARK(BM_ReceiptRaw)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReceiptPaired(benchmark::State& state)
{
    const Capture& capture = receiptCapture();
    if (Bench::paired(state, capture, &Driver::receipt))
        count(state, capture);
}
BENCHMARK(BM_ReceiptPaired)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ReceiptLogPaired(benchmark::State& state)
{
    Bench::logPaired(state, &Driver::receipt);
}
BENCHMARK(BM_ReceiptLogPaired)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runTransportBenchmarks("sorn_bench_receipt", argc, argv);
}
