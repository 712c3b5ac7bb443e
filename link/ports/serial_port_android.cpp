#include "link/ports/serial_port_android.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/posix/give_way_signal.h"
#include "foundation/posix/resolved_open.h"
#include "link/ports/serial_line_options.h"

namespace {

using Lum::Utils::ResolvedOpen;

int systemError()
{
    return Lum::Utils::error_system_to_device(errno);
}

// A device name that climbs out of /dev through a ".." segment.
bool leavesDeviceFolder(const std::wstring& name)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find(L'/', start);
        const std::wstring segment =
            name.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
        if (segment == L"..")
            return true;
        if (slash == std::wstring::npos)
            return false;
        start = slash + 1;
    }
}

// A character device the system files under a class other than tty (a watchdog, memory, a random source): opening
// some of them acts by itself, so it is refused unopened. Pseudo-terminals have no entry; isatty tells them once open.
bool filedAsNoTerminal(dev_t device)
{
    char entry[64];
    std::snprintf(entry, sizeof(entry), "/sys/dev/char/%u:%u/subsystem", major(device), minor(device));
    char target[PATH_MAX];
    const ssize_t length = readlink(entry, target, sizeof(target) - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : target, "tty") != 0;
}

#ifdef SORN_TEST_SEAMS
// Built into the link tests' own copy of this file only, never into the library: tests change the name under the
// port here, between the check of the device and its opening, and choose what the output queue holds.
std::function<void()> g_afterCheckHook;
std::function<int(int, long long)> g_outputQueueHook;
long long g_writtenSinceOpen = 0;
#endif

// The device a descriptor holds: "pts/3", "./pts/3" or a link to it all give one name.
std::wstring deviceLine(const struct stat& opened)
{
    if (S_ISCHR(opened.st_mode))
        return L"serial device " + std::to_wstring(major(opened.st_rdev)) + L":" +
               std::to_wstring(minor(opened.st_rdev));
    return L"serial file " + std::to_wstring(opened.st_dev) + L":" + std::to_wstring(opened.st_ino);
}

// The line's inter-byte time-out in the tenths of a second the terminal counts (VTIME, one byte wide); 0 for none.
int waitTenths(int interByteMs)
{
    const int tenths = interByteMs > 0 ? (interByteMs + 99) / 100 : 0;
    return tenths > 255 ? 255 : tenths;
}

} // namespace

SerialPortAndroid::~SerialPortAndroid()
{
    close();
}

int SerialPortAndroid::readSettings(const Settings& settings)
{
    const int result = SerialPort::readSettings(settings);
    if (result != 0)
        return result;
    generatePortName(settings.value(L"Port").toWString(L""), settings.value(L"TTYSuffix").toWString(L""));
    return 0;
}

std::wstring SerialPortAndroid::widePath() const
{
    return Lum::Utils::Encodings::to_wchar(m_path, Lum::Utils::Encodings::ENC_UTF8);
}

void SerialPortAndroid::generatePortName(const std::wstring& port, const std::wstring& suffix)
{
    const std::wstring name = port == L"TTY" ? suffix : L"ttyS" + port;
    if (leavesDeviceFolder(name)) {
        log()->write_log(2, L"Недопустимое имя последовательного порта: %ls", name.c_str());
        m_path.clear();
        return;
    }
    m_path = "/dev/" + Lum::Utils::Encodings::to_char(name, Lum::Utils::Encodings::ENC_UTF8);
}

