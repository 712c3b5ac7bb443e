// ShowProperties when the settings-dialog engine cannot be used. Nothing in this program ever loads a working engine:
// once one is loaded it stays for the life of the process.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/facade/facade_fixture.h"
#include "tests/support/fake_libraries.h"
#include "tests/support/temp_dir.h"

using namespace SornTest;

namespace {

// The start of the error text in both failures; the missing entry point adds its own part in
// brackets.
const std::wstring EngineText = L"Не удалось загрузить библиотеку libpanelo.so";

int enabledState(Lum::Sorn::ISorn& sorn)
{
    // Neither 0 nor 1, so a getter that writes nothing would be noticed.
    int enabled = -1;
    sorn.get_DeviceEnabled(&enabled);
    return enabled;
}

// An enabled object on fake register drivers whose "SearchDir" is dirs.
SornPtr enabledSorn(const std::wstring& dirs)
{
    SornPtr sorn = makeSorn();
    Settings settings = currentSettings(*sorn);
    settings.set(L"SearchDir", dirs);
    // The settings have to be accepted before the device can be enabled.
    EXPECT_EQ(sorn->put_DeviceSettings(document(settings, 5).c_str()), 0);
    EXPECT_EQ(sorn->put_DeviceEnabled(1), 0);
    // Drops the calls made while enabling, so a test sees only what the dialog causes.
    driverCalls().calls.clear();
    return sorn;
}

} // namespace

TEST(SettingsDialogLoadFailure, TheErrorReachesTheHostAndTheDeviceIsEnabledAgain)
{
    struct Case {
        const char* what;
        const char* variant; // the fake engine copied into the folder; null: none
        int code;
        std::wstring text;
    };
    const Case cases[] = {
        {"no engine in the folder", nullptr, -13, EngineText},
        {"engine without its entry point", "no_entry", -5001,
         EngineText + L" (не найден метод \"ShowUDrvProperties\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBuilder builder;
        TempDir folder;
        // Without a variant the folder stays empty and the search finds no engine.
        if (c.variant)
            std::filesystem::copy_file(fakePaneloFolder(c.variant) + "/libpanelo.so", folder.file("libpanelo.so"));
        SornPtr sorn = enabledSorn(wide(folder.path()));

        EXPECT_EQ(sorn->ShowProperties(), -1);
        EXPECT_EQ(resultCode(*sorn), c.code);
        EXPECT_EQ(resultDescription(*sorn), c.text);
        // The device is switched off before the dialog and back on afterwards, even though no
        // dialog could be shown.
        EXPECT_EQ(driverCalls().calls, (std::vector<std::string>{"enable 0", "enable 1"}));
        EXPECT_EQ(enabledState(*sorn), 1);
    }
}

TEST(SettingsDialogLoadFailure, ARelativeFolderIsSkippedEvenWhenTheEngineLiesThere)
{
    FakeBuilder builder;
    TempDir current;
    std::filesystem::create_directory(current.file("rel"));
    // A complete engine, so only the rule about relative folders can keep it from being loaded.
    std::filesystem::copy_file(fakePaneloFolder("full") + "/libpanelo.so", current.file("rel/libpanelo.so"));
    // The current directory belongs to the whole process. It is put back right after the call,
    // before any check and before the temporary folder goes away.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(current.path());
    SornPtr sorn = enabledSorn(L"rel");
    LogCapture log;

    const int result = sorn->ShowProperties();
    std::filesystem::current_path(before);

    EXPECT_EQ(result, -1);
    // The same code as for an empty folder: a skipped folder counts as one without an engine.
    EXPECT_EQ(resultCode(*sorn), -13);
    EXPECT_TRUE(log.contains("Ошибка загрузки библиотеки rel/libpanelo.so: "));
    EXPECT_EQ(enabledState(*sorn), 1);
}

TEST(SettingsDialogLoadFailure, AFailedDialogLeavesAFreshObjectUnconfigured)
{
    FakeBuilder builder;
    SornPtr sorn = makeSorn();

    EXPECT_EQ(sorn->ShowProperties(), -1);
    EXPECT_EQ(resultCode(*sorn), -13);
    // The failed dialog has stored no settings, so enabling is refused with -11 instead of
    // reaching a device.
    EXPECT_EQ(sorn->put_DeviceEnabled(1), -1);
    EXPECT_EQ(resultCode(*sorn), -11);
    EXPECT_EQ(resultDescription(*sorn), L"Драйвер не настроен");
}
