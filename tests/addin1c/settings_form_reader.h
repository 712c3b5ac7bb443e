/*
 * Turns the XML of the settings form into plain structs and checks its shape on the way. A test
 * converts the add-in's UTF-16 text with utf8, hands it to parseForm, and then walks the list or
 * picks one entry with findParameter. A wrong shape is reported as a gtest failure of the running
 * test, but parsing goes on or returns what it has, so callers still check sizes and pointers
 * before use. The structs own their strings and outlive the XML document.
 */
#pragma once

// The settings form of the add-in as a test reads it: the parameters in document order with their group, captions,
// default and choices.

#include <tinyxml2.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace SornTest {

// UTF-8 of a string the add-in handed to the platform.
inline std::string utf8(const std::u16string& units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t code = units[i];
        // Joins a surrogate pair into one code point: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200
        // = 0x1F600. The length check keeps the read inside the string, and ++i consumes the
        // second unit.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size())
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            // Cyrillic captions take this branch: U+041F becomes the bytes 0xD0 0x9F.
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// The settings form, parsed.
struct FormItem {
    std::string value;
    std::string text;
    // Lets gtest compare whole item lists; the stream operator below makes them readable when they
    // differ.
    bool operator==(const FormItem& other) const { return value == other.value && text == other.text; }
};

struct FormParameter {
    std::string group;
    std::string name;
    std::string caption;
    std::string type;
    // Absent when the form gives no DefaultValue.
    bool hasDefault = false;
    std::string def;
    // Kept apart from `items`, because a ChoiceList element with no items differs from no list at
    // all.
    bool hasChoices = false;
    std::vector<FormItem> items;
};

inline std::ostream& operator<<(std::ostream& out, const FormItem& item)
{
    return out << "{" << item.value << ", \"" << item.text << "\"}";
}

inline std::vector<FormParameter> parseForm(const std::string& text, std::string* pageCaption = nullptr)
{
    tinyxml2::XMLDocument document;
    // A parse error does not end the function, so the steps below have to cope with an absent
    // root.
    EXPECT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << text;
    std::vector<FormParameter> parameters;
    const tinyxml2::XMLDeclaration* declaration =
        document.FirstChild() ? document.FirstChild()->ToDeclaration() : nullptr;
    EXPECT_NE(declaration, nullptr) << text;
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root || std::string(root->Name()) != "Settings") {
        ADD_FAILURE() << text;
        return parameters;
    }
    const tinyxml2::XMLElement* page = root->FirstChildElement();
    // Exactly one element is allowed under the root, and it must be a Page.
    EXPECT_TRUE(page && std::string(page->Name()) == "Page" && !page->NextSiblingElement()) << text;
    if (!page)
        return parameters;
    if (pageCaption)
        *pageCaption = page->Attribute("Caption") ? page->Attribute("Caption") : "";
    for (const tinyxml2::XMLElement* group = page->FirstChildElement(); group; group = group->NextSiblingElement()) {
        EXPECT_STREQ(group->Name(), "Group");
        for (const tinyxml2::XMLElement* element = group->FirstChildElement(); element;
             element = element->NextSiblingElement()) {
            EXPECT_STREQ(element->Name(), "Parameter");
            FormParameter parameter;
            // A missing attribute reads as "(none)", so it can't be mistaken for an empty one.
            parameter.group = group->Attribute("Caption") ? group->Attribute("Caption") : "(none)";
            parameter.name = element->Attribute("Name") ? element->Attribute("Name") : "(none)";
            parameter.caption = element->Attribute("Caption") ? element->Attribute("Caption") : "(none)";
            parameter.type = element->Attribute("TypeValue") ? element->Attribute("TypeValue") : "(none)";
            if (const char* def = element->Attribute("DefaultValue")) {
                // Set by the attribute's presence alone; an empty DefaultValue still counts as a
                // default.
                parameter.hasDefault = true;
                parameter.def = def;
            }
            if (const tinyxml2::XMLElement* list = element->FirstChildElement("ChoiceList")) {
                parameter.hasChoices = true;
                for (const tinyxml2::XMLElement* item = list->FirstChildElement(); item;
                     item = item->NextSiblingElement()) {
                    EXPECT_STREQ(item->Name(), "Item");
                    // GetText gives null for an element without text, which becomes an empty
                    // caption.
                    parameter.items.push_back({item->Attribute("Value") ? item->Attribute("Value") : "(none)",
                                               item->GetText() ? item->GetText() : ""});
                }
            }
            parameters.push_back(parameter);
        }
    }
    return parameters;
}

// Returns the first match or null. The pointer leads into the caller's vector, so it is valid only
// while that vector lives unchanged.
inline const FormParameter* findParameter(const std::vector<FormParameter>& parameters, const std::string& name)
{
    for (const FormParameter& parameter : parameters) {
        if (parameter.name == name)
            return &parameter;
    }
    return nullptr;
}
} // namespace SornTest