int SerialPortAndroid::open()
{
    close();
    if (m_path.empty())
        return -3;
    // A line is often named through a link (/dev/serial/by-id/...), so links are followed; but only a character
    // device the system does not file as some other kind is ever opened (a file, folder, pipe or watchdog never is),
    // and the device opened is the one checked, whatever the link says meanwhile. The line never becomes the host's
    // controlling terminal.
    int fd = -1;
    int error = 0;
    struct stat opened {};
    const ResolvedOpen result = Lum::Utils::openResolvedOnce(
        m_path, O_RDWR | O_NOCTTY | O_NONBLOCK,
        [](const struct stat& named) {
            if (!S_ISCHR(named.st_mode) || filedAsNoTerminal(named.st_rdev))
                return false;
#ifdef SORN_TEST_SEAMS
            if (g_afterCheckHook)
                g_afterCheckHook();
#endif
            return true;
        },
        fd, error, opened);
    switch (result) {
    case ResolvedOpen::Opened:
        break;
    case ResolvedOpen::NotFound:
        return Lum::Utils::error_system_to_device(error);
    case ResolvedOpen::Refused:
        log()->write_log(2, L"Устройство не является терминалом: %ls", widePath().c_str());
        return -3;
    case ResolvedOpen::Failed:
        // Another opener holds the line exclusively.
        return error == EBUSY ? -14 : Lum::Utils::error_system_to_device(error);
    }
    if (!isatty(fd)) {
        log()->write_log(2, L"Устройство не является терминалом: %ls", widePath().c_str());
        ::close(fd);
        return -3;
    }
    // Two users of one line would read each other's answers. TIOCEXCL keeps other openers out, the lock also those
    // the system lets past it (a privileged process, another object of this library).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        ::close(fd);
        return lockError == EWOULDBLOCK ? -14 : Lum::Utils::error_system_to_device(lockError);
    }
    ioctl(fd, TIOCEXCL);
    m_fd = fd;
    lineReached(deviceLine(opened));
#ifdef SORN_TEST_SEAMS
    g_writtenSinceOpen = 0;
#endif
    fcntl(m_fd, F_SETFL, 0);
    applyAll();
    return 0;
}

#ifdef SORN_TEST_SEAMS
void setSerialLineAfterCheckHook(std::function<void()> hook)
{
    g_afterCheckHook = std::move(hook);
}

void setSerialOutputQueueHook(std::function<int(int, long long)> hook)
{
    g_outputQueueHook = std::move(hook);
}
#endif

int SerialPortAndroid::close()
{
    if (m_fd != -1) {
        // The system's close waits for the output the line could not send (a serial driver up to its closing wait,
        // 30 s by default, on a line held by flow control) and sends it later still: a reconnection would wait that
        // long, and the next dialogue would meet the stale bytes. A line that tells no output queue (a
        // pseudo-terminal) never waits: what its far end has not read stays, and a line still held after the
        // reconnection takes nothing more than before, a frame cut short in it being dropped at the next start.
        if (m_outputStalled && outputQueued() > 0)
            tcflush(m_fd, TCOFLUSH);
        m_outputStalled = false;
        // The line stays open elsewhere (a modem's other user, a test's watcher): the next opener must get in.
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }
    return 0;
}

bool SerialPortAndroid::enabled() const
{
    return m_fd != -1;
}

int SerialPortAndroid::purgeIn(bool)
{
    return tcflush(m_fd, TCIFLUSH) == 0 ? 0 : systemError();
}

int SerialPortAndroid::purgeOut(bool)
{
    return tcflush(m_fd, TCOFLUSH) == 0 ? 0 : systemError();
}

int SerialPortAndroid::setParity(int parity)
{
    if (!enabled())
        return -1;
    m_parity = parity;
    return applyParity();
}

void SerialPortAndroid::applyAll()
{
    applyOptions();
    setWaitTimeout();
    purgeIn(false);
    // Only output the line tells it holds, as at close.
    if (outputQueued() > 0)
        purgeOut(false);
}

int SerialPortAndroid::outputQueued() const
{
    int queued = 0;
    if (ioctl(m_fd, TIOCOUTQ, &queued) != 0)
        queued = 0;
#ifdef SORN_TEST_SEAMS
    if (g_outputQueueHook)
        queued = g_outputQueueHook(queued, g_writtenSinceOpen);
#endif
    return queued;
}

int SerialPortAndroid::applyOptions()
{
    termios t{};
    if (tcgetattr(m_fd, &t) != 0)
        return systemError();

    SerialLineOptions::applyAll(t, m_baudRate, m_dataBits, m_parity, m_stopBits, m_flowControl);
    return tcsetattr(m_fd, TCSANOW, &t) == 0 ? 0 : systemError();
}

