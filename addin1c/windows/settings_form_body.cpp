// The settings form of the Windows add-in: the serial line's settings in the connection group, no TTY file and no
// Bluetooth devices.
#include "addin1c/settings_form.h"

namespace Lum {
namespace Sorn {

namespace {

const FormParameter Parameters[] = {
#define SETTINGS_FORM_PARAMETER(group, name, caption, type, def, choices) {group, name, caption, type, def, choices},
#include "addin1c/windows/settings_form_fields.def"
};

} // namespace

FormParameters platformFormParameters()
{
    return {Parameters, sizeof(Parameters) / sizeof(Parameters[0])};
}

std::wstring bluetoothDevicesMapping(void*)
{
    return std::wstring();
}

} // namespace Sorn
} // namespace Lum
