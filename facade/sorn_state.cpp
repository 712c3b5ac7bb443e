/*
 * Answers the host's questions about the object itself: whether the device is on, what the last
 * error was, the information line, the journal level, handlers and device pointers. Members work
 * on shared state, namely the property bag, the error record, the configured mark and the register
 * driver, which may be absent. Several run their body inside setter, getter or operation, while
 * simple reads call enter and answer at once. get_InfoLine chains others: it queries the status,
 * reads the resulting code and chooses its text by it.
 */
#include "driver/abstract_sorn_driver.h"
#include "facade/sorn.h"
#include "facade/sorn_log_text.h"
#include "facade/sorn_property_ids.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "link/android_context.h"

namespace Lum {
namespace Sorn {

namespace {

using Lum::Utils::String::wstringToBuff;

// Reading through a const value leaves its set mark as it was.
const std::wstring& textOf(const Value& value)
{
    return value;
}

// Results after which the information line shows what went wrong instead of the device data.
bool isConnectionFailure(int code)
{
    // Codes outside this list, 0 and other errors alike, let get_InfoLine compose its text from
    // the stored properties.
    switch (code) {
    case -1:
    case -3:
    case -14:
    case -16:
    case -20:
    case -21:
    case -3825:
        return true;
    default:
        return false;
    }
}

} // namespace

// The refusals come in a fixed order: -11 for an object that is not configured, then -23 for one
// that is configured but has no driver. Switching off an object that is not configured changes
// nothing and still counts as success.
int Sorn::put_DeviceEnabled(int value)
{
    return setter(__func__, argText(value), [&] {
        if (value != 0) {
            log()->write_log(2, L"%ls объекта Sorn(0x%p)", L"Включение", static_cast<void*>(this));
            if (!configured)
                Lum::raiseError(-11, 0, L"Драйвер не настроен");
            // Settings that made no driver leave nothing to enable.
            if (!driver)
                Lum::raiseError(-23);
            enable(1);
        } else {
            log()->write_log(2, L"%ls объекта Sorn(0x%p)", L"Выключение", static_cast<void*>(this));
            if (configured)
                enable(0);
        }
        return 0;
    });
}

int Sorn::get_DeviceEnabled(int* value)
{
    enter(__func__);
    // isEnable is asked only of a configured object; otherwise the answer is 0.
    if (value)
        *value = configured && isEnable() ? 1 : 0;
    return 0;
}

int Sorn::GetStatus()
{
    return operation(__func__, [&] { return info(); });
}

int Sorn::get_InfoLine(wchar_t* buf, int size)
{
    enter(__func__);
    error.reset();
    // The return value is not needed: the outcome is read from the error record through
    // get_ResultCode.
    GetStatus();
    int code = 0;
    get_ResultCode(&code);
    if (isConnectionFailure(code)) {
        wchar_t description[2048] = {};
        get_ResultDescription(description, 2048);
        properties(PropertyId::InfoLine) = description;
    } else {
        // With the texts 2, 1 and 45 for VerHi, VerLo and Build the line ends in "версия: 2.1.45".
        // An empty property still leaves its separators in the line.
        std::wstring line;
        line += textOf(properties(PropertyId::DeviceDescription));
        line += L", №";
        line += textOf(properties(PropertyId::SerialNumber));
        line += L", версия: ";
        line += textOf(properties(PropertyId::VerHi));
        line += L".";
        line += textOf(properties(PropertyId::VerLo));
        line += L".";
        line += textOf(properties(PropertyId::Build));
        properties(PropertyId::InfoLine) = line;
    }
    // Both branches have stored their text in InfoLine, so the property and the caller's buffer
    // agree.
    return wstringToBuff(textOf(properties(PropertyId::InfoLine)), buf, size);
}

// A missing driver outranks the error record: -23 is reported even if the record holds 0.
int Sorn::get_ResultCode(int* value)
{
    enter(__func__);
    if (value)
        *value = driver ? error.code() : -23;
    return 0;
}

int Sorn::get_BadParam(int* value)
{
    enter(__func__);
    if (value)
        *value = driver ? error.param() : 0;
    return 0;
}

// Without a driver this replaces the record with -23, so that the text fits the code
// get_ResultCode gives in that case.
int Sorn::get_ResultDescription(wchar_t* buf, int size)
{
    enter(__func__);
    if (!driver)
        error.init(-23, 0, std::wstring());
    return wstringToBuff(error.codeDescription(), buf, size);
}

int Sorn::get_BadParamDescription(wchar_t* buf, int size)
{
    enter(__func__);
    return wstringToBuff(error.paramDescription(), buf, size);
}

int Sorn::get_LogLvl(int* value)
{
    if (value)
        *value = properties(PropertyId::LogLvl).toInt(0);
    return 0;
}

// Only stores the level; the journal takes it over when SetLogLvl runs.
int Sorn::put_LogLvl(int value)
{
    properties(PropertyId::LogLvl) = value;
    return 0;
}

int Sorn::SetLogLvl()
{
    log()->setLogLvl(properties(PropertyId::LogLvl).toInt(0));
    return 0;
}

// The LogLvl property keeps its number, so a later SetLogLvl applies it again.
int Sorn::ResetLogLvl()
{
    log()->resetLogLvl();
    return 0;
}

int Sorn::put_LogMessage(const wchar_t* value)
{
    properties(PropertyId::LogMessage) = argText(value);
    return 0;
}

int Sorn::WriteLog()
{
    // The host's text goes in as an argument and not as the format, so percent signs in it print
    // as they are. It stays stored, and a second call writes it again.
    log()->write_log(2, L"%ls", textOf(properties(PropertyId::LogMessage)).c_str());
    return 0;
}

int Sorn::get_ApplicationHandle(void** value)
{
    enter(__func__);
    if (value)
        *value = applicationHandle;
    return 0;
}

int Sorn::put_ApplicationHandle(void* value)
{
    enter(__func__, argText(static_cast<const void*>(value)));
    error.reset();
    applicationHandle = value;
    return 0;
}

int Sorn::put_AndroidContext(void* value)
{
    enter(__func__, argText(static_cast<const void*>(value)));
    // The first context of the process stays: the Java-side ports and the journal already hold objects made with it.
    Lum::Ports::keepFirstAndroidContext(value);
    return 0;
}

ReleaseFunction Sorn::get_ReleaseFunction()
{
    return &ReleaseSornInterface;
}

int Sorn::get_ClsPtr(void** value)
{
    enter(__func__);
    // The cast to the base comes before the loss of the type, since a base part may lie at another
    // address than the whole object. A caller must cast back to AbstractDataDest* and to nothing
    // else.
    if (value)
        *value = static_cast<AbstractDataDest*>(&displayPort);
    return 0;
}

int Sorn::get_ScannerPortHandler(void** value)
{
    enter(__func__);
    // The same rule holds here with AbstractDeviceController*.
    if (value)
        *value = static_cast<AbstractDeviceController*>(&inputPort);
    return 0;
}

int Sorn::get_HasNotSendedDocs(int* value)
{
    enter(__func__);
    if (value)
        *value = 0;
    return 0;
}

int Sorn::get_BufferedPrint(int* value)
{
    enter(__func__);
    if (value)
        *value = 0;
    return 0;
}

int Sorn::put_BufferedPrint(int value)
{
    enter(__func__, argText(value));
    error.reset();
    return 0;
}

// The handler is kept in the object as well as passed to a present driver, so setting it before a
// driver exists succeeds too. The member is assigned last: if the driver call throws, the former
// pointer stays.
int Sorn::put_ScannerEventHandler(Lum::AbstractScannerEventHandler* handler)
{
    return setter(__func__, argText(static_cast<const void*>(handler)), [&] {
        if (driver)
            driver->setScannerEventHandler(handler);
        scannerHandler = handler;
        return 0;
    });
}

int Sorn::put_ErrorHandler(Lum::AbstractErrorHandler* handler)
{
    return setter(__func__, argText(static_cast<const void*>(handler)), [&] {
        if (driver)
            driver->setErrorHandler(handler);
        errorHandler = handler;
        return 0;
    });
}

int Sorn::get_PinPadDevice(void** value)
{
    return getter(__func__, [&] {
        // Without a driver the caller's pointer is left untouched and the body still returns 0, so
        // only a preset null shows that nothing came back.
        if (driver && value)
            *value = driver->pinPadDevice();
        return 0;
    });
}

int Sorn::get_ModemDevice(void** value)
{
    return getter(__func__, [&] {
        if (driver && value)
            *value = driver->modemDevice();
        return 0;
    });
}

int Sorn::get_WiFiDevice(void** value)
{
    return getter(__func__, [&] {
        if (driver && value)
            *value = driver->wiFiDevice();
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
