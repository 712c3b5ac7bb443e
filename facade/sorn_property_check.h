#pragma once

#include "foundation/value.h"

namespace Lum {
namespace Sorn {

// The property as an operation reads it: its text as a decimal number, 0 when it is none. A value outside the set
// that the property's readers accept raises -6 with the property's bad-parameter code; a property without such a set
// passes any value. Knows nothing of the driver object, so the register driver may call it too.
int checkedProperty(Properties& properties, unsigned long id);

} // namespace Sorn
} // namespace Lum
