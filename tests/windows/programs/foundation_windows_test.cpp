#include <windows.h>

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dynamic_library.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/log_file.h"
#include "foundation/platform.h"
#include "foundation/windows/system_encoding.h"
#include "tests/windows/programs/wine_test_support.h"

using Lum::Utils::Encodings::to_char;
using Lum::Utils::Encodings::to_wchar;

namespace {

std::string utf8(const std::wstring& text)
{
    return to_char(text, Lum::Utils::Encodings::ENC_UTF8);
}

// Counts the runs; a run can be held until the test lets it go.
class CountingRoutine : public AbstractRoutine {
public:
    CountingRoutine()
        : started(CreateEventW(nullptr, FALSE, FALSE, nullptr)), release(CreateEventW(nullptr, TRUE, TRUE, nullptr))
    {
    }
    ~CountingRoutine()
    {
        CloseHandle(started);
        CloseHandle(release);
    }

    void thread_routine() override
    {
        SetEvent(started);
        WaitForSingleObject(release, INFINITE);
        ++runs;
    }

    std::atomic<int> runs{0};
    HANDLE started;
    HANDLE release;
};

// The system clock, except that the pause between runs lasts until the stop wakes it or its interval passes, and
// tells the test when it begins; so "during the pause" is a state the test can wait for.
class PauseClock : public Lum::Utils::AbstractClock {
public:
    PauseClock() : inPause(CreateEventW(nullptr, FALSE, FALSE, nullptr)) { previous = Lum::Utils::setClock(this); }
    ~PauseClock() override
    {
        Lum::Utils::setClock(previous);
        CloseHandle(inPause);
    }

    unsigned long tickCount() override { return previous->tickCount(); }
    void sleep(int ms) override { previous->sleep(ms); }
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                 const std::function<bool()>& ready) override
    {
        pauses.push_back(ms);
        SetEvent(inPause);
        return previous->waitFor(cv, lock, ms, ready);
    }

    std::vector<int> pauses;
    HANDLE inPause;
    Lum::Utils::AbstractClock* previous;
};

// The system clock moved ahead when the test says, so that a pause of the code passes in no time.
class MovableClock : public Lum::Utils::AbstractClock {
public:
    MovableClock() { previous = Lum::Utils::setClock(this); }
    ~MovableClock() override { Lum::Utils::setClock(previous); }

    unsigned long tickCount() override { return previous->tickCount() + ahead; }
    void sleep(int ms) override { previous->sleep(ms); }
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                 const std::function<bool()>& ready) override
    {
        return previous->waitFor(cv, lock, ms, ready);
    }

    std::atomic<unsigned long> ahead{0};
    Lum::Utils::AbstractClock* previous;
};

// Long enough for a loaded machine, short enough to end a broken test.
const DWORD WaitLimitMs = 20000;

bool waitForFlag(AbstractThread& thread, int flag)
{
    const ULONGLONG end = GetTickCount64() + WaitLimitMs;
    while (!(thread.flags() & flag)) {
        if (GetTickCount64() > end)
            return false;
        Sleep(1);
    }
    return true;
}

} // namespace

TEST(WindowsThread, NewObjectHasOnlyTheStopBitAndStoppingItChangesNothing)
{
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, true));
    EXPECT_EQ(thread->flags(), 1);
    EXPECT_EQ(thread->stop_thread(), 0);
    EXPECT_EQ(thread->flags(), 1);
    EXPECT_EQ(routine.runs, 0);
}

TEST(WindowsThread, OneRunThenThePauseThenFinishedAndRunningUntilStopped)
{
    PauseClock clock;
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    EXPECT_EQ(thread->start_thread(100, 1), 0);
    ASSERT_TRUE(waitForFlag(*thread, AbstractThread::Ended));
    EXPECT_EQ(routine.runs, 1);
    EXPECT_EQ(clock.pauses, std::vector<int>{100}) << "the pause follows the last run too";
    EXPECT_EQ(thread->flags(), AbstractThread::Running | AbstractThread::Ended);
    EXPECT_EQ(thread->stop_thread(), 0);
    EXPECT_EQ(thread->flags(), AbstractThread::StopRequested | AbstractThread::Ended);
}

