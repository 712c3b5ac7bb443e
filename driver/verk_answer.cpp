/*
 * Reads fields out of a register's answer, held as its own member buffer. The numeric, hex and
 * slice readers get their bounds check from field(), which raises before any byte is touched.
 */
#include "driver/verk_answer.h"

#include "driver/verk_query_codes.h"
#include "foundation/byte_codecs.h"
#include "foundation/error.h"

namespace Lum {
namespace Sorn {
namespace Verk {

void VerkAnswer::require(int n) const
{
    if (m_bytes.size() < n)
        Lum::raiseError(ErrorBadAnswer);
}

const unsigned char* VerkAnswer::field(int at, int width) const
{
    // Comparing with size minus width avoids the sum at + width, which could overflow for a huge
    // offset.
    if (at < 0 || width < 0 || at > m_bytes.size() - width)
        Lum::raiseError(ErrorBadAnswer);
    return m_bytes.const_data() + at;
}

int VerkAnswer::byte(int at) const
{
    return *field(at, 1);
}

long long VerkAnswer::bcd(int at, int width) const
{
    return bcd_bytes_to_int(field(at, width), width);
}

double VerkAnswer::bcdAsDouble(int at, int width) const
{
    // A zero width gives 0.0 without looking at the offset.
    return width == 0 ? 0.0 : bcd_to_double(field(at, width), width);
}

long long VerkAnswer::littleEndian(int at, int width) const
{
    const unsigned char* p = field(at, width);
    unsigned long long v = 0;
    // From the last byte down: 34 12 gives 0x1234.
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return static_cast<long long>(v);
}

long long VerkAnswer::bigEndian(int at, int width) const
{
    const unsigned char* p = field(at, width);
    unsigned long long v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | p[i];
    return static_cast<long long>(v);
}

std::wstring VerkAnswer::hex(int at, int width) const
{
    std::wstring text;
    bytes_as_hex(text, width == 0 ? nullptr : field(at, width), width);
    return text;
}

CmdBuf VerkAnswer::bytes(int at, int width) const
{
    // Called for its bounds check; the pointer is dropped.
    field(at, width);
    return m_bytes.mid(at, width);
}

CmdBuf VerkAnswer::tail(int at) const
{
    // Width 0 lets at equal the size, giving an empty tail.
    field(at, 0);
    return m_bytes.mid(at, m_bytes.size() - at);
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
