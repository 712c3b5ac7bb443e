#pragma once

#include <string>

#include "foundation/cmd_buf.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// A register's answer read field by field at offsets from its first byte. A field that runs past the end raises
// -15 ("Некорректные данные от устройства"): a short answer is a fault of the register, never read as data.
class VerkAnswer {
public:
    explicit VerkAnswer(const CmdBuf& bytes) : m_bytes(bytes) {}

    int size() const { return m_bytes.size(); }
    // Raises -15 unless the answer holds at least n bytes.
    void require(int n) const;

    int byte(int at) const;
    // Packed BCD, most significant byte first.
    long long bcd(int at, int width) const;
    double bcdAsDouble(int at, int width) const;
    // Unsigned binary.
    long long littleEndian(int at, int width) const;
    long long bigEndian(int at, int width) const;
    // Two upper-case hex digits a byte, no separator.
    std::wstring hex(int at, int width) const;
    CmdBuf bytes(int at, int width) const;
    // The bytes from at to the end; none when at is the end.
    CmdBuf tail(int at) const;

private:
    const unsigned char* field(int at, int width) const;

    CmdBuf m_bytes;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