TEST(WindowsThread, CountZeroRunsNothingAndFinishesAtOnce)
{
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    thread->start_thread(0, 0);
    ASSERT_TRUE(waitForFlag(*thread, AbstractThread::Ended));
    EXPECT_EQ(routine.runs, 0);
    EXPECT_TRUE(thread->flags() & AbstractThread::Running);
    thread->stop_thread();
    EXPECT_FALSE(thread->flags() & AbstractThread::Running);
}

TEST(WindowsThread, StopRequestedDuringARunEndsTheBodyAfterThatRun)
{
    PauseClock clock;
    CountingRoutine routine;
    ResetEvent(routine.release);
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    thread->start_thread(50, -1);
    ASSERT_EQ(WaitForSingleObject(routine.started, WaitLimitMs), WAIT_OBJECT_0);
    EXPECT_EQ(thread->request_stop(), 0);
    SetEvent(routine.release);
    ASSERT_TRUE(waitForFlag(*thread, AbstractThread::Ended));
    EXPECT_EQ(routine.runs, 1);
    EXPECT_TRUE(clock.pauses.empty());
}

TEST(WindowsThread, StopRequestedDuringThePauseLetsOneMoreRunComplete)
{
    PauseClock clock;
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    // A pause far longer than the test: only the stop can end it.
    thread->start_thread(600000, -1);
    ASSERT_EQ(WaitForSingleObject(clock.inPause, WaitLimitMs), WAIT_OBJECT_0);
    thread->request_stop();
    ASSERT_TRUE(waitForFlag(*thread, AbstractThread::Ended));
    EXPECT_EQ(routine.runs, 2);
    thread->stop_thread();
}

TEST(WindowsThread, StopThreadWakesThePauseAndRestartRunsAgain)
{
    PauseClock clock;
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    thread->start_thread(600000, -1);
    ASSERT_EQ(WaitForSingleObject(clock.inPause, WaitLimitMs), WAIT_OBJECT_0);
    const ULONGLONG before = GetTickCount64();
    thread->stop_thread();
    EXPECT_LT(GetTickCount64() - before, WaitLimitMs);
    EXPECT_EQ(thread->flags() & AbstractThread::Running, 0);
    const int runs = routine.runs;

    thread->start_thread(0, 1);
    ASSERT_TRUE(waitForFlag(*thread, AbstractThread::Ended));
    thread->stop_thread();
    EXPECT_EQ(routine.runs, runs + 1);
}

namespace {

// Stops its own thread object from inside its first run.
class SelfStoppingRoutine : public AbstractRoutine {
public:
    void thread_routine() override
    {
        ++runs;
        result = thread->stop_thread();
    }

    AbstractThread* thread = nullptr;
    std::atomic<int> runs{0};
    std::atomic<int> result{-1};
};

} // namespace

TEST(WindowsThread, BodyStoppingItsOwnObjectEndsWithoutWaitingForItself)
{
    SelfStoppingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    routine.thread = thread.get();
    thread->start_thread(600000, -1);
    ASSERT_TRUE(waitForFlag(*thread, AbstractThread::Ended));
    EXPECT_EQ(routine.runs, 1);
    EXPECT_EQ(routine.result, 0);
    EXPECT_EQ(thread->flags(), AbstractThread::StopRequested | AbstractThread::Ended);
}

TEST(WindowsCriticalSection, HeldSectionRefusesOtherThreadsAndLetsItsHolderReenter)
{
    std::unique_ptr<AbstractCriticalSection> section(AbstractCriticalSection::create());
    auto triedElsewhere = [&section] {
        bool entered = true;
        std::thread other([&] {
            entered = section->tryEnter();
            if (entered)
                section->leave();
        });
        other.join();
        return entered;
    };

    section->enter();
    EXPECT_FALSE(triedElsewhere());
    EXPECT_TRUE(section->tryEnter());
    section->leave();
    EXPECT_FALSE(triedElsewhere()) << "still held once";
    section->leave();
    EXPECT_TRUE(triedElsewhere());
}

