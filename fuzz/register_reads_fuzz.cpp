// Register reads (0x91): every register number with its parameters, the answer decoded by the register's row, the
// error record joined from its parts.
//
// Input: [model byte], then reads: [register] [parameter 1] [parameter 2] and the answer records (FuzzLink).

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
    while (!input.empty()) {
        const int number = input.byte();
        const int first = input.byte();
        const int second = input.byte();
        attempt([&] { fuzz.driver().getRegister(fuzz.props, number, first, second); });
    }
    return 0;
}
