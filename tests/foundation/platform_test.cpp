/*
 * Exercises the platform layer: restartable worker threads, a re-entrant lock, a replaceable
 * clock, time texts, error codes, paths and system properties. Worker tests hand a counting
 * routine to a thread object and read its progress from counters and from the flag bits, where 1
 * is stopped or stop requested, 2 is started and not yet joined, and 4 is loop ended. The clock,
 * the VM attacher, the environment and the current folder are process-wide, so a test that
 * replaces one puts it back before it ends. Helpers a worker uses are declared before its thread
 * object, so that they are destroyed after it. Property tests plant a script as the external
 * program and judge by its output, or by a marker file, whether it ran.
 */
#include "foundation/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "foundation/log.h"
#include "foundation/posix/system_property.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using Lum::Utils::DateTime;

// Counts runs and the highest number of runs in progress at once, so that a test can tell whether
// two system threads ever overlapped in the same routine.
class CountingRoutine : public AbstractRoutine {
public:
    void thread_routine() override
    {
        // Counts this call too, so a lone run sees 1 and a second overlapping one sees 2.
        const int active = ++m_active;
        int seen = m_maxActive;
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // this value is stored or a higher one is found: a run that saw 1 can't overwrite a 2.
        while (active > seen && !m_maxActive.compare_exchange_weak(seen, active)) {
        }
        // Raised before the hook, so the hook gets 1 on the first run, and a test waiting on runs
        // may go on while the hook is still busy.
        ++runs;
        if (onRun)
            onRun(runs);
        // Comes after the hook, so a run blocked inside it still counts as active.
        --m_active;
    }

    int maxActive() const { return m_maxActive; }

    std::atomic<int> runs{0};
    // Runs on the worker thread. It is a plain object without a lock, so set it only while no
    // worker is running.
    std::function<void(int)> onRun;

private:
    std::atomic<int> m_active{0};
    std::atomic<int> m_maxActive{0};
};

