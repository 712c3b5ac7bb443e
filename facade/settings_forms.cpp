/*
 * Serves stored form texts by name and fits the "Settings" form to the build. The text is parsed
 * into a tinyxml2 document, the edits delete elements from that document in place, and a printer
 * turns what remains back into text. The parameter edits differ in their name lists and share one
 * removal loop.
 */
#include "facade/settings_forms.h"

#include "facade/forms/stored_forms.h"

#include <cstring>
#include <initializer_list>

#include <tinyxml2.h>

namespace Lum {
namespace Sorn {
namespace SettingsForms {

namespace {

bool nameIn(const tinyxml2::XMLElement& element, std::initializer_list<const char*> names)
{
    // An element without a Name attribute gives null here, which strcmp must not receive.
    const char* name = element.Attribute("Name");
    if (!name)
        return false;
    for (const char* candidate : names) {
        if (std::strcmp(name, candidate) == 0)
            return true;
    }
    return false;
}

// Removes the matching "Parameter" elements of every "Group" of the root's first "Form"; with firstOnly, at most
// one per group.
void removeParameters(tinyxml2::XMLDocument& document, std::initializer_list<const char*> names, bool firstOnly)
{
    tinyxml2::XMLElement* root = document.RootElement();
    tinyxml2::XMLElement* form = root ? root->FirstChildElement("Form") : nullptr;
    if (!form)
        return;
    for (tinyxml2::XMLElement* group = form->FirstChildElement("Group"); group;
         group = group->NextSiblingElement("Group")) {
        tinyxml2::XMLElement* parameter = group->FirstChildElement("Parameter");
        while (parameter) {
            // Taken before the deletion, because DeleteChild frees the element together with its
            // sibling link.
            tinyxml2::XMLElement* next = parameter->NextSiblingElement("Parameter");
            if (nameIn(*parameter, names)) {
                group->DeleteChild(parameter);
                // Leaves only the inner loop, so the next group still loses its own first match.
                if (firstOnly)
                    break;
            }
            parameter = next;
        }
    }
}

void applyBuildEdits(tinyxml2::XMLDocument& document)
{
#ifdef __ANDROID__
    removeTTYSuffix(document);
    onlyAndroidSettings(document);
#else
    removeAndroidSettings(document);
    removeBluetoothSettings(document);
#endif
}

} // namespace

const std::string* stored(const std::string& name)
{
    // Made once, on the first request; the engine asks for forms on the thread that runs the dialog.
    static const std::string texts[storedFormCount] = {storedForms[0].text, storedForms[1].text, storedForms[2].text,
                                                       storedForms[3].text};
    // The array above is filled from four rows by index, so a form added to storedForms needs its
    // own entry there, or its text stays empty.
    for (int i = 0; i < storedFormCount; ++i) {
        if (name == storedForms[i].name)
            return &texts[i];
    }
    return nullptr;
}

bool prepareSettings(const std::string& form, std::string& out)
{
    // Cleared first so that a failed parse leaves out empty; form must therefore not be the same
    // string as out.
    out.clear();
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(form.data(), form.size()) != tinyxml2::XML_SUCCESS)
        return false;
    applyBuildEdits(document);
    tinyxml2::XMLPrinter printer(nullptr, false);
    document.Print(&printer);
    // CStrSize counts the terminating null: five printed characters give a size of 6 and a length
    // of 5.
    out.assign(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
    return true;
}

bool prepareSettings(std::string& out)
{
    // Relies on storedForms keeping a row named exactly "Settings", since the pointer is
    // dereferenced directly.
    return prepareSettings(*stored("Settings"), out);
}

void removeTTYSuffix(tinyxml2::XMLDocument& document)
{
    removeParameters(document, {"TTYSuffix"}, true);
}

void onlyAndroidSettings(tinyxml2::XMLDocument& document)
{
    removeParameters(document, {"TTYSuffix", "BaudRate", "Bits", "Parity", "StopBits", "IPAddress", "IPPort"}, false);
    // SideControls is looked up under the root, outside the form's groups, so removeParameters
    // does not reach its controls.
    tinyxml2::XMLElement* root = document.RootElement();
    tinyxml2::XMLElement* side = root ? root->FirstChildElement("SideControls") : nullptr;
    if (!side)
        return;
    tinyxml2::XMLElement* control = side->FirstChildElement("Control");
    while (control) {
        tinyxml2::XMLElement* next = control->NextSiblingElement("Control");
        if (nameIn(*control, {"SearchPage"}))
            side->DeleteChild(control);
        control = next;
    }
}

void removeAndroidSettings(tinyxml2::XMLDocument& document)
{
    removeParameters(document, {"ConnectionType", "AutoEnableBluetooth", "AutoDisableBluetooth"}, false);
}

void removeBluetoothSettings(tinyxml2::XMLDocument& document)
{
    removeParameters(document, {"ConnectionType", "AutoEnableBluetooth", "AutoDisableBluetooth", "MACAddress"}, false);
}

} // namespace SettingsForms
} // namespace Sorn
} // namespace Lum