int SerialPortAndroid::applyParity()
{
    termios t{};
    if (tcgetattr(m_fd, &t) != 0)
        return systemError();
    SerialLineOptions::applyParity(t, m_parity);
    return tcsetattr(m_fd, TCSANOW, &t) == 0 ? 0 : systemError();
}

int SerialPortAndroid::setWaitTimeout()
{
    termios t{};
    if (tcgetattr(m_fd, &t) != 0)
        return systemError();
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = static_cast<cc_t>(waitTenths(m_interByteTimeout));
    const int flags = fcntl(m_fd, F_GETFL, 0);
    if (flags != -1)
        fcntl(m_fd, F_SETFL, m_interByteTimeout == 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
    return tcsetattr(m_fd, TCSANOW, &t) == 0 ? 0 : systemError();
}

int SerialPortAndroid::read(void* buffer, int size)
{
    if (!enabled())
        return -1;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    const unsigned long start = Lum::Utils::get_tick_count();
    const unsigned long total = static_cast<unsigned long>(m_totalTimeout < 0 ? 0 : m_totalTimeout);

    // A caller asked to give way (a relay being stopped) waits no longer: the read hands out what came, as at its
    // time-out.
    Lum::Utils::GiveWayPoll waitForLine;

    int got = 0;
    int n = 0;
    int readError = 0;
    // A blocking read (an inter-byte time-out set) that the system restarts after a signal starts that time again: a
    // host taking signals more often would wait on a quiet line for ever. The first wait is a poll of the same length;
    // the read then only takes what has come.
    bool readable = true;
    if (m_interByteTimeout > 0) {
        const long firstWait =
            std::min(static_cast<long>(waitTenths(m_interByteTimeout)) * 100, static_cast<long>(total));
        pollfd first{m_fd, POLLIN, 0};
        readable = waitForLine.wait(first, static_cast<int>(firstWait)) != 0;
    }
    if (readable) {
        n = static_cast<int>(::read(m_fd, out, static_cast<size_t>(size < 0 ? 0 : size)));
        readError = errno;
    }
    if (n > 0)
        got = n;
    while (got < size && Lum::Utils::stop_wait(start, total)) {
        // A failed call counts only before the first byte; a signal is no failure of the line.
        if (n < 0 && got > 0 && readError != EINTR)
            break;
        // Sleep until bytes come rather than spin on a quiet line; a line quiet up to the deadline ends the read.
        const unsigned long elapsed = (Lum::Utils::get_tick_count() - start) & 0xFFFFFFFFUL;
        pollfd waiter{m_fd, POLLIN, 0};
        const int ready = waitForLine.wait(waiter, elapsed < total ? static_cast<int>(total - elapsed) : 0);
        if (ready == 0)
            break;
        if (ready > 0 && !(waiter.revents & POLLIN))
            Lum::Utils::sleep_msec(1); // hung up: nothing will come, but the deadline still rules
        n = static_cast<int>(::read(m_fd, out + got, static_cast<size_t>(size - got)));
        readError = errno;
        if (n > 0)
            got += n;
    }
    write_dmp(5, L"serial read:", out, got, -1);
    return got;
}

int SerialPortAndroid::write(const void* data, int size)
{
    if (!enabled())
        return -1;
    const unsigned long start = Lum::Utils::get_tick_count();
    const unsigned long total = writeTime(size);
    // A blocking write waits for room for good on a line that takes nothing (flow control held by a register
    // switched off, a terminal nobody reads); the port waits for room itself, within the write's time.
    const int flags = fcntl(m_fd, F_GETFL, 0);
    const bool blocking = flags != -1 && !(flags & O_NONBLOCK);
    if (flags == -1 || (blocking && fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
        log()->write_log(3, L"serial write error - %d", errno);
        return -1;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int sent = 0;
    int result = 0;
    Lum::Utils::GiveWayPoll waitForRoom;
    // With a stall set, a line that goes on taking bytes, however slowly, keeps the write going within its time.
    unsigned long lastTaken = start;
    // A frame sent in part is a frame lost: what a signal or a full buffer cuts short goes on with the rest, on the
    // one deadline.
    while (sent < size) {
        const int n = static_cast<int>(::write(m_fd, bytes + sent, static_cast<size_t>(size - sent)));
        const int error = n < 0 ? errno : EAGAIN;
        if (n > 0) {
            sent += n;
            lastTaken = Lum::Utils::get_tick_count();
            continue;
        }
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            log()->write_log(3, L"serial write error - %d", error);
            result = sent > 0 ? sent : -1;
            break;
        }
        const unsigned long now = Lum::Utils::get_tick_count();
        const unsigned long elapsed = (now - start) & 0xFFFFFFFFUL;
        unsigned long left = elapsed < total ? total - elapsed : 0;
        if (m_writeStall >= 0) {
            const unsigned long quiet = (now - lastTaken) & 0xFFFFFFFFUL;
            const unsigned long stall = static_cast<unsigned long>(m_writeStall);
            left = std::min(left, quiet < stall ? stall - quiet : 0UL);
        }
        // A caller asked to give way (a relay being stopped) waits for no room: the write ends as at its time-out.
        pollfd room{m_fd, POLLOUT, 0};
        const int ready = left > 0 ? waitForRoom.wait(room, static_cast<int>(left)) : 0;
        if (ready == 0) {
            // A write that gave way ran out of no time: like the TCP port's connect cut short so, it logs nothing of
            // its own, and the caller's giving way tells why it ended.
            if (!Lum::Utils::giveWayAsked())
                log()->write_log(3, L"serial write timeout - %d of %d bytes sent", sent, size);
            result = -1;
            break;
        }
        if (ready < 0) {
            log()->write_log(3, L"serial write error - %d", errno);
            result = -1;
            break;
        }
        if (!(room.revents & POLLOUT))
            Lum::Utils::sleep_msec(1); // hung up: the next write tells, but the deadline still rules
    }
    if (sent >= size)
        result = sent;
    // Kept until the output is seen gone or the line closes: a later write that ends whole does not send it.
    if (sent < size)
        m_outputStalled = true;
#ifdef SORN_TEST_SEAMS
    g_writtenSinceOpen += sent;
#endif
    if (blocking)
        fcntl(m_fd, F_SETFL, flags);
    write_dmp(5, L"serial write:", data, result, size);
    return result;
}

void SerialPortAndroid::setWriteStall(int ms)
{
    m_writeStall = ms;
}

void SerialPortAndroid::setWriteBounded(bool on)
{
    m_writeBounded = on;
}

void SerialPortAndroid::discardUnsent()
{
    if (!enabled())
        return;
    if (tcflush(m_fd, TCOFLUSH) != 0)
        log()->write_log(3, L"serial output flush error - %d", errno);
    m_outputStalled = false;
}

int SerialPortAndroid::unsent()
{
    return enabled() ? outputQueued() : 0;
}

unsigned long SerialPortAndroid::writeTime(int size) const
{
    // The time-out, and what the line needs to carry the bytes at its speed (a start bit, up to eight data bits,
    // parity and two stop bits): a long frame on a slow line is no line that takes nothing.
    const unsigned long timeout = static_cast<unsigned long>(m_totalTimeout < 0 ? 0 : m_totalTimeout);
    if (m_writeBounded)
        return timeout;
    const unsigned long long bits = static_cast<unsigned long long>(size < 0 ? 0 : size) * 12ULL * 1000ULL;
    const unsigned long long speed = static_cast<unsigned long long>(SerialLineOptions::lineSpeed(m_baudRate));
    const unsigned long long carry = (bits + speed - 1) / speed;
    return timeout + static_cast<unsigned long>(std::min<unsigned long long>(carry, 0x7FFFFFFFULL - timeout));
}
