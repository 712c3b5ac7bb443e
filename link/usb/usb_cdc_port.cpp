/*
 * Talks to a CDC-ACM register through libusb. Opening sends the line coding, applies the
 * configuration again and only then starts the reader, while closing joins the reader before the
 * device is released. Writes go out in packet-sized pieces, and a failed transfer is answered with
 * a reconnect within the same call.
 */
#include "link/usb/usb_cdc_port.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_codecs.h"
#include "foundation/encodings.h"
#include "foundation/log.h"
#include "link/usb/usb_library.h"

namespace Lum {
namespace Ports {

namespace {

const UsbSerialAdapter::Transfer CdcTransfer = {256, 100, 0};
const int MaxWriteFailures = 5;
const unsigned int ControlTimeoutMs = 1000;

} // namespace

UsbCdcPort::UsbCdcPort() : UsbSerialAdapter(CdcTransfer, true)
{
}

UsbCdcPort::~UsbCdcPort()
{
    // Stopped here, while this class's overrides still exist; once the base destructors run, a
    // live reader could no longer reach them.
    stopReader();
}

int UsbCdcPort::open()
{
    // A reader of an earlier open must not outlive the handle it reads.
    stopReader();
    setReadOk(false);
    const int result = LibUSBPort::open();
    if (result != 0)
        return result;

    // SET_LINE_CODING: 115200 baud, 1 stop bit, no parity, 8 data bits.
    unsigned char coding[7] = {0, 0, 0, 0, 0, 0, 8};
    // 115200 is 0x0001C200, so the first four bytes of the coding become 00 C2 01 00 on any host.
    const unsigned int rate = Lum::Utils::Ints::fromHostOrder<unsigned int, int>(115200, Lum::Utils::LittleEndian);
    std::memcpy(coding, &rate, 4);
    controlTransfer(0x21, 0x20, 0, 1, coding, sizeof(coding), ControlTimeoutMs);
    resetDevice();
    startReader();
    return 0;
}

int UsbCdcPort::close()
{
    // The reader is joined before the device it reads is released.
    stopReader();
    LibUSBPort::close();
    return 0;
}

int UsbCdcPort::resetDevice()
{
    if (!handle())
        return 0;
    // Selecting the configuration that is already active makes libusb perform a light reset of the
    // device.
    const int configuration = lib()->getConfiguration(handle());
    return lib()->setConfiguration(handle(), configuration);
}

bool UsbCdcPort::checkInterface(const libusb_interface* interface)
{
    return interface && interface->num_altsetting >= 1 && interface->altsetting[0].bInterfaceClass == LIBUSB_CLASS_DATA;
}

int UsbCdcPort::write(const void* data, int size)
{
    if (!handle() || !enabled())
        return 0;

    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Counted over the whole call, not per piece. The fifth failure returns before reconnect is
    // tried, so one call reconnects four times at most.
    int failures = 0;
    int position = 0;
    while (position < size) {
        // A packet size the library could not tell leaves the splitting to the library.
        const int packet = epOutMaxSize() > 0 ? epOutMaxSize() : size - position;
        // With 64-byte packets, 150 bytes go out as 64, 64 and 22.
        const int piece = std::min(size - position, packet);
        int transferred = 0;
        const int result = lib()->bulkTransfer(handle(), epOut(), const_cast<unsigned char*>(bytes + position), piece,
                                               &transferred, static_cast<unsigned int>(timeout()));
        write_dmp(5, L"usb write:", bytes + position, transferred, piece);
        if (result == LIBUSB_SUCCESS) {
            if (transferred < piece)
                return 0;
            // Moves only after a full piece, so the pass after a reconnect repeats the failed
            // piece, asking for the handle and endpoint anew.
            position += piece;
            continue;
        }
        log()->write_log(
            3, L"usb write error = %ls",
            Lum::Utils::Encodings::to_wchar(lib()->strError(result), Lum::Utils::Encodings::ENC_UTF8).c_str());
        if (++failures >= MaxWriteFailures || !reconnect())
            return 0;
    }
    return size > 0 ? size : 0;
}

} // namespace Ports
} // namespace Lum
