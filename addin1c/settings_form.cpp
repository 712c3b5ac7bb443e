#include "addin1c/settings_form.h"

#include <tinyxml2.h>

#include <vector>

#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Utils {

namespace {

std::string utf8(const std::wstring& text)
{
    return Encodings::to_char(text, Encodings::ENC_UTF8);
}

tinyxml2::XMLElement* captioned(tinyxml2::XMLDocument& document, const char* element, const std::wstring& caption)
{
    tinyxml2::XMLElement* created = document.NewElement(element);
    created->SetAttribute("Caption", utf8(caption).c_str());
    return created;
}

} // namespace

tinyxml2::XMLElement* createPage(tinyxml2::XMLDocument& document, const std::wstring& caption)
{
    return captioned(document, "Page", caption);
}

tinyxml2::XMLElement* createGroup(tinyxml2::XMLDocument& document, const std::wstring& caption)
{
    return captioned(document, "Group", caption);
}

tinyxml2::XMLElement* createParameter(tinyxml2::XMLDocument& document, const std::wstring& name,
                                      const std::wstring& caption, const std::wstring& type, const std::wstring& def,
                                      const std::wstring& choices)
{
    tinyxml2::XMLElement* parameter = document.NewElement("Parameter");
    parameter->SetAttribute("Name", utf8(name).c_str());
    parameter->SetAttribute("Caption", utf8(caption).c_str());
    parameter->SetAttribute("TypeValue", utf8(type).c_str());
    if (!def.empty())
        parameter->SetAttribute("DefaultValue", utf8(def).c_str());
    if (choices.empty())
        return parameter;

    tinyxml2::XMLElement* list = document.NewElement("ChoiceList");
    std::vector<std::string> pieces;
    String::split(utf8(choices), pieces, ";", false);
    for (const std::string& piece : pieces) {
        std::vector<std::string> parts;
        String::split(piece, parts, ":", false);
        if (parts.empty())
            continue;
        // A caption may hold colons of its own ("ВЭРК: ККТ-63").
        std::string text;
        for (size_t i = 1; i < parts.size(); ++i)
            text += (i > 1 ? ":" : "") + parts[i];
        tinyxml2::XMLElement* item = document.NewElement("Item");
        item->SetAttribute("Value", parts[0].c_str());
        item->InsertEndChild(document.NewText(text.c_str()));
        list->InsertEndChild(item);
    }
    parameter->InsertEndChild(list);
    return parameter;
}

} // namespace Utils

namespace Sorn {

ScopedDriverObject::~ScopedDriverObject()
{
    if (!m_handle)
        return;
    try {
        m_table.release(&m_handle);
    } catch (const Lum::Exception&) {
        // Only an unloaded table raises here, and it cannot have been unloaded since it made the object.
    }
}

} // namespace Sorn
} // namespace Lum
