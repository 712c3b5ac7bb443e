#pragma once

// A host that takes a signal every millisecond, the way a host with a timer or a child-process handler does: a
// SIGUSR1 handler installed without SA_RESTART, and a thread that sends the signal every millisecond to every other
// thread of the process, so that the library's own threads take their share too (a thread that blocks the signal
// keeps it pending). Header only: the bindings' tests link the emulator and libsorn alone.

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace SornTest {

class SignalRain {
public:
    // flags: of the handler, SA_RESTART for a host whose handler asks the system to restart what it cuts short.
    explicit SignalRain(int flags = 0)
    {
        caught() = 0;
        struct sigaction counting {};
        counting.sa_handler = [](int) { ++caught(); };
        sigemptyset(&counting.sa_mask);
        counting.sa_flags = flags;
        sigaction(SIGUSR1, &counting, &m_previous);
        m_thread = std::thread([this] {
            // Never to the sender itself: it must keep its pace.
            sigset_t own;
            sigemptyset(&own);
            sigaddset(&own, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &own, nullptr);
            const pid_t process = getpid();
            const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
            while (!m_stop) {
                if (DIR* tasks = opendir("/proc/self/task")) {
                    while (const dirent* entry = readdir(tasks)) {
                        const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
                        if (thread > 0 && thread != self)
                            syscall(SYS_tgkill, process, thread, SIGUSR1);
                    }
                    closedir(tasks);
                } else {
                    // Without /proc the system picks the thread.
                    kill(process, SIGUSR1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~SignalRain()
    {
        m_stop = true;
        m_thread.join();
        // A signal still on its way must not end the process by the default action.
        if (m_previous.sa_handler == SIG_DFL && !(m_previous.sa_flags & SA_SIGINFO))
            m_previous.sa_handler = SIG_IGN;
        sigaction(SIGUSR1, &m_previous, nullptr);
    }
    SignalRain(const SignalRain&) = delete;
    SignalRain& operator=(const SignalRain&) = delete;

    // Signals handled so far, by any thread.
    static int count() { return caught(); }

private:
    static std::atomic<int>& caught()
    {
        static std::atomic<int> value{0};
        return value;
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    struct sigaction m_previous {};
};

} // namespace SornTest
