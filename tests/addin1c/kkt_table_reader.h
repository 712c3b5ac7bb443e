#pragma once

// The KKT parameter table GetDataKKT hands to the platform, as a test reads it.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "tests/addin1c/settings_form_reader.h"

namespace SornTest {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The attributes of the table in document order: the default declaration, then the Parameters element, indented.
inline Attributes readTable(const std::u16string& text)
{
    const std::string xml = utf8(text);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters", 0), 0u) << xml;
    tinyxml2::XMLDocument document;
    Attributes attributes;
    const tinyxml2::XMLElement* parameters =
        document.Parse(xml.c_str()) == tinyxml2::XML_SUCCESS ? document.FirstChildElement("Parameters") : nullptr;
    if (parameters == nullptr) {
        ADD_FAILURE() << "not a table: " << xml;
        return attributes;
    }
    for (const tinyxml2::XMLAttribute* a = parameters->FirstAttribute(); a != nullptr; a = a->Next())
        attributes.emplace_back(a->Name(), a->Value());
    return attributes;
}

// One attribute of the table; "(none)" when it is left out.
inline std::string tableAttribute(const std::u16string& text, const std::string& name)
{
    for (const auto& attribute : readTable(text)) {
        if (attribute.first == name)
            return attribute.second;
    }
    return "(none)";
}

} // namespace SornTest
