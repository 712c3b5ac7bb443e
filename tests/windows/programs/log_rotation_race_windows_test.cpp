// Several processes rotating one log folder at once on Windows, where no lock of the folder serialises them: each log
// past the size is moved aside once, through a handle of that very file, and never its successor.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "tests/windows/programs/wine_test_support.h"

namespace {

const unsigned long long RotationSize = 20000;
const wchar_t LiveLog[] = L"sorn1c_log.txt";
const int LinesPerWriter = 1500;

std::wstring variable(const wchar_t* name)
{
    return Lum::Utils::getenv(name);
}

bool endsWith(const std::wstring& text, const std::wstring& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string utf8(const std::wstring& text)
{
    return Lum::Utils::Encodings::to_char(text, Lum::Utils::Encodings::ENC_UTF8);
}

// A moved log not yet compressed, or a compression still writing its copy.
bool compressionPendingIn(const std::wstring& folder)
{
    for (const std::wstring& name : Lum::Utils::listDirectory(folder, false))
        if (endsWith(name, L".part") || (endsWith(name, L".txt") && name != LiveLog))
            return true;
    return false;
}

// A line of about a hundred bytes, so that a rotation size holds some two hundred of them.
std::string numbered(int writer, int number)
{
    char text[128];
    std::snprintf(text, sizeof text, "writer %d line %05d %s", writer, number,
                  "................................................................");
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

std::string messageOf(const std::string& line)
{
    const size_t end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

} // namespace

// Run only as a writer process of the race below (SORN_RACE_DIR set): waits for the start, writes its lines as fast
// as it can into the folder given, lets go of its log and waits for the compressions, which its exit would end.
TEST(RotationRaceWriter, WritesItsLinesWhenStartedAsAWriter)
{
    const std::wstring folder = variable(L"SORN_RACE_DIR");
    if (folder.empty())
        GTEST_SKIP() << "only a writer process of RotationRace writes";
    const int writer = _wtoi(variable(L"SORN_RACE_WRITER").c_str());
    SetEnvironmentVariableW(L"KLV9_LOG_DIR", folder.c_str());
    ASSERT_EQ(needFullLog(), variable(L"KLV9_LOG_ROTATION") == L"FULL");
    HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, variable(L"SORN_RACE_START").c_str());
    ASSERT_NE(start, nullptr);
    WaitForSingleObject(start, 60000);
    CloseHandle(start);
    formatted_log_t log(LiveLog);
    log.setLogLvl(4);
    for (int i = 0; i < LinesPerWriter; ++i)
        log.write_log(2, L"%hs", numbered(writer, i).c_str());
    log.closeFile();
    const ULONGLONG end = GetTickCount64() + 30000;
    while (compressionPendingIn(folder) && GetTickCount64() < end)
        Sleep(20);
}

namespace {

struct RaceCase {
    const char* name;
    int writers;
    bool full;
};

class RotationRace : public testing::TestWithParam<RaceCase> {};

// Writer processes start together and write as fast as they can: no moved log at or under the rotation size (an empty
// one, or a successor's few lines), none left uncompressed, and no line twice.
TEST_P(RotationRace, EachLogIsMovedOnceAndNothingIsLeftUncompressed)
{
    const RaceCase race = GetParam();
    const std::wstring folder = WineTest::freshFolder(L"race");
    const std::wstring startName =
        L"SornRotationRace-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, startName.c_str());
    ASSERT_NE(start, nullptr);

    // The writers inherit the environment; this process's own is put back afterwards.
    const wchar_t* const names[] = {L"SORN_RACE_DIR",          L"SORN_RACE_START",   L"SORN_RACE_WRITER",
                                    L"KLV9_LOG_ROTATION_SIZE", L"KLV9_LOG_ROTATION", L"KLV9_LOG_NO_COMPRESS",
                                    L"KLV9_LOG_ROTATION_COUNT"};
    std::vector<std::wstring> kept;
    for (const wchar_t* name : names)
        kept.push_back(variable(name));
    SetEnvironmentVariableW(L"SORN_RACE_DIR", folder.c_str());
    SetEnvironmentVariableW(L"SORN_RACE_START", startName.c_str());
    SetEnvironmentVariableW(L"KLV9_LOG_ROTATION_SIZE", std::to_wstring(RotationSize).c_str());
    SetEnvironmentVariableW(L"KLV9_LOG_ROTATION", race.full ? L"FULL" : nullptr);
    SetEnvironmentVariableW(L"KLV9_LOG_NO_COMPRESS", nullptr);
    SetEnvironmentVariableW(L"KLV9_LOG_ROTATION_COUNT", nullptr);

    wchar_t program[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::vector<HANDLE> writers;
    for (int writer = 0; writer < race.writers; ++writer) {
        SetEnvironmentVariableW(L"SORN_RACE_WRITER", std::to_wstring(writer).c_str());
        std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=RotationRaceWriter.*";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION child{};
        if (CreateProcessW(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
            CloseHandle(child.hThread);
            writers.push_back(child.hProcess);
        }
    }
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        SetEnvironmentVariableW(names[i], kept[i].empty() ? nullptr : kept[i].c_str());
    ASSERT_EQ(static_cast<int>(writers.size()), race.writers);

    // Without full rotation each move replaces the last moved log, so only the last one is left to see at the end: the
    // moved log's size is watched meanwhile. A log is moved whole once it is past the size; a smaller one there is a
    // successor moved after it.
    std::atomic<bool> ended{false};
    std::atomic<unsigned long long> smallestMoved{~0ULL};
    std::thread watcher([&] {
        const std::wstring moved = folder + L"\\sorn1c_log.old.txt";
        while (!race.full && !ended) {
            WIN32_FILE_ATTRIBUTE_DATA info;
            if (GetFileAttributesExW(moved.c_str(), GetFileExInfoStandard, &info)) {
                const unsigned long long size =
                    (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
                if (size < smallestMoved)
                    smallestMoved = size;
            }
            Sleep(0);
        }
    });
    SetEvent(start);
    int failed = 0;
    for (HANDLE writer : writers) {
        DWORD code = 1;
        if (WaitForSingleObject(writer, 120000) != WAIT_OBJECT_0) {
            TerminateProcess(writer, 1);
            WaitForSingleObject(writer, INFINITE);
        }
        GetExitCodeProcess(writer, &code);
        CloseHandle(writer);
        failed += code == 0 ? 0 : 1;
    }
    ended = true;
    watcher.join();
    CloseHandle(start);
    ASSERT_EQ(failed, 0) << "writers that did not end well";

    std::map<std::string, int> count;
    std::vector<std::string> small, uncompressed, strays;
    std::vector<std::wstring> files = Lum::Utils::listDirectory(folder, false);
    std::sort(files.begin(), files.end());
    for (const std::wstring& name : files) {
        std::string text;
        if (name == LiveLog) {
            text = WineTest::readFile(folder + L"\\" + name);
        } else if (endsWith(name, L".txt.gz")) {
            EXPECT_TRUE(WineTest::inflateWhole(folder + L"\\" + name, text)) << utf8(name) << " is damaged";
        } else if (endsWith(name, L".txt")) {
            uncompressed.push_back(utf8(name));
            text = WineTest::readFile(folder + L"\\" + name);
        } else {
            strays.push_back(utf8(name));
            continue;
        }
        if (name != LiveLog && text.size() <= RotationSize)
            small.push_back(utf8(name) + " (" + std::to_string(text.size()) + " bytes)");
        for (const std::string& line : linesOf(text)) {
            const std::string message = messageOf(line);
            ++count[message];
        }
    }
    std::string report;
    for (const std::string& name : small)
        report += " " + name;
    EXPECT_TRUE(small.empty()) << "moved logs at or under the rotation size:" << report;
    if (!race.full) {
        EXPECT_GT(smallestMoved.load(), RotationSize) << "a moved log at or under the rotation size was seen";
    }
    EXPECT_TRUE(uncompressed.empty()) << uncompressed.size() << " moved logs left uncompressed, first "
                                      << uncompressed.front();
    EXPECT_TRUE(strays.empty()) << strays.size() << " other files, first " << strays.front();
    int twice = 0;
    for (const auto& found : count)
        twice += found.second > 1 ? 1 : 0;
    EXPECT_EQ(twice, 0) << "lines kept more than once";
    // Every line once is not asked here: wine loses lines that writers in several processes append to one file around
    // its rotations, with or without this rotation's move (a few in a hundred), which the Linux race test covers.
}

INSTANTIATE_TEST_SUITE_P(SharedLog, RotationRace,
                         testing::Values(RaceCase{"TwoFull", 2, true}, RaceCase{"ThreeFull", 3, true},
                                         RaceCase{"TwoReplacing", 2, false}, RaceCase{"ThreeReplacing", 3, false}),
                         [](const testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

} // namespace
