// The log where its file fails it: writes refused (a full disk, a file gone from a shared file system) and a log its
// user may write but not read.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "foundation/compress_future.h"
#include "foundation/compress_jobs.h"
#include "foundation/log.h"
#include "foundation/log_file.h"
#include "foundation/log_paths.h"
#include "tests/support/child_wait.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flock_rule.h"
#include "tests/support/log_test_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_fault.h"

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

using SornTest::endsInTime;
using SornTest::eventually;
using SornTest::exists;
using SornTest::FlockRule;
using SornTest::linesOf;
using SornTest::messageOf;
using SornTest::messagesIn;
using SornTest::namesIn;
using SornTest::numbered;
using SornTest::readFile;
using SornTest::TempDir;
using SornTest::WriteOutcome;

const char CountPrefix[] = "Не записано строк журнала: ";

// The log in a folder of its own, large enough never to move aside unless a test asks, uncompressed.
class LogFileFaults : public ::testing::Test {
protected:
    std::string logName() const { return m_dir.file("sorn_log.txt"); }

    // Whether the descriptor is open on the file now under the name.
    static bool isFile(int fd, const std::string& name)
    {
        struct stat open;
        struct stat named;
        return fstat(fd, &open) == 0 && stat(name.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
               open.st_ino == named.st_ino;
    }
    bool isLog(int fd) const { return isFile(fd, logName()); }

    // A fresh log file whose first line is "before".
    void startWithLineBefore(formatted_log_t& own) const
    {
        unlink(logName().c_str());
        own.setLogLvl(4);
        own.write_log(2, L"before");
    }

    // Another process appends to the log, past any write rule of this one (the raw system call).
    void appendAsAnotherProcess(const std::string& text) const
    {
        const int appending = ::open(logName().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(syscall(SYS_write, appending, text.data(), text.size()), static_cast<long>(text.size()));
        ::close(appending);
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> result;
        for (const std::string& line : linesOf(readFile(logName())))
            result.push_back(messageOf(line));
        return result;
    }

    SornTest::FakeClock m_clock;
    TempDir m_dir;
    SornTest::ScopedEnv m_logDir{"KLV9_LOG_DIR", m_dir.path().c_str()};
    SornTest::ScopedEnv m_size{"KLV9_LOG_ROTATION_SIZE", "1000000"};
    SornTest::ScopedEnv m_noCompress{"KLV9_LOG_NO_COMPRESS", "1"};
    SornTest::ScopedEnv m_rotation{"KLV9_LOG_ROTATION", nullptr};
};

// A line whose write the file refused is counted as a line that found the file unopenable is: the file is tried again
// after the same pause, and the count comes first once a line is written. A count the file refuses too is kept, and
// grows by the line it preceded.
TEST_F(LogFileFaults, LinesOfRefusedWritesAreCountedAndTheCountComesFirstOnceTheFileTakesLines)
{
    const struct {
        const char* what;
        int error;
        // How long the clock moves on before each line the file refuses.
        std::vector<unsigned long> pausesMs;
    } cases[] = {
        {"a full disk", ENOSPC, {0, 0, 0}},
        {"a file the NFS server removed", ESTALE, {0, 0, 0}},
        {"an input/output error", EIO, {0, 0, 0}},
        {"the count refused too, after the pause", ENOSPC, {0, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        formatted_log_t own;
        startWithLineBefore(own);
        {
            SornTest::ScopedWriteRule refused([&](int fd, std::size_t size) {
                return isLog(fd) ? WriteOutcome{0, c.error} : WriteOutcome{size, 0};
            });
            for (unsigned long pause : c.pausesMs) {
                m_clock.advance(pause);
                own.write_log(2, L"refused");
            }
            m_clock.advance(1000);
        }
        own.write_log(2, L"after");
        EXPECT_EQ(messages(),
                  std::vector<std::string>(
                      {"before", "Не записано строк журнала: " + std::to_string(c.pausesMs.size()), "after"}));
    }
}

// A disk that fills up during a write takes only the line's first bytes: the line is counted, and the cut line ends
// with "..." before the next one written, which starts a line of its own. So does a line that lacks only its line
// feed: the file's end, where that feed would go, may hold another process's "..." or line by then.
TEST_F(LogFileFaults, LineCutShortByAFullDiskIsCountedAndTheNextLineStartsALineOfItsOwn)
{
    const std::string ownCut = "...\n";
    const struct {
        const char* what;
        // The bytes of the line the disk takes (0: all but the line feed).
        std::size_t taken;
        // What another process appends before this one's next line, the end of a line of its own cut short.
        std::string other;
    } cases[] = {
        {"cut after 10 bytes", 10, ""},
        {"all but the line feed", 0, ""},
        {"all but the line feed, another process's cut line ended next", 0, ownCut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        formatted_log_t own;
        startWithLineBefore(own);
        std::size_t taken = 0;
        {
            int writes = 0;
            SornTest::ScopedWriteRule filling([&](int fd, std::size_t size) {
                if (!isLog(fd))
                    return WriteOutcome{size, 0};
                if (++writes > 1)
                    return WriteOutcome{0, ENOSPC};
                taken = c.taken ? c.taken : size - 1;
                return WriteOutcome{taken, 0};
            });
            own.write_log(2, L"whole but for its line feed");
            m_clock.advance(1000);
        }
        if (!c.other.empty())
            appendAsAnotherProcess(c.other);
        own.write_log(2, L"after");
        // The cut line ends with "...", the other process's or its own; its own may then stand on a line of its own.
        std::vector<std::string> lines = linesOf(readFile(logName()));
        lines.erase(std::remove(lines.begin(), lines.end(), "..."), lines.end());
        ASSERT_EQ(lines.size(), 4u) << readFile(logName());
        EXPECT_EQ(messageOf(lines[0]), "before");
        EXPECT_EQ(lines[1].substr(taken), "...") << lines[1];
        EXPECT_EQ(messageOf(lines[2]), std::string(CountPrefix) + "1");
        EXPECT_EQ(messageOf(lines[3]), "after");
    }
}

// A write the disk cut short is not continued later: another process's line may have come after its first bytes
// meanwhile, and the rest would follow that line as a piece of a line of its own. The cut line is counted, and the next
// line this process writes starts a line of its own.
TEST_F(LogFileFaults, LineCutShortIsNotContinuedAfterALineOfAnotherProcess)
{
    const std::string other = "[2024.05.17 13:45:09+000 U T:0000004242:0000ABCD] another process's line";
    formatted_log_t own;
    startWithLineBefore(own);
    const std::string before = readFile(logName());
    {
        int writes = 0;
        SornTest::ScopedWriteRule cutThenFreed([&](int fd, std::size_t size) {
            if (!isLog(fd))
                return WriteOutcome{size, 0};
            if (++writes == 1)
                return WriteOutcome{10, 0};
            // Another process appends its line before this one's next write.
            if (writes == 2)
                appendAsAnotherProcess(other + "\n");
            return WriteOutcome{size, 0};
        });
        own.write_log(2, L"cut short by a full disk");
        m_clock.advance(1000);
        own.write_log(2, L"after");
    }
    const std::string text = readFile(logName());
    ASSERT_EQ(text.compare(0, before.size(), before), 0) << text;
    // The cut line's first bytes, the other line following them on their line (no process knows where another's
    // write stopped); the end this process gives its cut line, "...", which comes after whatever came meanwhile; then
    // this process's lines, each a line of its own. No piece of the cut line follows.
    const std::vector<std::string> after = linesOf(text.substr(before.size()));
    ASSERT_GE(after.size(), 2u) << text;
    EXPECT_EQ(after[0].size(), 10 + other.size()) << after[0];
    EXPECT_EQ(after[0].compare(0, 1, "["), 0) << after[0];
    EXPECT_EQ(after[0].compare(10, std::string::npos, other), 0) << after[0];
    EXPECT_EQ(after[1], "...") << text;
    std::vector<std::string> rest;
    for (std::size_t at = 2; at < after.size(); ++at) {
        EXPECT_TRUE(after[at].empty() || after[at][0] == '[') << "a piece of a line: " << after[at];
        if (!after[at].empty())
            rest.push_back(messageOf(after[at]));
    }
    EXPECT_EQ(rest, std::vector<std::string>({std::string(CountPrefix) + "1", "after"})) << text;
}

// A count line the disk cut short is counted as a line not written, so the count told later has it; the cut one must
// not read as a count of its own, or a reader adding up the counts would count its lines twice. A reader counts the
// lines that end with their line feed right after the count's digits.
TEST_F(LogFileFaults, CountLineCutShortDoesNotReadAsACount)
{
    const unsigned long refusedLines = 1501;
    const struct {
        const char* what;
        // The bytes of the count line's write the disk leaves out.
        std::size_t leftOut;
        // Another process's line is written before this one's next.
        bool otherLineFirst = false;
    } cases[] = {
        {"cut inside its number", std::string("01\n").size()},
        {"cut after its first digit", std::string("501\n").size()},
        {"cut before its number", std::string("1501\n").size()},
        {"all but its line feed", 1},
        {"all but its line feed, another process's line next", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        formatted_log_t own;
        startWithLineBefore(own);
        {
            SornTest::ScopedWriteRule refused([&](int fd, std::size_t size) {
                return isLog(fd) ? WriteOutcome{0, ENOSPC} : WriteOutcome{size, 0};
            });
            for (unsigned long i = 0; i < refusedLines; ++i)
                own.write_log(2, L"refused");
        }
        m_clock.advance(1000);
        {
            // The disk fills up during the count's write; the line that opened the file is lost with it.
            int writes = 0;
            SornTest::ScopedWriteRule filling([&](int fd, std::size_t size) {
                if (!isLog(fd))
                    return WriteOutcome{size, 0};
                return ++writes == 1 ? WriteOutcome{size - c.leftOut, 0} : WriteOutcome{0, ENOSPC};
            });
            own.write_log(2, L"lost with the count");
            ASSERT_EQ(writes, 1);
        }
        if (c.otherLineFirst)
            appendAsAnotherProcess("[2024.05.17 13:45:09+000 U T:0000004242:0000ABCD] another process's line\n");
        m_clock.advance(1000);
        own.write_log(2, L"after");

        const std::string text = readFile(logName());
        const std::string prefix = CountPrefix;
        unsigned long long counted = 0;
        std::vector<std::string> others;
        std::size_t at = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos; at = end + 1, end = text.find('\n', at)) {
            const std::string message = messageOf(text.substr(at, end - at));
            const bool count = message.size() > prefix.size() && message.compare(0, prefix.size(), prefix) == 0 &&
                               message.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
            if (count)
                counted += std::stoull(message.substr(prefix.size()));
            else if (message.compare(0, prefix.size(), prefix) != 0 && message != "..." &&
                     message != "another process's line")
                others.push_back(message);
        }
        EXPECT_EQ(at, text.size()) << "the log ends inside a line: " << text;
        EXPECT_EQ(counted, refusedLines + 1) << text;
        EXPECT_EQ(others, std::vector<std::string>({"before", "after"})) << text;
    }
}

// A child forked while its parent had lines to tell of starts without that count: the parent tells of them once.
TEST_F(LogFileFaults, ForkedChildLeavesItsParentsCountOfLinesNotWrittenToItsParent)
{
    formatted_log_t own;
    startWithLineBefore(own);
    {
        SornTest::ScopedWriteRule refused([&](int fd, std::size_t size) {
            return isLog(fd) ? WriteOutcome{0, ENOSPC} : WriteOutcome{size, 0};
        });
        own.write_log(2, L"refused");
        own.write_log(2, L"refused");
    }
    m_clock.advance(1000);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        own.write_log(2, L"child");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    own.write_log(2, L"after");
    EXPECT_EQ(messages(), std::vector<std::string>({"before", "child", "Не записано строк журнала: 2", "after"}));
}

// A process that ends within the pause after a refused write tells its count as it ends: a child forked while its
// parent had lines to tell of tells only its own, and its parent its own when it ends in turn.
TEST_F(LogFileFaults, ProcessEndingWithinThePauseAfterARefusedWriteTellsItsCountAtExit)
{
    const pid_t host = fork();
    ASSERT_NE(host, -1);
    if (host == 0) {
        // The process log, which the library closes as the process ends.
        log()->reloadConfig();
        log()->setLogLvl(4);
        log()->write_log(2, L"before");
        SornTest::ruleWrites([&](int fd, std::size_t size) {
            return isLog(fd) ? WriteOutcome{0, ENOSPC} : WriteOutcome{size, 0};
        });
        log()->write_log(2, L"refused in the parent");
        log()->write_log(2, L"refused in the parent");
        const pid_t child = fork();
        if (child == 0) {
            log()->write_log(2, L"refused in the child");
            SornTest::ruleWrites(nullptr);
            std::exit(0);
        }
        SornTest::ruleWrites(nullptr);
        int status = 0;
        const bool ended = child > 0 && endsInTime(child, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::exit(ended ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(endsInTime(host, status)) << "the host did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(messages(),
              std::vector<std::string>({"before", std::string(CountPrefix) + "1", std::string(CountPrefix) + "2"}));
}

// A library unloaded within the pause after a refused write tells its count as it goes.
TEST_F(LogFileFaults, LibraryUnloadedWithinThePauseAfterARefusedWriteTellsItsCount)
{
    if (__lsan_disable)
        __lsan_disable();
    void* library = dlopen(SORN_LOG_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto line = reinterpret_cast<void (*)(const wchar_t*)>(dlsym(library, "sorn_log_probe_line"));
    ASSERT_NE(line, nullptr);
    line(L"before");
    {
        SornTest::ScopedWriteRule refused([&](int fd, std::size_t size) {
            return isLog(fd) ? WriteOutcome{0, ENOSPC} : WriteOutcome{size, 0};
        });
        line(L"refused");
    }
    ASSERT_EQ(dlclose(library), 0);
    if (__lsan_enable)
        __lsan_enable();
    EXPECT_EQ(messages(), std::vector<std::string>({"before", std::string(CountPrefix) + "1"}));
}

// The teardown's try to tell the count of lines not written may fail inside (no memory left to open the file): the
// teardown runs in a static object's destructor, which must let nothing out, and the log goes on, the count told with
// the next line written.
TEST_F(LogFileFaults, CloseThatFailsToTellTheCountLetsNothingOutAndTheLogGoesOn)
{
    formatted_log_t own;
    startWithLineBefore(own);
    {
        SornTest::ScopedWriteRule refused([&](int fd, std::size_t size) {
            return isLog(fd) ? WriteOutcome{0, ENOSPC} : WriteOutcome{size, 0};
        });
        own.write_log(2, L"refused");
    }
    {
        SornTest::ScopedOpenRule failing([&](const std::string& name, int) -> int {
            if (name == logName())
                throw std::bad_alloc();
            return 0;
        });
        EXPECT_NO_THROW(own.closeFile(true, true));
    }
    m_clock.advance(1000);
    own.write_log(2, L"after");
    EXPECT_EQ(messages(), std::vector<std::string>({"before", std::string(CountPrefix) + "1", "after"}));
}

// A writer whose lock may reach nobody (refused, or granted by an NFS client alone) writes no line before the folder
// carries its mark: a compression elsewhere would trust its own lock and remove a moved log this writer still appends
// to. A mark the disk refuses is tried again at the next opening, after the pause; the lines meanwhile are counted and
// told once the mark is written.
TEST_F(LogFileFaults, WriterWhoseLockReachesNobodyWritesNoLineUntilItsMarkIsWritten)
{
    const std::string lockFile = m_dir.file(".sorn_log.txt.lock");
    for (const FlockRule rule : {FlockRule::NoLocks, FlockRule::NfsNolockMount}) {
        SCOPED_TRACE(rule == FlockRule::NoLocks ? "locks refused" : "an NFS mount without lock service");
        unlink(logName().c_str());
        unlink(lockFile.c_str());
        SornTest::ScopedFlockRule locks(rule);
        formatted_log_t own;
        own.setLogLvl(4);
        {
            SornTest::ScopedWriteRule refused([&](int fd, std::size_t size) {
                return isFile(fd, lockFile) ? WriteOutcome{0, ENOSPC} : WriteOutcome{size, 0};
            });
            own.write_log(2, L"refused");
            m_clock.advance(1000);
            own.write_log(2, L"refused");
            own.write_log(2, L"refused");
            EXPECT_EQ(readFile(logName()), "");
        }
        m_clock.advance(1000);
        own.write_log(2, L"after");
        EXPECT_EQ(messages(), std::vector<std::string>({std::string(CountPrefix) + "3", "after"}));
        EXPECT_FALSE(readFile(lockFile).empty()) << "no mark";
    }
}

// A writer whose lock reaches nobody and whose lock file cannot be made or opened for a cause that passes (no inode, no
// descriptor or no memory left, or any cause not known to stay) writes nothing until its mark is there: a compression
// elsewhere would trust its own lock. Its lines are counted, and once the cause has passed it marks the folder and
// tells the count. Only a cause that stays (a read-only file system, no right to make or write the file) means no mark
// can ever come: it writes as it can.
TEST_F(LogFileFaults, WriterWhoseLockFileIsRefusedForAWhileWritesNoLineUntilItsMarkIsWritten)
{
    const std::string lockFile = m_dir.file(".sorn_log.txt.lock");
    // Which opens of the lock file a cause refuses: those that make it, those that make or write it, or every one.
    enum class Refuses { Making, Writing, Every };
    const struct {
        const char* what;
        int error;
        Refuses refuses;
        // An empty lock file is there (made by a locking writer's rotation).
        bool there;
        bool stays;
    } cases[] = {
        {"no inode left", ENOSPC, Refuses::Making, false, false},
        {"no descriptor left in the process", EMFILE, Refuses::Every, false, false},
        {"no descriptor left in the process, the lock file there", EMFILE, Refuses::Every, true, false},
        {"no descriptor left in the system", ENFILE, Refuses::Every, true, false},
        {"no memory left", ENOMEM, Refuses::Every, false, false},
        {"the user's disk quota spent", EDQUOT, Refuses::Making, false, false},
        {"an input/output error", EIO, Refuses::Every, true, false},
        {"a read-only file system", EROFS, Refuses::Writing, false, true},
        {"a read-only file system, the lock file there", EROFS, Refuses::Writing, true, true},
        {"no right to make a file in the folder", EACCES, Refuses::Writing, false, true},
        {"making a file not permitted", EPERM, Refuses::Writing, false, true},
        {"an empty lock file the user may only read", EACCES, Refuses::Writing, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(logName().c_str());
        unlink(lockFile.c_str());
        if (c.there)
            SornTest::writeFile(lockFile, "");
        SornTest::ScopedFlockRule locks(FlockRule::NoLocks);
        formatted_log_t own;
        own.setLogLvl(4);
        {
            SornTest::ScopedOpenRule refused([&](const std::string& name, int flags) {
                const bool making = (flags & O_CREAT) != 0;
                const bool writing = making || (flags & O_ACCMODE) != O_RDONLY;
                const bool refuses = c.refuses == Refuses::Every || (c.refuses == Refuses::Writing ? writing : making);
                return name == lockFile && refuses ? c.error : 0;
            });
            own.write_log(2, L"first");
            m_clock.advance(1000);
            own.write_log(2, L"second");
            own.write_log(2, L"third");
            if (c.stays)
                EXPECT_EQ(messages(), std::vector<std::string>({"first", "second", "third"}));
            else
                EXPECT_EQ(readFile(logName()), "");
        }
        m_clock.advance(1000);
        own.write_log(2, L"after");
        if (c.stays) {
            EXPECT_EQ(messages(), std::vector<std::string>({"first", "second", "third", "after"}));
        } else {
            EXPECT_EQ(messages(), std::vector<std::string>({std::string(CountPrefix) + "3", "after"}));
            EXPECT_FALSE(readFile(lockFile).empty()) << "no mark";
        }
    }
}

// Takes every descriptor the process may still open, with its limit lowered to keep that quick; the descriptors taken.
std::vector<int> takeEveryDescriptorLeft()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 128) {
        limit.rlim_cur = 128;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<int> taken;
    for (int fd; (fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0 || (fd = open("/dev/null", O_RDONLY)) >= 0;)
        taken.push_back(fd);
    return taken;
}

// A writer whose lock reaches nobody needs a descriptor for its log and another for its mark's lock file. A process
// with a single one left makes the mark with its log closed and opens the log again: its lines are written, and lines
// counted while it had none are told once it has one, when the process exits or unloads the library at the latest.
TEST_F(LogFileFaults, WriterWhoseLockReachesNobodyWithOneDescriptorLeftWritesItsLinesOrTellsTheirCount)
{
    const std::string lockFile = m_dir.file(".sorn_log.txt.lock");
    const struct {
        const char* what;
        // The folder carries the mark already.
        bool marked;
        // Lines written while no descriptor is left, then one is freed (with linesAfter 0, right before the end).
        int linesWithNone;
        int linesAfter;
        // The library is unloaded rather than the process ended.
        bool unloaded;
    } cases[] = {
        {"one left for the whole life", false, 0, 3, false},
        {"one left for the whole life, the folder marked already", true, 0, 3, false},
        {"one left for the whole life, the library unloaded", false, 0, 3, true},
        {"none left for the first lines, then one", false, 2, 2, false},
        {"none left until the exit, then one", false, 3, 0, false},
        {"none left until the unload, then one", false, 3, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(logName().c_str());
        unlink(lockFile.c_str());
        if (c.marked)
            SornTest::writeFile(lockFile, "1");
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            SornTest::setFlockRule(FlockRule::NoLocks);
            // The sanitizers' checks as the process ends need descriptors this one has none of: it ends once the
            // library has closed its log (a handler registered before the library is loaded runs after its own).
            std::atexit([] { _exit(0); });
            // The log of a library of its own, whose clock is the system's, as the driver's is.
            void* library = dlopen(SORN_LOG_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
            auto line =
                library ? reinterpret_cast<void (*)(const wchar_t*)>(dlsym(library, "sorn_log_probe_line")) : nullptr;
            auto closeLog = library ? reinterpret_cast<void (*)()>(dlsym(library, "sorn_log_probe_close")) : nullptr;
            if (!line || !closeLog)
                _exit(2);
            // A line first, while descriptors are left, since a sanitizer's first look at a type needs a pipe; then
            // neither the file is open nor, unless the case has it, the folder marked.
            line(L"before");
            closeLog();
            if (!c.marked)
                unlink(lockFile.c_str());
            std::vector<int> taken = takeEveryDescriptorLeft();
            if (taken.empty())
                _exit(3);
            if (c.linesWithNone == 0) {
                close(taken.back());
                taken.pop_back();
            }
            for (int i = 0; i < c.linesWithNone; ++i)
                line(L"none left");
            if (c.linesWithNone > 0) {
                close(taken.back());
                taken.pop_back();
                // Past the pause after the failed opening (the end tries the count whatever the pause).
                if (c.linesAfter > 0)
                    usleep(1100 * 1000);
            }
            for (int i = 0; i < c.linesAfter; ++i) {
                const std::string text = numbered("one left", i);
                line(std::wstring(text.begin(), text.end()).c_str());
            }
            if (c.unloaded) {
                dlclose(library);
                _exit(0);
            }
            std::exit(0);
        }
        int status = 0;
        ASSERT_TRUE(endsInTime(child, status)) << "the writer did not end";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::vector<std::string> expected = {"before"};
        if (c.linesWithNone > 0)
            expected.push_back(std::string(CountPrefix) + std::to_string(c.linesWithNone));
        for (int i = 0; i < c.linesAfter; ++i)
            expected.push_back(numbered("one left", i));
        EXPECT_EQ(messages(), expected);
        EXPECT_FALSE(readFile(lockFile).empty()) << "no mark";
    }
}

// A compression trusts its own lock on a moved log of a folder without the mark. Where a writer whose lock reaches
// nobody could not mark the folder for a while (its byte refused, or its lock file's open), a locking writer moves and
// compresses the log: the other writer's lines are each in the folder's logs or counted, none lost with the moved log
// the compression removed, and the writer marks the folder once the cause has passed.
TEST_F(LogFileFaults, CompressionByALockingWriterLosesNoLineOfAWriterWhoseMarkWasRefused)
{
    m_size.set("2000");
    m_noCompress.set(nullptr);
    const std::string lockFile = m_dir.file(".sorn_log.txt.lock");
    const std::string moved = m_dir.file("sorn_log.old.txt");
    const struct {
        const char* what;
        // The error of the lock file's open, made or opened; none: the open goes, the byte is refused (a full disk).
        int openError;
        // Only the open that makes it is refused: the locking writer's rotation may make it meanwhile.
        bool makingOnly;
    } cases[] = {
        {"the mark's byte refused", 0, false},
        {"no inode left to make the lock file", ENOSPC, true},
        {"no descriptor left to open the lock file", EMFILE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : namesIn(m_dir.path(), true))
            unlink(m_dir.file(name).c_str());
        int ready[2];
        int go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t unlocked = fork();
        ASSERT_NE(unlocked, -1);
        if (unlocked == 0) {
            close(ready[0]);
            close(go[1]);
            // Its clock stands still until advanced: it never looks its log's name up again on its own.
            SornTest::setFlockRule(FlockRule::NoLocks);
            if (c.openError == 0) {
                SornTest::ruleWrites([&](int fd, std::size_t size) {
                    return isFile(fd, lockFile) ? WriteOutcome{0, ENOSPC} : WriteOutcome{size, 0};
                });
            } else {
                SornTest::ruleOpens([&](const std::string& name, int flags) {
                    return name == lockFile && (!c.makingOnly || (flags & O_CREAT) != 0) ? c.openError : 0;
                });
            }
            formatted_log_t own;
            own.setLogLvl(4);
            own.write_log(2, L"%s", numbered("unmarked", 0).c_str());
            char byte = 0;
            if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1)
                _exit(1);
            own.write_log(2, L"%s", numbered("unmarked", 1).c_str());
            SornTest::ruleWrites(nullptr);
            SornTest::ruleOpens(nullptr);
            m_clock.advance(1000);
            own.write_log(2, L"%s", numbered("unmarked", 2).c_str());
            _exit(0);
        }
        // The locking writer is a process of its own too, which joins its compression before it ends: this one starts
        // no thread that a later case's fork would copy.
        const pid_t locking = fork();
        ASSERT_NE(locking, -1);
        if (locking == 0) {
            close(ready[1]);
            close(go[0]);
            char byte = 0;
            if (read(ready[0], &byte, 1) != 1)
                _exit(1);
            bool compressed = false;
            {
                formatted_log_t own;
                own.setLogLvl(4);
                for (int i = 0; i < 200 && !exists(moved) && !exists(moved + ".gz"); ++i)
                    own.write_log(2, L"%s", numbered("locking", i).c_str());
                compressed = eventually([&] { return exists(moved + ".gz") && !exists(moved); }, 120);
            }
            Lum::Utils::closeLogCompressions(true);
            const bool told = write(go[1], &byte, 1) == 1;
            _exit(!compressed ? 2 : told ? 0 : 3);
        }
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            close(fd);
        int status = 0;
        ASSERT_TRUE(endsInTime(locking, status, 180)) << "the locking writer did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << status << ": " << ::testing::PrintToString(namesIn(m_dir.path()));
        ASSERT_TRUE(endsInTime(unlocked, status)) << "the writer without a lock did not end";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        int kept = 0;
        int counted = 0;
        const std::string prefix = CountPrefix;
        for (const auto& found : messagesIn(m_dir.path())) {
            for (int i = 0; i < 3; ++i)
                kept += found.first == numbered("unmarked", i) ? found.second : 0;
            if (found.first.compare(0, prefix.size(), prefix) == 0)
                counted += std::atoi(found.first.c_str() + prefix.size()) * found.second;
        }
        EXPECT_EQ(kept + counted, 3) << kept << " kept, " << counted << " counted";
        EXPECT_FALSE(readFile(lockFile).empty()) << "no mark";
    }
}

// While it lives, this thread has none of the capabilities that pass over a file's mode (root's), as a user has them;
// threads started meanwhile inherit that.
class ScopedFileModesApply {
public:
    ScopedFileModesApply()
    {
        m_had = syscall(SYS_capget, &m_header, m_saved) == 0;
        if (!m_had)
            return;
        __user_cap_data_struct data[2] = {m_saved[0], m_saved[1]};
        data[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &m_header, data);
    }
    ~ScopedFileModesApply()
    {
        if (m_had)
            syscall(SYS_capset, &m_header, m_saved);
    }
    ScopedFileModesApply(const ScopedFileModesApply&) = delete;
    ScopedFileModesApply& operator=(const ScopedFileModesApply&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_had = false;
};

// Where a writer whose lock reaches nobody may make no lock file (a folder it may not make files in), no mark of its
// own can ever be there: waiting for it would lose every line for good, so it writes its lines as it can.
TEST_F(LogFileFaults, WriterWhoseLockReachesNobodyWritesWhereItMayMakeNoLockFile)
{
    const int made = open(logName().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(made, 0);
    close(made);
    ScopedFileModesApply modes;
    ASSERT_EQ(chmod(m_dir.path().c_str(), 0555), 0);
    struct FolderModeBack {
        const std::string& folder;
        ~FolderModeBack() { chmod(folder.c_str(), 0755); }
    } back{m_dir.path()};
    const std::string probe = m_dir.file("probe");
    const int probed = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (probed >= 0) {
        close(probed);
        unlink(probe.c_str());
        GTEST_SKIP() << "this process makes files whatever the folder's mode";
    }
    SornTest::ScopedFlockRule locks(FlockRule::NoLocks);
    formatted_log_t own;
    own.setLogLvl(4);
    own.write_log(2, L"first");
    own.write_log(2, L"second");
    EXPECT_EQ(messages(), std::vector<std::string>({"first", "second"}));
    EXPECT_FALSE(exists(m_dir.file(".sorn_log.txt.lock")));
}

// A log its user may write but not read (mode 0200) is moved aside past the rotation size as any other; no compression
// can read it, so the moved log stays whole where it was moved to.
TEST_F(LogFileFaults, LogTheUserMayOnlyWriteIsMovedAsideAndKeptWhole)
{
    m_size.set("1000");
    ScopedFileModesApply modes;
    formatted_log_t own;
    own.setLogLvl(4);
    own.write_log(2, L"the first line");
    ASSERT_EQ(chmod(logName().c_str(), 0200), 0);
    const int probe = open(logName().c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        close(probe);
        GTEST_SKIP() << "this process reads a file whatever its mode";
    }
    // About eleven lines fill it; those after its move go to a new log, which the user may read.
    const std::string moved = m_dir.file("sorn_log.old.txt");
    for (int i = 0; i < 40 && !exists(moved); ++i)
        own.write_log(2, L"line %02d of a log its user may only write", i);

    ASSERT_TRUE(exists(moved)) << ::testing::PrintToString(namesIn(m_dir.path()));
    EXPECT_EQ(linesOf(readFile(logName())).size(), 1u);
    Lum::Utils::FileIdentity identity;
    ASSERT_TRUE(Lum::Utils::regularFileIdentity(moved, identity));
    {
        Lum::Utils::CompressFuture job(moved, identity, Lum::Utils::MovedLogOrigin());
        ASSERT_TRUE(eventually([&] { return job.isFinished(); }, 30));
    }
    EXPECT_EQ(namesIn(m_dir.path()), std::vector<std::string>({"sorn_log.old.txt", "sorn_log.txt"}));
    ASSERT_EQ(chmod(moved.c_str(), 0600), 0);
    const std::vector<std::string> kept = linesOf(readFile(moved));
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(messageOf(kept.front()), "the first line");
    for (const std::string& line : kept)
        EXPECT_EQ(line[0], '[') << line;
}

} // namespace
