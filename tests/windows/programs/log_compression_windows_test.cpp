// The compression of a moved log and the leftovers of dead rotations on Windows, where every lock is mandatory, a file
// held open without sharing its deletion can be neither removed nor renamed over, and a leading dot hides no file.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/compress_future.h"
#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/log_file.h"
#include "foundation/log_paths.h"
#include "foundation/platform.h"
#include "tests/windows/programs/wine_test_support.h"

namespace {

std::string utf8(const std::wstring& text)
{
    return Lum::Utils::Encodings::to_char(text, Lum::Utils::Encodings::ENC_UTF8);
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Polls until done() holds; false when it still does not after 20 s, long enough for a loaded machine.
template <typename Predicate> bool eventually(Predicate done)
{
    const ULONGLONG deadline = GetTickCount64() + 20000;
    while (!done()) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(5);
    }
    return true;
}

// The system clock, except that it stands still until resumed (no wait of the code ends meanwhile) and can be moved
// ahead; it tells when the code sleeps.
class HeldClock : public Lum::Utils::AbstractClock {
public:
    HeldClock() : slept(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        previous = Lum::Utils::setClock(this);
        m_stoppedAt = previous->tickCount();
    }
    ~HeldClock() override
    {
        Lum::Utils::setClock(previous);
        CloseHandle(slept);
    }

    unsigned long tickCount() override
    {
        return (m_running ? previous->tickCount() - m_behind : m_stoppedAt.load()) + ahead;
    }
    void sleep(int ms) override
    {
        SetEvent(slept);
        previous->sleep(ms);
    }
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                 const std::function<bool()>& ready) override
    {
        return previous->waitFor(cv, lock, ms, ready);
    }

    // Goes on from where it stood.
    void resume()
    {
        m_behind = previous->tickCount() - m_stoppedAt;
        m_running = true;
    }

    std::atomic<unsigned long> ahead{0};
    HANDLE slept;
    Lum::Utils::AbstractClock* previous;

private:
    std::atomic<unsigned long> m_stoppedAt{0};
    std::atomic<unsigned long> m_behind{0};
    std::atomic<bool> m_running{false};
};

class LogFolder : public testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& kept : m_kept)
            SetEnvironmentVariableW(kept.first.c_str(), kept.second.empty() ? nullptr : kept.second.c_str());
    }

    // A fresh folder as the log folder, rotating without time stamps above the size given.
    std::wstring logFolder(const wchar_t* name, const wchar_t* rotationSize, bool compress)
    {
        const std::wstring folder = WineTest::freshFolder(name);
        set(L"KLV9_LOG_DIR", folder.c_str());
        set(L"KLV9_LOG_ROTATION_SIZE", rotationSize);
        set(L"KLV9_LOG_ROTATION", nullptr);
        set(L"KLV9_LOG_NO_COMPRESS", compress ? nullptr : L"1");
        return folder;
    }

private:
    void set(const std::wstring& name, const wchar_t* value)
    {
        m_kept.emplace_back(name, Lum::Utils::getenv(name));
        SetEnvironmentVariableW(name.c_str(), value);
    }

    std::vector<std::pair<std::wstring, std::wstring>> m_kept;
};

struct UnlockedCase {
    const char* name;
    // Whether the writer without its lock is the rotating log itself, else another writer of the same log.
    bool rotatorUnlocked;
};

class WriterWithoutItsLock : public LogFolder, public testing::WithParamInterface<UnlockedCase> {};

