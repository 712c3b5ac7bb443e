/*
 * Turns text names into calls on an ISorn object and hands out form texts. Each signature has its
 * own constant table of names and member pointers; call searches the table and invokes the member
 * on baseDriver. The overridden operations other than get_BaseDriver run inside shielded, which
 * makes -1 of an exception. statusDescription and settingsForm are buffers refilled on request, so
 * their contents count only for the call that filled them.
 */
#include "facade/unified_driver_sorn.h"

#include <cwchar>

#include "facade/isorn.h"
#include "facade/settings_forms.h"
#include "foundation/encodings.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Sorn {

namespace {

using Lum::Utils::String::wstringToBuff;

// One table row. Member fixes the signature, so a member of another signature does not compile in
// the table.
template <typename Member> struct Named {
    const wchar_t* name;
    Member member;
};

using Method = int (ISorn::*)();
using IntGetter = int (ISorn::*)(int*);
using DoubleGetter = int (ISorn::*)(double*);
using TextGetter = int (ISorn::*)(wchar_t*, int);
using IntSetter = int (ISorn::*)(int);
using DoubleSetter = int (ISorn::*)(double);
using TextSetter = int (ISorn::*)(const wchar_t*);

// A further ISorn member becomes reachable by a row in the table of its signature. One name may
// stand in several tables: "Value" is both a DoubleGetters and a DoubleSetters row, and the
// overload called decides which is searched.
const Named<Method> Methods[] = {
    {L"SetMode", &ISorn::SetMode},       {L"ResetMode", &ISorn::ResetMode}, {L"GetStatus", &ISorn::GetStatus},
    {L"GetValue", &ISorn::GetValue},     {L"SetValue", &ISorn::SetValue},   {L"GetCaption", &ISorn::GetCaption},
    {L"SetCaption", &ISorn::SetCaption},
};

const Named<IntGetter> IntGetters[] = {
    {L"Mode", &ISorn::get_Mode},
    {L"ValuePurpose", &ISorn::get_ValuePurpose},
    {L"CaptionPurpose", &ISorn::get_CaptionPurpose},
    {L"ValueIsSupported", &ISorn::get_ValueIsSupported},
    {L"CaptionIsSupported", &ISorn::get_CaptionIsSupported},
    {L"Model", &ISorn::get_Model},
    {L"SessionOpened", &ISorn::get_SessionOpened},
};

const Named<DoubleGetter> DoubleGetters[] = {
    {L"Value", &ISorn::get_Value},
};

const Named<TextGetter> TextGetters[] = {
    {L"Caption", &ISorn::get_Caption},
    {L"CaptionName", &ISorn::get_CaptionName},
    {L"ValueName", &ISorn::get_ValueName},
    {L"ValueMapping", &ISorn::get_ValueMapping},
};

// GetValue and SetValue read the ValuePurpose property, GetCaption and SetCaption read
// CaptionPurpose, so a purpose has to be set before the method is executed.
const Named<IntSetter> IntSetters[] = {
    {L"Mode", &ISorn::put_Mode},
    {L"ValuePurpose", &ISorn::put_ValuePurpose},
    {L"CaptionPurpose", &ISorn::put_CaptionPurpose},
};

const Named<DoubleSetter> DoubleSetters[] = {
    {L"Value", &ISorn::put_Value},
};

const Named<TextSetter> TextSetters[] = {
    {L"Caption", &ISorn::put_Caption},
};

// The forms served as stored; "Settings" is prepared for the build first.
const wchar_t* const StoredForms[] = {L"ECRParams", L"SearchPage", L"ServicePage"};

const int NotSupported = -12;

// Names are matched exactly, case included; a name without a row reaches no member and leaves the driver's error
// record alone.
template <typename Member, std::size_t N> Member find(const Named<Member> (&table)[N], const wchar_t* name)
{
    // wcscmp needs two real strings, so a null name ends here and becomes -12 in call.
    if (!name)
        return nullptr;
    for (const Named<Member>& row : table) {
        if (std::wcscmp(row.name, name) == 0)
            return row.member;
    }
    return nullptr;
}

// The engine is built apart from the driver: an exception must never unwind into it.
template <typename Body> int shielded(Body&& body)
{
    try {
        // The body's own code passes through unchanged, errors included; only a thrown exception
        // is replaced.
        return body();
    } catch (...) {
        return -1;
    }
}

// Lookup and call both happen under the shield. Arguments travel by value, which suits numbers and
// pointers; results still reach the caller's variable through the pointer. For example,
// ExecuteSetter(L"Mode", 1) finds put_Mode and calls it with 1, while L"mode" has no row and gives
// -12.
template <typename Member, std::size_t N, typename... Args>
int call(ISorn* driver, const Named<Member> (&table)[N], const wchar_t* name, Args... args)
{
    return shielded([&] {
        const Member member = find(table, name);
        return member ? (driver->*member)(args...) : NotSupported;
    });
}

} // namespace

// Only the pointer is kept and nothing is released at the end, so the driver must outlive this
// object.
UnifiedDriver_Sorn::UnifiedDriver_Sorn(ISorn* baseDriver) : baseDriver(baseDriver)
{
}

ISorn* UnifiedDriver_Sorn::get_BaseDriver()
{
    return baseDriver;
}

