#pragma once

#include <string>

#include "foundation/value.h"

namespace Lum {
namespace Sorn {

// The refusal of a bad value, and the bad-parameter codes of the properties the raw data, SD card, fiscal tag and
// peripheral operations refuse.
const int ErrorBadValue = -6;
const int ParameterCaption = -3;
const int ParameterCommandBuffer = -118;

// A property's text as the host set it.
inline const std::wstring& textOf(Properties& p, unsigned long id)
{
    return static_cast<const std::wstring&>(p(id));
}

// A property as a number, 0 when it is none.
inline int intOf(Properties& p, unsigned long id)
{
    return p(id).toInt(0);
}

} // namespace Sorn
} // namespace Lum
