/*
 * Packs a number into BCD in a local array, filled from the last byte back, and copies it to the
 * command once every check has passed.
 */
#include "driver/verk_bcd_field.h"

#include "driver/verk_query_codes.h"
#include "foundation/error.h"

namespace Lum {
namespace Sorn {
namespace Verk {

void appendBcd(CmdBuf& command, long long value, int width, int param)
{
    unsigned char field[8] = {};
    if (value < 0 || width < 1 || width > static_cast<int>(sizeof field))
        Lum::raiseError(ErrorBadValue, param);
    long long rest = value;
    // 1234 in 3 bytes becomes 00 12 34; in 1 byte it leaves rest 12 and raises.
    for (int i = width - 1; i >= 0; --i) {
        const int low = static_cast<int>(rest % 10);
        rest /= 10;
        const int high = static_cast<int>(rest % 10);
        rest /= 10;
        field[i] = static_cast<unsigned char>(high << 4 | low);
    }
    if (rest != 0)
        Lum::raiseError(ErrorBadValue, param);
    for (int i = 0; i < width; ++i)
        command.push_back(field[i]);
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
