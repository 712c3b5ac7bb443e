// The settings-dialog forms read by the facade: a form text in place of the stored "Settings" form, fitted to this
// build, and every edit of the other builds run on it.
//
// Input: the form text, UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "facade/settings_forms.h"
#include "fuzz/support/fuzz_clock.h"

namespace Forms = Lum::Sorn::SettingsForms;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SornFuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string form(reinterpret_cast<const char*>(data), size);
    std::string out;
    if (!Forms::prepareSettings(form, out) && !out.empty())
        __builtin_trap();

    tinyxml2::XMLDocument document;
    if (document.Parse(form.c_str(), form.size()) != tinyxml2::XML_SUCCESS)
        return 0;
    Forms::removeTTYSuffix(document);
    Forms::onlyAndroidSettings(document);
    Forms::removeAndroidSettings(document);
    Forms::removeBluetoothSettings(document);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return 0;
}
