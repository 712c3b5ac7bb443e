#include <charconv>
#include <cmath>
#include <regex>
#include <sstream>
#include <system_error>

#include "addin1c/builtin_models.h"
#include "addin1c/settings_form.h"
#include "addin1c/sorn1c.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "foundation/log.h"
#include "link/usb/usb_vendor_ids.h"

namespace Lum {
namespace Sorn {

namespace {

const wchar_t* const NoError = L"Ошибок нет";

// The driver's settings the add-in keeps, in the order they are read from a new driver object.
const wchar_t* const DefaultKeys[] = {L"Model",     L"Protocol", L"AccessPassword", L"UserPassword", L"Port",
                                      L"BaudRate",  L"Bits",     L"StopBits",       L"Parity",       L"TTYSuffix",
                                      L"IPAddress", L"IPPort",   L"MACAddress",     L"OfdPort"};
// Those written as they are, in the order they are written; MACAddress and OfdPort follow.
const wchar_t* const PlainKeys[] = {L"Model",  L"Protocol",  L"AccessPassword", L"UserPassword",
                                    L"Port",   L"BaudRate",  L"Bits",           L"StopBits",
                                    L"Parity", L"TTYSuffix", L"IPAddress",      L"IPPort"};

// The USB product id of the maker's registers.
constexpr int UsbProductId = 5;

bool isPassword(const std::wstring& name)
{
    return name == L"AccessPassword" || name == L"UserPassword";
}

// The leading decimal number of text, as a stream reads it; 0 when it has none.
int leadingInt(const std::wstring& text)
{
    std::wistringstream stream(text);
    int value = 0;
    if (!(stream >> value))
        return 0;
    return value;
}

// A number as plain decimal text, read back to the same value: a whole number without a fraction ("7778"), any
// other with the fewest fraction digits that keep it ("1.5"); never an exponent, whatever the process locale.
template <typename Real> std::wstring decimalText(Real value)
{
    if (value == 0)
        return L"0";
    // The longest such text, the smallest double's, has 326 characters.
    char text[400];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return end.ec == std::errc() ? std::wstring(text, end.ptr) : std::wstring();
}

// The text SetParameter keeps for a value: numbers in decimal, booleans as "1" or "0", strings as their text, no
// value as empty text. False for a value that has no text form (a date, an interface, an error, an infinity...).
bool settingText(const tVariant& value, std::wstring& text)
{
    switch (value.vt) {
    case VTYPE_EMPTY:
    case VTYPE_NULL:
        text.clear();
        return true;
    case VTYPE_I2:
        text = std::to_wstring(value.shortVal);
        return true;
    case VTYPE_I4:
        text = std::to_wstring(value.lVal);
        return true;
    case VTYPE_R4:
        if (!std::isfinite(value.fltVal))
            return false;
        text = decimalText(value.fltVal);
        return true;
    case VTYPE_R8:
        if (!std::isfinite(value.dblVal))
            return false;
        text = decimalText(value.dblVal);
        return true;
    case VTYPE_BOOL:
        text = Lum::Utils::getBool(value) ? L"1" : L"0";
        return true;
    case VTYPE_I1:
        text = std::to_wstring(static_cast<int>(value.i8Val));
        return true;
    case VTYPE_UI1:
        text = std::to_wstring(static_cast<unsigned>(value.ui8Val));
        return true;
    case VTYPE_UI2:
        text = std::to_wstring(static_cast<unsigned>(value.ushortVal));
        return true;
    case VTYPE_UI4:
        text = std::to_wstring(value.ulVal);
        return true;
    case VTYPE_I8:
        text = std::to_wstring(value.llVal);
        return true;
    case VTYPE_UI8:
        text = std::to_wstring(value.ullVal);
        return true;
    case VTYPE_INT:
        text = std::to_wstring(value.intVal);
        return true;
    case VTYPE_UINT:
        text = std::to_wstring(value.uintVal);
        return true;
    case VTYPE_HRESULT:
        text = std::to_wstring(value.hRes);
        return true;
    case VTYPE_PSTR:
    case VTYPE_PWSTR:
        text = Utils::getString(value);
        return true;
    default:
        return false;
    }
}

// The form as the log may show it: the passwords' default values hidden.
std::wstring shownForm(const std::wstring& form)
{
    static const std::wregex password(LR"re((Name="(AccessPassword|UserPassword)"[^>]*DefaultValue=")[^"]*")re");
    return std::regex_replace(form, password, L"$1***\"");
}

} // namespace

void Sorn1C::GetParameters(tVariant* result, tVariant* params)
{
    const std::wstring form = parameters();
    params[0] = text(form);
    log()->write_log(2, L"ТаблицаПараметров:\n%ls", shownForm(form).c_str());
    *result = Utils::setBool(true);
    resetError(0, NoError);
}

void Sorn1C::SetParameter(tVariant* result, tVariant* params)
{
    const std::wstring name = Utils::getString(params[0]);
    std::wstring value;
    const bool stored = settingText(params[1], value);
    log()->write_log(2, L"Имя - [%ls]", name.c_str());
    log()->write_log(2, L"Значение - [%ls] [тип = %d]", (isPassword(name) ? Utils::maskSecret(value) : value).c_str(),
                     static_cast<int>(params[1].vt));
    if (!stored) {
        // An empty text would silently drop the setting the host meant to give.
        *result = Utils::setBool(false);
        resetError(-6, L"Недопустимое значение [тип = " + std::to_wstring(static_cast<int>(params[1].vt)) + L"]");
        return;
    }
    m_settings[name] = value;
    *result = Utils::setBool(true);
    resetError(0, NoError);
}

void Sorn1C::setDefaultSettings()
{
    Utils::SornLibrary& table = lib();
    ScopedDriverObject driver(table, table.create());
    if (!driver.handle())
        return;
    for (const wchar_t* key : DefaultKeys)
        m_settings[key] = table.get_DeviceSingleSettingAsBuff(driver.handle(), key);
    m_settings[L"PrintBarcodeText"] = L"0";
    m_settings[L"EanBarcodeScale"] = L"100";
    m_settings[L"QRBarcodeScale"] = L"300";
    m_settings[L"PrintNomenclature"] = L"0";
}

void Sorn1C::applySettings(void* handle)
{
    // The driver takes a Bluetooth address with colons; 1C users often write it with dashes.
    std::wstring macAddress = m_settings[L"MACAddress"];
    for (wchar_t& c : macAddress) {
        if (c == L'-')
            c = L':';
    }

    m_printOptions.printBarcodeText = m_settings[L"PrintBarcodeText"] == L"1";
    m_printOptions.eanBarcodeScale = leadingInt(m_settings[L"EanBarcodeScale"]);
    if (m_printOptions.eanBarcodeScale == 0)
        m_printOptions.eanBarcodeScale = 100;
    m_printOptions.qrBarcodeScale = leadingInt(m_settings[L"QRBarcodeScale"]);
    if (m_printOptions.qrBarcodeScale == 0)
        m_printOptions.qrBarcodeScale = 300;
    m_printOptions.printNomenclature = m_settings[L"PrintNomenclature"] == L"1";

    Utils::SornLibrary& table = lib();
    checkResult(handle, table.put_DeviceSingleSettingAsBuff(handle, L"SearchDir", Utils::getMainDriverPath()));
    for (const wchar_t* key : PlainKeys)
        checkResult(handle, table.put_DeviceSingleSettingAsBuff(handle, key, m_settings[key]));
    checkResult(handle, table.put_DeviceSingleSettingAsBuff(handle, L"MACAddress", macAddress));
    checkResult(handle, table.put_DeviceSingleSettingAsBuff(handle, L"OfdPort", m_settings[L"OfdPort"]));
    if (m_settings[L"Port"] == L"USB") {
        checkResult(handle, table.put_DeviceSingleSettingAsInt(handle, L"Vid", Utils::UsbVendorVerk));
        checkResult(handle, table.put_DeviceSingleSettingAsInt(handle, L"Pid", UsbProductId));
    }
    checkResult(handle, table.ApplySingleSettings(handle));
}

std::wstring Sorn1C::modelsMapping(void* handle)
{
    const std::wstring offered = lib().get_DeviceSingleSettingMapping(handle, L"Model1C");
    if (!offered.empty())
        return offered;
    std::wstring list;
    for (const BuiltinModel& model : BuiltinModels)
        list += std::to_wstring(model.id) + L":" + model.caption + L";";
    return list;
}

} // namespace Sorn
} // namespace Lum
