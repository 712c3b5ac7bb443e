/*
 * Keeps named values in memory and carries them to and from two text forms: a compact name:value;
 * mapping and an XML document. The XML methods work on wide strings, while the free functions
 * below move such strings or raw bytes to and from files, so saving or loading takes one call of
 * each kind. Names and text cross into tinyxml2 and the files as UTF-8. The rest prints settings
 * to the log with secrets masked and builds serial speed lists in the mapping form.
 */
#include "foundation/settings.h"

#include <cstdio>
#include <cwctype>
#include <vector>

#include <tinyxml2.h>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/string_utils.h"

namespace {

const Lum::Utils::Encodings::Encoding kUtf8 = Lum::Utils::Encodings::ENC_UTF8;

std::string toUtf8(const std::wstring& text)
{
    return Lum::Utils::Encodings::to_char(text, kUtf8);
}

std::wstring fromUtf8(const std::string& bytes)
{
    return Lum::Utils::Encodings::to_wchar(bytes, kUtf8);
}

} // namespace

const Value& Settings::value(const std::wstring& name) const
{
    // One shared constant stands in for a missing name, so a lookup adds no entry and the returned
    // reference does not point to a temporary.
    static const Value unset;
    const auto it = m_values.find(name);
    return it == m_values.end() ? unset : it->second;
}

bool Settings::exists(const std::wstring& name) const
{
    return m_values.find(name) != m_values.end();
}

// Unlike value, this adds a default entry when the name is missing, so exists is true afterwards
// even if nothing was assigned.
Value& Settings::operator[](const std::wstring& name)
{
    return m_values[name];
}

void Settings::set(const std::wstring& name, int v)
{
    m_values[name] = v;
}

void Settings::set(const std::wstring& name, double v)
{
    m_values[name] = v;
}

void Settings::set(const std::wstring& name, bool v)
{
    m_values[name] = v;
}

void Settings::set(const std::wstring& name, const wchar_t* v)
{
    m_values[name] = v;
}

void Settings::set(const std::wstring& name, const std::wstring& v)
{
    m_values[name] = v;
}

void Settings::set(const std::wstring& name, const Value& v)
{
    m_values[name] = v;
}

Settings& Settings::remove(const std::wstring& name)
{
    m_values.erase(name);
    return *this;
}

std::size_t Settings::erase(const std::wstring& name)
{
    return m_values.erase(name);
}

void Settings::clear()
{
    m_values.clear();
}

void Settings::swap(Settings& other)
{
    m_values.swap(other.m_values);
}

// Nothing is escaped, so a name must contain neither ':' nor ';' and a value no ';' if fromMapping
// is to read the text back. Entries that are not set are written too, unlike in saveTo.
std::wstring Settings::toMapping() const
{
    std::wstring text;
    for (const auto& entry : m_values) {
        text += entry.first;
        text += L':';
        text += static_cast<const std::wstring&>(entry.second);
        text += L';';
    }
    return text;
}

Settings Settings::fromMapping(const std::wstring& text)
{
    Settings settings;
    std::vector<std::wstring> parts;
    Lum::Utils::String::split(text, parts, L";", false);
    for (const std::wstring& part : parts) {
        std::vector<std::wstring> pieces;
        Lum::Utils::String::split(part, pieces, L":", false);
        if (pieces.empty())
            continue;
        std::wstring value;
        // Only the first colon separates name from value, so the later ones are put back: "a:b:c"
        // gives the name "a" and the value "b:c". A repeated name keeps its last value.
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (i > 1)
                value += L':';
            value += pieces[i];
        }
        settings.m_values[pieces[0]] = value;
    }
    return settings;
}

