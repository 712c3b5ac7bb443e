#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "tests/bindings/member_table.h"

namespace {

// A C++ name by its qualified function name without parameters ("Lum::Utils::usbEcrVerkList"), any other as it is.
std::string plainName(const std::string& name)
{
    if (name.compare(0, 2, "_Z") != 0)
        return name;
    int status = 0;
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !demangled)
        return name;
    std::string text(demangled);
    std::free(demangled);
    return text.substr(0, text.find('('));
}

// The exported symbols, or with dynamic false every symbol the library's table still names (none when stripped).
std::set<std::string> definedDynamicSymbols(bool dynamic = true)
{
    const std::string command =
        std::string(SORN_NM) + (dynamic ? " -D" : "") + " --defined-only '" + SORN_LIBRARY_PATH + "'";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name)
            names.insert(plainName(name));
    }
    pclose(pipe);
    return names;
}

} // namespace

TEST(ExportedSymbols, LibraryExportsExactlyTheCApiAndItsTables)
{
    std::set<std::string> expected = {
        "CreateSornInterface",
        "ReleaseSornInterface",
        "ReleaseBaseInterface",
        "put_ScannerEventHandlerFunc",
        "hex_symbols",
        "vkey_as_char",
        "vkey_as_str",
        "vkey_shift_as_char",
        "vkey_spec_scan",
        "cyrilic_smb",
        "WinToVerk",
        "VerkRUToWide",
        "VerkKZToWide",
        "captionNames",
        "valueNames",
    };
    for (const auto& row : SornTest::memberRows())
        if (row.exported)
            expected.insert(row.cname);
    ASSERT_EQ(529u + 15u, expected.size());
    // The USB device lists offered to host programs, C++ functions.
    expected.insert("Lum::Utils::usbEcrVerkList");
    expected.insert("Lum::Utils::usbPrinterPosiflexList");
    // The purpose names the settings-dialog engine shows, a C++ function.
    expected.insert("params_get_name");

    const std::set<std::string> actual = definedDynamicSymbols();
    for (const auto& name : expected)
        EXPECT_EQ(1u, actual.count(name)) << "missing: " << name;
    // A build with the Java binding also exports its JNI entry and natives, which the Java tests check, and the four
    // names of the 1C add-in it carries for the mobile platform.
    const std::string javaNative = "Java_com_verk_drivers_sorn_ISornNative_";
    if (actual.count("JNI_OnLoad") == 1) {
        for (const char* name : {"GetClassNames", "GetClassObject", "DestroyObject", "SetPlatformCapabilities"})
            expected.insert(name);
    }
    for (const auto& name : actual) {
        if (name != "JNI_OnLoad" && name.compare(0, javaNative.size(), javaNative) != 0) {
            EXPECT_EQ(1u, expected.count(name)) << "unexpected: " << name;
        }
    }
}

TEST(ExportedSymbols, RenamedAndUnexportedMembers)
{
    const std::set<std::string> actual = definedDynamicSymbols();
    EXPECT_EQ(1u, actual.count("ReadFile_"));
    EXPECT_EQ(1u, actual.count("get_DeviceSingleSettingAsDouble"));
    for (const char* absent : {"ReadFile", "SetPointPosition", "put_ErrorHandler", "put_AndroidContext",
                               "get_ReleaseFunction", "get_DeviceSingleSetting"})
        EXPECT_EQ(0u, actual.count(absent)) << absent;
}

// Test seams are built into the tests' own copies of the code, never into the library a host loads.
TEST(ExportedSymbols, LibraryCarriesNoTestSeam)
{
    for (const std::string& name : definedDynamicSymbols(false)) {
        EXPECT_EQ(name.find("ForTests"), std::string::npos) << name;
        EXPECT_EQ(name.find("AfterCheckHook"), std::string::npos) << name;
    }
}
