/*
 * Compares the names that the built libsorn exports with the names that its member list calls for.
 * One side comes from running the nm tool on the library file, the other from expanding the member
 * list with a local macro and adding the natives that do not follow it. The tests here start no
 * JVM and call no native. SORN_NM and SORN_LIBRARY_PATH must be defined by the build as string
 * literals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// JNI builds the symbol from the package, the class and then the method name, in which an
// underscore would be written as _1.
const std::string NativePrefix = "Java_com_verk_drivers_sorn_ISornNative_";

// How often each defined dynamic symbol of libsorn occurs.
std::map<std::string, int> definedDynamicSymbols()
{
    // -D reads the dynamic symbol table, and --defined-only drops imported names, which have no
    // address and would not fill the three fields parsed below.
    const std::string command = std::string(SORN_NM) + " -D --defined-only '" + SORN_LIBRARY_PATH + "'";
    std::map<std::string, int> names;
    FILE* pipe = popen(command.c_str(), "r");
    // The empty map makes the check for JNI_OnLoad fail, so a tool that cannot be started does not
    // pass unnoticed.
    if (!pipe)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name)
            ++names[name];
    }
    pclose(pipe);
    return names;
}

// The natives a Java host can call: every member of the list with a regular native, named without its underscore,
// and the natives with behaviour of their own.
std::set<std::string> expectedNatives()
{
    std::set<std::string> names = {
        "createInterface",
        "destroyInterface",
        "putErrorHandlerNative",
        "putScannerHandlerNative",
        "getDeviceSingleSetting",
        "getDeviceSingleSettingMapping",
        "putDeviceSingleSettingString",
        "putDeviceSingleSettingInt",
        "putDeviceSingleSettingDouble",
        "getTime",
        "getTimeEnd",
        "putTime",
        "putTimeEnd",
        "getDate",
        "getDateEnd",
        "putDate",
        "putDateEnd",
        "presetLogLvl",
        "presetLogPath",
        "presetLogRotation",
    };
// Each list entry expands to this block and counts if its last column starts with "jni" but is not
// "jni_own". Underscores are dropped from the name: get_Caption becomes getCaption, ReadFile_
// becomes ReadFile.
#define SORN_MEMBER(pos, name, shape, cname, capi, jni)                                                                \
    if (std::strncmp(#jni, "jni", 3) == 0 && std::strcmp(#jni, "jni_own") != 0) {                                      \
        std::string native = #name;                                                                                    \
        native.erase(std::remove(native.begin(), native.end(), '_'), native.end());                                    \
        names.insert(native);                                                                                          \
    }
#include "facade/isorn_members.def"
    return names;
}

} // namespace

TEST(JavaExports, LibraryExportsItsJniEntryAndEachNativeOnce)
{
    const std::map<std::string, int> symbols = definedDynamicSymbols();
    EXPECT_EQ(symbols.count("JNI_OnLoad"), 1u);

    std::set<std::string> exported;
    for (const auto& [name, count] : symbols) {
        if (name.compare(0, NativePrefix.size(), NativePrefix) != 0)
            continue;
        EXPECT_EQ(count, 1) << name;
        exported.insert(name.substr(NativePrefix.size()));
    }
    const std::set<std::string> expected = expectedNatives();
    // 20 names are written out above, so the list has to add 508 more. The fixed total catches a
    // member lost from list and library alike, which comparing the sets would miss.
    EXPECT_EQ(expected.size(), 528u);
    EXPECT_EQ(exported, expected);
}

TEST(JavaExports, NativesFollowTheirMembersNotTheCFunctions)
{
    const std::map<std::string, int> symbols = definedDynamicSymbols();
    for (const char* present : {"ReadFile", "SetPointPosition", "getCaption", "putTestMode", "getClsPtr",
                                "getUseOnlyTaxNumber", "putSystemOperationType", "getSystemOperationResult"})
        EXPECT_EQ(symbols.count(NativePrefix + present), 1u) << present;
    for (const char* absent :
         {"ReadFile_", "getApplicationHandle", "putApplicationHandle", "getReleaseFunction", "AddTextAttribute",
          "AddFormattedTextAttribute", "getCheckAttributeNumber", "putCheckAttributeNumber", "putAndroidContext",
          "putErrorHandler", "putScannerEventHandler", "getDeviceSingleSettingAsInt", "putDeviceSingleSetting"})
        EXPECT_EQ(symbols.count(NativePrefix + absent), 0u) << absent;
}
