#pragma once

// The scripting interface of the fake "libusb1.0.so" that the USB tests load in place of libusb-1.0.
//
// The fake exports the 31 libusb names the driver binds (less the one a variant leaves out) and one more C
// function, `fake_usb_api`, which returns the table below. Tests reach it with dlsym on the same file the driver
// loads; SornTest::FakeUsb (tests/support/fake_libraries.h) does that and resets the fake.
//
// Variants (one folder each, see SornTest::fakeUsbFolder): "full"; "no_open2", "no_get_device2", "no_open" and
// "no_strerror", each without that libusb name. Every variant is a file of its own with its own state.
//
// Devices are scripted with addDevice and numbered from 0 in the order added. Every context sees every present
// device. A device offers one configuration; each scripted interface is one libusb_interface with one alternate
// setting, in the order given (so the array index need not equal bInterfaceNumber).
//   libusb_get_device2(ctx, path)        the present device whose nodePath equals path, else null
//   libusb_open2(device, &handle, fd)    opens it on any fd (the fd shows in the call log)
//   libusb_open_device_with_vid_pid      the first present device with those ids, opened
//   libusb_get_port_numbers              portCount numbers; LIBUSB_ERROR_OVERFLOW when the buffer is shorter
//   libusb_get_max_packet_size           the scripted endpoint's size, LIBUSB_ERROR_NOT_FOUND for another address
//   libusb_kernel_driver_active          bit n of kernelDriverMask for interface n; detach clears it, attach sets it
//   libusb_claim/release_interface       tracked per device (claimedInterfaces)
//   libusb_get/set_configuration         the device's configuration value
//   libusb_get_string_descriptor_ascii   index 1 manufacturer, 2 productName, 3 serial; empty or other: PIPE error
//   libusb_control_transfer              captured; returns the length asked for
//   libusb_bulk_transfer, OUT endpoint   captured; by default every byte goes out and the result is 0
//   libusb_bulk_transfer, IN endpoint    takes the next entry of the device's IN queue (below)
//   libusb_strerror                      libusb-1.0's English texts
// Calls on a handle whose device was unplugged (setPresent 0) give LIBUSB_ERROR_NO_DEVICE. Handles, contexts,
// descriptors and lists stay valid memory until reset, so a use after release is counted as a misuse and answered
// with LIBUSB_ERROR_INVALID_PARAM (or ignored where nothing is returned) instead of crashing.
//
// IN queue: each bulk IN transfer takes one entry: the entry's bytes (cut to the length asked for) and result.
// Queue {LIBUSB_ERROR_TIMEOUT, no data} for a time-out, {0, no data} for a zero-length packet, {-4, ...} for a
// device gone. With an empty queue the transfer waits for an entry up to its time-out (0: 1000 ms), shortened to
// the limit set with setInWaitLimit, then gives LIBUSB_ERROR_TIMEOUT with nothing transferred.
//
// Call log: one line per call except bulk IN transfers (they are only counted, as "libusb_bulk_transfer_in"):
// the libusb name, then "#<device index>" when the call has a handle or device, then its integer arguments in
// order, space-separated (pointers and output arguments left out). Examples:
//   "libusb_init", "libusb_claim_interface #0 1", "libusb_kernel_driver_active #0 0",
//   "libusb_control_transfer #0 33 32 0 1 7 1000" (requestType request value index length timeout),
//   "libusb_bulk_transfer #0 2 64 100" (endpoint length timeout), "libusb_open2 #0 7" (fd), "libusb_close #0",
//   "libusb_get_device2 /dev/bus/usb/001/004" (the path), "libusb_exit".
//
// Failures: fail(name, device, result, count) makes the next count calls (-1: every call) of that libusb name
// (for device, or any device with -1) return result without doing anything; functions that return a pointer
// return null instead, those that return a count or a value return result. For libusb_bulk_transfer it applies to
// OUT transfers only (IN has its queue); queueOut scripts short OUT transfers.