bool Settings::saveTo(std::wstring& text, int version) const
{
    text.clear();
    // The first argument turns on entity handling, so ampersands and angle brackets in values are
    // escaped. The document owns the nodes it creates, so none is deleted here.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* root = doc.NewElement("settings");
    // A version below 1 is not written, and loadFrom reports a missing attribute as 0.
    if (version >= 1)
        root->SetAttribute("version", version);
    doc.InsertEndChild(root);
    for (const auto& entry : m_values) {
        // An entry that is not set leaves no trace in the XML, so it does not exist after loading;
        // a set but empty string does come back.
        if (!entry.second.isSet())
            continue;
        const std::string name = toUtf8(entry.first);
        if (name.empty())
            continue;
        tinyxml2::XMLElement* element = doc.NewElement("value");
        element->SetAttribute("name", name.c_str());
        element->InsertEndChild(doc.NewText(toUtf8(entry.second).c_str()));
        root->InsertEndChild(element);
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    text = fromUtf8(printer.CStr());
    return true;
}

// The old values go before parsing, so a failure leaves the settings empty rather than unchanged,
// and version is then not written. Values come back as text: a number saved as 5 is loaded as the
// string "5".
bool Settings::loadFrom(const std::wstring& text, int* version)
{
    m_values.clear();
    const std::string bytes = toUtf8(text);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS)
        return false;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("settings");
    if (!root)
        return false;
    if (version) {
        const char* attribute = root->Attribute("version");
        *version = attribute ? Value(fromUtf8(attribute).c_str()).toInt(0) : 0;
    }
    for (const tinyxml2::XMLElement* element = root->FirstChildElement("value"); element;
         element = element->NextSiblingElement("value")) {
        const char* name = element->Attribute("name");
        if (!name || !*name)
            continue;
        // Only the first child is looked at. An element that is empty or starts with something
        // other than text still creates an entry, with an empty string.
        const tinyxml2::XMLNode* first = element->FirstChild();
        const char* content = first && first->ToText() ? first->Value() : nullptr;
        m_values[fromUtf8(name)] = content ? fromUtf8(content) : std::wstring();
    }
    return true;
}

namespace Lum {
namespace Utils {

// The match ignores case and position, so "DbPassWord2" counts as secret.
bool isSecretName(const std::wstring& name)
{
    std::wstring lower;
    lower.reserve(name.size());
    for (wchar_t c : name)
        lower.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
    return lower.find(L"password") != std::wstring::npos;
}

void printSettings(int level, const std::wstring& title, const Settings& settings)
{
    log()->write_log(level, L"%ls --->", title.c_str());
    for (const auto& entry : settings) {
        const std::wstring& text = entry.second;
        // The name alone decides on masking, so a new secret setting needs a name that
        // isSecretName recognises.
        const std::wstring shown = isSecretName(entry.first) ? maskSecret(text) : text;
        log()->write_log(level, L"%ls - %ls", entry.first.c_str(), shown.c_str());
    }
    log()->write_log(level, L"%ls <---", title.c_str());
}

} // namespace Utils
} // namespace Lum

namespace {

// Bytes are added to what the string already holds, so callers pass an empty one.
bool readWholeFile(const std::wstring& fileName, std::string& bytes)
{
    FILE* file = Lum::Utils::openFile(fileName, "rb");
    if (!file)
        return false;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, n);
    std::fclose(file);
    return true;
}

} // namespace

bool deserialize_settings_string(const wchar_t* fileName, std::wstring& text)
{
    if (!fileName)
        return false;
    std::string bytes;
    if (!readWholeFile(fileName, bytes))
        return false;
    // Text ends at the first zero byte. Without one, find returns npos and substr keeps the whole
    // content.
    text = fromUtf8(bytes.substr(0, bytes.find('\0')));
    return true;
}

bool serialize_settings_string(const wchar_t* fileName, const wchar_t* text)
{
    if (!fileName)
        return false;
    FILE* file = Lum::Utils::openFile(fileName, "wb");
    if (!file)
        return false;
    // Null text counts as empty, and since "wb" has already truncated the file, an empty file is
    // left.
    const std::string bytes = text ? toUtf8(text) : std::string();
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return true;
}

// The bytes are returned as stored, with no conversion and no cut at a zero byte. When the file
// cannot be opened, bytes is left empty.
bool deserialize_file_to_string(const std::wstring& fileName, std::string& bytes)
{
    bytes.clear();
    bytes.reserve(10240);
    return readWholeFile(fileName, bytes);
}

// Appends one pair in the form fromMapping reads: 9600 adds "9600:9600 бод;". A speed outside the
// table adds nothing.
void addSerialSpeedPairs(std::wstring& mapping, int speed)
{
    static const int known[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    for (int k : known) {
        if (k == speed) {
            const std::wstring number = std::to_wstring(speed);
            mapping += number + L":" + number + L" бод;";
            return;
        }
    }
}

bool addPlatformSerialSpeedPairs(std::wstring& mapping)
{
    static const int speeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    const std::size_t before = mapping.size();
    for (int speed : speeds)
        addSerialSpeedPairs(mapping, speed);
    // The result tells whether this call added anything, whatever the mapping held before.
    return mapping.size() > before;
}