class Environment : public testing::Test {
protected:
    void TearDown() override
    {
        // Last set first: a variable set twice gets back the value it had before the first.
        for (auto kept = m_kept.rbegin(); kept != m_kept.rend(); ++kept)
            SetEnvironmentVariableW(kept->first.c_str(), kept->second.empty() ? nullptr : kept->second.c_str());
    }

    // Sets (null: removes) a variable until the test ends.
    void set(const std::wstring& name, const wchar_t* value)
    {
        m_kept.emplace_back(name, Lum::Utils::getenv(name));
        SetEnvironmentVariableW(name.c_str(), value);
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_kept;
};

TEST_F(Environment, ValuesOfEveryLengthAroundTheFirstBufferAreReadWhole)
{
    for (size_t length : {1u, 127u, 128u, 129u, 300u}) {
        const std::wstring value(length, L'ж');
        set(L"SORN_WINE_TEST_VALUE", value.c_str());
        EXPECT_EQ(Lum::Utils::getenv(L"SORN_WINE_TEST_VALUE"), value) << length;
    }
    set(L"SORN_WINE_TEST_VALUE", nullptr);
    EXPECT_EQ(Lum::Utils::getenv(L"SORN_WINE_TEST_VALUE"), L"");
}

TEST_F(Environment, LogLevelComesFromTheVariableOncePerProcess)
{
    struct Case {
        const wchar_t* value; // null: unset
        int level;
    };
    const Case cases[] = {{nullptr, 4}, {L"", 4}, {L"abc", 4}, {L"3", 3}, {L" 2x", 2}, {L"9", 9}};

    wchar_t program[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    for (const Case& c : cases) {
        set(L"KLV9_LOG_LVL", c.value);
        std::wstring command = L"\"" + std::wstring(program) + L"\" --print-log-level";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION child{};
        ASSERT_TRUE(
            CreateProcessW(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
        WaitForSingleObject(child.hProcess, INFINITE);
        DWORD level = 0;
        GetExitCodeProcess(child.hProcess, &level);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        EXPECT_EQ(static_cast<int>(level), c.level) << (c.value ? utf8(c.value) : "unset");
    }
}

TEST_F(Environment, LogFolderFromTheVariableEndsWithOneSeparatorAndIsCreated)
{
    const std::wstring base = WineTest::freshFolder(L"default");
    const std::wstring expected = base + L"\\журнал\\logs\\";
    for (const std::wstring& given : {base + L"\\журнал\\logs", base + L"\\журнал\\logs\\"}) {
        set(L"KLV9_LOG_DIR", given.c_str());
        std::wstring folder;
        EXPECT_TRUE(Lum::Utils::get_default_path(folder)) << utf8(given);
        EXPECT_EQ(folder, expected);
        EXPECT_TRUE(Lum::Utils::isPathExists(expected));
    }
}

TEST_F(Environment, LogFolderWithoutTheVariableIsUnderApplicationData)
{
    wchar_t appData[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
    set(L"KLV9_LOG_DIR", nullptr);
    std::wstring folder;
    EXPECT_TRUE(Lum::Utils::get_default_path(folder));
    EXPECT_EQ(folder, std::wstring(appData) + L"\\VERK\\suite9\\logs\\");
    EXPECT_TRUE(Lum::Utils::isPathExists(folder));
}

TEST_F(Environment, NeitherTheVariableNorAnApplicationDataFolderGivesNoFolderAndCreatesNothing)
{
    // An empty entry of the user's shell folders leaves the system without an application-data folder.
    const wchar_t* const shellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, shellFolders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key), ERROR_SUCCESS);
    std::vector<BYTE> kept(4096);
    DWORD keptType = 0;
    DWORD keptBytes = static_cast<DWORD>(kept.size());
    const bool hadValue =
        RegQueryValueExW(key, L"AppData", nullptr, &keptType, kept.data(), &keptBytes) == ERROR_SUCCESS;
    const wchar_t empty[] = L"";
    RegSetValueExW(key, L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(empty), sizeof(empty));

    const std::wstring current = WineTest::freshFolder(L"current");
    wchar_t previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(current.c_str());
    set(L"KLV9_LOG_DIR", nullptr);
    std::wstring folder = L"unchanged";
    const bool found = Lum::Utils::get_default_path(folder);
    // Neither here nor at the root of the drive.
    const bool createdHere = GetFileAttributesW(L"VERK") != INVALID_FILE_ATTRIBUTES;
    const bool createdAtRoot = GetFileAttributesW(L"\\VERK") != INVALID_FILE_ATTRIBUTES;
    SetCurrentDirectoryW(previous);

    if (hadValue)
        RegSetValueExW(key, L"AppData", 0, keptType, kept.data(), keptBytes);
    else
        RegDeleteValueW(key, L"AppData");
    RegCloseKey(key);

    EXPECT_FALSE(found) << utf8(folder);
    EXPECT_NE(folder, L"\\");
    EXPECT_FALSE(createdHere);
    EXPECT_FALSE(createdAtRoot);
}

TEST_F(Environment, LogWritesItsFileInACyrillicFolder)
{
    const std::wstring folder = WineTest::freshFolder(L"журнал");
    set(L"KLV9_LOG_DIR", folder.c_str());
    {
        formatted_log_t log(L"sorn1c_log.txt");
        log.write_log(0, L"строка %d", 7);
    }
    const std::string text = WineTest::readFile(folder + L"\\sorn1c_log.txt");
    EXPECT_NE(text.find("строка 7"), std::string::npos) << text;
}

// Wide characters are 16 bits here: a character past U+FFFF is a pair of surrogates, written as its one UTF-8
// character, in a value as in the message's own text; a lone surrogate in a value is escaped and the rest follows.
TEST_F(Environment, LogWritesPairsOfSurrogatesAsOneCharacterAndEscapesALoneOne)
{
    const std::wstring folder = WineTest::freshFolder(L"pairs");
    set(L"KLV9_LOG_DIR", folder.c_str());
    {
        formatted_log_t log(L"sorn1c_log.txt");
        log.write_log(0, L"value %ls|%ls", L"\xD83D\xDE00 ok",
                      L"10.\xD800"
                      L"0.0.1");
        log.write_log(0, L"own \xD83D\xDE00 text");
    }
    const std::string text = WineTest::readFile(folder + L"\\sorn1c_log.txt");
    EXPECT_NE(text.find("] value \xF0\x9F\x98\x80 ok|10.\\uD8000.0.1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] own \xF0\x9F\x98\x80 text\n"), std::string::npos) << text;
}

TEST_F(Environment, RotationMovesAndCompressesTheLogInACyrillicFolder)
{
    const std::wstring folder = WineTest::freshFolder(L"ротация");
    set(L"KLV9_LOG_DIR", folder.c_str());
    set(L"KLV9_LOG_ROTATION_SIZE", L"100");
    set(L"KLV9_LOG_ROTATION", nullptr);
    set(L"KLV9_LOG_NO_COMPRESS", nullptr);
    {
        formatted_log_t log(L"sorn1c_log.txt");
        // Each line is over half the size: the third one finds the file above it and moves it aside first.
        for (int line = 0; line < 3; ++line)
            log.write_log(0, L"строка номер %d", line);
    }
    // The moved file becomes its gzip copy on a background thread.
    const std::wstring packed = folder + L"\\sorn1c_log.old.txt.gz";
    std::string bytes;
    for (int wait = 0; wait < 200 && bytes.size() < 2; ++wait) {
        Sleep(50);
        if (GetFileAttributesW((folder + L"\\sorn1c_log.old.txt").c_str()) == INVALID_FILE_ATTRIBUTES)
            bytes = WineTest::readFile(packed);
    }
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
    EXPECT_NE(WineTest::readFile(folder + L"\\sorn1c_log.txt").find("строка номер 2"), std::string::npos);
}

// A writer whose lock byte another open file of the log holds exclusively (a compression of it) each time it tries
// writes without its lock, and says so: a compression of the file then goes by its growth, not by the lock it takes.
TEST(WindowsLogFile, WriterThatCannotTakeItsLockRecordsItWritesWithout)
{
    const std::string name = utf8(WineTest::freshFolder(L"writer-lock") + L"\\sorn1c_log.txt");
    WineTest::writeFile(to_wchar(name, Lum::Utils::Encodings::ENC_UTF8), "line\n");
    {
        Lum::Utils::SystemFile held = Lum::Utils::SystemFile::openRegular(name);
        ASSERT_EQ(held.tryLockExclusive(), Lum::Utils::LockTry::Locked);
        Lum::Utils::LogFile writer;
        ASSERT_TRUE(writer.open(name));
        EXPECT_TRUE(writer.writtenWithoutLock());
    }
    Lum::Utils::LogFile writer;
    ASSERT_TRUE(writer.open(name));
    EXPECT_FALSE(writer.writtenWithoutLock());
}

namespace {

// The seconds that lines lines of the log take, each telling what and its number.
double secondsToLog(formatted_log_t& log, const wchar_t* what, int lines)
{
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int line = 0; line < lines; ++line)
        log.write_log(0, L"%ls, line %d of the log", what, line);
    QueryPerformanceCounter(&end);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

} // namespace

// A viewer that holds the log open without sharing its deletion keeps it from moving: the rotation gives up at once and
// tries again after another rotation size of lines, so a line costs about what it costs with the log free.
TEST_F(Environment, LogHeldOpenByAViewerCostsALineAtMostAFewTimesMore)
{
    const std::wstring folder = WineTest::freshFolder(L"viewer");
    set(L"KLV9_LOG_DIR", folder.c_str());
    set(L"KLV9_LOG_ROTATION_SIZE", L"300");
    set(L"KLV9_LOG_ROTATION", nullptr);
    set(L"KLV9_LOG_NO_COMPRESS", L"1");
    formatted_log_t log(L"sorn1c_log.txt");
    auto secondsFor = [&](const wchar_t* what) { return secondsToLog(log, what, 100); };
    const double free = secondsFor(L"free");
    const std::wstring name = folder + L"\\sorn1c_log.txt";
    HANDLE viewer = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    const double held = secondsFor(L"held");
    CloseHandle(viewer);

    EXPECT_LT(held, free * 4 + 0.05) << "free " << free << " s, held " << held << " s";
    const std::string text = WineTest::readFile(name);
    EXPECT_NE(text.find("held, line 99 of the log"), std::string::npos);
    // Nothing was left behind by the tries.
    std::vector<std::wstring> names = Lum::Utils::listDirectory(folder, false);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"sorn1c_log.old.txt", L"sorn1c_log.txt"}));
}

