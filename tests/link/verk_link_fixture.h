#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/settings.h"
#include "link/protocol/verk20_protocol.h"
#include "tests/support/emulator/register_emulator.h"
#include "tests/support/temp_dir.h"

namespace SornTest {

// The system's clock, except that sleeps of a second or more (the link's reconnection pauses) are recorded and
// skipped, so a test can go through a reconnection while the emulator keeps real time.
class SkipLongSleepsClock : public Lum::Utils::AbstractClock {
public:
    SkipLongSleepsClock() : m_system(Lum::Utils::setClock(this)) {}
    ~SkipLongSleepsClock() override { Lum::Utils::setClock(m_system); }
    SkipLongSleepsClock(const SkipLongSleepsClock&) = delete;
    SkipLongSleepsClock& operator=(const SkipLongSleepsClock&) = delete;

    unsigned long tickCount() override { return m_system->tickCount(); }
    void sleep(int ms) override
    {
        if (ms < 1000) {
            m_system->sleep(ms);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_skipped.push_back(ms);
    }
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int ms,
                 const std::function<bool()>& ready) override
    {
        return m_system->waitFor(cv, lock, ms, ready);
    }

    std::vector<int> skipped() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_skipped;
    }

private:
    Lum::Utils::AbstractClock* m_system;
    mutable std::mutex m_mutex;
    std::vector<int> m_skipped;
};

// The link and the emulated register both run five times faster than the real dialogue, except for the handshake
// windows of half a second (the reply to an ENQ, the ACK of a frame, the next byte of a frame, the EOT): in a dialogue
// that goes right none of them runs out, so keeping them whole costs no time, and a loaded machine keeps the margin the
// register has. A test that lets such a window run out on purpose divides the windows too.
constexpr int TimeDivisor = 5;

enum class Windows { Whole, Divided };

inline Emu::EmulatorOptions fastRegister(std::size_t passwordBytes = 2, Windows windows = Windows::Whole)
{
    Emu::EmulatorOptions options;
    options.passwordBytes = passwordBytes;
    options.timings = Emu::Verk20Timings{}.scaled(TimeDivisor);
    if (windows == Windows::Whole) {
        const Emu::Verk20Timings whole;
        options.timings.enqAck = whole.enqAck;
        options.timings.frameByte = whole.frameByte;
        options.timings.eot = whole.eot;
        options.timings.frameAck = whole.frameAck;
    }
    return options;
}

// The register's real waits, for tests where the link's background thread collects: it looks every 100 ms, whatever
// the time-outs of the dialogue.
inline Emu::EmulatorOptions realTimeRegister()
{
    return Emu::EmulatorOptions{};
}

// The bytes the emulator received, once there are at least as many as expected.
inline Emu::Bytes receivedBytes(const Emu::RegisterEmulator& emulator, std::size_t expected)
{
    emulator.waitForReceived(expected);
    return emulator.received();
}

// A link's settings for a register listening on port on the loopback; no password where it is empty.
inline Settings loopbackLinkSettings(int port, const std::wstring& password = L"30")
{
    Settings settings;
    settings.set(L"Port", L"TCPIP");
    settings.set(L"IPAddress", L"127.0.0.1");
    settings.set(L"IPPort", port);
    if (!password.empty())
        settings.set(L"AccessPassword", password);
    settings.set(L"OfdPort", L"NONE");
    return settings;
}

inline Settings tcpSettings(const Emu::RegisterEmulator& emulator, const std::wstring& password = L"30")
{
    return loopbackLinkSettings(emulator.port(), password);
}

// A 2.x link opened on the emulator, with T1 to T7 divided like the register's waits: the handshake windows T1
// (reply to ENQ), T3 (ACK of the frame), T4 (EOT) and T6 (each byte) only when asked.
inline std::unique_ptr<Lum::Sorn::Verk::Verk20Protocol> openLink(const Settings& settings,
                                                                 Windows windows = Windows::Whole)
{
    auto link = std::make_unique<Lum::Sorn::Verk::Verk20Protocol>();
    for (int n = 1; n <= 7; ++n) {
        const bool window = n == 1 || n == 3 || n == 4 || n == 6;
        if (!window || windows == Windows::Divided)
            link->setTimeout(n, link->timeoutValue(n) / TimeDivisor);
    }
    link->init(settings);
    link->open();
    return link;
}

