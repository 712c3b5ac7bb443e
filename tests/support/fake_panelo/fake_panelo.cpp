// A stand-in for the settings-dialog engine under the file name the driver loads; see
// tests/support/fake_panelo_api.h. Built with and without its entry point.
#include <string>
#include <vector>

#include "facade/isorn.h"
#include "foundation/abstract_unified_driver.h"
#include "tests/support/fake_panelo_api.h"

// C linkage keeps the plain name that dlsym looks up, and default visibility exports it even from
// a build that hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Lum::UnifiedDriver::AbstractUnifiedDriver;

// One scripted call on the driver. hasName and hasText keep a null pointer apart from an empty
// string, which a wstring alone cannot do.
struct Step {
    int kind;
    bool hasName;
    std::wstring name;
    int intValue;
    double doubleValue;
    bool hasText;
    std::wstring text;
};

struct Seen {
    FakePaneloRecord record;
    std::wstring text;
};

// This and the next three describe the latest ShowUDrvProperties call and survive reset. s_driver
// is kept as an address to compare and is not followed.
int s_calls = 0;
bool s_hadForm = false;
std::wstring s_form;
void* s_driver = nullptr;

// Set by the first reset and not cleared again while the library stays loaded.
bool s_driving = false;
int s_answer = 1;
std::vector<Step> s_steps;
std::vector<Seen> s_seen;

void reset(int answer)
{
    s_driving = true;
    s_answer = answer;
    s_steps.clear();
    s_seen.clear();
}

void addStep(int kind, const wchar_t* name, int intValue, double doubleValue, const wchar_t* text)
{
    s_steps.push_back(
        {kind, name != nullptr, name ? name : L"", intValue, doubleValue, text != nullptr, text ? text : L""});
}

int calls()
{
    return s_calls;
}

int recordCount()
{
    return static_cast<int>(s_seen.size());
}

FakePaneloRecord record(int index)
{
    if (index < 0 || index >= recordCount())
        return FakePaneloRecord{};
    return s_seen[static_cast<std::size_t>(index)].record;
}

// The pointer is good until the next dialog adds records or reset clears them.
const wchar_t* recordText(int index)
{
    if (index < 0 || index >= recordCount())
        return L"";
    return s_seen[static_cast<std::size_t>(index)].text.c_str();
}

const wchar_t* lastForm()
{
    return s_hadForm ? s_form.c_str() : nullptr;
}

const FakePaneloApi s_api = {reset, addStep, calls, lastForm, recordCount, record, recordText};

#ifndef FAKE_PANELO_WITHOUT_ENTRY
// A text the way the engine asks for one: 8192 characters, then as many as the driver said it needs.
template <typename Call> Seen fetchText(int kind, Call call)
{
    Seen seen{};
    seen.record.kind = kind;
    int size = 8192;
    for (;;) {
        // Filled with a visible character instead of zeros, so nothing but the driver's own
        // terminator ends the text read below.
        std::vector<wchar_t> buffer(static_cast<std::size_t>(size), L'#');
        seen.record.result = call(buffer.data(), size);
        ++seen.record.fetches;
        seen.record.lastSize = size;
        // A driver that answers 10000 for 8192 characters is asked again with 10000. The limit of
        // two fetches ends the loop even if it then wants more still, and that last answer is the
        // one recorded.
        if (seen.record.result > size && seen.record.fetches < 2) {
            size = seen.record.result;
            continue;
        }
        if (seen.record.result > 0)
            seen.text.assign(buffer.data());
        return seen;
    }
}

// Makes the one driver call the step names. Text steps return fetchText's own record, in which
// intValue and doubleValue are 0 and not -7.
Seen run(AbstractUnifiedDriver& driver, const Step& step)
{
    const wchar_t* name = step.hasName ? step.name.c_str() : nullptr;
    Seen seen{};
    seen.record.kind = step.kind;
    // A value still at -7 afterwards shows that the getter wrote nothing.
    seen.record.intValue = -7;
    seen.record.doubleValue = -7;
    switch (step.kind) {
    case FakePaneloForm:
        return fetchText(step.kind, [&](wchar_t* b, int s) { return driver.GetFormData(name, b, s); });
    case FakePaneloMethod:
        seen.record.result = driver.ExecuteMethod(name);
        break;
    case FakePaneloGetInt:
        seen.record.result = driver.ExecuteGetter(name, &seen.record.intValue);
        break;
    case FakePaneloGetDouble:
        seen.record.result = driver.ExecuteGetter(name, &seen.record.doubleValue);
        break;
    case FakePaneloGetText:
        return fetchText(step.kind, [&](wchar_t* b, int s) { return driver.ExecuteGetter(name, b, s); });
    case FakePaneloSetInt:
        seen.record.result = driver.ExecuteSetter(name, step.intValue);
        break;
    case FakePaneloSetDouble:
        seen.record.result = driver.ExecuteSetter(name, step.doubleValue);
        break;
    case FakePaneloSetText:
        seen.record.result = driver.ExecuteSetter(name, step.hasText ? step.text.c_str() : nullptr);
        break;
    case FakePaneloStatus:
        return fetchText(step.kind, [&](wchar_t* b, int s) { return driver.get_StatusDescription(b, s); });
    case FakePaneloInfoLine:
        return fetchText(step.kind, [&](wchar_t* b, int s) { return driver.get_InfoLine(b, s); });
    case FakePaneloDoTest:
        seen.record.result = driver.DoTest();
        break;
    case FakePaneloDeviceEnabled:
        seen.record.result = driver.get_BaseDriver()->get_DeviceEnabled(&seen.record.intValue);
        break;
    default:
        // Marks a kind outside the enum; the driver is not called for it.
        seen.record.result = -100;
        break;
    }
    return seen;
}
#endif

} // namespace

#ifndef FAKE_PANELO_WITHOUT_ENTRY
FAKE_EXPORT int ShowUDrvProperties(const wchar_t* formName, AbstractUnifiedDriver* driver)
{
    // The call is noted before the driver is looked at, so a null driver also counts and leaves
    // its form name behind.
    ++s_calls;
    s_hadForm = formName != nullptr;
    s_form = formName ? formName : L"";
    s_driver = driver;
    if (!driver)
        return 0;
    if (!s_driving)
        return 1;
    // The shown form turns a null name into an empty one, while a scripted step hands null on to
    // the driver.
    const wchar_t* shown = formName ? formName : L"";
    s_seen.push_back(fetchText(FakePaneloForm, [&](wchar_t* b, int s) { return driver->GetFormData(shown, b, s); }));
    // The steps stay in the script, so a second dialog runs them again and its records follow
    // those of the first until reset.
    for (const Step& step : s_steps)
        s_seen.push_back(run(*driver, step));
    return s_answer;
}
#endif

FAKE_EXPORT const FakePaneloApi* fake_panelo_api()
{
    return &s_api;
}

FAKE_EXPORT int fake_panelo_calls()
{
    return s_calls;
}

FAKE_EXPORT const wchar_t* fake_panelo_last_form()
{
    return lastForm();
}

FAKE_EXPORT void* fake_panelo_last_driver()
{
    return s_driver;
}
