// Fiscal tag values: the host's value text of every type made into tag bytes (for the host's code page and the
// register's), written to the register in blocks, and tag values read back from the register's blocks.
//
// Input: [model byte], then operations: 0 [number word] [type byte] [flags byte] [value piece] writes a tag; 1 [number
// word] [type byte] reads one; with the answer records of their commands (FuzzLink).

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/verk_property_ids.h"
#include "facade/fiscal_property.h"
#include "foundation/error.h"
#include "fuzz/support/fuzz_clock.h"
#include "fuzz/support/fuzz_driver.h"

using namespace SornFuzz;
using Lum::Sorn::FiscalProperty;
using Lum::Sorn::FiscalPropertyType;
namespace VP = Lum::Sorn::Verk::VerkProperty;

namespace {

// Tag number and value length, two bytes each, little-endian, then the value.
void checkTagBytes(const CmdBuf& bytes, int number)
{
    if (bytes.size() < 4 || bytes[0] != (number & 0xFF) || bytes[1] != ((number >> 8) & 0xFF) ||
        bytes[2] + 256 * bytes[3] != bytes.size() - 4)
        __builtin_trap();
}

} // namespace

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
        const int operation = input.byte() & 1;
        const int number = static_cast<int>(input.word());
        // Types past 5 are kept as given and refused when bytes are made.
        const int type = input.byte() % 8;
        if (operation == 0) {
            const int flags = input.byte();
            const std::wstring value = input.textPiece();
            const FiscalProperty tag(number, static_cast<FiscalPropertyType>(type), value, flags & 1, flags & 2);
            attempt([&] { checkTagBytes(tag.toArray(), number); });
            attempt([&] { checkTagBytes(tag.toArrayVerk(), number); });
            fuzz.props(VP::FiscalPropertyNumber) = number;
            fuzz.props(VP::FiscalPropertyType) = type;
            fuzz.props(VP::FiscalPropertyValue) = value;
            fuzz.props(VP::FiscalPropertyPrint) = flags & 1;
            fuzz.props(VP::FiscalPropertyUser) = (flags >> 1) & 1;
            attempt([&] { fuzz.driver().writeFiscalProperty(fuzz.props); });
        } else {
            fuzz.props(VP::FiscalPropertyNumber) = number;
            fuzz.props(VP::FiscalPropertyType) = type;
            attempt([&] { fuzz.driver().readFiscalProperty(fuzz.props); });
        }
    }
    return 0;
}
