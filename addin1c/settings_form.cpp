/*
 * Builds the XML settings form as a tree of Settings, Page, Group and Parameter elements and
 * returns it as wide text. Sorn1C::parameters walks the platform's table of form rows, finds a
 * default and a choice list for each row, and passes both to createParameter. Values come from a
 * temporary driver object, from m_settings or from a constant, and m_settings is only read here.
 * GetParameters hands the finished text to the host and logs a copy with the passwords masked.
 */
#include "addin1c/settings_form.h"

#include <tinyxml2.h>

#include <new>
#include <vector>

#include "addin1c/sorn1c.h"
#include "addin1c/values_1c.h"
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
    // The document owns the element from its creation and frees it even if it is never inserted,
    // so callers never delete it.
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
    // Name has to be set before DefaultValue. Attributes are printed in the order they were set,
    // and shownForm masks a password only where DefaultValue follows Name within the same tag; the
    // other order would put passwords in the log.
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
        // The pieces after the value are joined again with the colons that split removed: "63:A:B"
        // gives the parts 63, A and B, so Value is "63" and the text "A:B".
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

namespace {

const wchar_t* const PageCaption = L"Параметры";
// The model the form proposes whatever the driver's default.
const wchar_t* const ProposedModel = L"63";

} // namespace

ScopedDriverObject::~ScopedDriverObject()
{
    // The handle is null when create failed; parameters throws in that case and this destructor
    // still runs.
    if (!m_handle)
        return;
    // A destructor is noexcept by default, so an exception leaving it would terminate the host
    // process.
    try {
        m_table.release(&m_handle);
    } catch (const Lum::Exception&) {
        // Only an unloaded table raises here, and it cannot have been unloaded since it made the object.
    }
}

std::wstring Sorn1C::parameters()
{
    Utils::SornLibrary& table = lib();
    ScopedDriverObject driver(table, table.create());
    void* handle = driver.handle();
    if (!handle)
        throw RegularErrorException(-7, L"Не удалось создать объект драйвера");
    // The stored settings are not passed to this object, so DriverValue rows show what a fresh
    // driver object reports, not what SetParameter has stored.
    table.put_DeviceSingleSettingAsBuff(handle, L"SearchDir", Utils::getMainDriverPath());
    table.ApplySingleSettings(handle);

    try {
        tinyxml2::XMLDocument document;
        document.InsertEndChild(document.NewDeclaration());
        tinyxml2::XMLElement* root = document.NewElement("Settings");
        document.InsertEndChild(root);
        tinyxml2::XMLElement* page = Utils::createPage(document, PageCaption);
        tinyxml2::XMLElement* group = nullptr;
        std::wstring groupCaption;
        const FormParameters parameters = platformFormParameters();
        for (std::size_t row = 0; row < parameters.count; ++row) {
            const FormParameter& parameter = parameters.rows[row];
            // Captions are compared with the previous row only, so rows captioned A, A, B give two
            // groups, but A, B, A give three. The null test makes the first row open a group even
            // if its caption is empty.
            if (!group || groupCaption != parameter.group) {
                if (group)
                    page->InsertEndChild(group);
                groupCaption = parameter.group;
                group = Utils::createGroup(document, groupCaption);
            }
            std::wstring def;
            switch (parameter.def) {
            case DriverValue:
                def = table.get_DeviceSingleSettingAsBuff(handle, parameter.name);
                break;
            case MapValue: {
                // Read without inserting: the form changes no setting.
                const auto found = m_settings.find(parameter.name);
                if (found != m_settings.end())
                    def = found->second;
                break;
            }
            case ModelDefault:
                def = ProposedModel;
                break;
            }
            std::wstring choices;
            switch (parameter.choices) {
            case NoChoices:
                break;
            case DriverChoices:
                choices = table.get_DeviceSingleSettingMapping(handle, parameter.name);
                break;
            case ModelChoices:
                // Gives the driver's own model list, or the built-in one as "id:caption;" pieces
                // when the driver offers none.
                choices = modelsMapping(handle);
                break;
            case BluetoothChoices:
                choices = bluetoothDevicesMapping(m_connection);
                break;
            }
            group->InsertEndChild(
                Utils::createParameter(document, parameter.name, parameter.caption, parameter.type, def, choices));
        }
        // The loop inserts a group only when the next one starts, so the last is still pending
        // here; with no rows there is none.
        if (group)
            page->InsertEndChild(group);
        root->InsertEndChild(page);

        tinyxml2::XMLPrinter printer;
        document.Print(&printer);
        // CStr points into the printer's buffer, so the text is converted while the printer still
        // exists.
        return Utils::Encodings::to_wchar(printer.CStr(), Utils::Encodings::ENC_UTF8);
    } catch (const std::bad_alloc&) {
        // A form left empty would read as a driver without settings: the failure is reported instead.
        throw RegularErrorException(-22, L"Ошибка выделения памяти");
    } catch (const RegularErrorException&) {
        throw;
    } catch (const Lum::Exception&) {
        throw;
    } catch (const std::exception&) {
        // std::bad_alloc is a std::exception too, so its handler must stay above this one, or a
        // lack of memory would be reported as -199 instead of -22.
        throw RegularErrorException(-199, L"Неопознанная ошибка");
    }
}

} // namespace Sorn
} // namespace Lum
