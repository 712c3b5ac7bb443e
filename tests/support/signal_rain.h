#pragma once

// A host that takes a signal every millisecond, the way a host with a timer or a child-process handler does: a
// SIGUSR1 handler installed without SA_RESTART, and a thread that sends the signal every millisecond to the thread
// that made the rain and to the process (which the system hands to any thread that does not block it, the
// library's own threads among them). Header only: the bindings' tests link the emulator and libsorn alone.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace SornTest {

class SignalRain {
public:
    SignalRain() : m_target(pthread_self())
    {
        caught() = 0;
        struct sigaction counting {};
        counting.sa_handler = [](int) { ++caught(); };
        sigemptyset(&counting.sa_mask);
        counting.sa_flags = 0;
        sigaction(SIGUSR1, &counting, &m_previous);
        m_thread = std::thread([this] {
            // Never to the sender itself: it must keep its pace.
            sigset_t own;
            sigemptyset(&own);
            sigaddset(&own, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &own, nullptr);
            while (!m_stop) {
                pthread_kill(m_target, SIGUSR1);
                kill(getpid(), SIGUSR1);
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

    pthread_t m_target;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    struct sigaction m_previous {};
};

} // namespace SornTest
