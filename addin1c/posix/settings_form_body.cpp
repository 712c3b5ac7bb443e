// The settings form of the add-in on Linux and inside libsorn: the mobile platform's form, with the Bluetooth devices
// that the host application offers (bluetoothDevicesMapping: the Android body, or none on Linux).
#include "addin1c/settings_form.h"

namespace Lum {
namespace Sorn {

namespace {

const FormParameter Parameters[] = {
#define SETTINGS_FORM_PARAMETER(group, name, caption, type, def, choices) {group, name, caption, type, def, choices},
#include "addin1c/posix/settings_form_fields.def"
};

} // namespace

FormParameters platformFormParameters()
{
    return {Parameters, sizeof(Parameters) / sizeof(Parameters[0])};
}

} // namespace Sorn
} // namespace Lum
