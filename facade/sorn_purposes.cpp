/*
 * Lets the host pick a caption purpose and a value purpose by number and ask about the current
 * choice: whether the driver supports it, what it is called and, for values, which mapping it has.
 * The setters only store the number among the properties, and the queries read it back from there,
 * so a purpose has to be set before asking about it. Support and mapping come from the driver,
 * while names come from a lookup that works without one.
 */
#include <string>

#include "driver/abstract_sorn_driver.h"
#include "facade/purpose_names.h"
#include "facade/sorn.h"
#include "facade/sorn_log_text.h"
#include "facade/sorn_property_ids.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Sorn {

namespace {

// A purpose without a name reads as the empty text rather than failing: hosts list purposes by number and show
// the ones that have a name.
int nameToBuff(const wchar_t* name, wchar_t* buf, int size)
{
    return Lum::Utils::String::wstringToBuff(name ? std::wstring(name) : std::wstring(), buf, size);
}

} // namespace

int Sorn::get_CaptionPurpose(int* value)
{
    return getter(__func__, [&] {
        if (value)
            *value = properties(PropertyId::CaptionPurpose).toInt(0);
        return 0;
    });
}

int Sorn::put_CaptionPurpose(int value)
{
    // The number is stored without asking the driver, so an unsupported purpose is accepted here
    // and can be detected with get_CaptionIsSupported.
    return setter(__func__, argText(value), [&] {
        properties(PropertyId::CaptionPurpose) = value;
        return 0;
    });
}

int Sorn::get_ValuePurpose(int* value)
{
    return getter(__func__, [&] {
        if (value)
            *value = properties(PropertyId::ValuePurpose).toInt(0);
        return 0;
    });
}

int Sorn::put_ValuePurpose(int value)
{
    return setter(__func__, argText(value), [&] {
        properties(PropertyId::ValuePurpose) = value;
        return 0;
    });
}

int Sorn::get_CaptionIsSupported(int* value)
{
    return getter(__func__, [&] {
        if (!value)
            return -1;
        // Without a driver the && stops before the call, so the host reads 0, not supported, and
        // the query itself still succeeds.
        const bool supported =
            driver && driver->isCaptionSupported(properties(PropertyId::CaptionPurpose).toInt(0), properties);
        *value = supported ? 1 : 0;
        return 0;
    });
}

int Sorn::get_ValueIsSupported(int* value)
{
    return getter(__func__, [&] {
        if (!value)
            return -1;
        const bool supported =
            driver && driver->isValueSupported(properties(PropertyId::ValuePurpose).toInt(0), properties);
        *value = supported ? 1 : 0;
        return 0;
    });
}

int Sorn::get_CaptionName(wchar_t* buf, int size)
{
    return getter(__func__, [&] {
        const int purpose = properties(PropertyId::CaptionPurpose).toInt(0);
        return nameToBuff(params_get_name(purpose, CaptionPurposeKind), buf, size);
    });
}

int Sorn::get_ValueName(wchar_t* buf, int size)
{
    return getter(__func__, [&] {
        const int purpose = properties(PropertyId::ValuePurpose).toInt(0);
        return nameToBuff(params_get_name(purpose, ValuePurposeKind), buf, size);
    });
}

int Sorn::get_ValueMapping(wchar_t* buf, int size)
{
    return getter(__func__, [&] {
        // Having no driver is not an error here: the call returns 0 and buf keeps what the host
        // had in it.
        if (!driver)
            return 0;
        std::wstring mapping;
        driver->valueMapping(mapping, properties(PropertyId::ValuePurpose).toInt(0), properties);
        return Lum::Utils::String::wstringToBuff(mapping, buf, size);
    });
}

} // namespace Sorn
} // namespace Lum
