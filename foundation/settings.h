#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "foundation/value.h"

// The settings of one device, ordered by name.
class Settings {
public:
    using Map = std::map<std::wstring, Value>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    iterator begin() { return m_values.begin(); }
    iterator end() { return m_values.end(); }
    const_iterator begin() const { return m_values.begin(); }
    const_iterator end() const { return m_values.end(); }
    std::size_t size() const { return m_values.size(); }

    // An absent name answers a shared unset value; nothing is inserted.
    const Value& value(const std::wstring& name) const;
    bool exists(const std::wstring& name) const;
    Value& operator[](const std::wstring& name);

    void set(const std::wstring& name, int v);
    void set(const std::wstring& name, double v);
    void set(const std::wstring& name, bool v);
    void set(const std::wstring& name, const wchar_t* v);
    void set(const std::wstring& name, const std::wstring& v);
    void set(const std::wstring& name, const Value& v);

    Settings& remove(const std::wstring& name);
    std::size_t erase(const std::wstring& name);
    void clear();
    void swap(Settings& other);

    // "name:text;" pairs, used to describe the choices of one setting.
    std::wstring toMapping() const;
    static Settings fromMapping(const std::wstring& text);

    // The XML settings document.
    bool saveTo(std::wstring& text, int version) const;
    bool loadFrom(const std::wstring& text, int* version = nullptr);

private:
    Map m_values;
};

namespace Lum {
namespace Utils {

// Settings and properties whose values never reach the log in the clear (any name holding "password").
bool isSecretName(const std::wstring& name);
void printSettings(int level, const std::wstring& title, const Settings& settings);

} // namespace Utils
} // namespace Lum

bool deserialize_settings_string(const wchar_t* fileName, std::wstring& text);
bool serialize_settings_string(const wchar_t* fileName, const wchar_t* text);
bool deserialize_file_to_string(const std::wstring& fileName, std::string& bytes);

void addSerialSpeedPairs(std::wstring& mapping, int speed);
bool addPlatformSerialSpeedPairs(std::wstring& mapping);
