// The log shared: by a forked child, by a second process, by a process in another pid namespace.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/compress_future.h"
#include "foundation/log.h"
#include "foundation/log_file.h"
#include "foundation/log_paths.h"
#include "tests/support/child_wait.h"
#include "tests/support/log_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using SornTest::endsInTime;
using SornTest::endsWith;
using SornTest::eventually;
using SornTest::exists;
using SornTest::inflateWhole;
using SornTest::linesOf;
using SornTest::messageOf;
using SornTest::messagesIn;
using SornTest::namesIn;
using SornTest::numbered;
using SornTest::readFile;
using SornTest::TempDir;
using SornTest::writeFile;

// A host's exit status when the rotation mode it needs was read earlier in this process.
const int ModeReadEarlier = 77;

// A big log's compression takes seconds, and on a busy machine many times that: the waits for it, and for the host
// running it, only catch a hang (below the test's own bound of 300 s).
const int BigCompressionSeconds = 240;
const int BigLogHostSeconds = 270;

// Runs body in a forked process (the process log's rotation mode is read once per process); its result is the exit
// status. Returns that status, or -1 when the process did not end in time or was killed.
int inHost(const std::function<int()>& body, int seconds = 60)
{
    const pid_t host = fork();
    if (host < 0)
        return -1;
    if (host == 0)
        std::exit(body());
    int status = 0;
    if (!endsInTime(host, status, seconds) || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// In a host: the log goes to dir, moves aside past size bytes, with or without full rotation, and compresses.
bool compressingLogIn(const TempDir& dir, const char* size, bool full)
{
    setenv("KLV9_LOG_DIR", dir.path().c_str(), 1);
    setenv("KLV9_LOG_ROTATION_SIZE", size, 1);
    unsetenv("KLV9_LOG_NO_COMPRESS");
    unsetenv("KLV9_LOG_ROTATION_COUNT");
    if (full)
        setenv("KLV9_LOG_ROTATION", "FULL", 1);
    else
        unsetenv("KLV9_LOG_ROTATION");
    return needFullLog() == full;
}

// Numbered lines padded with hex pairs (as dumps write them), which compress slowly enough for something to happen
// while a job runs: "<prefix><number> <hex>\n".
std::string numberedLines(const std::string& prefix, int count, unsigned seed)
{
    // Made by hand rather than by printf: the thread sanitizer makes millions of its calls cost seconds.
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string text;
    unsigned state = seed;
    for (int i = 0; i < count; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "%s%07d ", prefix.c_str(), i);
        std::string line = head;
        for (int pair = 0; pair < 60; ++pair) {
            state = state * 1103515245U + 12345U;
            const unsigned byte = (state >> 16) & 0xFF;
            const char hex[] = {hexDigits[byte >> 4], hexDigits[byte & 0x0F], ' '};
            line.append(hex, sizeof hex);
        }
        line += '\n';
        text += line;
    }
    return text;
}

bool compressionsRunIn(const std::string& folder)
{
    for (const std::string& name : namesIn(folder))
        if (endsWith(name, ".part"))
            return true;
    return false;
}

// A child forked while a moved log is compressed ends with exit(), which flushes the streams it inherited: nothing of
// the compressed copy is among them, so the copy is whole and every line is in it once.
TEST(SharedLog, ChildExitingDuringACompressionLeavesTheCopyWhole)
{
    TempDir dir;
    const std::string moved = dir.file("sorn_log.old.txt");
    const std::string content = numberedLines("moved ", 100000, 3);
    writeFile(moved, content);
    Lum::Utils::FileIdentity identity;
    ASSERT_TRUE(Lum::Utils::regularFileIdentity(moved, identity));
    int children = 0;
    {
        Lum::Utils::CompressFuture job(moved, identity);
        while (!job.isFinished()) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
#if defined(__SANITIZE_ADDRESS__)
                // The sanitizer's exit may hang in a child forked beside a running thread: what exit() does to the
                // inherited streams, then the end.
                std::fflush(nullptr);
                _exit(0);
#else
                std::exit(0);
#endif
            }
            int status = 0;
            ASSERT_TRUE(endsInTime(child, status));
            ++children;
        }
    }
    EXPECT_GE(children, 1) << "the compression ended before a child could exit during it";
    std::string text;
    EXPECT_TRUE(inflateWhole(moved + ".gz", text)) << "the compressed copy is damaged";
    EXPECT_TRUE(text == content) << "the compressed copy differs from the moved log";
    EXPECT_FALSE(exists(moved));
}

// Two writers append numbered lines to one log folder with a small rotation size, full rotation and compression, one
// fast and one slower: each moved log is removed only once its writers have closed it and all of it is compressed, so
// every line of both is found exactly once. forkedChild: the slow writer is the fast one's forked child, logging
// through the log object it inherited (its open file included); otherwise a process of its own.
class TwoWriters : public ::testing::TestWithParam<bool> {};

