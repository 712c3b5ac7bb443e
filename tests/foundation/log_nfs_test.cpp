// The log's locks where flock behaves as on an NFS mount: granted only on a descriptor open in the lock's mode, or
// refused outright by a server that keeps no locks.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/compress_future.h"
#include "foundation/compress_jobs.h"
#include "foundation/log.h"
#include "foundation/log_file.h"
#include "foundation/log_folder.h"
#include "foundation/log_names.h"
#include "foundation/log_paths.h"
#include "tests/support/child_wait.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flock_rule.h"
#include "tests/support/log_test_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using SornTest::endsInTime;
using SornTest::endsWith;
using SornTest::eventually;
using SornTest::exists;
using SornTest::FlockRule;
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

const char* ruleName(FlockRule rule)
{
    switch (rule) {
    case FlockRule::NfsClient:
        return "NfsClient";
    case FlockRule::NoLocks:
        return "NoLocks";
    case FlockRule::NfsNolockMount:
        return "NfsNolockMount";
    case FlockRule::System:
        break;
    }
    return "System";
}

bool partsIn(const std::string& folder)
{
    const std::vector<std::string> names = namesIn(folder);
    return std::any_of(names.begin(), names.end(), [](const std::string& name) { return endsWith(name, ".part"); });
}

// Runs body in a forked process (the rotation mode is read once per process); the status it exits with, -1 when it
// did not end in time.
int inHost(const std::function<int()>& body, int seconds = 90)
{
    const pid_t host = fork();
    if (host < 0)
        return -1;
    if (host == 0)
        std::_Exit(body());
    int status = 0;
    if (!endsInTime(host, status, seconds) || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct WritersCase {
    FlockRule rule;
    // The other writer's lines, and the pause after each.
    int lines;
    int pauseMs;
    const char* rotationSize;
    // The rule the other writer's process keeps: another host of the share may have no locks at all.
    FlockRule otherRule = FlockRule::System;
};

void PrintTo(const WritersCase& c, std::ostream* out)
{
    *out << ruleName(c.rule) << " " << c.lines << " lines " << c.pauseMs << " ms apart, other "
         << ruleName(c.otherRule);
}

// A writer appends numbered lines in a process of its own while this one writes the same log (full rotation, a small
// size, compression): each process moves the log aside when it finds it full and compresses what it moved, and a moved
// log goes only once nobody appends to it any more. Whatever flock does, no line of either writer is lost.
class UnderTheRule : public ::testing::TestWithParam<WritersCase> {};

TEST_P(UnderTheRule, NoLineOfAnotherProcessIsLostAcrossRotationsWithCompression)
{
    const WritersCase param = GetParam();
    TempDir dir;
    int counted[2];
    ASSERT_EQ(pipe(counted), 0);
    const int result = inHost([&] {
        SornTest::setFlockRule(param.rule);
        setenv("KLV9_LOG_DIR", dir.path().c_str(), 1);
        setenv("KLV9_LOG_ROTATION_SIZE", param.rotationSize, 1);
        setenv("KLV9_LOG_ROTATION", "FULL", 1);
        unsetenv("KLV9_LOG_NO_COMPRESS");
        unsetenv("KLV9_LOG_ROTATION_COUNT");
        if (!needFullLog())
            return ModeReadEarlier;
        const pid_t other = fork();
        if (other == 0) {
            if (param.otherRule != FlockRule::System)
                SornTest::setFlockRule(param.otherRule);
            formatted_log_t own;
            own.setLogLvl(4);
            for (int i = 0; i < param.lines; ++i) {
                own.write_log(2, L"%s", numbered("other", i).c_str());
                if (param.pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(param.pauseMs));
            }
            // Its compressions still running are stopped, their moved logs kept whole.
            std::exit(0);
        }
        int host = 0;
        int status = 0;
        {
            formatted_log_t own;
            own.setLogLvl(4);
            while (other > 0 && waitpid(other, &status, WNOHANG) == 0)
                own.write_log(2, L"%s", numbered("host", host++).c_str());
        }
        if (write(counted[1], &host, sizeof host) != sizeof host)
            return 1;
        if (!eventually([&] { return !partsIn(dir.path()); }, 60))
            return 2;
        // The host ends without its exit handlers: a compression that has committed its copy finishes its removal of
        // the moved log first, as it would at a normal exit.
        Lum::Utils::closeLogCompressions(true);
        return other > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 3;
    });
    int hostLines = 0;
    // Its writing end closed first: a host that ended without telling (the mode read earlier) gives the end of it.
    close(counted[1]);
    const bool told = read(counted[0], &hostLines, sizeof hostLines) == sizeof hostLines;
    close(counted[0]);
    if (result == ModeReadEarlier)
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    ASSERT_EQ(result, 0) << "a writer or a compression did not end";
    ASSERT_TRUE(told);

    const std::map<std::string, int> found = messagesIn(dir.path());
    for (const auto& writer : {std::make_pair("other", param.lines), std::make_pair("host", hostLines)}) {
        int lost = 0;
        for (int i = 0; i < writer.second; ++i) {
            const auto it = found.find(numbered(writer.first, i));
            lost += it == found.end() ? 1 : 0;
            EXPECT_TRUE(it == found.end() || it->second == 1) << numbered(writer.first, i);
        }
        EXPECT_EQ(lost, 0) << "lines of " << writer.first << " lost, of " << writer.second;
    }
}

INSTANTIATE_TEST_SUITE_P(NfsLocks, UnderTheRule,
                         ::testing::Values(WritersCase{FlockRule::NfsClient, 500, 2, "3000"},
                                           WritersCase{FlockRule::NfsClient, 20000, 0, "20000"},
                                           WritersCase{FlockRule::NoLocks, 500, 2, "3000"},
                                           WritersCase{FlockRule::NoLocks, 20000, 0, "20000"},
                                           WritersCase{FlockRule::NfsClient, 500, 12, "20000", FlockRule::NoLocks},
                                           // The NFS server's host writes on its local disk, where its locks work,
                                           // while a client writes over NFS with no lock reaching the server.
                                           WritersCase{FlockRule::System, 150, 12, "20000", FlockRule::NoLocks},
                                           WritersCase{FlockRule::System, 150, 12, "20000", FlockRule::NfsNolockMount}),
                         [](const ::testing::TestParamInfo<WritersCase>& info) {
                             return std::string(ruleName(info.param.rule)) +
                                    (info.param.pauseMs > 0 ? "SlowWriter" : "FastWriter") +
                                    (info.param.otherRule != FlockRule::System
                                         ? std::string("Of") + ruleName(info.param.otherRule)
                                         : std::string());
                         });

// Bytes deflate takes its time over: hex pairs of a simple generator.
std::string slowToCompress(std::size_t size)
{
    std::string text;
    text.reserve(size);
    unsigned state = 7;
    while (text.size() < size) {
        state = state * 1103515245U + 12345U;
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", (state >> 16) & 0xFF);
        text += pair;
        if (text.size() % 181 == 0)
            text += '\n';
    }
    return text;
}

struct PartCase {
    FlockRule rule;
    // Whether the compressing process was killed (else it is only stopped, its lock held).
    bool killed;
    bool removed;
};

// A process compressing a moved log leaves its unfinished copy when it dies; the sweep removes such a copy only once
// it can take its lock, which the system lets go with the process. Where the system refuses locks the copy stays: a
// process id tells nothing across hosts sharing the folder.
class DeadPart : public ::testing::TestWithParam<PartCase> {};

TEST_P(DeadPart, IsRemovedOnlyWhenItsLockCanBeTaken)
{
    const PartCase param = GetParam();
    TempDir dir;
    const std::string moved = dir.file("sorn_log.old.txt");
    writeFile(moved, slowToCompress(4u * 1024 * 1024));
    Lum::Utils::FileIdentity identity;
    ASSERT_TRUE(Lum::Utils::regularFileIdentity(moved, identity));
    SornTest::ScopedFlockRule rule(param.rule);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its writer holds the moved log open too, so that the compression waits for it, its copy unfinished.
        Lum::Utils::LogFile writer;
        if (!writer.open(moved))
            std::_Exit(1);
        Lum::Utils::CompressFuture job(moved, identity);
        for (;;)
            pause();
    }
    // The copy is seen once it holds bytes: its lock, taken between its making and its first block, is held then.
    std::string part;
    const bool started = eventually([&] {
        struct stat info;
        for (const std::string& name : namesIn(dir.path()))
            if (endsWith(name, ".part") && stat(dir.file(name).c_str(), &info) == 0 && info.st_size > 0)
                part = name;
        return !part.empty();
    });
    kill(child, param.killed ? SIGKILL : SIGSTOP);
    int status = 0;
    if (param.killed)
        waitpid(child, &status, 0);
    else
        waitpid(child, &status, WUNTRACED);
    ASSERT_TRUE(started) << "the compression was not seen running";
    ASSERT_TRUE(exists(dir.file(part))) << "the compression ended before its process did";

    Lum::Utils::removeDeadParts(dir.path() + "/", "sorn_log", ".txt");
    const bool gone = !part.empty() && !exists(dir.file(part));
    if (!param.killed) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_EQ(gone, param.removed) << part;
    EXPECT_TRUE(exists(moved));
}

INSTANTIATE_TEST_SUITE_P(NfsLocks, DeadPart,
                         ::testing::Values(PartCase{FlockRule::NfsClient, true, true},
                                           PartCase{FlockRule::NfsClient, false, false},
                                           PartCase{FlockRule::NoLocks, true, false}),
                         [](const ::testing::TestParamInfo<PartCase>& info) {
                             return std::string(ruleName(info.param.rule)) +
                                    (info.param.killed ? "ProcessKilled" : "ProcessStopped");
                         });

// What stands under the name of the folder's lock file, .sorn_log.txt.lock, when the compression starts.
enum class LockName {
    Missing,
    // The lock file, with content: a writer of the log may keep no lock that reaches this host.
    Marked,
    // Not the user's own plain file: whether a writer marked the folder cannot be told.
    Link,
};

struct QuietCase {
    FlockRule rule;
    bool writersMayBeUnlocked;
    LockName lockName = LockName::Missing;
};

// A moved log that a writer still appends to without any lock (the system refuses them, the writer wrote without its
// own, or the folder tells that some writer's lock reaches nobody here): the compression removes it only once it has
// stopped growing, so every line appended is in the compressed copy, and it does remove it then.
class UnlockedWriter : public ::testing::TestWithParam<QuietCase> {};

// A clock whose time moves only as the compression sleeps on it, and that appends a numbered line to the moved log
// every 20 ms of that time, as a writer that has not looked the name up since the move would add them: the log grows
// for as long in the compression's own time, however busy the machine.
class WritingClock : public SornTest::FakeClock {
public:
    WritingClock(int fd, int lines) : m_fd(fd), m_lines(lines), m_start(now()) {}

    void sleep(int ms) override
    {
        FakeClock::sleep(ms);
        while (m_written < m_lines && elapsed() >= static_cast<unsigned long>(m_written + 1) * LinePauseMs) {
            const std::string line = numbered("moved", ++m_written) + "\n";
            if (::write(m_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                m_failed = true;
        }
    }

    unsigned long elapsed() const { return now() - m_start; }
    int written() const { return m_written; }
    bool failed() const { return m_failed; }

    static const unsigned long LinePauseMs = 20;

private:
    const int m_fd;
    const int m_lines;
    const unsigned long m_start;
    std::atomic<int> m_written{0};
    std::atomic<bool> m_failed{false};
};

TEST_P(UnlockedWriter, MovedLogIsRemovedOnlyOnceItStoppedGrowing)
{
    const QuietCase param = GetParam();
    TempDir dir;
    const std::string moved = dir.file("sorn_log_20240517_134509.txt");
    writeFile(moved, numbered("moved", 0) + "\n");
    Lum::Utils::FileIdentity identity;
    ASSERT_TRUE(Lum::Utils::regularFileIdentity(moved, identity));
    if (param.lockName == LockName::Marked) {
        writeFile(dir.file(".sorn_log.txt.lock"), "1");
    } else if (param.lockName == LockName::Link) {
        ASSERT_EQ(symlink("elsewhere", dir.file(".sorn_log.txt.lock").c_str()), 0);
    }
    SornTest::ScopedFlockRule rule(param.rule);
    const int lines = 40;
    const int fd = ::open(moved.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned long endedAfter = 0;
    {
        WritingClock clock(fd, lines);
        {
            Lum::Utils::MovedLogOrigin origin;
            origin.writersMayBeUnlocked = param.writersMayBeUnlocked;
            Lum::Utils::CompressFuture job(moved, identity, origin);
            ASSERT_TRUE(eventually([&] { return job.isFinished(); }, 30));
        }
        endedAfter = clock.elapsed();
        EXPECT_EQ(clock.written(), lines);
        EXPECT_FALSE(clock.failed());
    }
    ::close(fd);

    // Done only once the log had not grown for the quiet time after its last line.
    EXPECT_GE(endedAfter, lines * WritingClock::LinePauseMs + 300);
    EXPECT_FALSE(exists(moved)) << "the moved log was not removed";
    std::string text;
    ASSERT_TRUE(inflateWhole(moved + ".gz", text));
    for (int i = 0; i <= lines; ++i)
        EXPECT_NE(text.find(numbered("moved", i)), std::string::npos) << numbered("moved", i) << " lost";
}

INSTANTIATE_TEST_SUITE_P(NfsLocks, UnlockedWriter,
                         ::testing::Values(QuietCase{FlockRule::NoLocks, false}, QuietCase{FlockRule::System, true},
                                           QuietCase{FlockRule::System, false, LockName::Marked},
                                           QuietCase{FlockRule::System, false, LockName::Link}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) {
                             if (info.param.lockName == LockName::Marked)
                                 return "FolderMarkedOnALocalDisk";
                             if (info.param.lockName == LockName::Link)
                                 return "LockFileNameHoldsALink";
                             return info.param.writersMayBeUnlocked ? "WriterWroteWithoutItsLock"
                                                                    : "SystemRefusesLocks";
                         });

// The writer tells whether it writes its log without its lock: under the NFS client's rule it has the lock, since it
// opens the log for reading too; where locks are refused it has none.
TEST(NfsLocks, WriterRecordsWhetherItHoldsItsLock)
{
    for (const FlockRule rule : {FlockRule::System, FlockRule::NfsClient, FlockRule::NoLocks}) {
        TempDir dir;
        SornTest::ScopedFlockRule scoped(rule);
        Lum::Utils::LogFile file;
        ASSERT_TRUE(file.open(dir.file("sorn_log.txt")));
        EXPECT_EQ(file.writtenWithoutLock(), rule == FlockRule::NoLocks) << ruleName(rule);
        file.close();
        EXPECT_EQ(file.writtenWithoutLock(), rule == FlockRule::NoLocks) << ruleName(rule) << " once closed";
    }
}

// A writer whose lock reaches nobody else (refused, or its log on NFS, where another host may keep none) marks the
// folder for every process that compresses its moved logs, whichever host that runs on; a writer on a local disk
// whose lock was had marks nothing.
TEST(NfsLocks, WriterWhoseLockTellsOthersNothingMarksTheFolder)
{
    for (const FlockRule rule :
         {FlockRule::System, FlockRule::NfsClient, FlockRule::NoLocks, FlockRule::NfsNolockMount}) {
        TempDir dir;
        SornTest::ScopedEnv folder("KLV9_LOG_DIR", dir.path().c_str());
        SornTest::ScopedFlockRule scoped(rule);
        {
            formatted_log_t own;
            own.setLogLvl(4);
            own.write_log(2, L"%s", "first");
        }
        const std::string lock = dir.file(".sorn_log.txt.lock");
        const bool marked = exists(lock) && !readFile(lock).empty();
        EXPECT_EQ(marked, rule != FlockRule::System) << ruleName(rule);
        EXPECT_EQ(messagesIn(dir.path())["first"], 1) << ruleName(rule);
    }
}

// Another host's rotation and compression may come between a writer's opening of the log and its mark: they found no
// mark and removed the moved log at once. The writer, which looks the name up again once it has marked the folder,
// writes its first line to the new log instead of the removed one.
TEST(NfsLocks, LogMovedAwayBeforeTheMarkIsOpenedAgain)
{
    TempDir dir;
    SornTest::ScopedEnv folder("KLV9_LOG_DIR", dir.path().c_str());
    const std::string name = dir.file("sorn_log.txt");
    const std::string moved = dir.file("sorn_log_20240517_134509.txt");
    bool removed = false;
    SornTest::ScopedFlockRule rule(FlockRule::NfsNolockMount);
    // At the writer's look at its open log's file system, which comes after its own check of the name.
    SornTest::beforeFstatfs([&](int fd) {
        struct stat open;
        struct stat named;
        if (fstat(fd, &open) != 0 || lstat(name.c_str(), &named) != 0 || open.st_dev != named.st_dev ||
            open.st_ino != named.st_ino)
            return false;
        removed = rename(name.c_str(), moved.c_str()) == 0 && unlink(moved.c_str()) == 0;
        return true;
    });
    {
        formatted_log_t own;
        own.setLogLvl(4);
        own.write_log(2, L"%s", "first");
    }
    SornTest::beforeFstatfs(nullptr);
    ASSERT_TRUE(removed) << "the open log was not moved away before the mark";
    EXPECT_EQ(messagesIn(dir.path())["first"], 1);
}

// The folder's lock is a lock file of the log's, which NFS keeps: one holder at a time, none of the log's sweeps or
// prunings takes it, and it stays once let go.
// Where some writer of the folder keeps locks that reach nobody here (an NFS client), a copy's free lock says nothing
// of the compression writing it on another host: no copy is swept there. Unmarked, a copy whose lock is free goes.
TEST(NfsLocks, UnfinishedCopyStaysInAFolderMarkedForUnlockedWriters)
{
    for (const bool marked : {true, false}) {
        TempDir dir;
        const std::string folder = dir.path() + "/";
        const std::string part = dir.file("sorn_log_20240517_134509.txt.gz.4242-0.part");
        writeFile(part, "written by a compression on another host");
        if (marked) {
            ASSERT_EQ(Lum::Utils::markWritersMayKeepNoLock(folder, "sorn_log.txt"), Lum::Utils::WritersMark::Made);
        }
        Lum::Utils::removeDeadParts(folder, "sorn_log", ".txt");
        EXPECT_EQ(exists(part), marked) << (marked ? "marked" : "unmarked");
    }
}

// Without the folder's lock (here, or in a writer that rotates without it: the folder is marked for writers whose
// locks reach nobody) a rotation may replace the moved log by a newer one just as the compression of the older one
// commits its copy: the compression removes only the file it read, and the newer log stays whole under the name.
class RotationWithoutTheFolderLock : public ::testing::TestWithParam<FlockRule> {};

TEST_P(RotationWithoutTheFolderLock, CompressionRemovesOnlyTheLogItRead)
{
    TempDir dir;
    const std::string moved = dir.file("sorn_log.old.txt");
    writeFile(moved, "older line\n");
    writeFile(dir.file("newer"), "newer line\n");
    Lum::Utils::FileIdentity identity;
    ASSERT_TRUE(Lum::Utils::regularFileIdentity(moved, identity));
    SornTest::ScopedFlockRule rule(GetParam());
    if (GetParam() == FlockRule::System) {
        ASSERT_EQ(Lum::Utils::markWritersMayKeepNoLock(dir.path() + "/", "sorn_log.txt"),
                  Lum::Utils::WritersMark::Made);
    }
    // The next rename is the copy's commit; right behind it another process's rotation moves its log over the name.
    SornTest::aroundNextRename(nullptr, [&] { (void)!std::rename(dir.file("newer").c_str(), moved.c_str()); });
    {
        Lum::Utils::CompressFuture job(moved, identity, Lum::Utils::MovedLogOrigin());
        ASSERT_TRUE(eventually([&] { return job.isFinished(); }, 30));
    }
    std::string older;
    EXPECT_TRUE(inflateWhole(moved + ".gz", older));
    EXPECT_EQ(older, "older line\n");
    EXPECT_TRUE(exists(moved));
    if (exists(moved)) {
        EXPECT_EQ(readFile(moved), "newer line\n");
    }
    // Nothing else, hidden or not, but the folder's lock file.
    for (const std::string& name : namesIn(dir.path(), true))
        EXPECT_TRUE(name == ".sorn_log.txt.lock" || name == "sorn_log.old.txt" || name == "sorn_log.old.txt.gz")
            << name << " left";
}

INSTANTIATE_TEST_SUITE_P(NfsLocks, RotationWithoutTheFolderLock,
                         ::testing::Values(FlockRule::NoLocks, FlockRule::System),
                         [](const ::testing::TestParamInfo<FlockRule>& info) {
                             return info.param == FlockRule::NoLocks ? "NoLocksHere" : "FolderMarked";
                         });

TEST(NfsLocks, FolderLockExcludesUnderTheNfsRuleAndItsFileStays)
{
    TempDir dir;
    const std::string folder = dir.path() + "/";
    SornTest::ScopedFlockRule rule(FlockRule::NfsClient);
    {
        Lum::Utils::SystemFile held = Lum::Utils::lockLogFolder(folder, "sorn_log.txt");
        ASSERT_TRUE(held.isOpen());
        Lum::Utils::SystemFile other = Lum::Utils::SystemFile::openLockFile(folder + ".sorn_log.txt.lock");
        ASSERT_TRUE(other.isOpen());
        EXPECT_EQ(other.tryLockExclusive(), Lum::Utils::LockTry::Busy);
        EXPECT_FALSE(Lum::Utils::lockLogFolder(folder, "sorn_log.txt").isOpen());
        Lum::Utils::removeDeadParts(folder, "sorn_log", ".txt");
        Lum::Utils::pruneMovedLogs(
            folder, [](const std::string& name) { return Lum::Utils::isRotatedLogName(name, "sorn_log", ".txt"); }, 0,
            "");
        Lum::Utils::pruneMovedLogs(
            folder, [](const std::string& name) { return Lum::Utils::isRandomOldName(name, "sorn_log", ".txt"); }, 0,
            "");
    }
    EXPECT_TRUE(exists(dir.file(".sorn_log.txt.lock")));
    EXPECT_TRUE(Lum::Utils::lockLogFolder(folder, "sorn_log.txt").isOpen());
}

} // namespace
