// The register's status answers read into properties: the device metrics (0xA5), the full status (0x3F), the state
// (0x45) and what the driver reads with them, in any order, against answers of the fuzzer's making.
//
// Input: [model byte], then operations: [operation byte] and the answer records its queries use (FuzzLink).

#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_clock.h"
#include "fuzz/support/fuzz_driver.h"

using namespace SornFuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    new FuzzClock();
    quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    FuzzDriver fuzz(input);
    Lum::Sorn::AbstractSornDriver& d = fuzz.driver();
    while (!input.empty()) {
        switch (input.byte() % 6) {
        case 0:
            attempt([&] { d.deviceMetrics(fuzz.props); });
            break;
        case 1:
            attempt([&] { d.currentStatus(fuzz.props); });
            break;
        case 2:
            attempt([&] { d.currentMode(fuzz.props); });
            break;
        case 3:
            attempt([&] { d.state(fuzz.props); });
            break;
        case 4:
            attempt([&] { d.info(fuzz.props); });
            break;
        default:
            attempt([&] { d.updateChequeState(fuzz.props); });
            break;
        }
    }
    return 0;
}
