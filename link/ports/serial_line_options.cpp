/*
 * Turns numeric port settings into termios flags, and into the speed and byte length they give.
 * The termios is edited in place: the caller reads it from the device first and sets it back
 * after, so flags not touched here survive. Flags and lineSpeed both go through speedCode, so
 * their fallback agrees.
 */
#include "link/ports/serial_line_options.h"

namespace SerialLineOptions {

namespace {

speed_t speedCode(int baudRate)
{
    switch (baudRate) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return B115200;
    }
}

} // namespace

int lineSpeed(int baudRate)
{
    // An unlisted rate such as 14400 also maps to B115200 and gives 115200; 9600 comes back
    // unchanged.
    return speedCode(baudRate) == B115200 ? 115200 : baudRate;
}

int bitsPerByte(int dataBits, int parity, int stopBits)
{
    // 8 data bits, parity 0 and stopBits 0 give 1 + 8 + 0 + 1 = 10.
    const int data = dataBits == 6 || dataBits == 7 ? dataBits : 8;
    // A setting the port does not offer stands for one stop bit there.
    return 1 + data + (parity == 1 || parity == 2 ? 1 : 0) + (stopBits == 1 || stopBits == 2 ? 2 : 1);
}

void applyParity(termios& t, int parity)
{
    if (parity == 1) {
        t.c_cflag |= PARENB | PARODD;
        t.c_iflag |= INPCK;
    } else if (parity == 2) {
        t.c_cflag |= PARENB;
        t.c_cflag &= ~PARODD;
        t.c_iflag |= INPCK;
    } else {
        t.c_cflag &= ~PARENB;
        t.c_iflag &= ~INPCK;
    }
    t.c_iflag &= ~ISTRIP;
}

void applyAll(termios& t, int baudRate, int dataBits, int parity, int stopBits, int flowControl)
{
    const speed_t speed = speedCode(baudRate);
    t.c_cflag = (t.c_cflag & ~CBAUD) | speed;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);

    // The size is a multi-bit field: old bits left in would mix with the new.
    t.c_cflag &= ~CSIZE;
    if (dataBits == 6)
        t.c_cflag |= CS6;
    else if (dataBits == 7)
        t.c_cflag |= CS7;
    else
        t.c_cflag |= CS8;

    applyParity(t, parity);

    if (stopBits != 0)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;

    // Binary data must pass unchanged: ICRNL, for one, would turn a received 0x0D into 0x0A.
    t.c_iflag &= ~(INLCR | ICRNL | IXON | IXANY | IXOFF);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE);

    if (flowControl == 1)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    t.c_cflag |= CREAD | CLOCAL;
}

} // namespace SerialLineOptions
