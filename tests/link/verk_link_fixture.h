#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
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
// watch takes minutes under the thread sanitizer.
class LogWatch {
public:
    LogWatch() : m_path(Lum::Utils::Encodings::wstr_to_utf8(log()->fileName()))
    {
        std::ifstream in(m_path, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
        m_start = size > 0 ? size : 0;
    }
    std::string text() const
    {
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream since;
        if (in.seekg(m_start))
            since << in.rdbuf();
        const std::string all = since.str();
        char tag[32];
        std::snprintf(tag, sizeof tag, " T:%010d:", Lum::Utils::get_current_pid());
        std::string own;
        std::size_t at = 0;
        while (at < all.size()) {
            std::size_t end = all.find('\n', at);
            end = end == std::string::npos ? all.size() : end + 1;
            const std::string line = all.substr(at, end - at);
            if (line.find(tag) != std::string::npos)
                own += line;
            at = end;
        }
        return own;
    }

private:
    std::string m_path;
    std::streamoff m_start = 0;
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
