#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "tests/support/emulator/bytes.h"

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
    int master() const { return m_master; }
    std::wstring suffix() const
    {
        const std::string name = m_slave.substr(std::string("/dev/").size());
        return std::wstring(name.begin(), name.end());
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

    // The register holds the line as a real one does with flow control while its input is full (printing, say): the
    // link's end sends nothing, and a write to it finds no room, until resumed. The test keeps a descriptor of the
    // slave of its own, opened before the link opens the line (which then keeps other openers out), so that the hold
    // outlasts the link's reconnections.
    bool openHold()
    {
        m_held = ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return m_held >= 0;
    }
    bool stopLinkOutput() const { return m_held >= 0 && tcflow(m_held, TCOOFF) == 0; }
    bool resumeLinkOutput() const { return m_held >= 0 && tcflow(m_held, TCOON) == 0; }

private:
    int m_master = -1;
    int m_held = -1;
    std::string m_slave;
    Emu::Bytes m_written;
};

} // namespace SornTest
