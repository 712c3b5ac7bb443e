// A host that is no Qt program, as a POS service or the 1C platform is: it works in the C locale whatever the
// environment says, shows the driver's settings dialog through the C API and prints, one "key<TAB>value" line each,
// its locale and how it prints and reads the number 1.5 before and after the dialog.
#include <dlfcn.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

// The application the engine makes lives as long as the process; Qt's offscreen platform and fontconfig keep memory
// of their own in it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QPlatformCursor::QPlatformCursor\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:libfontconfig.so\n";
}

namespace {

void report(const char* key, const std::string& value)
{
    std::printf("%s\t%s\n", key, value.c_str());
    std::fflush(stdout);
}

void reportNumbers(const std::string& when)
{
    report((when + " locale").c_str(), std::setlocale(LC_ALL, nullptr));
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.2f", 1.5);
    report((when + " printed").c_str(), printed);
    // In tenths, so that the report itself does not depend on the locale.
    report((when + " read").c_str(), std::to_string(static_cast<int>(std::strtod("1.5", nullptr) * 10)));
}

} // namespace

int main()
{
    std::setlocale(LC_ALL, "C");
    void* library = dlopen(SORN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        report("error", dlerror());
        return 2;
    }
    auto create = reinterpret_cast<void* (*)(int)>(dlsym(library, "CreateSornInterface"));
    auto release = reinterpret_cast<void (*)(void**)>(dlsym(library, "ReleaseSornInterface"));
    auto showProperties = reinterpret_cast<int (*)(void*)>(dlsym(library, "ShowProperties"));
    if (!create || !release || !showProperties) {
        report("error", "an entry point is missing");
        return 2;
    }
    void* sorn = create(15);
    if (!sorn) {
        report("error", "no driver object");
        return 2;
    }
    // Taken once the driver is loaded: its own setting of the character type is not the dialog's doing.
    reportNumbers("before");
    report("result", std::to_string(showProperties(sorn)));
    reportNumbers("after");
    release(&sorn);
    return 0;
}
