// Device values and captions as the register keeps them in its tables (field reads 0x46): every purpose of the
// model's tables read, written back from the fuzzer's number, and raw table fields of every type.
//
// Input: [model byte], then operations: [operation byte] with its arguments, and the answer records (FuzzLink).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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
        const int operation = input.byte() % 6;
        const int purpose = input.byte();
        switch (operation) {
        case 0:
            attempt([&] {
                double value = 0;
                d.value(value, purpose, fuzz.props);
            });
            break;
        case 1:
            attempt([&] {
                std::wstring text;
                d.caption(text, purpose, fuzz.props);
            });
            break;
        case 2:
            attempt([&] {
                std::wstring mapping;
                d.valueMapping(mapping, purpose, fuzz.props);
            });
            break;
        case 3: {
            // Any double, the odd ones (infinities, NaN, huge) included.
            const std::vector<std::uint8_t> raw = input.bytes(sizeof(double));
            double value = 0;
            if (!raw.empty())
                std::memcpy(&value, raw.data(), raw.size());
            attempt([&] { d.setValue(value, purpose, fuzz.props); });
            break;
        }
        case 4: {
            const int row = input.byte();
            const int field = input.byte();
            const auto type = static_cast<Lum::Sorn::FieldType>(input.byte() % 5);
            attempt([&] {
                std::wstring text;
                d.tableField(purpose, row, field, type, text, fuzz.props);
            });
            break;
        }
        default: {
            const int row = input.byte();
            const int field = input.byte();
            const auto type = static_cast<Lum::Sorn::FieldType>(input.byte() % 5);
            const std::wstring text = input.textPiece();
            attempt([&] { d.setTableField(purpose, row, field, type, text, fuzz.props); });
            break;
        }
        }
    }
    return 0;
}
