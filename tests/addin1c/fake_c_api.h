#pragma once

// A stand-in for libsorn's C API: the 101 functions of the add-in's entry table under their own names, in a shared
// library of its own that a test copy of the add-in is linked against in place of libsorn.
// Every call is recorded; results, texts and values are scripted per function. A test links the same library to
// script it and read the record. Nothing here talks to a register.
//
// Defaults: create makes a new object (its settings a copy of the default settings); operations, setters and
// ReleaseSornInterface succeed (0); getters write 0, 0.0 or the empty text; get_DeviceSingleSettingAsBuff gives the
// object's setting (empty when unset); get_DeviceSingleSettingMapping gives -1 and writes nothing for a setting
// without a scripted list, as the driver does for a name it has no list for. A null handle gives -1, as in libsorn.

#include <map>
#include <string>
#include <vector>

#define FAKE_C_API_EXPORT __attribute__((visibility("default")))

namespace FakeCApi {

struct Call {
    // The C function's name.
    std::string function;
    // The handle argument; for CreateSornInterface the object made (null when refused), for ReleaseSornInterface
    // the object the slot held.
    void* handle = nullptr;
    // The other arguments as text, in order: ints in decimal, doubles in their shortest exact decimal form, texts as
    // given ("(null)" for a null pointer); a buffer as its size alone.
    std::vector<std::wstring> args;
};

// Forgets the record and every script and frees the objects still alive.
FAKE_C_API_EXPORT void reset();

FAKE_C_API_EXPORT std::vector<Call> calls();
FAKE_C_API_EXPORT std::vector<Call> callsOf(const std::string& function);
FAKE_C_API_EXPORT int count(const std::string& function);
// The names of the recorded calls, in order.
FAKE_C_API_EXPORT std::vector<std::string> functions();

// What the function returns from now on. A getter given a negative result writes nothing; a text getter given a
// non-negative one still writes its text under the buffer rule.
FAKE_C_API_EXPORT void setResult(const std::string& function, int result);
// Results for the next calls of the function, used up in order before the standing result.
FAKE_C_API_EXPORT void queueResults(const std::string& function, const std::vector<int>& results);

// The value a getter writes: text getters (the result then is the length plus one), int getters, get_Value, and the
// three parts of get_Date and get_Time.
FAKE_C_API_EXPORT void setText(const std::string& function, const std::wstring& text);
FAKE_C_API_EXPORT void setInt(const std::string& function, int value);
FAKE_C_API_EXPORT void setDouble(const std::string& function, double value);
FAKE_C_API_EXPORT void setTriple(const std::string& function, int first, int second, int third);
// Values for the next successful calls of an int getter, used up in order before the standing value.
FAKE_C_API_EXPORT void queueInts(const std::string& function, const std::vector<int>& values);
// Fiscal tags by number, the number being the last put_FiscalPropertyNumber (none after EndFormFiscalProperty):
// get_FiscalPropertyValue gives the tag's text in place of the standing one; the operation (ReadFiscalProperty,
// WriteFiscalProperty, AddFiscalProperty) returns the result in place of its scripted ones.
FAKE_C_API_EXPORT void setTagValue(int number, const std::wstring& text);
FAKE_C_API_EXPORT void setTagResult(const std::string& function, int number, int result);
// The driver's error as get_ResultCode, get_ResultDescription and get_BadParamDescription report it.
FAKE_C_API_EXPORT void setError(int code, const std::wstring& description, const std::wstring& badParam = L"");

// The choice list get_DeviceSingleSettingMapping gives for a setting.
FAKE_C_API_EXPORT void setMapping(const std::wstring& setting, const std::wstring& list);
// A setting every object made from now on holds.
FAKE_C_API_EXPORT void setDefaultSetting(const std::wstring& setting, const std::wstring& value);
// CreateSornInterface gives null while refused.
FAKE_C_API_EXPORT void refuseCreate(bool refuse);

// Objects made and not yet released.
FAKE_C_API_EXPORT int liveObjects();
// ReleaseSornInterface calls whose slot held a pointer the fake never made (or had already freed).
FAKE_C_API_EXPORT int foreignReleases();
// The settings an object holds now (defaults and what was put since); empty for an object not alive.
FAKE_C_API_EXPORT std::map<std::wstring, std::wstring> settingsOf(void* handle);

} // namespace FakeCApi
