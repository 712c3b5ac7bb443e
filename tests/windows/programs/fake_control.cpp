// Plain C exports of the C-API stand-in built as sorn.dll, so that a host program scripts and reads the very copy
// that the add-in loaded (its C++ functions cross no module boundary).
#include <cwchar>
#include <string>

#include "tests/addin1c/fake_c_api.h"

extern "C" {

void FakeReset()
{
    FakeCApi::reset();
}

void FakeRefuseCreate(int refuse)
{
    FakeCApi::refuseCreate(refuse != 0);
}

void FakeSetMapping(const wchar_t* setting, const wchar_t* list)
{
    FakeCApi::setMapping(setting, list);
}

void FakeSetDefaultSetting(const wchar_t* setting, const wchar_t* value)
{
    FakeCApi::setDefaultSetting(setting, value);
}

// The record as lines "function arg|arg|...", copied as the C API copies texts; the full length plus one.
int FakeCalls(wchar_t* buffer, int size)
{
    std::wstring text;
    for (const FakeCApi::Call& call : FakeCApi::calls()) {
        text += std::wstring(call.function.begin(), call.function.end());
        for (size_t i = 0; i < call.args.size(); ++i)
            text += (i == 0 ? L" " : L"|") + call.args[i];
        text += L"\n";
    }
    if (buffer && size > 0) {
        const size_t copied = text.size() < static_cast<size_t>(size) ? text.size() : static_cast<size_t>(size) - 1;
        std::wmemcpy(buffer, text.data(), copied);
        buffer[copied] = L'\0';
    }
    return static_cast<int>(text.size()) + 1;
}

int FakeLiveObjects()
{
    return FakeCApi::liveObjects();
}

} // extern "C"