TEST_P(TwoWriters, EveryLineOfBothIsKeptOnce)
{
    const bool forkedChild = GetParam();
    TempDir dir;
    const int slowLines = 300;
    // The fast writer's count, told through a pipe.
    int counted[2];
    ASSERT_EQ(pipe(counted), 0);
    const int result = inHost([&] {
        if (!compressingLogIn(dir, "3000", true))
            return ModeReadEarlier;
        std::unique_ptr<formatted_log_t> inherited;
        if (forkedChild) {
            inherited.reset(new formatted_log_t);
            inherited->setLogLvl(4);
            inherited->write_log(2, L"%ls", L"before the fork");
        }
        const pid_t slow = fork();
        if (slow == 0) {
            std::unique_ptr<formatted_log_t> own(forkedChild ? inherited.release() : new formatted_log_t);
            own->setLogLvl(4);
            for (int i = 0; i < slowLines; ++i) {
                own->write_log(2, L"%s", numbered("slow", i).c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::exit(0);
        }
        std::unique_ptr<formatted_log_t> own(forkedChild ? inherited.release() : new formatted_log_t);
        own->setLogLvl(4);
        int fast = 0;
        int status = 0;
        // As long as the slow one writes.
        while (slow > 0 && waitpid(slow, &status, WNOHANG) == 0)
            own->write_log(2, L"%s", numbered("fast", fast++).c_str());
        own.reset();
        if (write(counted[1], &fast, sizeof fast) != sizeof fast)
            return 1;
        return slow > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    });
    int fastLines = 0;
    const bool told = result == 0 && read(counted[0], &fastLines, sizeof fastLines) == sizeof fastLines;
    close(counted[0]);
    close(counted[1]);
    if (result == ModeReadEarlier)
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    ASSERT_TRUE(told) << "a writer did not end: " << result;

    const std::map<std::string, int> found = messagesIn(dir.path());
    for (const auto& writer : {std::make_pair("fast", fastLines), std::make_pair("slow", slowLines)}) {
        int missing = 0;
        for (int i = 0; i < writer.second; ++i) {
            const auto it = found.find(numbered(writer.first, i));
            const int times = it == found.end() ? 0 : it->second;
            missing += times == 0 ? 1 : 0;
            EXPECT_LE(times, 1) << numbered(writer.first, i);
        }
        EXPECT_EQ(missing, 0) << writer.first << " of " << writer.second << " lines";
    }
}

INSTANTIATE_TEST_SUITE_P(SharedLog, TwoWriters, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ParentAndChild" : "TwoProcesses";
                         });

// A writer that never lets go of a moved log (its process stopped) keeps it whole where it is: its compression gives up
// after a bounded wait and removes its unfinished copy; the host still ends at once.
TEST(SharedLog, StoppedWriterKeepsTheMovedLogWholeAndNothingWaitsWithoutEnd)
{
    TempDir dir;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t stopped = fork();
    ASSERT_GE(stopped, 0);
    if (stopped == 0) {
        close(pipeEnds[0]);
        compressingLogIn(dir, "1000000", false);
        formatted_log_t own;
        own.setLogLvl(4);
        own.write_log(2, L"%ls", L"the stopped writer's line");
        const char ready = 1;
        if (write(pipeEnds[1], &ready, 1) != 1)
            _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    close(pipeEnds[1]);
    char ready = 0;
    const bool wrote = read(pipeEnds[0], &ready, 1) == 1;
    close(pipeEnds[0]);
    int status = 0;
    const bool isStopped = wrote && waitpid(stopped, &status, WUNTRACED) == stopped && WIFSTOPPED(status);
    if (!isStopped) {
        kill(stopped, SIGKILL);
        waitpid(stopped, &status, 0);
        FAIL() << "the writer did not stop";
    }

    const int result = inHost(
        [&] {
            compressingLogIn(dir, "200", false);
            formatted_log_t own;
            own.setLogLvl(4);
            // The first line takes the log past the size, the second moves it aside: one rotation.
            own.write_log(2, L"the rotating writer's line 0 %ls", std::wstring(300, L'x').c_str());
            own.write_log(2, L"%ls", L"the rotating writer's line 1");
            // The job gives up on its own, its copy removed; the moved log stays.
            bool seen = false;
            const bool ended = eventually([&] {
                const bool running = compressionsRunIn(dir.path());
                seen = seen || running;
                return exists(dir.file("sorn_log.old.txt.gz")) || (seen && !running);
            });
            return ended ? 0 : 2;
        },
        30);
    kill(stopped, SIGKILL);
    waitpid(stopped, &status, 0);
    ASSERT_EQ(result, 0) << "the compression did not end, or the host did not";

    const std::string moved = readFile(dir.file("sorn_log.old.txt"));
    EXPECT_NE(moved.find("the stopped writer's line"), std::string::npos) << moved;
    EXPECT_NE(moved.find("the rotating writer's line 0"), std::string::npos) << moved;
    EXPECT_FALSE(exists(dir.file("sorn_log.old.txt.gz")));
}

// Without full rotation each rotation moves the log over the last moved one while an older compression may still read
// the file it replaced: that compression ends last, and neither replaces the newer compressed copy nor removes the
// newest moved log; every line of it is kept.
TEST(SharedLog, OlderCompressionEndingLastKeepsTheNewestMovedLog)
{
    TempDir dir;
    writeFile(dir.file("sorn_log.txt"), numberedLines("big ", 150000, 9));
    const int written = 200;
    const int result = inHost(
        [&] {
            if (!compressingLogIn(dir, "4096", false))
                return ModeReadEarlier;
            formatted_log_t own;
            own.setLogLvl(4);
            // The first line moves the big log aside; its compression runs long while the next ones move the newer
            // logs.
            own.write_log(2, L"%s", numbered("newer", 0).c_str());
            if (!eventually([&] { return compressionsRunIn(dir.path()); }))
                return 3;
            for (int i = 1; i < written; ++i)
                own.write_log(2, L"%s", numbered("newer", i).c_str());
            const bool ended = eventually([&] { return !compressionsRunIn(dir.path()); }, BigCompressionSeconds);
            return ended ? 0 : 2;
        },
        BigLogHostSeconds);
    if (result == ModeReadEarlier)
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    ASSERT_EQ(result, 0) << "the compressions did not end";

    std::string newest;
    if (exists(dir.file("sorn_log.old.txt")))
        newest = readFile(dir.file("sorn_log.old.txt"));
    else
        EXPECT_TRUE(inflateWhole(dir.file("sorn_log.old.txt.gz"), newest));
    const std::vector<std::string> live = linesOf(readFile(dir.file("sorn_log.txt")));
    ASSERT_FALSE(live.empty());
    // The line before the live log's first one was moved last.
    int firstLive = -1;
    ASSERT_EQ(std::sscanf(messageOf(live[0]).c_str(), "newer line %d", &firstLive), 1) << live[0];
    ASSERT_GT(firstLive, 0);
    EXPECT_NE(newest.find(numbered("newer", firstLive - 1)), std::string::npos)
        << "the newest moved log is gone; what is kept begins: " << newest.substr(0, 80);
    EXPECT_EQ(newest.find("big "), std::string::npos) << "the oldest moved log replaced the newer ones";
}

// In a host whose rotation uses full rotation: moves aside the big log that dir holds and, while its compression runs,
// lets during (given the unfinished copy's name) do what it tests; then waits for the compressions to end. 0 when the
// big log's ended with its moved log removed beside its .gz.
int bigLogCompressedDespite(const TempDir& dir, const std::function<void(const std::string&)>& during)
{
    if (!compressingLogIn(dir, "4096", true))
        return ModeReadEarlier;
    formatted_log_t own;
    own.setLogLvl(4);
    own.write_log(2, L"%ls", L"the line that moves the big log aside");
    std::string part;
    if (!eventually([&] {
            for (const std::string& name : namesIn(dir.path()))
                if (endsWith(name, ".part"))
                    part = name;
            return !part.empty();
        }))
        return 3;
    during(part);
    // A job renames its copy over the .gz first and removes the moved log after: it has ended once no copy is left and
    // the moved log no longer stands beside its .gz.
    const std::string moved = dir.file(part.substr(0, part.find(".gz.")));
    const auto besideItsCopy = [&] { return exists(moved) && exists(moved + ".gz"); };
    if (!eventually([&] { return !compressionsRunIn(dir.path()) && !besideItsCopy(); }, BigCompressionSeconds))
        return besideItsCopy() ? 5 : 4;
    return exists(moved) ? 5 : 0;
}

// Whether a compressed moved log in dir inflates whole to big. Read after the host ended: a big log's reading is no
// part of the host's bounded time.
bool compressedWholeIn(const TempDir& dir, const std::string& big)
{
    for (const std::string& name : namesIn(dir.path())) {
        std::string text;
        if (endsWith(name, ".txt.gz") && inflateWhole(dir.file(name), text) && text == big)
            return true;
    }
    return false;
}

// A process in another pid namespace rotates the same folder while this one compresses a moved log: the process id in
// the unfinished copy's name means nothing there, and the copy, whose lock its writer holds, is left to finish.
TEST(SharedLog, RotationInAnotherPidNamespaceLeavesARunningCompression)
{
    TempDir dir;
    const std::string big = numberedLines("big ", 120000, 13);
    writeFile(dir.file("sorn_log.txt"), big);
    const int result = inHost(
        [&] {
            return bigLogCompressedDespite(dir, [&](const std::string&) {
                const pid_t outer = fork();
                if (outer == 0) {
                    if (unshare(CLONE_NEWPID) != 0)
                        _exit(ModeReadEarlier + 1);
                    const pid_t inner = fork();
                    if (inner == 0) {
                        // The first process of the new namespace: its process id is 1. It only rotates (and sweeps).
                        setenv("KLV9_LOG_NO_COMPRESS", "1", 1);
                        formatted_log_t own;
                        own.setLogLvl(4);
                        for (int i = 0; i < 200; ++i)
                            own.write_log(2, L"a line of another namespace %d", i);
                        _exit(getpid() == 1 ? 0 : 1);
                    }
                    int status = 0;
                    _exit(inner > 0 && endsInTime(inner, status) && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
                }
                int status = 0;
                if (outer < 0 || !endsInTime(outer, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    std::exit(WIFEXITED(status) && WEXITSTATUS(status) == ModeReadEarlier + 1 ? ModeReadEarlier + 1
                                                                                              : 7);
            });
        },
        BigLogHostSeconds);
    if (result == ModeReadEarlier)
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    if (result == ModeReadEarlier + 1)
        GTEST_SKIP() << "no new pid namespace may be made here (unshare refused)";
    EXPECT_EQ(result, 0) << "the big log's compression did not end, or left its moved log";
    EXPECT_TRUE(compressedWholeIn(dir, big)) << "the big log did not end compressed and whole";
}

// The wall clock stepped after the library was loaded: the running compression's files look an hour older than the
// load to a rotation of the same process. The copy, whose lock its writer holds, is left to finish.
TEST(SharedLog, ClockSteppedAnHourLeavesARunningCompression)
{
    TempDir dir;
    const std::string big = numberedLines("big ", 120000, 17);
    writeFile(dir.file("sorn_log.txt"), big);
    const int result = inHost(
        [&] {
            return bigLogCompressedDespite(dir, [&](const std::string& part) {
                std::atomic<bool> rotated{false};
                // The copy is written on: its time is set back again and again while the rotation looks.
                std::thread stepper([&] {
                    const std::string movedName = part.substr(0, part.find(".gz."));
                    while (!rotated) {
                        const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
                        utimensat(AT_FDCWD, dir.file(part).c_str(), hourAgo, AT_SYMLINK_NOFOLLOW);
                        utimensat(AT_FDCWD, dir.file(movedName).c_str(), hourAgo, AT_SYMLINK_NOFOLLOW);
                    }
                });
                formatted_log_t own;
                own.setLogLvl(4);
                for (int i = 0; i < 200; ++i)
                    own.write_log(2, L"a line after the clock step %d", i);
                rotated = true;
                stepper.join();
            });
        },
        BigLogHostSeconds);
    if (result == ModeReadEarlier)
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    EXPECT_EQ(result, 0) << "the big log's compression did not end, or left its moved log";
    EXPECT_TRUE(compressedWholeIn(dir, big)) << "the big log did not end compressed and whole";
}

// A child forked while the rotation holds the log folder's lock (or a compression its files) keeps none of them: once
// the parent lets go, another rotation takes the lock at once, however long the child lives.
TEST(SharedLog, ChildForkedWhileTheFolderIsLockedDoesNotKeepTheLock)
{
    TempDir dir;
    const std::string folder = dir.path() + "/";
    const std::string part = folder + "copy.part";
    const std::string lockFile = folder + ".sorn_log.txt.lock";
    Lum::Utils::SystemFile held = Lum::Utils::SystemFile::openLockFile(lockFile);
    Lum::Utils::SystemFile copy = Lum::Utils::SystemFile::createNew(part);
    ASSERT_EQ(held.tryLockExclusive(), Lum::Utils::LockTry::Locked);
    ASSERT_EQ(copy.tryLockExclusive(), Lum::Utils::LockTry::Locked);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Past the fork's own handlers: what the child keeps, it keeps from here on.
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    held.close();
    copy.close();
    Lum::Utils::SystemFile again = Lum::Utils::SystemFile::openLockFile(lockFile);
    Lum::Utils::SystemFile reopened = Lum::Utils::SystemFile::openRegular(part);
    const Lum::Utils::LockTry folderLock = again.tryLockExclusive();
    const Lum::Utils::LockTry partLock = reopened.tryLockExclusive();
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(folderLock, Lum::Utils::LockTry::Locked);
    EXPECT_EQ(partLock, Lum::Utils::LockTry::Locked);
}

} // namespace
