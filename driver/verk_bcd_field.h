#pragma once

#include "foundation/cmd_buf.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// Appends value as packed BCD in width bytes, most significant byte first. A negative value, or one with more digits
// than the field holds, raises -6 with the bad parameter param before anything is appended: a field is never cut.
void appendBcd(CmdBuf& command, long long value, int width, int param);

} // namespace Verk
} // namespace Sorn
} // namespace Lum