// Real-time polling for what another thread does; the bound only matters when the code is broken.
template <typename Predicate> bool eventually(Predicate done)
{
    // Takes the steady clock and a standard sleep, not the replaceable clock, so polling goes on
    // in real time under a FakeClock and adds nothing to its recorded sleeps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(AbstractThread, NewThreadIsStoppedAndNotStarted)
{
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    EXPECT_EQ(thread->flags(), 1);
    // Stopping a thread that was never started succeeds and changes no flag.
    EXPECT_EQ(thread->stop_thread(), 0);
    EXPECT_EQ(thread->flags(), 1);
    EXPECT_EQ(routine.runs, 0);
}

TEST(AbstractThread, SingleRunLeavesRunningAndEndedUntilJoined)
{
    // Records the sleeps asked for. An interval of 0 must not ask for one at all.
    SornTest::FakeClock clock;
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    EXPECT_EQ(thread->start_thread(0, 1), 0);
    ASSERT_TRUE(eventually([&] { return (thread->flags() & 4) != 0; }));
    // The loop is over but the system thread isn't joined yet, so bit 2 stays. stop_thread then
    // joins it and trades 2 for 1, taking the flags from 6 to 5.
    EXPECT_EQ(thread->flags(), 2 | 4);
    EXPECT_EQ(thread->stop_thread(), 0);
    EXPECT_EQ(thread->flags(), 1 | 4);
    EXPECT_EQ(routine.runs, 1);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST(AbstractThread, CountZeroEndsWithoutRunning)
{
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    // A count of 0 means no runs, unlike the -1 used in other tests, which sets no limit.
    thread->start_thread(10, 0);
    ASSERT_TRUE(eventually([&] { return (thread->flags() & 4) != 0; }));
    thread->stop_thread();
    EXPECT_EQ(routine.runs, 0);
}

TEST(AbstractThread, CountedRunsSleepTheIntervalBetweenRuns)
{
    SornTest::FakeClock clock;
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    thread->start_thread(30000, 3);
    // Waits for the loop to end by itself, since an early stop could cut the three runs short.
    ASSERT_TRUE(eventually([&] { return (thread->flags() & 4) != 0; }));
    thread->stop_thread();
    EXPECT_EQ(routine.runs, 3);
    // Three runs give three pauses, not two: the interval is slept after the last run as well.
    EXPECT_EQ(clock.sleeps(), std::vector<int>({30000, 30000, 30000}));
}

TEST(AbstractThread, StopRequestedDuringRunEndsLoopWithoutSleeping)
{
    SornTest::FakeClock clock;
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    // Only asks for the stop, because this runs on the worker, and a thread can't join itself.
    routine.onRun = [&](int) { thread->request_stop(); };
    thread->start_thread(60000, -1);
    ASSERT_TRUE(eventually([&] { return (thread->flags() & 4) != 0; }));
    EXPECT_EQ(routine.runs, 1);
    EXPECT_TRUE(clock.sleeps().empty());
    // All three bits at once: stop requested (1), not yet joined (2), loop ended (4). Only the
    // stop_thread below joins the worker and clears 2.
    EXPECT_EQ(thread->flags(), 1 | 2 | 4);
    thread->stop_thread();
    EXPECT_EQ(thread->flags(), 1 | 4);
}

// The real clock, telling when a wait has begun.
class WaitWatchingClock : public Lum::Utils::AbstractClock {
public:
    // Installs itself and keeps the clock it replaced, both to forward calls to and to put back.
    // Build it before starting a worker and let it outlive that worker.
    WaitWatchingClock() : m_real(Lum::Utils::setClock(this)) {}
    ~WaitWatchingClock() override { Lum::Utils::setClock(m_real); }

    unsigned long tickCount() override { return m_real->tickCount(); }
    void sleep(int ms) override { m_real->sleep(ms); }
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                 const std::function<bool()>& ready) override
    {
        // Set before the real wait is entered, since that call comes back only when the pause is
        // over, too late to tell the test about it.
        waiting = true;
        return m_real->waitFor(cv, lock, ms, ready);
    }

    std::atomic<bool> waiting{false};

private:
    Lum::Utils::AbstractClock* m_real;
};

TEST(AbstractThread, StopDuringPauseWakesThreadForOneLastRun)
{
    WaitWatchingClock clock;
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    thread->start_thread(60000, -1);
    // Makes sure the first run is done and the pause has begun. A stop that came during the run
    // would end the loop after one run instead of two.
    ASSERT_TRUE(eventually([&] { return clock.waiting.load(); }));
    const auto before = std::chrono::steady_clock::now();
    thread->stop_thread();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << "the minute-long pause held it up";
    // One run before the pause and one after the stop woke it. The unlimited count does not lead
    // to a third.
    EXPECT_EQ(routine.runs, 2);
    EXPECT_EQ(thread->flags(), 1 | 4);
}

TEST(AbstractThread, StartAgainAfterStopRunsAgainAndKeepsEndedBit)
{
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    thread->start_thread(0, 1);
    ASSERT_TRUE(eventually([&] { return (thread->flags() & 4) != 0; }));
    thread->stop_thread();
    routine.onRun = [&](int) { EXPECT_EQ(thread->flags() & (1 | 4), 4); };
    thread->start_thread(0, 1);
    // Waits on the run counter because bit 4 is kept from the first start and would end a wait on
    // it at once.
    ASSERT_TRUE(eventually([&] { return routine.runs == 2; }));
    thread->stop_thread();
    EXPECT_EQ(thread->flags(), 1 | 4);
}

// The first run is held inside its hook while start_thread is called again. That second call must
// stop the unlimited first loop and join its thread before it starts another.
TEST(AbstractThread, StartWhileRunningJoinsTheEarlierThreadFirst)
{
    CountingRoutine routine;
    std::atomic<bool> firstEntered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> firstDone{false};
    routine.onRun = [&](int run) {
        // Only the first run blocks; later ones must pass straight through, or the second start
        // would hang as well.
        if (run != 1)
            return;
        firstEntered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        firstDone = true;
    };
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    thread->start_thread(0, -1);
    ASSERT_TRUE(eventually([&] { return firstEntered.load(); }));
    // The release has to come from a third thread, as the test's own thread is blocked inside
    // start_thread. The 50 ms delay lets that call begin while the first run is still held.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    thread->start_thread(0, 1);
    // Checked straight after start_thread returns: had it not waited for the first thread, the
    // hook would most likely still be in its loop.
    EXPECT_TRUE(firstDone) << "a second system thread started while the first was running";
    releaser.join();
    ASSERT_TRUE(eventually([&] { return (thread->flags() & 4) != 0; }));
    thread->stop_thread();
    EXPECT_EQ(routine.maxActive(), 1);
    EXPECT_EQ(thread->flags(), 1 | 4);
}

TEST(AbstractThread, DeletingRunningThreadStopsIt)
{
    SornTest::FakeClock clock;
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, false));
    thread->start_thread(5, -1);
    // Two runs show that the loop is repeating when the object is deleted.
    ASSERT_TRUE(eventually([&] { return routine.runs >= 2; }));
    thread.reset();
    const int runs = routine.runs;
    // Gives a worker that outlived the object time to add a run, which would change the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(routine.runs, runs);
}

