#include "foundation/c_numbers.h"

#include <locale.h>

namespace Lum {
namespace Utils {

namespace {

// Made once and kept: glibc hands out its own static C locale here, so nothing is left behind at an unload.
locale_t cLocale()
{
    static const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return made;
}

} // namespace

CNumbersScope::CNumbersScope()
{
    // uselocale swaps this thread's locale only: the host's threads and its global locale stay as they are.
    const locale_t c = cLocale();
    if (c != static_cast<locale_t>(0))
        m_previous = uselocale(c);
}

CNumbersScope::~CNumbersScope()
{
    if (m_previous)
        uselocale(static_cast<locale_t>(m_previous));
}

} // namespace Utils
} // namespace Lum
