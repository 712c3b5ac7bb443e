/*
 * Converts between byte vectors and the hex text that tests write. The parser walks the text once,
 * holding the first digit of a pair until the second arrives; the formatter puts one space between
 * pairs, so its output can be parsed back.
 */
#include "tests/support/emulator/bytes.h"

#include <cctype>
#include <stdexcept>

namespace SornTest::Emu {

namespace {

int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Bytes hex(const std::string& text)
{
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // White space may separate pairs but not split one: "0246" and "02 46" give the same
            // two bytes, while "0 2" throws.
            if (high >= 0)
                throw std::invalid_argument("odd hex digit in \"" + text + "\"");
            continue;
        }
        int n = nibble(c);
        if (n < 0)
            throw std::invalid_argument("not a hex digit in \"" + text + "\"");
        if (high < 0) {
            high = n;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + n));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd hex digit in \"" + text + "\"");
    return out;
}

std::string toHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

} // namespace SornTest::Emu
