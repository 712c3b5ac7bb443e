#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "tests/bindings/member_table.h"

namespace {

std::set<std::string> definedDynamicSymbols()
{
    const std::string command = std::string(SORN_NM) + " -D --defined-only '" + SORN_LIBRARY_PATH + "'";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name)
            names.insert(name);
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
        "WinToVerk",
        "VerkRUToWide",
        "VerkKZToWide",
        "captionNames",
        "valueNames",
    };
    for (const auto& row : SornTest::memberRows())
        if (row.exported)
            expected.insert(row.cname);
    ASSERT_EQ(529u + 11u, expected.size());

    const std::set<std::string> actual = definedDynamicSymbols();
    for (const auto& name : expected)
        EXPECT_EQ(1u, actual.count(name)) << "missing: " << name;
    for (const auto& name : actual)
        EXPECT_EQ(1u, expected.count(name)) << "unexpected: " << name;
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
