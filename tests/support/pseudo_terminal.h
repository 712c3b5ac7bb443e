#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/emulator/bytes.h"
#include "tests/support/emulator/pseudo_terminal_use.h"

namespace SornTest {

// A pseudo-terminal pair: the link opens the slave as "/dev/" + "pts/N", the test plays the register on the master.
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        m_slave = ptsname(m_master);
        m_firstUse = Emu::firstUseOfPseudoTerminal(m_slave);
    }
    ~PseudoTerminal()
    {
        if (m_held >= 0)
            ::close(m_held);
        if (m_master >= 0)
            ::close(m_master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ready() const { return !m_slave.empty(); }
    // One whose device no earlier pseudo-terminal of the test process had, so that a link meets it as a line new to the
    // process; null when the system gives none. The numbers the process had are held meanwhile, so that the system
    // gives the next one.
    static std::unique_ptr<PseudoTerminal> newToTheProcess()
    {
        std::vector<std::unique_ptr<PseudoTerminal>> held;
        for (int tries = 0; tries < 4096; ++tries) {
            auto pty = std::make_unique<PseudoTerminal>();
            if (!pty->ready())
                return nullptr;
            if (pty->m_firstUse)
                return pty;
            held.push_back(std::move(pty));
        }
        return nullptr;
    }
    int master() const { return m_master; }
    // The device name below /dev, as the settings give it.
    std::wstring suffix() const
    {
        const std::string name = m_slave.substr(std::string("/dev/").size());
        return std::wstring(name.begin(), name.end());
    }
    const std::string& slavePath() const { return m_slave; }

    void send(const Emu::Bytes& bytes)
    {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What the link writes, until count bytes have come or the line stays quiet for 2 s.
    Emu::Bytes receive(std::size_t count)
    {
        Emu::Bytes got;
        pollfd p{m_master, POLLIN, 0};
        while (got.size() < count && ::poll(&p, 1, 2000) == 1) {
            unsigned char block[64];
            const ssize_t n = ::read(m_master, block, sizeof(block));
            if (n <= 0)
                break;
            got.insert(got.end(), block, block + n);
        }
        return got;
    }
    // Reads and drops what waits at the master.
    void drain()
    {
        pollfd p{m_master, POLLIN, 0};
        unsigned char block[4096];
        while (::poll(&p, 1, 100) == 1 && ::read(m_master, block, sizeof(block)) > 0) {
        }
    }

    // Reads what the link writes until these bytes have come, or until ms passed.
    bool awaitWritten(const Emu::Bytes& wanted, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd readable{m_master, POLLIN, 0};
            if (::poll(&readable, 1, 50) != 1)
                continue;
            unsigned char block[512];
            const ssize_t n = ::read(m_master, block, sizeof block);
            if (n > 0)
                m_written.insert(m_written.end(), block, block + n);
            if (std::search(m_written.begin(), m_written.end(), wanted.begin(), wanted.end()) != m_written.end())
                return true;
        }
        return false;
    }

    // A descriptor of the slave of the test's own, opened before the link opens the line (which then keeps other
    // openers out): it outlasts the link's reconnections, and what follows goes through it.
    bool openHold()
    {
        m_held = ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return m_held >= 0;
    }

    // The register holds the line as a real one does with flow control while its input is full (printing, say): the
    // link's end sends nothing, and a write to it finds no room, until resumed.
    bool stopLinkOutput() const { return m_held >= 0 && tcflow(m_held, TCOOFF) == 0; }
    bool resumeLinkOutput() const { return m_held >= 0 && tcflow(m_held, TCOON) == 0; }

    termios lineSettings() const
    {
        termios t{};
        tcgetattr(m_held, &t);
        return t;
    }
    // The line refuses further openers (those the system does not let past it).
    bool exclusive() const
    {
        int on = 0;
        ioctl(m_held, TIOCGEXCL, &on);
        return on != 0;
    }
    void setVtime(int tenths)
    {
        termios t = lineSettings();
        t.c_cc[VTIME] = static_cast<cc_t>(tenths);
        tcsetattr(m_held, TCSANOW, &t);
    }
    // Fills the line towards the master, which nobody reads, until it takes no more byte: what the system moves on
    // into the master's own buffer meanwhile is filled again. Returns the bytes it took.
    std::size_t fill()
    {
        if (m_held < 0)
            return 0;
        std::size_t total = 0;
        for (;;) {
            std::size_t round = 0;
            const unsigned char block[4096] = {};
            for (std::size_t chunk : {sizeof(block), std::size_t(1)}) {
                ssize_t n = 0;
                while ((n = ::write(m_held, block, chunk)) > 0 || (n < 0 && errno == EINTR))
                    round += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            total += round;
            if (round == 0 && total > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return total;
    }

private:
    int m_master = -1;
    int m_held = -1;
    std::string m_slave;
    bool m_firstUse = false;
    Emu::Bytes m_written;
};

} // namespace SornTest
