// The settings form of the Windows add-in: the serial line's settings in the connection group, no TTY file and no
// Bluetooth devices.
#include <tinyxml2.h>

#include <new>

#include "addin1c/settings_form.h"
#include "addin1c/sorn1c.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "foundation/encodings.h"
#include "foundation/error.h"

namespace Lum {
namespace Sorn {

namespace {

enum DefaultSource { DriverValue, MapValue, ModelDefault };
enum ChoiceSource { NoChoices, DriverChoices, ModelChoices };

struct FormParameter {
    const wchar_t* group;
    const wchar_t* name;
    const wchar_t* caption;
    const wchar_t* type;
    DefaultSource def;
    ChoiceSource choices;
};

const FormParameter FormParameters[] = {
#define SETTINGS_FORM_PARAMETER(group, name, caption, type, def, choices) {group, name, caption, type, def, choices},
#include "addin1c/windows/settings_form_fields.def"
};

const wchar_t* const PageCaption = L"Параметры";
// The model the form proposes whatever the driver's default.
const wchar_t* const ProposedModel = L"63";

} // namespace

std::wstring Sorn1C::parameters()
{
    Utils::SornLibrary& table = lib();
    ScopedDriverObject driver(table, table.create());
    void* handle = driver.handle();
    if (!handle)
        throw RegularErrorException(-7, L"Не удалось создать объект драйвера");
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
        for (const FormParameter& parameter : FormParameters) {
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
                choices = modelsMapping(handle);
                break;
            }
            group->InsertEndChild(
                Utils::createParameter(document, parameter.name, parameter.caption, parameter.type, def, choices));
        }
        if (group)
            page->InsertEndChild(group);
        root->InsertEndChild(page);

        tinyxml2::XMLPrinter printer;
        document.Print(&printer);
        return Utils::Encodings::to_wchar(printer.CStr(), Utils::Encodings::ENC_UTF8);
    } catch (const std::bad_alloc&) {
        // A form left empty would read as a driver without settings: the failure is reported instead.
        throw RegularErrorException(-22, L"Ошибка выделения памяти");
    } catch (const RegularErrorException&) {
        throw;
    } catch (const Lum::Exception&) {
        throw;
    } catch (const std::exception&) {
        throw RegularErrorException(-199, L"Неопознанная ошибка");
    }
}

} // namespace Sorn
} // namespace Lum
