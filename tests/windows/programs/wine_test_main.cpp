#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "foundation/log.h"
#include "tests/windows/programs/wine_test_support.h"

// A child run with "--print-log-level" answers get_log_level() as its exit code, for the cases that need a fresh
// process. Every other run keeps its log in a folder of its own under the prefix's temporary folder.
int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && std::wcscmp(argv[1], L"--print-log-level") == 0)
        return Lum::Utils::get_log_level();

    const std::wstring logs = WineTest::freshFolder(L"logs");
    SetEnvironmentVariableW(L"KLV9_LOG_DIR", logs.c_str());
    SetEnvironmentVariableW(L"KLV9_LOG_LVL", L"5");

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
