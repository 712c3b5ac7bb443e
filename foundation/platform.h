#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// One pass of a background job. Implementations are deleted through their own class.
class AbstractRoutine {
public:
    virtual void thread_routine() = 0;

protected:
    ~AbstractRoutine() = default;
};

class AbstractThread {
public:
    enum Flags { StopRequested = 1, Running = 2, Ended = 4 };

    virtual ~AbstractThread() = default;
    // Runs the routine count times (negative: until stopped), interval_ms apart. Always returns 0.
    virtual int start_thread(int interval_ms, int count) = 0;
    virtual int stop_thread() = 0;
    virtual int flags() = 0;
    virtual int request_stop() = 0;

    // A new thread object for the routine, not started; attachJvm joins it to the Java VM while it runs.
    static AbstractThread* create(AbstractRoutine* routine, bool attachJvm);
};

// A recursive lock: each enter() needs its leave().
class AbstractCriticalSection {
public:
    virtual ~AbstractCriticalSection() = default;
    virtual int enter() = 0;
    virtual int leave() = 0;
    virtual bool tryEnter() = 0;

    static AbstractCriticalSection* create();
};

// Holds an AbstractCriticalSection for a scope: waited for, or without wait only when it can be had at once (held()
// tells).
class CriticalSectionLocker {
public:
    explicit CriticalSectionLocker(AbstractCriticalSection* cs, bool wait = true) : m_cs(cs), m_held(true)
    {
        if (wait)
            m_cs->enter();
        else
            m_held = m_cs->tryEnter();
    }
    ~CriticalSectionLocker()
    {
        if (m_held)
            m_cs->leave();
    }
    CriticalSectionLocker(const CriticalSectionLocker&) = delete;
    CriticalSectionLocker& operator=(const CriticalSectionLocker&) = delete;

    bool held() const { return m_held; }

private:
    AbstractCriticalSection* m_cs;
    bool m_held;
};

// The value as upper-case hex without leading zeros, from character pos on (std::out_of_range past the end).
std::wstring int_as_hex(int value, int pos);

namespace Lum {
namespace Utils {

class DateTime {
public:
    virtual ~DateTime() = default;

    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int dayOfWeek = 0;
    int utc = 0;

    // Monotonic milliseconds through the process clock, wrapping at 32 bits.
    static unsigned long tickCount();
    static DateTime localDateTime(unsigned long* tick = nullptr);
    static DateTime utcDateTime(unsigned long* tick = nullptr);
};

// The process-wide source of monotonic time, sleeping and timed waits. Every wait of the library goes
// through it so that tests can install a fake with setClock() where sleeping advances the time at once.
class AbstractClock {
public:
    virtual ~AbstractClock() = default;
    // Milliseconds, wrapping at 32 bits; all ones when the clock cannot be read.
    virtual unsigned long tickCount() = 0;
    virtual void sleep(int ms) = 0;
    // Waits on cv (lock held by the caller) until ready() or ms have passed; returns ready().
    virtual bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                         const std::function<bool()>& ready) = 0;
    // Waits up to ms (0 or more) for something outside the process, a descriptor say: wait(n) blocks at most n real
    // milliseconds and returns above 0 once that something is ready, 0 when n passed, below 0 on failure. The
    // system clock gives wait the whole time; a test clock may let the time pass its own way.
    virtual int waitOutside(int ms, const std::function<int(int)>& wait) { return wait(ms); }
};

// Installs the process clock (not owned; null restores the monotonic system clock). Returns the previous one.
AbstractClock* setClock(AbstractClock* clock);
AbstractClock& clock();

unsigned long get_tick_count();
// True while fewer than timeout ms have passed since start.
bool stop_wait(unsigned long start, unsigned long timeout);
int sleep_msec(int ms);

// Joins threads made with attachJvm to the Java VM; the Android bridge installs one, the desktop has none.
class AbstractVmAttacher {
public:
    virtual ~AbstractVmAttacher() = default;
    // False when the thread could not be attached (it is then not detached either).
    virtual bool attachCurrentThread() = 0;
    virtual void detachCurrentThread() = 0;
};

// Installs the attacher (not owned; null: threads do not attach). Returns the previous one.
AbstractVmAttacher* setVmAttacher(AbstractVmAttacher* attacher);
AbstractVmAttacher* vmAttacher();

int error_system_to_device(int err);
unsigned long get_current_thread_id();
int get_current_pid();
// Tells a forked child from its parent: the number of forks between this process and the one that first asked (0 where
// processes are not forked). Ask once before forking, so that the count is kept from then on.
unsigned long get_fork_count();

// The log folder, ending with "/" unless empty (the current folder).
bool get_default_path(std::wstring& out);
bool get_home_path(std::wstring& out);
std::wstring getenv(const std::wstring& name);

// An Android system property into a 128-byte buffer; its length, or -1 when it cannot be read or the name is not
// made of letters, digits, '.', '_' and '-'. Android runs /system/bin/getprop; elsewhere no process is started: the
// properties the log's platform description shows come from the system (uname and the like), any other is -1.
int klv_system_property_get(const char* name, char* value);
enum { SystemPropertyValueSize = 128 };

// fopen of a file, mode as fopen takes it ("rb", "wb"), with a descriptor that no program the process starts
// inherits, from its opening on.
std::FILE* openFile(const std::wstring& path, const char* mode);
bool isFileExists(const std::wstring& path);
bool isPathExists(const std::wstring& path);
// Names (or dir + "/" + name) of the entries of dir that are not folders and do not begin with "."; empty
// when dir cannot be opened.
std::vector<std::wstring> listDirectory(const std::wstring& dir, bool fullPath);

// "2024.02.01 09:05:03+007" and "09:05:03+007" of a date and time.
std::string datetime_text(const DateTime& value);
std::string time_text(const DateTime& value);

std::string get_datetime(unsigned long* tick = nullptr);
std::string& get_datetime(std::string& out);
std::string get_time(unsigned long* tick = nullptr);
std::string& get_time(std::string& out);

} // namespace Utils
} // namespace Lum