// A viewer that holds the log open without sharing its writing keeps it from being opened: the log tries again only
// after a pause, so a line costs about what it costs with the log free, and once the viewer lets go the file first
// tells how many lines it missed.
TEST_F(Environment, LogHeldByAViewerWithoutWriteSharingCountsTheMissedLinesAndTellsTheCountOnceFree)
{
    const std::wstring folder = WineTest::freshFolder(L"exclusive");
    set(L"KLV9_LOG_DIR", folder.c_str());
    set(L"KLV9_LOG_ROTATION_SIZE", L"100000000");
    set(L"KLV9_LOG_NO_COMPRESS", L"1");
    MovableClock clock;
    formatted_log_t log(L"sorn1c_log.txt");
    const int lines = 500;
    auto secondsFor = [&](const wchar_t* what) { return secondsToLog(log, what, lines); };
    const double free = secondsFor(L"free");
    // The viewer opens the file between two openings of the log (a rotation, a new folder).
    log.closeFile();
    const std::wstring name = folder + L"\\sorn1c_log.txt";
    HANDLE viewer = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    const double held = secondsFor(L"held");
    CloseHandle(viewer);
    clock.ahead += 1000;
    log.write_log(0, L"after the viewer");

    EXPECT_LT(held, free * 10) << "free " << free << " s, held " << held << " s";
    const std::string text = WineTest::readFile(name);
    EXPECT_EQ(text.find("held, line"), std::string::npos);
    // The count, then the line written after the release, which ends the file.
    const std::string countLine = "] Не записано строк журнала: 500\n";
    const std::string lastLine = "] after the viewer\n";
    const size_t count = text.find(countLine);
    ASSERT_NE(count, std::string::npos) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_EQ(text.find('\n', count + countLine.size()), text.size() - 1);
    ASSERT_GT(text.size(), lastLine.size());
    EXPECT_EQ(text.substr(text.size() - lastLine.size()), lastLine);
}

