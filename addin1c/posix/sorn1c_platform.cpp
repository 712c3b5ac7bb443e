// The add-in's bodies for a Linux host: the driver folder and the locale of the mobile platform's form.
#include "addin1c/sorn1c.h"
#include "foundation/log.h"

namespace Lum {
namespace Utils {

std::wstring getMainDriverPath()
{
    return L"/opt/VERK/suite9/bin";
}

} // namespace Utils

namespace Sorn {

void Sorn1C::SetLocale(const WCHAR_T* locale)
{
    log()->write_log(3, L">> %ls() %p", L"SetLocale", static_cast<const void*>(locale));
    // Any locale the platform names switches the descriptions to Russian; none switches them back.
    if (locale != nullptr)
        m_russian = true;
}

} // namespace Sorn
} // namespace Lum