#ifdef __cplusplus
extern "C" {
#endif

enum { FAKE_USB_MAX_ENDPOINTS = 4, FAKE_USB_MAX_INTERFACES = 4, FAKE_USB_MAX_PORTS = 7, FAKE_USB_TEXT = 64 };

struct FakeUsbEndpoint {
    unsigned char address;    // bit 7 set: IN
    unsigned char attributes; // 2: bulk
    unsigned short maxPacketSize;
};

struct FakeUsbInterface {
    unsigned char number;         // bInterfaceNumber
    unsigned char interfaceClass; // bInterfaceClass (0x0A CDC data, 0x02 CDC control, 0xFF vendor)
    int endpointCount;
    struct FakeUsbEndpoint endpoints[FAKE_USB_MAX_ENDPOINTS];
};

struct FakeUsbDevice {
    unsigned short vendor;
    unsigned short product;
    unsigned short bcdDevice;
    unsigned char bus;
    unsigned char address;
    int portCount;
    unsigned char ports[FAKE_USB_MAX_PORTS];
    char nodePath[128]; // the path libusb_get_device2 finds it by; empty: none
    int interfaceCount;
    struct FakeUsbInterface interfaces[FAKE_USB_MAX_INTERFACES];
    int configuration;             // bConfigurationValue reported by libusb_get_configuration
    unsigned int kernelDriverMask; // bit n: a kernel driver is bound to interface n
    char manufacturer[FAKE_USB_TEXT];
    char productName[FAKE_USB_TEXT];
    char serial[FAKE_USB_TEXT];
};

struct FakeUsbOutTransfer {
    int device;
    unsigned char endpoint;
    int length;      // bytes asked to send
    int transferred; // bytes reported sent
    int result;
    unsigned int timeout;
};

struct FakeUsbControlTransfer {
    int device;
    unsigned char requestType;
    unsigned char request;
    unsigned short value;
    unsigned short index;
    unsigned short length;
    unsigned int timeout;
    int result;
    unsigned char data[256]; // the first bytes of the data stage of a host-to-device request
};

struct FakeUsbApi {
    // Forgets devices, queues, captures, failures, counters and the log; frees everything handed out.
    void (*reset)(void);
    // Returns the new device's index.
    int (*addDevice)(const struct FakeUsbDevice* device);
    // An absent device is left out of lists and path look-ups, and its handles give LIBUSB_ERROR_NO_DEVICE.
    void (*setPresent)(int device, int present);

    void (*fail)(const char* name, int device, int result, int count);
    void (*queueIn)(int device, int result, const unsigned char* data, int length);
    // The next OUT transfer to device reports result and at most transferred bytes (-1: all).
    void (*queueOut)(int device, int result, int transferred);
    // Longest wait of a bulk IN transfer on an empty queue, in ms; negative: no limit but the transfer's own.
    void (*setInWaitLimit)(int ms);
    // Entries not yet taken.
    int (*inPending)(int device);
    // Waits until the device's IN queue is empty; 1 when it is, 0 after timeoutMs.
    int (*waitInConsumed)(int device, int timeoutMs);

    int (*outCount)(void);
    // The i-th OUT transfer; copies up to size of its bytes to data and returns the count asked to send, or -1.
    int (*outTransfer)(int i, struct FakeUsbOutTransfer* info, unsigned char* data, int size);
    int (*controlCount)(void);
    int (*controlTransfer)(int i, struct FakeUsbControlTransfer* info); // 0, or -1 for no such transfer

    // Calls of one libusb name so far ("libusb_bulk_transfer_in" for IN transfers).
    int (*calls)(const char* name);
    // The log as lines ending in '\n'; copies at most size - 1 characters and a terminator; returns the full length.
    int (*callLog)(char* buffer, int size);
    void (*clearLog)(void);

    int (*kernelDriverActive)(int device, int interface);
    unsigned int (*claimedInterfaces)(int device); // bit n: interface n claimed
    int (*configuration)(int device);

    int (*openHandles)(void);
    int (*liveContexts)(void);
    int (*liveConfigDescriptors)(void);
    int (*liveDeviceLists)(void);
    int (*misuses)(void);
};

const struct FakeUsbApi* fake_usb_api(void);

#ifdef __cplusplus
}
#endif
