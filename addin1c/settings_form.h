#pragma once

// The pieces of the settings form the add-in hands to 1C, and the temporary driver objects the settings are read
// from.

#include <cstddef>
#include <string>

#include "addin1c/sorn_library.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Lum {
namespace Utils {

// New elements of document, not yet inserted anywhere; texts go into the XML as UTF-8.
tinyxml2::XMLElement* createPage(tinyxml2::XMLDocument& document, const std::wstring& caption);
tinyxml2::XMLElement* createGroup(tinyxml2::XMLDocument& document, const std::wstring& caption);
// "Parameter" with Name, Caption, TypeValue, a DefaultValue only when def is not empty, and a ChoiceList only when
// choices (value:caption; pieces) is not empty: one Item per piece, its Value the text before the first colon and its
// text the rest, empty parts dropped. A piece of colons alone has no value and gives no Item.
tinyxml2::XMLElement* createParameter(tinyxml2::XMLDocument& document, const std::wstring& name,
                                      const std::wstring& caption, const std::wstring& type, const std::wstring& def,
                                      const std::wstring& choices);

} // namespace Utils

namespace Sorn {

// The host application's paired Bluetooth devices as a choice list; connection is the platform's connection object.
std::wstring bluetoothDevicesMapping(void* connection);

// Where a form parameter's default value and its choices come from.
enum DefaultSource { DriverValue, MapValue, ModelDefault };
enum ChoiceSource { NoChoices, DriverChoices, ModelChoices, BluetoothChoices };

struct FormParameter {
    const wchar_t* group;
    const wchar_t* name;
    const wchar_t* caption;
    const wchar_t* type;
    DefaultSource def;
    ChoiceSource choices;
};

// The platform's form parameters in document order; consecutive rows of one group caption form one group.
struct FormParameters {
    const FormParameter* rows;
    std::size_t count;
};
FormParameters platformFormParameters();

// A driver object that lives for one call: released when the scope ends, whatever ends it.
class ScopedDriverObject {
public:
    ScopedDriverObject(Utils::SornLibrary& table, void* handle) : m_table(table), m_handle(handle) {}
    ~ScopedDriverObject();
    ScopedDriverObject(const ScopedDriverObject&) = delete;
    ScopedDriverObject& operator=(const ScopedDriverObject&) = delete;

    void* handle() const { return m_handle; }

private:
    Utils::SornLibrary& m_table;
    void* m_handle;
};

} // namespace Sorn
} // namespace Lum