class RecordingAttacher : public Lum::Utils::AbstractVmAttacher {
public:
    bool attachCurrentThread() override
    {
        attached = std::this_thread::get_id();
        ++attaches;
        return true;
    }
    void detachCurrentThread() override { ++detaches; }

    std::atomic<int> attaches{0};
    std::atomic<int> detaches{0};
    // Not atomic: the worker writes it, and the test reads it only after stop_thread has joined
    // that worker.
    std::thread::id attached;
};

TEST(AbstractThread, OnlyThreadsAskedToAttachJoinTheJavaVm)
{
    RecordingAttacher attacher;
    // Put back by the last line of the test. The checks in between are EXPECTs, which carry on
    // after a failure; an ASSERT would leave the test with a pointer to a destroyed attacher.
    Lum::Utils::AbstractVmAttacher* previous = Lum::Utils::setVmAttacher(&attacher);
    CountingRoutine routine;
    std::thread::id runner;
    routine.onRun = [&](int) { runner = std::this_thread::get_id(); };

    std::unique_ptr<AbstractThread> plain(AbstractThread::create(&routine, false));
    plain->start_thread(0, 1);
    plain->stop_thread();
    EXPECT_EQ(attacher.attaches, 0);

    std::unique_ptr<AbstractThread> attached(AbstractThread::create(&routine, true));
    attached->start_thread(0, 1);
    attached->stop_thread();
    EXPECT_EQ(attacher.attaches, 1);
    EXPECT_EQ(attacher.detaches, 1);
    // Attaching must happen on the thread that runs the routine, not on the one that created or
    // started it.
    EXPECT_EQ(attacher.attached, runner);

    Lum::Utils::setVmAttacher(previous);
}

TEST(AbstractThread, WithoutJavaVmAttachingThreadsRunUnattached)
{
    // With an attacher left installed by another test, this one would no longer cover the case
    // without a VM.
    ASSERT_EQ(Lum::Utils::vmAttacher(), nullptr);
    CountingRoutine routine;
    std::unique_ptr<AbstractThread> thread(AbstractThread::create(&routine, true));
    thread->start_thread(0, 1);
    // Comes right after the start, with no wait, and one run is still expected: an early stop
    // doesn't cancel the first run.
    thread->stop_thread();
    EXPECT_EQ(routine.runs, 1);
}

