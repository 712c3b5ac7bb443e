// Several processes rotating one log folder at once: each log past the size is moved aside exactly once, by one of
// them, and the others only open its successor.

#include <dirent.h>
#include <gtest/gtest.h>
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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/compress_jobs.h"
#include "foundation/log.h"
#include "foundation/log_file.h"
#include "foundation/log_folder.h"
#include "tests/support/child_wait.h"
#include "tests/support/flock_rule.h"
#include "tests/support/log_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using SornTest::endsInTime;
using SornTest::endsWith;
using SornTest::eventually;
using SornTest::FlockRule;
using SornTest::inflateWhole;
using SornTest::linesOf;
using SornTest::messageOf;
using SornTest::namesIn;
using SornTest::readFile;
using SornTest::TempDir;

// A writer's exit status when the rotation mode it needs was read earlier in this process.
const int ModeReadEarlier = 77;
const unsigned long RotationSize = 20000;
const char LiveLog[] = "sorn_log.txt";

// The folder's hidden entries but its lock file: what a move or a compression left behind.
std::vector<std::string> hiddenLeftIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : namesIn(folder, true))
        if (name[0] == '.' && name != ".sorn_log.txt.lock")
            names.push_back(name);
    return names;
}

// A moved log not yet compressed, or a compression still writing its copy.
bool compressionPendingIn(const std::string& folder)
{
    for (const std::string& name : namesIn(folder))
        if (endsWith(name, ".part") || (endsWith(name, ".txt") && name != LiveLog))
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

bool parseNumbered(const std::string& message, int& writer, int& number)
{
    return std::sscanf(message.c_str(), "writer %d line %d", &writer, &number) == 2;
}

struct RaceCase {
    const char* name;
    int writers;
    bool full;
    // Something planted under the folder's lock file name (a shared folder), and the rule flock keeps: under the NFS
    // client's the folder itself cannot be locked either, and the rotations go without the folder's lock.
    bool lockNamePlanted = false;
    FlockRule rule = FlockRule::System;
};

class RotationRace : public ::testing::TestWithParam<RaceCase> {};

// The writers start together and write as fast as they can: every log is moved aside once, past the rotation size,
// and compressed once the writers have let go of it. With full rotation every line is kept exactly once; without it
// each rotation replaces the last moved log, so what is kept of a writer is its latest lines, each once, none missing
// after the oldest one kept.
TEST_P(RotationRace, EachLogIsMovedOnceAndEveryLineKept)
{
    const RaceCase race = GetParam();
    const int lines = 2500;
    TempDir dir;
    if (race.lockNamePlanted) {
        ASSERT_EQ(mkdir(dir.file(".sorn_log.txt.lock").c_str(), 0755), 0);
    }
    SornTest::ScopedFlockRule rule(race.rule);
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> writers;
    for (int writer = 0; writer < race.writers; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(start[1]);
            setenv("KLV9_LOG_DIR", dir.path().c_str(), 1);
            setenv("KLV9_LOG_ROTATION_SIZE", std::to_string(RotationSize).c_str(), 1);
            unsetenv("KLV9_LOG_NO_COMPRESS");
            unsetenv("KLV9_LOG_ROTATION_COUNT");
            if (race.full)
                setenv("KLV9_LOG_ROTATION", "FULL", 1);
            else
                unsetenv("KLV9_LOG_ROTATION");
            if (needFullLog() != race.full)
                _exit(ModeReadEarlier);
            char go = 0;
            (void)!read(start[0], &go, 1);
            {
                formatted_log_t own;
                own.setLogLvl(4);
                for (int i = 0; i < lines; ++i)
                    own.write_log(2, L"%s", numbered(writer, i).c_str());
                // Let go of the last file, and let this process's compressions finish before its exit stops them.
                own.closeFile();
                eventually([&] { return !compressionPendingIn(dir.path()); }, 20);
            }
            // The finished compressions' threads are joined: a thread left unjoined at the exit is a leak to the thread
            // sanitizer.
            Lum::Utils::closeLogCompressions(true);
            _exit(0);
        }
        writers.push_back(child);
    }
    // Without full rotation each move replaces the last moved log, so only the last one is left to see at the end: the
    // moved log's size is watched meanwhile. A log is moved whole once it is past the size; a smaller one there is a
    // successor moved after it.
    std::atomic<bool> ended{false};
    std::atomic<unsigned long long> smallestMoved{~0ULL};
    std::thread watcher([&] {
        const std::string moved = dir.file("sorn_log.old.txt");
        while (!race.full && !ended) {
            struct stat info;
            if (lstat(moved.c_str(), &info) == 0 && static_cast<unsigned long long>(info.st_size) < smallestMoved)
                smallestMoved = static_cast<unsigned long long>(info.st_size);
        }
    });
    close(start[0]);
    close(start[1]);
    bool skipped = false;
    int failed = 0;
    for (pid_t child : writers) {
        int status = 0;
        if (!endsInTime(child, status) || !WIFEXITED(status))
            ++failed;
        else if (WEXITSTATUS(status) == ModeReadEarlier)
            skipped = true;
        else if (WEXITSTATUS(status) != 0)
            ++failed;
    }
    ended = true;
    watcher.join();
    ASSERT_EQ(failed, 0) << "writers that did not end well";
    if (skipped)
        GTEST_SKIP() << "the rotation mode was read earlier in this process";

    // Each message's count, and each writer's numbers.
    std::map<std::string, int> count;
    std::map<int, std::set<int>> numbers;
    std::vector<std::string> small, uncompressed, strays;
    for (const std::string& name : namesIn(dir.path())) {
        std::string text;
        if (name == LiveLog) {
            text = readFile(dir.file(name));
        } else if (endsWith(name, ".txt.gz")) {
            EXPECT_TRUE(inflateWhole(dir.file(name), text)) << name << " is damaged";
        } else if (endsWith(name, ".txt")) {
            uncompressed.push_back(name);
            text = readFile(dir.file(name));
        } else {
            strays.push_back(name);
            continue;
        }
        if (name != LiveLog && text.size() <= RotationSize)
            small.push_back(name + " (" + std::to_string(text.size()) + " bytes)");
        if (!race.full && name != LiveLog && name.compare(0, 16, "sorn_log.old.txt") != 0)
            strays.push_back(name);
        for (const std::string& line : linesOf(text)) {
            const std::string message = messageOf(line);
            ++count[message];
            int writer = -1, number = -1;
            if (parseNumbered(message, writer, number))
                numbers[writer].insert(number);
        }
    }
    // Hidden ones too: only the folder's lock file is left there.
    for (const std::string& name : hiddenLeftIn(dir.path()))
        strays.push_back(name);
    std::ostringstream report;
    for (const std::string& name : small)
        report << " " << name;
    // Without the folder's lock two rotations at the very same moment may also move the successor a writer had just
    // made, with the few lines written to it or none yet: kept as a small (or empty) moved log of its own, its lines
    // counted above like any other's.
    if (race.rule != FlockRule::NfsClient) {
        EXPECT_TRUE(small.empty()) << "moved logs at or under the rotation size:" << report.str();
    }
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
    for (int writer = 0; writer < race.writers; ++writer) {
        const std::set<int>& kept = numbers[writer];
        // Without full rotation a writer that ended early may have all its lines in logs replaced since.
        if (!race.full && kept.empty())
            continue;
        ASSERT_FALSE(kept.empty()) << "writer " << writer;
        const int first = race.full ? 0 : *kept.begin();
        EXPECT_EQ(*kept.begin(), first) << "writer " << writer;
        EXPECT_EQ(*kept.rbegin(), lines - 1) << "writer " << writer << "'s last line";
        EXPECT_EQ(static_cast<int>(kept.size()), lines - first)
            << "writer " << writer << ": lines missing between " << first << " and " << lines - 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SharedLog, RotationRace,
    ::testing::Values(RaceCase{"TwoFull", 2, true}, RaceCase{"ThreeFull", 3, true}, RaceCase{"TwoReplacing", 2, false},
                      RaceCase{"ThreeReplacing", 3, false}, RaceCase{"ThreeFullLockNamePlanted", 3, true, true},
                      RaceCase{"ThreeReplacingLockNamePlanted", 3, false, true},
                      RaceCase{"ThreeFullWithoutFolderLock", 3, true, true, FlockRule::NfsClient},
                      RaceCase{"ThreeReplacingWithoutFolderLock", 3, false, true, FlockRule::NfsClient}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

// Where no folder lock keeps two rotations apart, the second one to move a log may find under its name the successor
// the writers opened since the first one moved it: the move goes onto a placeholder of its own, and what it took
// there is put back under the log's name.
TEST(SharedLog, MoveNeverTakesTheSuccessorOfAFileMovedFirst)
{
    TempDir dir;
    const std::string live = dir.file(LiveLog);
    SornTest::writeFile(live, "judged past the size\n");
    Lum::Utils::SystemFile held = Lum::Utils::SystemFile::openRegular(live);
    ASSERT_TRUE(held.isOpen());
    // Another process moved it meanwhile, and a writer opened the successor.
    ASSERT_EQ(rename(live.c_str(), dir.file("sorn_log_20240517_134509.txt").c_str()), 0);
    SornTest::writeFile(live, "successor\n");

    const std::string target = dir.file("sorn_log_20240517_134509_0001.txt");
    EXPECT_EQ(Lum::Utils::moveToFreshName(held, target), Lum::Utils::FreshMove::Failed);
    EXPECT_EQ(readFile(live), "successor\n");
    EXPECT_FALSE(SornTest::exists(target));
    EXPECT_EQ(readFile(dir.file("sorn_log_20240517_134509.txt")), "judged past the size\n");
}

// Without any folder lock, a rotation whose file another one moved just before its rename takes the successor the
// writers made, and a writer makes the log anew before it can be put back: the successor stays where it went, kept and
// compressed as a moved log of its own (shown under a random name where it went to a hidden one), and no line is lost,
// hidden or left uncompressed. With full rotation and without; with no locks here, or with the folder's lock had here
// but the folder marked for writers whose locks reach nobody (they rotate without it).
struct TakenCase {
    bool full;
    FlockRule rule;
};

class TakenSuccessor : public ::testing::TestWithParam<TakenCase> {};

TEST_P(TakenSuccessor, WithoutTheFolderLockIsKeptAndCompressed)
{
    const bool full = GetParam().full;
    TempDir dir;
    if (GetParam().rule == FlockRule::System) {
        ASSERT_EQ(Lum::Utils::markWritersMayKeepNoLock(dir.path() + "/", LiveLog), Lum::Utils::WritersMark::Made);
    }
    const std::string live = dir.file(LiveLog);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        SornTest::setFlockRule(GetParam().rule);
        setenv("KLV9_LOG_DIR", dir.path().c_str(), 1);
        // Two lines of the log's are past it, one is not.
        setenv("KLV9_LOG_ROTATION_SIZE", "200", 1);
        if (full)
            setenv("KLV9_LOG_ROTATION", "FULL", 1);
        else
            unsetenv("KLV9_LOG_ROTATION");
        unsetenv("KLV9_LOG_NO_COMPRESS");
        unsetenv("KLV9_LOG_ROTATION_COUNT");
        if (needFullLog() != full)
            _exit(ModeReadEarlier);
        {
            formatted_log_t own;
            own.setLogLvl(4);
            own.write_log(2, L"%s", "first line of the judged log ..............................");
            own.write_log(2, L"%s", "second line of the judged log .............................");
            // Another process moves the judged log under a name of its own and a writer makes the successor, just
            // before this rotation's rename; then a writer makes the log anew.
            SornTest::aroundNextRename(
                [&] {
                    (void)!std::rename(live.c_str(), dir.file("sorn_log_20000101_000000.txt").c_str());
                    SornTest::writeFile(live, "successor line\n");
                },
                [&] { SornTest::writeFile(live, "anew line\n"); });
            own.write_log(2, L"%s", "line after the rotation");
            own.closeFile();
            // Every compression done: no copy being written, no moved log but the other process's left.
            eventually(
                [&] {
                    for (const std::string& name : namesIn(dir.path()))
                        if (endsWith(name, ".part") ||
                            (endsWith(name, ".txt") && name != LiveLog && name != "sorn_log_20000101_000000.txt"))
                            return false;
                    return true;
                },
                20);
        }
        Lum::Utils::closeLogCompressions(true);
        _exit(0);
    }
    int status = 0;
    ASSERT_TRUE(endsInTime(host, status));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == ModeReadEarlier)
        GTEST_SKIP() << "the rotation mode was read earlier in this process";
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::vector<std::string> compressed, plain;
    for (const std::string& name : namesIn(dir.path())) {
        if (endsWith(name, ".gz")) {
            std::string text;
            EXPECT_TRUE(inflateWhole(dir.file(name), text)) << name;
            compressed.push_back(text);
        } else if (name != LiveLog && name != "sorn_log_20000101_000000.txt") {
            plain.push_back(name);
        }
    }
    for (const std::string& name : hiddenLeftIn(dir.path()))
        plain.push_back(name);
    EXPECT_TRUE(plain.empty()) << "left uncompressed: " << plain.front();
    ASSERT_EQ(compressed.size(), 1u);
    EXPECT_EQ(compressed.front(), "successor line\n");
    EXPECT_NE(readFile(dir.file("sorn_log_20000101_000000.txt")).find("second line of the judged log"),
              std::string::npos);
    const std::string now = readFile(live);
    EXPECT_EQ(now.compare(0, 10, "anew line\n"), 0) << now;
    EXPECT_NE(now.find("line after the rotation"), std::string::npos) << now;
}

INSTANTIATE_TEST_SUITE_P(SharedLog, TakenSuccessor,
                         ::testing::Values(TakenCase{true, FlockRule::NoLocks}, TakenCase{false, FlockRule::NoLocks},
                                           TakenCase{true, FlockRule::System}, TakenCase{false, FlockRule::System}),
                         [](const ::testing::TestParamInfo<TakenCase>& info) {
                             return std::string(info.param.full ? "FullRotation" : "Replacing") +
                                    (info.param.rule == FlockRule::System ? "InAMarkedFolder" : "WithoutLocks");
                         });

// Something planted under the folder's lock file name in a shared folder does not leave the rotations without a lock:
// the folder itself is locked, one holder at a time, and the planted entry is left as it is.
TEST(SharedLog, FolderIsLockedWhereItsLockFileNameHoldsSomethingElse)
{
    const std::vector<std::pair<const char*, std::function<int(const std::string&, const std::string&)>>> plants = {
        {"folder", [](const std::string& name, const std::string&) { return mkdir(name.c_str(), 0755); }},
        {"link",
         [](const std::string& name, const std::string& target) { return symlink(target.c_str(), name.c_str()); }},
        {"pipe", [](const std::string& name, const std::string&) { return mkfifo(name.c_str(), 0600); }},
    };
    for (const auto& plant : plants) {
        TempDir dir;
        const std::string folder = dir.path() + "/";
        const std::string target = dir.file("target");
        SornTest::writeFile(target, "left alone\n");
        ASSERT_EQ(plant.second(dir.file(".sorn_log.txt.lock"), target), 0) << plant.first;
        Lum::Utils::SystemFile held = Lum::Utils::lockLogFolder(folder, LiveLog);
        EXPECT_TRUE(held.isOpen()) << plant.first;
        bool heldElsewhere = false;
        EXPECT_FALSE(Lum::Utils::lockLogFolder(folder, LiveLog, &heldElsewhere).isOpen()) << plant.first;
        EXPECT_TRUE(heldElsewhere) << plant.first;
        held.close();
        EXPECT_TRUE(Lum::Utils::lockLogFolder(folder, LiveLog).isOpen()) << plant.first;
        EXPECT_EQ(readFile(target), "left alone\n") << plant.first;
    }
}

} // namespace
