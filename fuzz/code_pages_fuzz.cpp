// The code-page decoders and encoders: the register's own one-byte code page (both languages, both directions), every
// byte encoding of the library and UTF-8 with its byte-wise helpers.
//
// Input: [what byte], then the bytes to decode (or, read as characters, the text to encode).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "fuzz/support/fuzz_clock.h"
#include "fuzz/support/fuzz_input.h"
#include "link/protocol/verk_code_page.h"

using namespace SornFuzz;
namespace Enc = Lum::Utils::Encodings;

namespace {

const int Encodings[] = {-1, 1, 2, 4, 5, 6, 8, 9, 10, 22, 41, 100, 101, 102, 103, 201, 0, 3, 7, 104, 200, 202};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const int what = input.byte();
    const int encoding = Encodings[(what >> 2) % (sizeof Encodings / sizeof Encodings[0])];
    const std::vector<std::uint8_t> rest = input.rest();
    const std::string bytes(rest.begin(), rest.end());

    switch (what & 0x03) {
    case 0: {
        // The register's bytes: one character each, whatever the byte.
        std::wstring text;
        verkToWide(bytes.data(), static_cast<int>(bytes.size()), text, what >> 7);
        if (text.size() != bytes.size())
            __builtin_trap();
        std::vector<char> back(text.size() + 1);
        wideToVerk(text, back.data(), static_cast<int>(text.size()), what >> 7, (what & 0x40) != 0);
        break;
    }
    case 1: {
        const std::wstring text = Enc::to_wchar(bytes, encoding);
        Enc::to_char(text, encoding);
        break;
    }
    case 2: {
        const std::wstring text = Enc::utf8_to_wstr(bytes);
        const std::string again = Enc::wstr_to_utf8(text);
        Enc::utf8_to_wstr(again);
        // The byte-wise helpers on the same bytes.
        for (std::size_t at = 0; at < bytes.size();) {
            const int n = Enc::utf8_size(bytes[at]);
            if (n < 1 || at + static_cast<std::size_t>(n) > bytes.size())
                break;
            const wchar_t c = Enc::utf8_to_wchar(bytes.data() + at, n);
            char out[4];
            Enc::wchar_to_utf8(out, c);
            at += static_cast<std::size_t>(n);
        }
        break;
    }
    default: {
        // Texts the host writes, two bytes a character, into every encoding and the register's code page.
        std::wstring text;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                                static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (what & 0x80)
            text.push_back(static_cast<wchar_t>(0x10FFFF + (what & 0x7F)));
        Enc::to_char(text, encoding);
        std::vector<char> out(text.size() + 1);
        wideToVerk(text, out.data(), static_cast<int>(text.size()), what >> 6 & 1, (what & 0x20) != 0);
        for (wchar_t c : text) {
            wideToRU(c);
            wideToRUFZ54(c);
            wideToKZ(c);
        }
        break;
    }
    }
    return 0;
}
