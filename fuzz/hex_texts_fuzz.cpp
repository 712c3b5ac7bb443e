// Texts that carry bytes or references: hexadecimal byte texts (CommandBuffer and the other byte properties), and
// caption texts with picture and barcode references ("\n<number>,<offset>\n", "\v<number>\v") written to the register.
//
// Input: [what byte]; what 0-1: a hexadecimal text (separators from the next piece for 1); what 2: [model byte], then
// captions: [purpose byte] [text piece] and the answer records of the caption's read and write (FuzzLink).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/text_conversions.h"
#include "fuzz/support/fuzz_clock.h"
#include "fuzz/support/fuzz_driver.h"

using namespace SornFuzz;
namespace Str = Lum::Utils::String;

namespace {

void hexText(FuzzInput& input, bool ownSeparators)
{
    const std::wstring separators = ownSeparators ? input.textPiece() : std::wstring(L" ");
    const std::wstring text = input.restText();
    std::vector<unsigned char> bytes;
    const int count = Str::hexStringToBuff(text, bytes, separators);
    std::wstring wide;
    const int wideCount = Str::hexStringToBuff(text, wide, separators);
    // The three readings of one text agree.
    if (count != wideCount)
        __builtin_trap();
    if (count < 0)
        return;
    // What was read is written back and read again unchanged.
    std::wstring written;
    Str::buffToHexString(bytes, written, L" ");
    std::vector<unsigned char> again;
    if (Str::hexStringToBuff(written, again, L" ") != count || again != bytes)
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
    const int what = input.byte() % 3;
    if (what < 2) {
        hexText(input, what == 1);
        return 0;
    }
    FuzzDriver fuzz(input);
    while (!input.empty()) {
        const int purpose = input.byte();
        const std::wstring text = input.textPiece();
        attempt([&] { fuzz.driver().setCaption(text, purpose, fuzz.props); });
    }
    return 0;
}
