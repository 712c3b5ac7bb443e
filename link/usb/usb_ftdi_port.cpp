/*
 * Talks to a register behind an FTDI chip through libusb. Opening programs the baud rate with a
 * vendor request, resets the port and starts the reader last, so that it meets a configured chip.
 * Writes are split into packets and end at the first error or short transfer, without a reconnect.
 */
#include "link/usb/usb_ftdi_port.h"

#include <algorithm>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "link/usb/usb_library.h"

namespace Lum {
namespace Ports {

namespace {

// Every transfer from the chip begins with its two status bytes.
const UsbSerialAdapter::Transfer FtdiTransfer = {1024, 500, 2};
const unsigned int ControlTimeoutMs = 1000;
// Request type bits: host to device, vendor request, addressed to the device as a whole.
const unsigned char VendorOut = 0x40;
const unsigned char SetBaudRate = 3;

// The chip divides 3 MHz by this value: the low 14 bits are the whole part and the top two encode
// the fraction. For 9600 the divisor is 312.5, that is 0x138 with 0x4000 for the half, giving
// 0x4138. Values outside the table go out as the divisor itself, cut to 16 bits.
unsigned short baudDivisor(int baudRate)
{
    switch (baudRate) {
    case 1200:
        return 0x09C4;
    case 2400:
        return 0x04E2;
    case 4800:
        return 0x0271;
    case 9600:
        return 0x4138;
    case 19200:
        return 0x809C;
    case 38400:
        return 0xC04E;
    case 57600:
        return 0x0034;
    case 115200:
        return 0x001A;
    default:
        return static_cast<unsigned short>(baudRate & 0xFFFF);
    }
}

} // namespace

UsbFtdiPort::UsbFtdiPort() : UsbSerialAdapter(FtdiTransfer, false)
{
}

UsbFtdiPort::~UsbFtdiPort()
{
    stopReader();
}

int UsbFtdiPort::open()
{
    // A reader of an earlier open must not outlive the handle it reads.
    stopReader();
    setReadOk(false);
    const int result = LibUSBPort::open();
    if (result != 0)
        return result;

    const int baudRate = settings()->value(L"BaudRate").toInt(0);
    // The index is 0 because none of the fractions in the table needs the extra divisor bit that
    // it carries.
    controlTransfer(VendorOut, SetBaudRate, baudDivisor(baudRate), 0, nullptr, 0, ControlTimeoutMs);
    resetDevice();
    startReader();
    return 0;
}

int UsbFtdiPort::close()
{
    stopReader();
    return LibUSBPort::close();
}

int UsbFtdiPort::write(const void* data, int size)
{
    if (!handle() || !enabled())
        return 0;
    // Tested before the size, so a lost connection is reported even for an empty write, while a
    // closed or disabled port has already returned 0.
    if (isConnectionLost())
        return -1;
    if (size <= 0)
        return 0;

    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int position = 0;
    while (position < size) {
        // A packet size the library could not tell leaves the splitting to the library.
        const int packet = epOutMaxSize() > 0 ? epOutMaxSize() : size - position;
        const int piece = std::min(size - position, packet);
        int transferred = 0;
        const int result = lib()->bulkTransfer(handle(), epOut(), const_cast<unsigned char*>(bytes + position), piece,
                                               &transferred, static_cast<unsigned int>(timeout()));
        write_dmp(5, L"usb write:", bytes + position, transferred, piece);
        if (result != LIBUSB_SUCCESS) {
            log()->write_log(
                2, L"error = %ls",
                Lum::Utils::Encodings::to_wchar(lib()->strError(result), Lum::Utils::Encodings::ENC_UTF8).c_str());
            return 0;
        }
        // A short transfer counts as failure even when libusb reports success; the bytes already
        // sent are not reported to the caller.
        if (transferred < piece)
            return 0;
        position += piece;
    }
    return size;
}

} // namespace Ports
} // namespace Lum
