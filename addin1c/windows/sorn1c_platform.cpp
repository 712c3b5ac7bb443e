// The add-in's locale on Windows.
#include <windows.h>

#include <clocale>

#include "addin1c/sorn1c.h"
#include "addin1c/values_1c.h"
#include "foundation/log.h"

namespace Lum {
namespace Sorn {

namespace {

const LCID RussianLanguage = 0x19;

} // namespace

// The Windows platform has no Android start.
void platformStart(void*)
{
}

void Sorn1C::SetLocale(const WCHAR_T* locale)
{
    scoped_logger logger(3, "Lum::Sorn::Sorn1C::SetLocale", L"%p", static_cast<const void*>(locale));
    if (locale == nullptr)
        return;
    const std::wstring name = Utils::short_to_wchar(locale, 0);
    _wsetlocale(LC_ALL, name.c_str());
    // The add-in and the driver library share the C runtime and so its locale: numbers keep the "." that the driver's
    // texts and the register's values are written and read with.
    std::setlocale(LC_NUMERIC, "C");
    log()->write_log(2, L"locale = %ls", name.c_str());
    // The descriptions follow the language of the calling thread, not the name given.
    m_russian = (GetThreadLocale() & 0x3FF) == RussianLanguage;
}

} // namespace Sorn
} // namespace Lum
