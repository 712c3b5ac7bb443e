/*
 * Keeps two sets of device settings: settings, which is in force, and pendingSettings, a draft
 * edited one entry at a time. put_DeviceSettings replaces the whole set from a document, bringing
 * an older version up to date first. The single-setting calls read and write the draft, which
 * takes effect through ApplySingleSettings or is overwritten by ResetSingleSettings. Both ways of
 * replacing the settings call applySettingsAndResetSingle and then mark the object as configured.
 */
#include <string>

#include "facade/factory.h"
#include "facade/sorn.h"
#include "facade/sorn_log_text.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Sorn {

namespace {

using Lum::Utils::String::wstringToBuff;

const wchar_t DriverName[] = L"ВЭРК: Драйвер ККТ";

// The document as the log may show it: the host keeps the passwords in it, the log never does.
std::wstring shownDocument(const Settings& settings, int version)
{
    // Masking works on a copy, because the caller goes on to put the same object into force with
    // its real values.
    Settings shown(settings);
    for (auto& entry : shown) {
        const Value& value = entry.second;
        entry.second = shownValue(entry.first, value);
    }
    std::wstring text;
    shown.saveTo(text, version);
    return text;
}

void requireName(const wchar_t* name)
{
    if (!name)
        Lum::raiseError(-6);
}

// The key goes to shownValue together with the value, because whether a value may be shown depends
// on which setting it belongs to.
std::wstring settingLine(const wchar_t* name, const std::wstring& value)
{
    const std::wstring key = argText(name);
    return key + L" = " + shownValue(key, value);
}

// The choices of one setting; false for a name without a list.
bool mapping(const std::wstring& name, std::wstring& text)
{
    // Each choice is a code, a colon, a label and a semicolon. For StopBits the code 0 means one
    // stop bit and 2 means two. The defaults that put_DeviceSettings adds, Protocol 0 and OfdPort
    // NONE, are codes from these lists.
    if (name == L"Model")
        text = Factory::list();
    else if (name == L"Model54")
        text = Factory::list_fz54();
    else if (name == L"Model1C")
        text = Factory::list_for_1c();
    else if (name == L"Protocol")
        text = L"0:По умолчанию;1:ВЭРК 2;2:ВЭРК 3;";
    else if (name == L"OfdPort")
        text = L"NONE:Нет;USB:USB;PROTO:EthernetOverTransport;";
    else if (name == L"Port")
        text = L"BLUETOOTH:Bluetooth;UDPIP:UDP/IP;TCPIP:TCP/IP;USB:USB;TTY:Файл устройства;";
    else if (name == L"BaudRate")
        addPlatformSerialSpeedPairs(text);
    else if (name == L"Bits")
        text = L"7:7 бит;8:8 бит;";
    else if (name == L"Parity")
        text = L"0:Нет;1:Нечетность;2:Четность;3:Установлен;4:Сброшен;";
    else if (name == L"StopBits")
        text = L"0:1 бит;2:2 бита;";
    else if (name == L"ConnectionType")
        text = L"1:Обычное;2:Небезопасное;3:Альтернативное;";
    else
        return false;
    return true;
}

} // namespace

int Sorn::get_DeviceSettings(wchar_t* buf, int size)
{
    return getter(__func__, [&] {
        std::wstring text;
        settings.saveTo(text, SettingsVersion);
        return wstringToBuff(text, buf, size);
    });
}

int Sorn::put_DeviceSettings(const wchar_t* value)
{
    return operation(__func__, [&] {
        if (!value)
            Lum::raiseError(-6);
        const std::wstring text(value);
        Settings loaded;
        int version = 0;
        // Parsed before it is logged, since only a parsed document can be masked entry by entry.
        // Text that does not parse is masked as a whole and then refused.
        const bool isDocument = loaded.loadFrom(text, &version);
        log()->write_log(2, L"Новые настройки:\n%ls",
                         (isDocument ? shownDocument(loaded, version) : Lum::Utils::maskSecret(text)).c_str());
        if (!isDocument)
            Lum::raiseError(-24);
        // A document newer than this driver is refused. Only the local copy has been filled so
        // far, so the settings in force stay as they were.
        if (version > SettingsVersion) {
            log()->write_log(2, L"Неизвестная версия настроек: %d", version);
            return -2;
        }
        // An older document is upgraded in place: the key connectionType becomes ConnectionType
        // with its value kept, and Protocol and OfdPort get defaults only where they are absent,
        // so the host's own choices survive.
        if (version < SettingsVersion) {
            log()->write_log(2, L"Обновление настроек с v%d до v%d", version, SettingsVersion);
            if (loaded.exists(L"connectionType")) {
                loaded.set(L"ConnectionType", loaded.value(L"connectionType"));
                loaded.erase(L"connectionType");
            }
            if (!loaded.exists(L"Protocol"))
                loaded.set(L"Protocol", 0);
            if (!loaded.exists(L"OfdPort"))
                loaded.set(L"OfdPort", L"NONE");
            log()->write_log(2, L"Обновленные настройки:\n%ls", shownDocument(loaded, SettingsVersion).c_str());
        }
        // The new set must be in place before it is applied. If applying throws, configured is not
        // set by this call, but the new settings remain.
        settings.swap(loaded);
        applySettingsAndResetSingle();
        configured = true;
        return 0;
    });
}