namespace {

// The bytes of the next write that the disk takes before it is full: all but the last one when 0. Later writes take
// none.
DWORD g_bytesBeforeFull = 0;
// The bytes the disk took.
DWORD g_bytesTaken = 0;

// A disk that fills up during a write: the first bytes reach the file, then the write fails as WriteFile does there.
BOOL WINAPI fillingWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    const DWORD taken = g_bytesTaken > 0 ? 0 : g_bytesBeforeFull > 0 ? std::min(size, g_bytesBeforeFull) : size - 1;
    *written = 0;
    if (taken > 0 && !WriteFile(file, data, taken, written, overlapped))
        return FALSE;
    g_bytesTaken += *written;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// The log file written through fillingWrite until the end of the scope.
class ScopedFullDisk {
public:
    explicit ScopedFullDisk(DWORD bytesBeforeFull)
    {
        g_bytesBeforeFull = bytesBeforeFull;
        g_bytesTaken = 0;
        Lum::Utils::setLogFileWriteForTests(fillingWrite);
    }
    ~ScopedFullDisk() { Lum::Utils::setLogFileWriteForTests(nullptr); }
    ScopedFullDisk(const ScopedFullDisk&) = delete;
    ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// The message of a log line: what follows its header.
std::string messageOf(const std::string& line)
{
    const size_t end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

} // namespace

// A disk that fills up during a write takes only the line's first bytes and WriteFile fails: those bytes are the file's
// all the same, so the cut line is counted and ends with "..." before the next line written, which starts a line of its
// own. So does a line that lacks only its line feed.
TEST_F(Environment, LineCutShortByAFullDiskEndsWithDotsAndTheNextLineStartsALineOfItsOwn)
{
    const struct {
        const wchar_t* what;
        // The bytes of the line the disk takes (0: all but the line feed).
        DWORD taken;
    } cases[] = {
        {L"cut-after-10-bytes", 10},
        {L"all-but-the-line-feed", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.what));
        const std::wstring folder = WineTest::freshFolder(c.what);
        set(L"KLV9_LOG_DIR", folder.c_str());
        set(L"KLV9_LOG_ROTATION_SIZE", L"100000000");
        set(L"KLV9_LOG_NO_COMPRESS", L"1");
        MovableClock clock;
        formatted_log_t log(L"sorn1c_log.txt");
        log.write_log(0, L"before");
        {
            ScopedFullDisk full(c.taken);
            log.write_log(0, L"whole but for its line feed");
            ASSERT_GT(g_bytesTaken, 0u);
        }
        // The disk has room again once the pause after a failed write has passed.
        clock.ahead += 1000;
        log.write_log(0, L"after");

        const std::string text = WineTest::readFile(folder + L"\\sorn1c_log.txt");
        const std::vector<std::string> lines = linesOf(text);
        ASSERT_EQ(lines.size(), 4u) << text;
        EXPECT_EQ(messageOf(lines[0]), "before");
        EXPECT_EQ(lines[1].substr(g_bytesTaken), "...") << lines[1];
        EXPECT_EQ(messageOf(lines[2]), "Не записано строк журнала: 1");
        EXPECT_EQ(messageOf(lines[3]), "after");
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST(WindowsSystem, ListingGivesOnlyThePlainVisibleFiles)
{
    const std::wstring dir = WineTest::freshFolder(L"list");
    WineTest::writeFile(dir + L"\\a.txt", "a");
    WineTest::writeFile(dir + L"\\.hidden", "h");
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    EXPECT_EQ(Lum::Utils::listDirectory(dir, false), std::vector<std::wstring>{L"a.txt"});
    EXPECT_EQ(Lum::Utils::listDirectory(dir, true), std::vector<std::wstring>{dir + L"/a.txt"});
    EXPECT_TRUE(Lum::Utils::listDirectory(dir + L"\\missing", false).empty());
}

TEST(WindowsSystem, LocalDateTimeIsTheSystemsLocalTime)
{
    SYSTEMTIME before;
    GetLocalTime(&before);
    unsigned long ticks = 0;
    const Lum::Utils::DateTime now = Lum::Utils::DateTime::localDateTime(&ticks);
    EXPECT_EQ(now.year, before.wYear);
    EXPECT_EQ(now.month, before.wMonth);
    EXPECT_EQ(now.dayOfWeek, before.wDayOfWeek);
    EXPECT_NE(ticks, 0u);
}

TEST(WindowsEncodings, SystemEncodingWritesCodePage1251AndReadsUtf8UpToTheFirstNul)
{
    EXPECT_EQ(to_char(L"Привет", -1), "\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(to_wchar(std::string("\xD0\x9F\xD1\x80\xD0\xB8\0tail", 11), -1), L"При");
    EXPECT_EQ(Lum::Utils::Encodings::system_utf8_to_wstr("A\xC3(B"), L"A\xFFFD(B");
    EXPECT_EQ(Lum::Utils::Encodings::system_utf8_to_wstr(""), L"");
}

TEST(WindowsEncodings, Utf8CarriesCharactersAboveTheBasicPlaneAsSurrogatePairs)
{
    const std::wstring smile = L"a\xD83D\xDE00z";
    EXPECT_EQ(to_char(smile, 101), "a\xF0\x9F\x98\x80z");
    EXPECT_EQ(to_wchar("a\xF0\x9F\x98\x80z", 101), smile);
    // A surrogate without its partner still ends the text.
    EXPECT_EQ(to_char(std::wstring(L"ab\xD83D"), 101), "ab");
    EXPECT_EQ(to_char(std::wstring(L"ab\xDE00z"), 101), "ab");
    EXPECT_EQ(to_char(std::wstring(L"ab\xD83Dz"), 101), "ab");
}

class Loading : public testing::Test {
protected:
    void SetUp() override
    {
        m_probe = WineTest::programFolder() + L"\\x.dll";
        m_logStart = WineTest::readFile(logName()).size();
    }

    static std::wstring logName() { return log()->fileName(); }

    // The log written since the test began.
    std::string newLog() const { return WineTest::readFile(logName()).substr(m_logStart); }

    std::wstring folderWithProbe(const std::wstring& name, const std::wstring& file = L"x.dll")
    {
        const std::wstring dir = WineTest::freshFolder(name);
        EXPECT_TRUE(WineTest::copyFile(m_probe, dir + L"\\" + file));
        return dir;
    }

    static int callProbe(void* module)
    {
        void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), "sorn_probe"));
        auto probe = reinterpret_cast<int (*)()>(address);
        return probe ? probe() : -1;
    }

