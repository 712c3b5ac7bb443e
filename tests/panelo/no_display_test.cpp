// A host process where Qt could start no windowing platform: Qt would end the whole process, so the engine makes no
// application object and answers -1, and the driver turns that into an error its host reads.
#include <dlfcn.h>

#include <QCoreApplication>

#include <string>

#include "tests/panelo/panelo_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace PaneloTest;

namespace {

// No display, and nothing in the environment that would lead Qt to another platform.
struct NoDisplay {
    SornTest::ScopedEnv display{"DISPLAY", nullptr};
    SornTest::ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
    SornTest::ScopedEnv waylandSocket{"WAYLAND_SOCKET", nullptr};
    SornTest::ScopedEnv platform{"QT_QPA_PLATFORM", nullptr};
    SornTest::ScopedEnv session{"XDG_SESSION_TYPE", nullptr};
};

TEST(EngineWithoutDisplay, EveryPlatformThatCannotStartGivesMinusOneAndNoApplication)
{
    SornTest::TempDir runtime;
    struct Case {
        const char* name;
        const char* platform;
        const char* display;
        const char* wayland;
    };
    const Case cases[] = {
        {"no DISPLAY, default platform", nullptr, nullptr, nullptr},
        {"a DISPLAY nobody serves", nullptr, ":4093", nullptr},
        {"wayland without a compositor", "wayland", nullptr, "sorn-no-compositor"},
        {"a platform without a plugin", "sorn-no-such-platform", ":4093", nullptr},
        {"a list where none can start", "sorn-no-such-platform;xcb", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoDisplay none;
        SornTest::ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
        SornTest::ScopedEnv display("DISPLAY", c.display);
        SornTest::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        SornTest::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().c_str());

        SornTest::RecordingSorn sorn;
        SornTest::ScriptedUnifiedDriver driver(&sorn);
        driver.serveForm(L"", klvForm(L""));
        EXPECT_EQ(engine().ShowUDrvProperties(nullptr, &driver), -1);
        EXPECT_EQ(engine().ShowMessageBox(L"Ошибка", L"текст"), 0);
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        EXPECT_TRUE(driver.journalOf("GetFormData(").empty());
    }
}

// What a POS service without a display meets: the driver of the build's own folder, through its C API.
TEST(DriverWithoutDisplay, ShowPropertiesFailsWithATextAndTheProcessLivesOn)
{
    NoDisplay none;
    void* library = dlopen(SORN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<void* (*)(int)>(dlsym(library, "CreateSornInterface"));
    auto release = reinterpret_cast<void (*)(void**)>(dlsym(library, "ReleaseSornInterface"));
    auto showProperties = reinterpret_cast<int (*)(void*)>(dlsym(library, "ShowProperties"));
    auto resultCode = reinterpret_cast<int (*)(void*, int*)>(dlsym(library, "get_ResultCode"));
    auto resultText = reinterpret_cast<int (*)(void*, wchar_t*, int)>(dlsym(library, "get_ResultDescription"));
    ASSERT_TRUE(create && release && showProperties && resultCode && resultText);

    void* sorn = create(15);
    ASSERT_NE(sorn, nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(showProperties(sorn), -1);
        int code = 0;
        resultCode(sorn, &code);
        EXPECT_EQ(code, -23);
        wchar_t text[512] = {};
        resultText(sorn, text, 512);
        EXPECT_EQ(std::wstring(text), L"Окно настроек не может быть показано: нет дисплея (DISPLAY или WAYLAND_DISPLAY "
                                      L"не задан или недоступен)");
    }
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    release(&sorn);
}

} // namespace
