// What the Android host gives the add-in inside libsorn, on Linux where there is no such host: libsorn1c.so.
#include "addin1c/settings_form.h"
#include "addin1c/sorn1c.h"

namespace Lum {
namespace Sorn {

void platformStart(void*)
{
}

std::wstring bluetoothDevicesMapping(void*)
{
    return std::wstring();
}

} // namespace Sorn
} // namespace Lum
