#include "facade/sorn_log_text.h"

#include "foundation/c_numbers.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Sorn {

using Lum::Utils::String::format;

std::wstring argText(int value)
{
    return format(L"%d", value);
}

std::wstring argText(double value)
{
    // An amount reads the same in every host's log: with a point, whatever locale the host keeps.
    const Lum::Utils::CNumbersScope cNumbers;
    return format(L"%lf", value);
}

std::wstring argText(const void* value)
{
    return format(L"%p", value);
}

std::wstring argText(const wchar_t* value)
{
    return value ? std::wstring(value) : std::wstring();
}

std::wstring timeText(int hour, int minute, int second)
{
    return format(L"%02d:%02d:%02d", hour, minute, second);
}

std::wstring dateText(int day, int month, int year)
{
    return format(L"%d.%d.%d", day, month, year);
}

std::wstring shownValue(const std::wstring& name, const std::wstring& value)
{
    return Lum::Utils::isSecretName(name) ? Lum::Utils::maskSecret(value) : value;
}

} // namespace Sorn
} // namespace Lum
