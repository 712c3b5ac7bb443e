// The frame every add-in method runs in, the helpers the bodies share, and the methods that open, close and test
// devices and describe the add-in.
#include <string>

#include <tinyxml2.h>

#include "addin1c/member_logger.h"
#include "addin1c/sorn1c.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "foundation/error.h"
#include "foundation/log.h"

#ifndef SORN1C_DOWNLOAD_URL
// A build may define this macro itself, and the definition must be a wide literal, because
// GetDescription uses it to initialise a std::wstring for params[6].
#define SORN1C_DOWNLOAD_URL L""
#endif

namespace {

// The text that goes with code 0. The methods here pass both to resetError after success, so a
// later GetLastError does not return an older failure.
const wchar_t* const noError = L"Ошибок нет";

// Serves the log lines; the platform gets its flags through Utils::setBool.
const wchar_t* boolText(bool value)
{
    return value ? L"true" : L"false";
}

} // namespace

namespace Lum {
namespace Utils {

// A missing element, a missing attribute and an empty attribute all give def, so a caller can pass
// the result of a failed element lookup without testing it. The caller cannot tell these cases
// apart. def must not be null, since a std::string is built from it.
std::string safeAttribute(const tinyxml2::XMLElement* element, const char* name, const char* def)
{
    if (element == nullptr)
        return def;
    const char* value = element->Attribute(name);
    if (value == nullptr || *value == '\0')
        return def;
    // The copy into a std::string matters: the pointer belongs to the XML document and dies with
    // it.
    return value;
}

} // namespace Utils

namespace Sorn {

// Just these four codes give true. The neighbour -2 gives false, and so does 0.
bool isErrorConnection(int code)
{
    return code == -1 || code == -3 || code == -14 || code == -21;
}

// Every driver call in this class starts here, so no method depends on another one having loaded
// the library first. Repeated calls are cheap because load does nothing once the table is loaded.
Utils::SornLibrary& Sorn1C::lib()
{
    Utils::SornLibrary& library = Utils::SornLibrary::instance();
    library.load(Utils::getMainDriverPath());
    return library;
}

// Finds the handle that Open stored under this id. The map goes on owning it, so whoever releases
// the handle must also erase the entry, as Close does.
void* Sorn1C::device(const std::wstring& id) const
{
    const auto found = m_devices.find(id);
    // An unknown id ends in an exception and not in a null handle, so callers pass the returned
    // pointer to the library without a test.
    if (found == m_devices.end())
        throw DeviceNotFoundException();
    return found->second;
}

// Turns a negative driver result into an exception; zero and positive results pass. The result
// only signals the failure, and the code and text are then read from the driver object, so the
// handle must still be alive here.
void Sorn1C::checkResult(void* handle, int result)
{
    if (result >= 0)
        return;
    const int code = lib().get_ResultCode(handle);
    std::wstring text = lib().get_ResultDescription(handle);
    // Code -6 gets the driver's note on the bad parameter in brackets: a description "A" and a
    // note "B" become "A [B]".
    if (code == -6)
        text += L" [" + lib().get_BadParamDescription(handle) + L"]";
    // The record is filled before the throw, so it holds the driver's error even when a caller
    // replaces the exception with another one.
    m_lastErrorCode = code;
    m_lastErrorText = text;
    throw RegularErrorException(code, text);
}

// Overwrites the record that GetLastError reads, for failures as well as for success with code 0.
// The last call wins, so a method calls it after its work is done.
void Sorn1C::resetError(int code, const std::wstring& text)
{
    m_lastErrorCode = code;
    m_lastErrorText = text;
    log()->write_log(2, L"reset error with [%d] %ls", code, text.c_str());
}

// Checks the arguments against the method table, runs the body and turns exceptions into answers.
// A return of true means the call was handled, not that the operation succeeded: a failed
// operation puts false in returnValue and its reason in the error record.
bool Sorn1C::CallAsFunc(const long methodNum, tVariant* returnValue, tVariant* params, const long paramCount)
{
    // The object needs a name to live until the method returns; an unnamed one would be destroyed
    // at the end of this statement.
    const MemberLogger entry("Lum::Sorn::Sorn1C::CallAsFunc", L"%ld %p %p %ld", methodNum,
                             static_cast<void*>(returnValue), static_cast<void*>(params), paramCount);
    // Two levels are needed because a handler does not catch what its sibling handlers throw. The
    // outer level also covers a failure inside the inner handlers, for instance while the error is
    // being recorded.
    try {
        try {
            // The cast turns a negative number into a very large index, -1 into the largest
            // unsigned long, so an upper bound is enough to refuse it.
            const Wrapper1C::MethodBase& method = m_methods[static_cast<unsigned long>(methodNum)];
            // A shorter array than declared would be read past its end: the bodies use every declared parameter.
            if (paramCount != method.paramsCount() || (method.paramsCount() > 0 && params == nullptr) ||
                (method.hasReturnValue() && returnValue == nullptr))
                throw CriticalErrorException();
            // The case numbers must follow the order of m_methods. The table entry supplies the
            // parameter count checked above while the case picks the body, so a method inserted in
            // one place only would run with another method's count.
            switch (methodNum) {
            case 0:
                GetVersion(returnValue, params);
                break;
            case 1:
                GetDescription(returnValue, params);
                break;
            case 2:
                GetLastError(returnValue, params);
                break;
            case 3:
                GetParameters(returnValue, params);
                break;
            case 4:
                SetParameter(returnValue, params);
                break;
            case 5:
                Open(returnValue, params);
                break;
            case 6:
                Close(returnValue, params);
                break;
            case 7:
                DeviceTest(returnValue, params);
                break;
            case 8:
                GetAdditionalActions(returnValue, params);
                break;
            case 9:
                DoAdditionalAction(returnValue, params);
                break;
            case 10:
                GetDataKKT(returnValue, params);
                break;
            case 11:
                OperationFN(returnValue, params);
                break;
            case 12:
                OpenShift(returnValue, params);
                break;
            case 13:
                CloseShift(returnValue, params);
                break;
            case 14:
                ProcessCheck(returnValue, params);
                break;
            case 15:
                ProcessCorrectionCheck(returnValue, params);
                break;
            case 16:
                PrintTextDocument(returnValue, params);
                break;
            case 17:
                CashInOutcome(returnValue, params);
                break;
            case 18:
                PrintXReport(returnValue, params);
                break;
            case 19:
                GetCurrentStatus(returnValue, params);
                break;
            case 20:
                ReportCurrentStatusOfSettlements(returnValue, params);
                break;
            case 21:
                OpenCashDrawer(returnValue, params);
                break;
            case 22:
                GetLineLength(returnValue, params);
                break;
            default:
                // The table check above lets no other number through.
                throw CriticalErrorException();
            }
            return true;
        } catch (const Exception& e) {
            resetError(e.code(), e.codeDescription());
            *returnValue = Utils::setBool(false);
            return true;
        } catch (const RegularErrorException& e) {
            resetError(e.code(), e.wwhat());
            *returnValue = Utils::setBool(false);
            return true;
        }
    } catch (...) {
        // The error record is not changed here: it keeps what checkResult or an earlier call left
        // in it.
        log()->write_log(2, L"unknown error");
        return false;
    }
}

void Sorn1C::GetVersion(tVariant* result, tVariant*)
{
    // The version is a constant of the add-in, so this method works with no driver loaded and no
    // device open.
    const std::wstring version = L"9.12.2.6311";
    *result = text(version);
    log()->write_log(2, L"Версия - [%ls]", version.c_str());
    resetError(0, noError);
}

// Fills params[0] to params[6] by position; the order is the contract with the caller, and
// CallAsFunc has already checked the count.
void Sorn1C::GetDescription(tVariant* result, tVariant* params)
{
    // m_russian selects the language of the name and the description. The equipment type below
    // stays Russian in both cases.
    const std::wstring name =
        m_russian ? L"ВЭРК:ККТ с передачей данных в ОФД (54-ФЗ) 9.x" : L"VERK: Fiscal Printer Driver 9.x";
    const std::wstring description =
        m_russian ? L"ВЭРК: Драйвер ККТ – программная компонента (драйвер), предназначенная для работы с ККТ ВЭРК."
                  : L"Driver for ECR devices";
    const std::wstring equipmentType = L"ККТ";
    params[0] = text(name);
    log()->write_log(2, L"Наименование - [%ls]", name.c_str());
    params[1] = text(description);
    log()->write_log(2, L"Описание - [%ls]", description.c_str());
    params[2] = text(equipmentType);
    log()->write_log(2, L"ТипОборудования - [%ls]", equipmentType.c_str());
    // The log line repeats this literal, so the two must be changed together.
    params[3] = Utils::setInt(2002);
    log()->write_log(2, L"РевизияИнтерфеса - [%d]", 2002);
    params[4] = Utils::setBool(true);
    log()->write_log(2, L"ИнтеграционнаяБиблиотека - [%ls]", boolText(true));

    // A driver that cannot be used is reported here as not installed, and the description still succeeds.
    bool installed = false;
    try {
        log()->write_log(2, L"Путь к основной поставке драйвера - [%ls]", Utils::getMainDriverPath().c_str());
        // lib() tries to load first, so isLoaded answers for that attempt and not only for earlier
        // calls.
        installed = lib().isLoaded();
    } catch (...) {
        installed = false;
    }
    params[5] = Utils::setBool(installed);
    log()->write_log(2, L"ОсновнойДрайверУстановлен - [%ls]", boolText(installed));

    const std::wstring url = SORN1C_DOWNLOAD_URL;
    params[6] = text(url);
    log()->write_log(2, L"URLCкачивания - [%ls]", url.c_str());
    *result = Utils::setBool(true);
    resetError(0, noError);
}

// Reading the record also clears it, so the text and the code must be copied out before the reset.
// After a failure with -3887 the first call returns -3887 and its text, and a second call returns
// 0.
void Sorn1C::GetLastError(tVariant* result, tVariant* params)
{
    params[0] = text(m_lastErrorText);
    log()->write_log(2, L"ОписаниеОшибки - [%ls]", m_lastErrorText.c_str());
    *result = Utils::setInt(m_lastErrorCode);
    log()->write_log(2, L"КодОшибки - [%d]", m_lastErrorCode);
    resetError(0, noError);
}

// Gives a new driver object that the caller owns and must release. Both ways of failing become
// code -7, and the text tells them apart.
void* Sorn1C::createDriver()
{
    void* handle = nullptr;
    try {
        handle = lib().create();
    } catch (...) {
        // Whatever was raised is replaced, including the -13 of a table that is not loaded.
        throw RegularErrorException(-7, L"Не удалось создать объект драйвера");
    }
    // Reached when the library is loaded and answers the call, but makes no object.
    if (handle == nullptr)
        throw RegularErrorException(-7, L"Не удалось создать объект драйвера. Несовместимые версии.");
    return handle;
}

// Cleanup for failure paths. The result of disabling is ignored on purpose: checkResult would
// overwrite the error already recorded and its exception would skip the release. The handle comes
// by reference so that the caller's variable is set to null.
void Sorn1C::dropDriver(void*& handle)
{
    lib().put_DeviceEnabled(handle, 0);
    lib().release(&handle);
}

// Creates, configures, enables and queries a device. Null means a regular error that is already in
// the record; other failures throw. A -7 from createDriver passes straight through, because that
// call stands before the try.
void* Sorn1C::connectedDriver()
{
    void* handle = createDriver();
    try {
        // The settings are applied before the device is enabled, and the status query comes last,
        // so a handle is returned only after the enabled device has passed it.
        applySettings(handle);
        checkResult(handle, lib().put_DeviceEnabled(handle, 1));
        checkResult(handle, lib().GetStatus(handle));
    } catch (const RegularErrorException& e) {
        resetError(e.code(), e.wwhat());
        dropDriver(handle);
        return nullptr;
    } catch (...) {
        dropDriver(handle);
        throw CriticalErrorException();
    }
    return handle;
}

void Sorn1C::Open(tVariant* result, tVariant* params)
{
    void* handle = connectedDriver();
    if (!handle) {
        *result = Utils::setBool(false);
        return;
    }

    // With the name "X" and the counter at 3 the id is "X#3". The counter rises only after
    // success, so a failed opening leaves its number for the next try, while closing a device does
    // not free a number.
    const std::wstring id = m_name + L"#" + std::to_wstring(m_deviceCounter);
    // A device whose id the platform never received could never be closed: it is not kept.
    tVariant output;
    try {
        // Storing and converting both happen before params[0] is written, so the platform sees an
        // id only when the map holds its handle. The erase in the handler does no harm when
        // nothing was inserted.
        m_devices[id] = handle;
        output = text(id);
    } catch (...) {
        m_devices.erase(id);
        dropDriver(handle);
        throw CriticalErrorException();
    }
    params[0] = output;
    log()->write_log(2, L"ИДУстройства - [%ls]", id.c_str());
    ++m_deviceCounter;
    *result = Utils::setBool(true);
    resetError(0, noError);
}

// Disables the device, frees its object and forgets its id, in that order.
void Sorn1C::Close(tVariant* result, tVariant* params)
{
    try {
        const std::wstring id = Utils::getString(params[0]);
        log()->write_log(2, L"ИДУстройства - [%ls]", id.c_str());
        void* handle = device(id);
        // A failure here leaves the handle and its entry in place, so Close can be called again
        // with the same id.
        checkResult(handle, lib().put_DeviceEnabled(handle, 0));
        // This sets only the local copy to null. The map still holds the old pointer until the
        // erase, so the two steps must stay together.
        lib().release(&handle);
        m_devices.erase(id);
    } catch (const RegularErrorException& e) {
        resetError(e.code(), e.wwhat());
        *result = Utils::setBool(false);
        return;
    } catch (...) {
        throw CriticalErrorException();
    }
    *result = Utils::setBool(true);
    resetError(0, noError);
}

// Tests the current settings on a temporary object that never enters m_devices, so no id is given
// out.
void Sorn1C::DeviceTest(tVariant* result, tVariant* params)
{
    void* handle = connectedDriver();
    if (!handle) {
        // Uses the record connectedDriver has just filled, for example code -1 gives "[-1] " and
        // the text. The record is not reset, so GetLastError still returns the same error.
        const std::wstring description = L"[" + std::to_wstring(m_lastErrorCode) + L"] " + m_lastErrorText;
        params[0] = text(description);
        log()->write_log(2, L"Описание - [%ls]", description.c_str());
        *result = Utils::setBool(false);
        return;
    }

    // The temporary object is given back on every road, also when reading or disabling it fails.
    try {
        // These getters report no failure: an unreadable number comes back as 0 and an unreadable
        // text as empty, and the description is built all the same.
        const int fiscal = lib().get_Fiscal(handle);
        const std::wstring build = lib().get_Build(handle);
        const std::wstring verLo = lib().get_VerLo(handle);
        const std::wstring verHi = lib().get_VerHi(handle);
        const std::wstring serialNumber = lib().get_SerialNumber(handle);
        const std::wstring deviceDescription = lib().get_DeviceDescription(handle);
        // High part 5, low part 8 and build 120 appear as "5.8.120".
        const std::wstring description = deviceDescription + L", №" + serialNumber + L", версия: " + verHi + L"." +
                                         verLo + L"." + build + L", " + (fiscal != 0 ? L"ФИСК" : L"НЕФИСК");
        params[0] = text(description);
        log()->write_log(2, L"Описание - [%ls]", description.c_str());
        params[1] = text(std::wstring());
        // When disabling fails, the handler tries it once more through dropDriver and then
        // releases the object.
        checkResult(handle, lib().put_DeviceEnabled(handle, 0));
    } catch (...) {
        dropDriver(handle);
        throw;
    }
    // The device is already disabled at this point, so only the object is left to free.
    lib().release(&handle);
    *result = Utils::setBool(true);
    resetError(0, noError);
}

void Sorn1C::GetAdditionalActions(tVariant* result, tVariant* params)
{
    try {
        // The list has no entries, which agrees with DoAdditionalAction refusing every request.
        params[0] = text(L"<?xml version=\"1.0\" encoding=\"utf-8\" ?><Actions></Actions>");
        *result = Utils::setBool(true);
        resetError(0, noError);
    } catch (...) {
        throw CriticalErrorException();
    }
}

void Sorn1C::DoAdditionalAction(tVariant* result, tVariant*)
{
    try {
        // No action exists: every request fails while the record reports no error.
        *result = Utils::setBool(false);
        resetError(0, noError);
    } catch (...) {
        throw CriticalErrorException();
    }
}

} // namespace Sorn
} // namespace Lum
