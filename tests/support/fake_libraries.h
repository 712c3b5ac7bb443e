#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/fake_usb_api.h"

namespace SornTest {

// Folders of the libraries the tests load at run time, each holding one file of the name the driver looks for.
// The fake "libusb1.0.so" of a variant (see fake_usb_api.h): "full", "no_open2", "no_get_device2", "no_open",
// "no_strerror".
std::string fakeUsbFolder(const std::string& variant = "full");
// The build's "libusb1.0.so" over the system's libusb-1.0, beside libsorn.
std::string usbShimFolder();
// A fake "libpanelo.so": "full" exports ShowUDrvProperties, "no_entry" does not. Both export
// `int fake_panelo_calls()`, `const wchar_t* fake_panelo_last_form()` (null for a null form name) and
// `void* fake_panelo_last_driver()`. Its ShowUDrvProperties returns 0 for a null driver and 1 otherwise.
std::string fakePaneloFolder(const std::string& variant = "full");

std::wstring wide(const std::string& path);

// The fake libusb of one variant, loaded and reset; its scripting table through ->.
class FakeUsb {
public:
    explicit FakeUsb(const std::string& variant = "full");
    ~FakeUsb();
    FakeUsb(const FakeUsb&) = delete;
    FakeUsb& operator=(const FakeUsb&) = delete;

    const FakeUsbApi* operator->() const { return m_api; }
    // The folder list that makes the driver load this variant.
    std::wstring dirs() const { return wide(m_folder); }
    const std::string& folder() const { return m_folder; }

    std::string callLog() const;
    std::vector<FakeUsbControlTransfer> controlTransfers() const;
    std::vector<FakeUsbOutTransfer> outTransfers() const;
    // The bytes of every OUT transfer in order, as far as each was reported sent.
    std::string outBytes() const;
    // Queues one bulk IN transfer for the device.
    void queueIn(const std::string& bytes, int result = 0, int device = 0);

private:
    std::string m_folder;
    void* m_handle = nullptr;
    const FakeUsbApi* m_api = nullptr;
};

// A present device with the ids, on bus 1 at address 1, configuration 1, no ports, interfaces or strings.
FakeUsbDevice fakeUsbDevice(unsigned short vendor, unsigned short product);
// Appends an interface with these endpoints ({address, attributes, maxPacketSize}) to the device.
void addFakeUsbInterface(FakeUsbDevice& device, unsigned char number, unsigned char interfaceClass,
                         std::initializer_list<FakeUsbEndpoint> endpoints);

} // namespace SornTest