// A writer that had its lock refused when it opened the log (here a program held the writers' byte then) goes on
// appending to the log after another moved it, until its next look at the name. The compression waits until the moved
// log has stopped growing, keeps every line, and then ends: whether that writer belongs to the rotating log or to
// another process, which tells the compression through the folder.
TEST_P(WriterWithoutItsLock, MovedLogIsCompressedWithEveryLineOnceItStopsGrowing)
{
    const std::wstring folder = logFolder(L"unlocked", L"2000", true);
    const std::wstring live = folder + L"\\sorn1c_log.txt";
    const std::wstring moved = folder + L"\\sorn1c_log.old.txt";
    WineTest::writeFile(live, "line before the writers\n");
    // No quiet time passes until every late line is in.
    HeldClock clock;

    formatted_log_t rotating(L"sorn1c_log.txt");
    std::unique_ptr<formatted_log_t> other;
    {
        Lum::Utils::SystemFile holder = Lum::Utils::SystemFile::openRegular(utf8(live));
        ASSERT_EQ(holder.tryLockExclusive(), Lum::Utils::LockTry::Locked);
        if (!GetParam().rotatorUnlocked)
            other.reset(new formatted_log_t(L"sorn1c_log.txt"));
        formatted_log_t& unlocked = other ? *other : rotating;
        unlocked.write_log(0, L"first line of the writer without its lock");
    }
    // What that writer appends after the move, before it looks at the name again.
    HANDLE appender =
        CreateFileW(live.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(appender, INVALID_HANDLE_VALUE);
    auto movedAside = [&] { return exists(moved) || exists(moved + L".gz"); };
    for (int line = 0; line < 200 && !movedAside(); ++line)
        rotating.write_log(0, L"rotating log's line %d", line);
    ASSERT_TRUE(movedAside());
    for (int line = 0; line < 10; ++line) {
        const std::string text = "late line " + std::to_string(line) + "\n";
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(appender, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        Sleep(20);
    }
    CloseHandle(appender);
    if (other)
        other->closeFile();
    clock.resume();

    EXPECT_TRUE(eventually([&] { return !exists(moved) && exists(moved + L".gz"); }))
        << "the moved log is still there uncompressed";
    std::string text;
    ASSERT_TRUE(WineTest::inflateWhole(moved + L".gz", text));
    EXPECT_EQ(text.find("line before the writers\n"), 0u);
    EXPECT_NE(text.find("] first line of the writer without its lock\n"), std::string::npos);
    std::string missing;
    for (int line = 0; line < 10; ++line)
        if (text.find("\nlate line " + std::to_string(line) + "\n") == std::string::npos)
            missing += " " + std::to_string(line);
    EXPECT_TRUE(missing.empty()) << "late lines lost:" << missing;
}

INSTANTIATE_TEST_SUITE_P(WindowsLogCompression, WriterWithoutItsLock,
                         testing::Values(UnlockedCase{"OfTheRotatingLog", true}, UnlockedCase{"OfAnotherLog", false}),
                         [](const testing::TestParamInfo<UnlockedCase>& info) { return info.param.name; });

struct ViewerCase {
    const char* name;
    // Whether the viewer lets go, else holds the moved log past the compression's wait.
    bool letsGo;
};

class ViewerOfTheMovedLog : public LogFolder, public testing::WithParamInterface<ViewerCase> {};

// A program that opens a just-moved log without sharing its deletion (a viewer, a backup) before its compression does
// keeps the compression from opening it: the compression tries again until the program lets go, and then compresses
// it whole. One that holds it past the wait leaves it whole and uncompressed, and nothing else behind.
TEST_P(ViewerOfTheMovedLog, DelaysTheCompressionUntilItLetsGo)
{
    const std::wstring folder = WineTest::freshFolder(L"viewer-of-moved");
    const std::wstring moved = folder + L"\\sorn1c_log.old.txt";
    const std::string lines = "first moved line\nsecond moved line\n";
    WineTest::writeFile(moved, lines);
    Lum::Utils::FileIdentity identity;
    ASSERT_TRUE(Lum::Utils::regularFileIdentity(utf8(moved), identity));
    HANDLE viewer = CreateFileW(moved.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    HeldClock clock;
    clock.resume();
    {
        Lum::Utils::CompressFuture job(utf8(moved), identity, Lum::Utils::MovedLogOrigin{"sorn1c_log.txt", false});
        // The compression found the file held and waits to try again.
        EXPECT_TRUE(
            eventually([&] { return WaitForSingleObject(clock.slept, 0) == WAIT_OBJECT_0 || job.isFinished(); }));
        if (GetParam().letsGo)
            CloseHandle(viewer);
        EXPECT_TRUE(eventually([&] {
            // However long the wait is, it passes in no time.
            if (!GetParam().letsGo)
                clock.ahead += 60000;
            return job.isFinished();
        }));
    }
    if (!GetParam().letsGo)
        CloseHandle(viewer);

    std::vector<std::string> names = Lum::Utils::entryNamesIn(utf8(folder) + "\\");
    std::sort(names.begin(), names.end());
    if (GetParam().letsGo) {
        EXPECT_EQ(names, std::vector<std::string>{"sorn1c_log.old.txt.gz"});
        std::string text;
        EXPECT_TRUE(WineTest::inflateWhole(moved + L".gz", text));
        EXPECT_EQ(text, lines);
    } else {
        EXPECT_EQ(names, std::vector<std::string>{"sorn1c_log.old.txt"});
        EXPECT_EQ(WineTest::readFile(moved), lines);
    }
}

INSTANTIATE_TEST_SUITE_P(WindowsLogCompression, ViewerOfTheMovedLog,
                         testing::Values(ViewerCase{"LettingGo", true}, ViewerCase{"HoldingPastTheWait", false}),
                         [](const testing::TestParamInfo<ViewerCase>& info) { return info.param.name; });

// A host killed in the midst of a rotation without time stamps may leave the log under the hidden name it was moving
// through, one killed during a compression its unfinished copy: the next rotation removes what dead processes left (a
// moved log there, empty or compressed, as it replaces the last moved log), also in a folder that a writer without its
// lock marked. Never one that a live rotation or compression holds or that a writer still has open, nor another file.
TEST_F(LogFolder, RotationRemovesWhatKilledHostsLeft)
{
    const std::wstring folder = logFolder(L"dead-leftovers", L"300", false);
    const std::string at = utf8(folder) + "\\";
    const std::vector<std::pair<std::string, std::string>> dead = {
        {".sorn1c_log.old~0123456789abcdef.txt", "moved log of a killed rotation\n"},
        {".sorn1c_log.old~fedcba9876543210.txt", ""},
        {".sorn1c_log.old~00000000ffffffff.txt.gz", "\x1f\x8b"},
        {"sorn1c_log.old.txt.gz.4242-0.part", "\x1f\x8b"},
    };
    const std::string held = ".sorn1c_log.old~1111111111111111.txt";
    const std::string written = ".sorn1c_log.old~2222222222222222.txt";
    const std::string writing = "sorn1c_log.old.txt.gz.4243-0.part";
    // The lock file's byte: the mark of a writer whose lock was refused.
    const std::vector<std::string> others = {".sorn1c_log.old.txt", ".sorn1c_log.old~0123.txt",
                                             ".sorn1c_log.old~3333333333333333.log", ".sorn1c_log.txt.lock"};
    for (const auto& file : dead)
        WineTest::writeFile(Lum::Utils::Encodings::to_wchar(at + file.first, Lum::Utils::Encodings::ENC_UTF8),
                            file.second);
    for (const std::string& name : others)
        WineTest::writeFile(Lum::Utils::Encodings::to_wchar(at + name, Lum::Utils::Encodings::ENC_UTF8), "1");
    WineTest::writeFile(Lum::Utils::Encodings::to_wchar(at + held, Lum::Utils::Encodings::ENC_UTF8), "moving\n");
    // A live rotation holds the log it moves, a live compression its copy.
    Lum::Utils::SystemFile rotation = Lum::Utils::SystemFile::openRegular(at + held);
    ASSERT_TRUE(rotation.isOpen());
    Lum::Utils::SystemFile compression = Lum::Utils::SystemFile::createNew(at + writing);
    ASSERT_EQ(compression.tryLockExclusive(), Lum::Utils::LockTry::Locked);
    // A writer with its lock, that has yet to look at the log's name again.
    Lum::Utils::LogFile writer;
    ASSERT_TRUE(writer.open(at + written));
    ASSERT_FALSE(writer.writtenWithoutLock());

    formatted_log_t log(L"sorn1c_log.txt");
    for (int line = 0; line < 100 && !exists(folder + L"\\sorn1c_log.old.txt"); ++line)
        log.write_log(0, L"line %d of the log", line);
    ASSERT_TRUE(exists(folder + L"\\sorn1c_log.old.txt"));

    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {held, written, writing, "sorn1c_log.old.txt", "sorn1c_log.txt"});
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names = Lum::Utils::entryNamesIn(at);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

} // namespace