    // The one line of the new log that holds part (without its line break); empty when none or several do.
    std::string lineWith(const std::string& part) const
    {
        const std::string log = newLog();
        std::string found;
        int lines = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
            const size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
            found = log.substr(begin, log.find('\n', at) - begin);
            ++lines;
        }
        return lines == 1 ? found : std::string();
    }

    // The line of a library that failed to load: "Ошибка загрузки библиотеки <path>: <system text> (<code>)", the
    // system's text on the same line.
    void expectFailureLine(const std::wstring& path, int code) const
    {
        const std::string head = "Ошибка загрузки библиотеки " + utf8(path) + ": ";
        const std::string line = lineWith(head);
        ASSERT_FALSE(line.empty()) << newLog();
        const std::string tail = " (" + std::to_string(code) + ")";
        ASSERT_GT(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
        const std::string text = line.substr(line.find(head) + head.size());
        EXPECT_GT(text.size(), tail.size()) << "the system's text: " << line;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << line;
    }

    static int count(const std::string& text, const std::string& part)
    {
        int found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    }

    std::wstring m_probe;
    size_t m_logStart = 0;
};

TEST_F(Loading, FirstFolderThatHoldsTheLibraryWinsAndEachFailedOneIsLoggedOnce)
{
    const std::wstring a = WineTest::freshFolder(L"a");
    const std::wstring b = folderWithProbe(L"b");
    lib_import lib;
    // Written whatever the log's level.
    log()->setLogLvl(0);
    const bool loaded = lib.try_load(a + L";" + b, L"x.dll");
    log()->resetLogLvl();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(lib.folder, b);
    EXPECT_EQ(callProbe(lib.handle), 42);

    EXPECT_EQ(count(newLog(), "Ошибка загрузки библиотеки "), 1) << newLog();
    expectFailureLine(a + L"\\x.dll", 126);
}

TEST_F(Loading, EmptyEntryLoadsTheBareNameFromTheProgramsFolder)
{
    const std::wstring a = WineTest::freshFolder(L"a");
    lib_import lib;
    ASSERT_TRUE(lib.try_load(a + L";", L"x.dll"));
    EXPECT_EQ(lib.folder, L"");
    EXPECT_EQ(callProbe(lib.handle), 42);
    EXPECT_EQ(count(newLog(), utf8(a) + "\\x.dll: "), 1);
}

TEST_F(Loading, BareNameIsNeverTakenFromTheCurrentFolderOrPath)
{
    const std::wstring current = folderWithProbe(L"current", L"y.dll");
    const std::wstring onPath = folderWithProbe(L"path", L"y.dll");
    wchar_t previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    const std::wstring path = Lum::Utils::getenv(L"PATH");
    SetCurrentDirectoryW(current.c_str());
    SetEnvironmentVariableW(L"PATH", (onPath + L";" + path).c_str());

    lib_import lib;
    const bool loaded = lib.try_load(L"", L"y.dll");

    SetCurrentDirectoryW(previous);
    SetEnvironmentVariableW(L"PATH", path.c_str());
    EXPECT_FALSE(loaded);
    EXPECT_EQ(lib.handle, nullptr);
}

TEST_F(Loading, RelativeEntryIsSkippedAndLogged)
{
    const std::wstring b = folderWithProbe(L"b");
    lib_import lib;
    ASSERT_TRUE(lib.try_load(L"relative\\folder;" + b, L"x.dll"));
    EXPECT_EQ(lib.folder, b);
    EXPECT_EQ(count(newLog(), "Ошибка загрузки библиотеки relative\\folder\\x.dll: "), 1);
}

TEST_F(Loading, TextFileInPlaceOfTheLibraryFailsWithItsOwnLine)
{
    const std::wstring c = WineTest::freshFolder(L"text");
    WineTest::writeFile(c + L"\\x.dll", "not a library, %1 %2 %s\r\n");
    lib_import lib;
    EXPECT_FALSE(lib.try_load(c, L"x.dll"));
    EXPECT_EQ(lib.handle, nullptr);
    expectFailureLine(c + L"\\x.dll", 193);
}

namespace {

class ProbeLibrary : public Lum::Utils::DynamicLibrary {
public:
    ProbeLibrary() : DynamicLibrary(-5016, L"Не удалось загрузить библиотеку sorn.dll") {}
    void load(const std::wstring&) override {}
    void unload() override {}
    void loadMethods() override {}
    void unloadMethods() override {}
};

} // namespace

TEST_F(Loading, MissingEntryPointRaisesTheLibraryCodeWithItsQuotedName)
{
    ProbeLibrary lib;
    ASSERT_TRUE(lib.try_load(WineTest::programFolder(), L"x.dll"));
    EXPECT_EQ(lib.loadMethod<int (*)()>("sorn_probe")(), 42);
    try {
        lib.loadMethod<int (*)()>("GetUnitVersion");
        FAIL() << "no exception";
    } catch (Lum::Exception& e) {
        EXPECT_EQ(e.code(), -5016);
        EXPECT_EQ(e.codeDescription(),
                  L"Не удалось загрузить библиотеку sorn.dll (не найден метод \"GetUnitVersion\")");
    }
}