int UnifiedDriver_Sorn::get_StatusDescription(wchar_t* buf, int size)
{
    // The text is composed anew on each call, so it follows the driver's present error record.
    return shielded([&] {
        deviceErrorString();
        return wstringToBuff(statusDescription, buf, size);
    });
}

int UnifiedDriver_Sorn::get_InfoLine(wchar_t* buf, int size)
{
    return shielded([&] { return baseDriver->get_InfoLine(buf, size); });
}

int UnifiedDriver_Sorn::ExecuteMethod(const wchar_t* name)
{
    return call(baseDriver, Methods, name);
}

int UnifiedDriver_Sorn::ExecuteGetter(const wchar_t* name, int* value)
{
    return call(baseDriver, IntGetters, name, value);
}

int UnifiedDriver_Sorn::ExecuteGetter(const wchar_t* name, double* value)
{
    return call(baseDriver, DoubleGetters, name, value);
}

int UnifiedDriver_Sorn::ExecuteGetter(const wchar_t* name, wchar_t* buf, int size)
{
    return call(baseDriver, TextGetters, name, buf, size);
}

int UnifiedDriver_Sorn::ExecuteSetter(const wchar_t* name, int value)
{
    return call(baseDriver, IntSetters, name, value);
}

int UnifiedDriver_Sorn::ExecuteSetter(const wchar_t* name, double value)
{
    return call(baseDriver, DoubleSetters, name, value);
}

int UnifiedDriver_Sorn::ExecuteSetter(const wchar_t* name, const wchar_t* value)
{
    return call(baseDriver, TextSetters, name, value);
}

int UnifiedDriver_Sorn::GetFormData(const wchar_t* name, wchar_t* buf, int size)
{
    return shielded([&] { return serveForm(name, buf, size); });
}

int UnifiedDriver_Sorn::serveForm(const wchar_t* name, wchar_t* buf, int size)
{
    const std::string* form = nullptr;
    if (!name || !*name || std::wcscmp(name, L"Settings") == 0) {
        // A stored form that does not parse leaves the text empty and goes out as an empty string,
        // not as -12, because form is set either way.
        prepareSettingsXml(settingsForm);
        form = &settingsForm;
    } else {
        // Only names from the fixed list get as far as SettingsForms::stored.
        for (const wchar_t* stored : StoredForms) {
            if (std::wcscmp(stored, name) == 0)
                form = SettingsForms::stored(Lum::Utils::Encodings::to_char(stored, Lum::Utils::Encodings::ENC_UTF8));
        }
    }
    // Reached with null for a name outside the list and also when stored has no text to give.
    if (!form)
        return NotSupported;
    return wstringToBuff(Lum::Utils::Encodings::to_wchar(*form, Lum::Utils::Encodings::ENC_UTF8), buf, size);
}

int UnifiedDriver_Sorn::DoTest()
{
    return shielded([&] {
        // Remembers the state found, so that a device already switched on is not switched off by
        // the test.
        int wasEnabled = 0;
        baseDriver->get_DeviceEnabled(&wasEnabled);
        if (!wasEnabled)
            baseDriver->put_DeviceEnabled(1);
        // A failed enabling is picked up here from the error record, since the return value above
        // is not kept.
        int code = 0;
        baseDriver->get_ResultCode(&code);
        if (code != 0)
            return code;
        // Asked only for the register to answer; a failure leaves the device as it is for the engine to show.
        wchar_t infoLine[2048] = {};
        // get_InfoLine returns a text length and not an error code, so the record has to be read
        // again after it.
        baseDriver->get_InfoLine(infoLine, 2048);
        baseDriver->get_ResultCode(&code);
        if (code != 0)
            return code;
        if (!wasEnabled)
            baseDriver->put_DeviceEnabled(0);
        return 0;
    });
}

int UnifiedDriver_Sorn::prepareSettingsXml(std::string& text) const
{
    return SettingsForms::prepareSettings(text) ? 1 : 0;
}

// This and the next three members only pass the document on and use nothing of the object; a
// change to the filtering belongs in SettingsForms.
void UnifiedDriver_Sorn::removeTTYSuffix(tinyxml2::XMLDocument& document) const
{
    SettingsForms::removeTTYSuffix(document);
}

void UnifiedDriver_Sorn::onlyAndroidSettings(tinyxml2::XMLDocument& document) const
{
    SettingsForms::onlyAndroidSettings(document);
}

void UnifiedDriver_Sorn::removeAndroidSettings(tinyxml2::XMLDocument& document) const
{
    SettingsForms::removeAndroidSettings(document);
}

void UnifiedDriver_Sorn::removeBluetoothSettings(tinyxml2::XMLDocument& document) const
{
    SettingsForms::removeBluetoothSettings(document);
}

int UnifiedDriver_Sorn::deviceErrorString()
{
    int code = 0;
    baseDriver->get_ResultCode(&code);
    wchar_t description[128] = {};
    // Asked after the code: with no driver both calls speak of -23, so number and text agree.
    baseDriver->get_ResultDescription(description, 128);
    statusDescription = L"[" + std::to_wstring(code) + L"] " + description;
    // -6 reports a bad value and comes with a parameter, so the text names that parameter too.
    if (code == -6) {
        wchar_t badParam[128] = {};
        baseDriver->get_BadParamDescription(badParam, 128);
        statusDescription += L" (";
        statusDescription += badParam;
        statusDescription += L")";
    }
    return code;
}

} // namespace Sorn
} // namespace Lum
