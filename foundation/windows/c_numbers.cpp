#include "foundation/c_numbers.h"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace Lum {
namespace Utils {

// The C runtime has no locale of a thread to swap in: this thread's locale is made its own for the time being, its
// numbers set to "C" and put back, so the host's other threads never see the change.
CNumbersScope::CNumbersScope()
{
    m_threadMode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    if (m_threadMode == -1)
        return;
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    if (numeric && std::strcmp(numeric, "C") != 0) {
        m_numeric = numeric;
        std::setlocale(LC_NUMERIC, "C");
    }
}

CNumbersScope::~CNumbersScope()
{
    if (!m_numeric.empty())
        std::setlocale(LC_NUMERIC, m_numeric.c_str());
    if (m_threadMode != -1 && m_threadMode != _ENABLE_PER_THREAD_LOCALE)
        _configthreadlocale(m_threadMode);
}

} // namespace Utils
} // namespace Lum