TEST(AbstractCriticalSection, OtherThreadCannotTryEnterWhileHolderReenters)
{
    std::unique_ptr<AbstractCriticalSection> cs(AbstractCriticalSection::create());
    EXPECT_EQ(cs->enter(), 0);
    // tryEnter by the holder adds a level just as enter does, so the lock is now held once and,
    // after the next enter, three times.
    EXPECT_TRUE(cs->tryEnter());
    EXPECT_EQ(cs->enter(), 0);

    bool otherGot = true;
    // The thread is joined within the statement, so the plain bool can be read on the next line.
    std::thread([&] { otherGot = cs->tryEnter(); }).join();
    EXPECT_FALSE(otherGot);

    EXPECT_EQ(cs->leave(), 0);
    cs->leave();
    std::thread([&] { otherGot = cs->tryEnter(); }).join();
    EXPECT_FALSE(otherGot) << "held once more: every enter needs its leave";

    cs->leave();
    std::thread([&] {
        otherGot = cs->tryEnter();
        // The lock belongs to the thread that took it, so this thread has to give it back before
        // it ends.
        if (otherGot)
            cs->leave();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(Clock, SleepAndStopWaitFollowTheInstalledClock)
{
    SornTest::FakeClock clock(5000);
    const auto before = std::chrono::steady_clock::now();
    const unsigned long start = Lum::Utils::get_tick_count();
    EXPECT_EQ(start, 5000UL);
    EXPECT_EQ(Lum::Utils::sleep_msec(999), 0);
    // 999 ms have passed, so the wait of 1000 goes on. One more millisecond makes it exactly 1000
    // and ends it: the limit itself counts as expired.
    EXPECT_TRUE(Lum::Utils::stop_wait(start, 1000));
    Lum::Utils::sleep_msec(1);
    EXPECT_FALSE(Lum::Utils::stop_wait(start, 1000));
    Lum::Utils::sleep_msec(600000);
    EXPECT_EQ(DateTime::tickCount(), 5000UL + 1000 + 600000);
    // More than ten minutes of sleep were asked for, so finishing within a real second shows that
    // the fake clock took them all.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

// A host whose signal handler takes its time (here 400 microseconds of every millisecond): a sleep the signals cut
// short still ends when it was meant to, not later by what the handlers took.
TEST(Clock, SleepCutShortBySignalsEndsOnTime)
{
    struct sigaction slow {};
    slow.sa_handler = [](int) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        timespec now = start;
        // Spins instead of sleeping. The nanosecond part may be negative across a second: from 10
        // s 999900000 ns to 11 s 100000 ns gives 1000000000 - 999800000 = 200000 ns.
        while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 400000L)
            clock_gettime(CLOCK_MONOTONIC, &now);
    };
    sigemptyset(&slow.sa_mask);
    struct sigaction previous {};
    // Must be in place before the sender starts, as the default action of SIGUSR2 ends the
    // process.
    sigaction(SIGUSR2, &slow, &previous);
    // Taken here because pthread_self inside the sender would name the sender itself.
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            pthread_kill(sleeper, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto before = std::chrono::steady_clock::now();
    Lum::Utils::sleep_msec(1000);
    const auto took = std::chrono::steady_clock::now() - before;
    stop = true;
    // The sender must be gone before the old action returns, or a late signal could meet the
    // default one and end the process.
    sender.join();
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    // The handlers alone would add about 300 ms to a sleep counted anew after each signal.
    EXPECT_LT(took, std::chrono::milliseconds(1150));
}

TEST(Clock, StopWaitCountsAcrossTheWrapOfTheTick)
{
    SornTest::FakeClock clock(0xFFFFFF00UL);
    const unsigned long start = Lum::Utils::get_tick_count();
    Lum::Utils::sleep_msec(0x200);
    // 0xFFFFFF00 + 0x200 passes 32 bits and leaves 0x100, even where unsigned long is 64 bits
    // wide. The elapsed time must still come out as 0x200, or 512 ms: below 1000, but not below
    // 512.
    EXPECT_EQ(Lum::Utils::get_tick_count(), 0x100UL);
    EXPECT_TRUE(Lum::Utils::stop_wait(start, 1000));
    EXPECT_FALSE(Lum::Utils::stop_wait(start, 0x200));
}

TEST(Clock, RemovedFakeClockGivesBackTheMonotonicClock)
{
    {
        SornTest::FakeClock clock(7);
        EXPECT_EQ(Lum::Utils::get_tick_count(), 7UL);
    }
    const unsigned long first = Lum::Utils::get_tick_count();
    const auto before = std::chrono::steady_clock::now();
    Lum::Utils::sleep_msec(30);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    const unsigned long second = Lum::Utils::get_tick_count();
    EXPECT_LE(second, 0xFFFFFFFFUL);
    // The mask keeps the difference right if the tick wraps between the readings: from 0xFFFFFFF0
    // to 0x0E gives 0x1E, or 30. The bound leaves 1 ms of slack.
    EXPECT_GE((second - first) & 0xFFFFFFFFUL, 29UL);
    EXPECT_FALSE(Lum::Utils::stop_wait(first, 29));
}

TEST(DateTime, TextsOfDateAndTime)
{
    DateTime value;
    value.year = 2024;
    value.month = 2;
    value.day = 1;
    value.hour = 9;
    value.minute = 5;
    value.second = 3;
    value.millisecond = 7;
    // Fields are padded with zeros to fixed widths, with a plus sign before the three-digit
    // milliseconds.
    EXPECT_EQ(Lum::Utils::datetime_text(value), "2024.02.01 09:05:03+007");
    EXPECT_EQ(Lum::Utils::time_text(value), "09:05:03+007");
}

TEST(DateTime, LocalAndUtcTimesAreFlaggedAndGiveTheTick)
{
    SornTest::FakeClock clock(4242);
    unsigned long tick = 0;
    const DateTime local = DateTime::localDateTime(&tick);
    EXPECT_EQ(tick, 4242UL);
    EXPECT_EQ(local.utc, 0);
    // The tick pointer is optional. The date doesn't come from the installed clock, which stands
    // at 4242 while the year is a real one.
    const DateTime utc = DateTime::utcDateTime(nullptr);
    EXPECT_EQ(utc.utc, 1);
    EXPECT_GE(utc.year, 2024);
    EXPECT_TRUE(utc.month >= 1 && utc.month <= 12);
    EXPECT_TRUE(utc.millisecond >= 0 && utc.millisecond <= 999);
    EXPECT_TRUE(utc.dayOfWeek >= 0 && utc.dayOfWeek <= 6);

    std::string text;
    // Compares addresses: the function returns the very string it was given, not a copy.
    EXPECT_EQ(&Lum::Utils::get_datetime(text), &text);
    EXPECT_THAT(text, ::testing::MatchesRegex("[0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\+[0-9]{3}"));
    // Reuses the filled string. The pattern has to match the whole text, so the old date must be
    // replaced, not appended to.
    Lum::Utils::get_time(text);
    EXPECT_THAT(text, ::testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\+[0-9]{3}"));
}

TEST(Platform, SystemErrorsBecomeDriverCodes)
{
    const struct {
        int err;
        // Several system errors fold into -3 and 13 becomes -14, while 0, 5 and 110 pass through
        // unchanged.
        int code;
    } cases[] = {{0, 0}, {2, -3}, {16, -3}, {21, -3}, {113, -3}, {13, -14}, {5, 5}, {110, 110}};
    for (const auto& c : cases)
        EXPECT_EQ(Lum::Utils::error_system_to_device(c.err), c.code) << c.err;
}

TEST(Platform, IntAsHex)
{
    EXPECT_EQ(int_as_hex(255, 0), L"FF");
    // The second argument is how many leading digits to drop: 1234 without its first two is 34.
    // Dropping all the digits gives an empty text, and one more than there are throws.
    EXPECT_EQ(int_as_hex(0x1234, 2), L"34");
    EXPECT_EQ(int_as_hex(-1, 0), L"FFFFFFFF");
    EXPECT_EQ(int_as_hex(0, 0), L"0");
    EXPECT_EQ(int_as_hex(0xAB, 2), L"");
    EXPECT_THROW(int_as_hex(0xAB, 3), std::out_of_range);
}

TEST(Platform, ProcessAndThreadIds)
{
    EXPECT_EQ(Lum::Utils::get_current_pid(), static_cast<int>(getpid()));
    EXPECT_EQ(Lum::Utils::get_current_thread_id(), static_cast<unsigned long>(pthread_self()));
    unsigned long other = 0;
    std::thread([&] { other = Lum::Utils::get_current_thread_id(); }).join();
    // The main thread is alive throughout, so its id can't have been reused for the other thread.
    EXPECT_NE(other, Lum::Utils::get_current_thread_id());
}

TEST(Platform, LogFolderComesFromEnvironment)
{
    std::wstring path = L"unchanged";
    SornTest::ScopedEnv logDir("KLV9_LOG_DIR", nullptr);
    // An unset variable still counts as success and clears the old path. A set one gets a slash
    // appended, and the home path gives the same result.
    EXPECT_TRUE(Lum::Utils::get_default_path(path));
    EXPECT_EQ(path, L"");

    logDir.set("/var/log/журнал");
    EXPECT_TRUE(Lum::Utils::get_default_path(path));
    EXPECT_EQ(path, L"/var/log/журнал/");
    EXPECT_TRUE(Lum::Utils::get_home_path(path));
    EXPECT_EQ(path, L"/var/log/журнал/");

    logDir.set("");
    Lum::Utils::get_default_path(path);
    EXPECT_EQ(path, L"/");
}

TEST(Platform, GetenvDecodesUtf8)
{
    SornTest::ScopedEnv set("SORN_TEST_ПЕРЕМЕННАЯ", "значение");
    EXPECT_EQ(Lum::Utils::getenv(L"SORN_TEST_ПЕРЕМЕННАЯ"), L"значение");
    SornTest::ScopedEnv unset("SORN_TEST_UNSET", nullptr);
    EXPECT_EQ(Lum::Utils::getenv(L"SORN_TEST_UNSET"), L"");
}

// Widens byte by byte, which fits ASCII paths only: a two-byte UTF-8 letter would become two wide
// characters.
std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

TEST(Platform, FilesAndFolders)
{
    SornTest::TempDir dir;
    SornTest::writeFile(dir.file("plain.txt"), "x");
    SornTest::writeFile(dir.file(".hidden"), "x");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    SornTest::writeFile(dir.file("sub/inner.txt"), "x");

    EXPECT_TRUE(Lum::Utils::isFileExists(wide(dir.file("plain.txt"))));
    EXPECT_FALSE(Lum::Utils::isFileExists(wide(dir.file("missing.txt"))));
    EXPECT_TRUE(Lum::Utils::isPathExists(wide(dir.file("sub"))));
    // isPathExists accepts folders only, so an existing plain file doesn't count.
    EXPECT_FALSE(Lum::Utils::isPathExists(wide(dir.file("plain.txt"))));
    EXPECT_FALSE(Lum::Utils::isPathExists(wide(dir.file("missing"))));

    // Hidden files, subfolders and what lies inside them are left out, so one of the four entries
    // made above remains. The flag puts the folder in front of each name.
    EXPECT_EQ(Lum::Utils::listDirectory(wide(dir.path()), false), std::vector<std::wstring>({L"plain.txt"}));
    EXPECT_EQ(Lum::Utils::listDirectory(wide(dir.path()), true),
              std::vector<std::wstring>({wide(dir.path()) + L"/plain.txt"}));
    EXPECT_TRUE(Lum::Utils::listDirectory(wide(dir.file("missing")), false).empty());
}

// A stand-in for the Android tool at an absolute path of the test's own.
class FakeGetprop : public ::testing::Test {
protected:
    void install(const std::string& script)
    {
        SornTest::writeFile(program(), "#!/bin/sh\n" + script);
        // The script needs the execute right, or it couldn't be started as a program.
        chmod(program().c_str(), 0700);
    }
    std::string program() const { return m_dir.file("getprop"); }

    SornTest::TempDir m_dir;
};

TEST_F(FakeGetprop, PropertyIsReadWithoutNewlines)
{
    install("printf 'value of\\n%s\\n' \"$1\"\n");
    char value[Lum::Utils::SystemPropertyValueSize];
    // Newlines are dropped without a space in their place, so the 8 characters of "value of" and
    // the 16 of the name give 24. The script echoes its first argument, which shows how the name
    // reaches it.
    EXPECT_EQ(Lum::Utils::readSystemProperty(program().c_str(), "ro.product.model", value), 24);
    EXPECT_STREQ(value, "value ofro.product.model");
}

TEST_F(FakeGetprop, LongOutputIsCutToTheBuffer)
{
    install("i=0; while [ $i -lt 300 ]; do printf 'ab\\n'; i=$((i+1)); done\n");
    // Eight extra bytes filled with # reveal any write past the size the function may use.
    char buffer[Lum::Utils::SystemPropertyValueSize + 8];
    std::memset(buffer, '#', sizeof(buffer));
    // The script prints 600 characters besides its newlines. 127 are kept and a terminator
    // follows; the dropped newlines don't use up room, hence "abab" at the start.
    EXPECT_EQ(Lum::Utils::readSystemProperty(program().c_str(), "ro.build.version.sdk", buffer), 127);
    EXPECT_EQ(std::strlen(buffer), 127u);
    EXPECT_EQ(std::string(buffer, 4), "abab");
    for (size_t i = Lum::Utils::SystemPropertyValueSize; i < sizeof(buffer); ++i)
        EXPECT_EQ(buffer[i], '#') << i;
}

TEST_F(FakeGetprop, NamesThatAreNotPlainPropertyNamesAreRefused)
{
    // The marker file shows whether the script was started at all, which the return value alone
    // wouldn't prove.
    install("touch \"" + m_dir.file("ran") + "\"; echo x\n");
    const char* names[] = {"ro.x; touch /tmp/sorn-injected", "$(id)", "a b", "a`b`", "a|b", "", "ro/x"};
    for (const char* name : names) {
        char value[Lum::Utils::SystemPropertyValueSize] = "kept";
        EXPECT_EQ(Lum::Utils::readSystemProperty(program().c_str(), name, value), -1) << name;
        EXPECT_STREQ(value, "kept");
    }
    // Has to come before the accepted name below, whose call creates the marker.
    EXPECT_FALSE(Lum::Utils::isFileExists(wide(m_dir.file("ran"))));
    char value[Lum::Utils::SystemPropertyValueSize];
    EXPECT_EQ(Lum::Utils::readSystemProperty(program().c_str(), nullptr, value), -1);
    // Letters of both cases, digits, dots, underscores and hyphens are accepted. The marker that
    // appears now also proves that its absence above meant something.
    EXPECT_EQ(Lum::Utils::readSystemProperty(program().c_str(), "Ro.A_b-9.c", value), 1);
    EXPECT_TRUE(Lum::Utils::isFileExists(wide(m_dir.file("ran"))));
}

TEST_F(FakeGetprop, ProgramIsNeverLookedUpByItsBareName)
{
    // A bare name would be searched on PATH, whose empty entry is the current folder.
    install("touch \"" + m_dir.file("ran") + "\"; echo x\n");
    SornTest::ScopedEnv path("PATH", (":" + m_dir.path()).c_str());
    char value[Lum::Utils::SystemPropertyValueSize] = "kept";
    // A relative path is refused even with a slash in it. The result is -1 and the buffer stays as
    // it was, while a missing program at an absolute path gives 0 and an empty value.
    for (const char* program : {"getprop", "./getprop", ""})
        EXPECT_EQ(Lum::Utils::readSystemProperty(program, "ro.product.model", value), -1) << program;
    EXPECT_STREQ(value, "kept");
    EXPECT_FALSE(Lum::Utils::isFileExists(wide(m_dir.file("ran"))));
}

TEST(Platform, WithoutGetpropPropertyIsEmpty)
{
    SornTest::TempDir empty;
    char value[Lum::Utils::SystemPropertyValueSize] = "old";
    EXPECT_EQ(Lum::Utils::readSystemProperty(empty.file("getprop").c_str(), "ro.product.model", value), 0);
    EXPECT_STREQ(value, "");
}

// Restores the current folder.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir)
    {
        // With a null buffer getcwd allocates the text itself, so it is freed after the copy. If
        // it fails, the root folder is used, and free accepts the null.
        char* old = getcwd(nullptr, 0);
        m_old = old ? old : "/";
        std::free(old);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() { EXPECT_EQ(chdir(m_old.c_str()), 0); }

private:
    std::string m_old;
};

TEST(Platform, DesktopPropertiesComeFromTheSystemWithoutAProcess)
{
    // A getprop that leaves a marker, in the current folder and first on PATH behind an empty entry: neither the
    // properties nor the log's platform description may run it.
    SornTest::TempDir dir;
    const std::string marker = dir.file("ran");
    SornTest::writeFile(dir.file("getprop"), "#!/bin/sh\ntouch \"" + marker + "\"\necho planted\n");
    chmod(dir.file("getprop").c_str(), 0700);
    // The new PATH text is built from this pointer before the variable is changed, so it is read
    // while still valid.
    const char* oldPath = ::getenv("PATH");
    SornTest::ScopedEnv path("PATH", (":" + dir.path() + ":" + (oldPath ? oldPath : "")).c_str());
    // Declared last, so the old folder is current again before the temporary one is removed.
    ScopedCwd cwd(dir.path());

    struct utsname system;
    ASSERT_EQ(uname(&system), 0);
    // Both values are taken from uname, the release as system name, space and release number, so
    // the test holds on whatever host runs it.
    const std::pair<const char*, std::string> expected[] = {
        {"ro.product.cpu.abi", system.machine},
        {"ro.build.version.release", std::string(system.sysname) + " " + system.release},
    };
    for (const auto& property : expected) {
        char value[Lum::Utils::SystemPropertyValueSize] = "";
        EXPECT_EQ(Lum::Utils::klv_system_property_get(property.first, value), static_cast<int>(property.second.size()));
        EXPECT_EQ(value, property.second) << property.first;
    }
    // What these hold depends on the host and may be empty, so only success and the absence of the
    // planted text are checked.
    for (const char* name :
         {"ro.product.board", "ro.product.manufacturer", "ro.product.model", "ro.build.version.sdk"}) {
        char value[Lum::Utils::SystemPropertyValueSize] = "";
        EXPECT_GE(Lum::Utils::klv_system_property_get(name, value), 0) << name;
        EXPECT_EQ(std::string(value).find("planted"), std::string::npos) << name;
    }
    char value[Lum::Utils::SystemPropertyValueSize] = "kept";
    // An unsupported name gives -1 and leaves the buffer alone.
    EXPECT_EQ(Lum::Utils::klv_system_property_get("persist.sys.timezone", value), -1);
    EXPECT_STREQ(value, "kept");
    // Called before the marker check, so that check covers the log's description as well as the
    // property reads.
    Lum::Utils::logSystemInfo();

    EXPECT_FALSE(Lum::Utils::isFileExists(wide(marker)));
}

} // namespace
