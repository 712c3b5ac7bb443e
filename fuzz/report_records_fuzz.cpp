// Reports read back from the register record by record (0xC3): every report type begun, its records decoded into
// items and every item written into the properties.
//
// Input: [model byte], then reports: [type byte] and the answer records (FuzzLink).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver/reports/abstract_report.h"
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
        const int type = input.byte();
        attempt([&] {
            std::unique_ptr<Lum::Sorn::Reports::AbstractReport> report(
                fuzz.driver().beginReport(type, fuzz.props, false));
            if (!report)
                return;
            while (Lum::Sorn::Reports::AbstractReportItem* item = report->next())
                item->toProperties(fuzz.props);
        });
    }
    return 0;
}
