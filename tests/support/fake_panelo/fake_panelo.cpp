// A stand-in for the settings-dialog engine under the file name the driver loads; see
// tests/support/fake_libraries.h. Built with and without its entry point.
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int s_calls = 0;
bool s_hadForm = false;
std::wstring s_form;
void* s_driver = nullptr;

} // namespace

#ifndef FAKE_PANELO_WITHOUT_ENTRY
FAKE_EXPORT int ShowUDrvProperties(const wchar_t* formName, void* driver)
{
    ++s_calls;
    s_hadForm = formName != nullptr;
    s_form = formName ? formName : L"";
    s_driver = driver;
    return driver ? 1 : 0;
}
#endif

FAKE_EXPORT int fake_panelo_calls()
{
    return s_calls;
}

FAKE_EXPORT const wchar_t* fake_panelo_last_form()
{
    return s_hadForm ? s_form.c_str() : nullptr;
}

FAKE_EXPORT void* fake_panelo_last_driver()
{
    return s_driver;
}
