#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SornTest::Emu {

using Bytes = std::vector<std::uint8_t>;

// "02 45 03 46" (spaces optional) as bytes; throws std::invalid_argument on anything else.
Bytes hex(const std::string& text);

// Upper-case pairs separated by spaces, the way the tests write expected bytes.
std::string toHex(const Bytes& bytes);

// a followed by b, the way the tests put a dialogue together.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace SornTest::Emu