int Sorn::ApplySingleSettings()
{
    return operation(__func__, [&] {
        // A copy, not a swap: the draft must still hold the new values if applying them throws.
        settings = pendingSettings;
        applySettingsAndResetSingle();
        configured = true;
        return 0;
    });
}

int Sorn::ResetSingleSettings()
{
    return operation(__func__, [&] {
        // Drops the edits not yet applied by starting the draft again from the settings in force.
        // Nothing is applied to the device here.
        pendingSettings = settings;
        return 0;
    });
}

int Sorn::put_DeviceSingleSetting(const wchar_t* name, const wchar_t* value)
{
    // The line is built before the body runs, so the checks of name and value come after it.
    return setter(__func__, settingLine(name, argText(value)), [&] {
        requireName(name);
        if (!value)
            Lum::raiseError(-6);
        pendingSettings.set(name, value);
        return 0;
    });
}

int Sorn::put_DeviceSingleSetting(const wchar_t* name, int value)
{
    return setter(__func__, settingLine(name, argText(value)), [&] {
        requireName(name);
        pendingSettings.set(name, value);
        return 0;
    });
}

int Sorn::put_DeviceSingleSetting(const wchar_t* name, double value)
{
    return setter(__func__, settingLine(name, argText(value)), [&] {
        requireName(name);
        pendingSettings.set(name, value);
        return 0;
    });
}

int Sorn::get_DeviceSingleSetting(const wchar_t* name, wchar_t* buf, int size)
{
    return getter(__func__, [&] {
        requireName(name);
        // Reads the draft, so a value set a moment ago is returned even if ApplySingleSettings has
        // not been called.
        const std::wstring& text = pendingSettings.value(name);
        return wstringToBuff(text, buf, size);
    });
}

int Sorn::get_DeviceSingleSetting(const wchar_t* name, int* value)
{
    return getter(__func__, [&] {
        requireName(name);
        // A null value pointer is accepted and simply skips the write, while a null name raises an
        // error.
        if (value)
            *value = pendingSettings.value(name).toInt(0);
        return 0;
    });
}

int Sorn::get_DeviceSingleSetting(const wchar_t* name, double* value)
{
    return getter(__func__, [&] {
        requireName(name);
        if (value)
            *value = pendingSettings.value(name).toDouble(0.0);
        return 0;
    });
}

int Sorn::get_DeviceSingleSettingMapping(const wchar_t* name, wchar_t* buf, int size)
{
    // Logged here and run through guarded instead of getter, so the log shows which setting was
    // asked about.
    log()->write_log(3, L">> %ls() %ls %p %d", L"get_DeviceSingleSettingMapping", argText(name).c_str(),
                     static_cast<void*>(buf), size);
    return guarded([&] {
        requireName(name);
        std::wstring text;
        // A setting without a list of choices returns -1 and leaves buf alone, so the host can
        // tell it from a setting that has one.
        if (!mapping(name, text))
            return -1;
        return wstringToBuff(text, buf, size);
    });
}

int Sorn::get_DriverName(wchar_t* buf, int size)
{
    // Both the name and the version are constants, so these two calls work before any settings are
    // loaded.
    return getter(__func__, [&] { return wstringToBuff(DriverName, buf, size); });
}

int Sorn::get_Version(wchar_t* buf, int size)
{
    return getter(__func__, [&] { return wstringToBuff(DriverVersion, buf, size); });
}

} // namespace Sorn
} // namespace Lum