// The lines this process wrote to the log since the watch was made (test processes share the log file). Only what
// came after the watch's start is read: the shared log grows to tens of MiB over a run, and reading it whole for every
// watch takes minutes under the thread sanitizer. The log may move aside meanwhile, once or more (a rotation, which any
// process writing to the folder may run, renames it and may then compress and remove the moved file): the watch holds
// open every file that comes under the log's name while it lives, looking every millisecond from a thread of its own,
// and reads each to its end, the first from where it ended at the start, the later ones whole. A file moved aside
// within a millisecond of its making (a rotation size of a few lines) may be missed.
class LogWatch {
public:
    LogWatch() : m_path(Lum::Utils::Encodings::wstr_to_utf8(log()->fileName()))
    {
        // This process's writer may still be appending to a file another process moved aside, until it looks at the
        // name again: closed, it writes its next line to the file under the name, which the watch holds.
        log()->closeFile();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            holdFileUnderName(true);
        }
        m_watcher = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stopAsked.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_stop; }))
                holdFileUnderName(false);
        });
    }
    ~LogWatch()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_stopAsked.notify_all();
        m_watcher.join();
        for (const Held& held : m_held)
            ::close(held.fd);
    }
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

    std::string text() const
    {
        char tag[32];
        std::snprintf(tag, sizeof tag, " T:%010d:", Lum::Utils::get_current_pid());
        std::string own;
        std::lock_guard<std::mutex> lock(m_mutex);
        holdFileUnderName(false);
        // Each file's lines apart: a file may end in a line cut short.
        for (const Held& held : m_held) {
            const std::string all = readFrom(held.fd, held.from);
            for (std::size_t found = all.find(tag); found != std::string::npos;) {
                const std::size_t before = all.rfind('\n', found);
                const std::size_t begin = before == std::string::npos ? 0 : before + 1;
                const std::size_t after = all.find('\n', found);
                const std::size_t end = after == std::string::npos ? all.size() : after + 1;
                own.append(all, begin, end - begin);
                found = all.find(tag, end);
            }
        }
        return own;
    }

private:
    // A file once under the log's name, open for reading, and where its lines of the watch start.
    struct Held {
        int fd;
        dev_t device;
        ino_t inode;
        off_t from;
    };

    bool holds(dev_t device, ino_t inode) const
    {
        return std::any_of(m_held.begin(), m_held.end(),
                           [&](const Held& held) { return held.device == device && held.inode == inode; });
    }

    // Under m_mutex: takes the file under the name, unless held already; from its end at the watch's start.
    void holdFileUnderName(bool atStart) const
    {
        struct stat named;
        if (::stat(m_path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || holds(named.st_dev, named.st_ino))
            return;
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || holds(opened.st_dev, opened.st_ino)) {
            ::close(fd);
            return;
        }
        m_held.push_back({fd, opened.st_dev, opened.st_ino, atStart ? opened.st_size : 0});
    }

    static std::string readFrom(int fd, off_t offset)
    {
        std::string text;
        char block[65536];
        for (;;) {
            const ssize_t got = ::pread(fd, block, sizeof block, offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return text;
            text.append(block, static_cast<std::size_t>(got));
            offset += got;
        }
    }

    std::string m_path;
    mutable std::mutex m_mutex;
    mutable std::vector<Held> m_held;
    std::condition_variable m_stopAsked;
    bool m_stop = false;
    std::thread m_watcher;
};

inline CmdBuf cmd(const Emu::Bytes& b)
{
    return CmdBuf(b.data(), static_cast<int>(b.size()));
}

inline Emu::Bytes bytesOf(const CmdBuf& b)
{
    return Emu::Bytes(b.begin(), b.end());
}

} // namespace SornTest
