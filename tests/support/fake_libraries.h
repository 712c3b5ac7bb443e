#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/fake_panelo_api.h"
#include "tests/support/fake_usb_api.h"

namespace SornTest {

// Folders of the libraries the tests load at run time, each holding one file of the name the driver looks for.
// The fake "libusb1.0.so" of a variant (see fake_usb_api.h): "full", "no_open2", "no_get_device2", "no_open",
// "no_strerror".
std::string fakeUsbFolder(const std::string& variant = "full");
// The build's "libusb1.0.so" over the system's libusb-1.0, beside libsorn.
std::string usbShimFolder();
// A fake "libpanelo.so" (tests/support/fake_panelo_api.h): "full" exports ShowUDrvProperties, "no_entry" does not.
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

// The fake engine of the "full" variant as the driver loads it: copied once per process into an absolute temporary
// folder, since the driver keeps the first engine it loaded until the process ends. Made, it drives its driver
// (reset) and answers 1.
class FakePanelo {
public:
    struct Seen {
        FakePaneloRecord record;
        std::wstring text;
    };

    FakePanelo();
    ~FakePanelo();
    FakePanelo(const FakePanelo&) = delete;
    FakePanelo& operator=(const FakePanelo&) = delete;

    const FakePaneloApi* operator->() const { return m_api; }
    // The folder to name in "SearchDir".
    static const std::string& folder();

    // Forgets the script and what was seen; the engine answers answer from now on.
    void answer(int answer) const { m_api->reset(answer); }
    void step(int kind, const wchar_t* name = nullptr, int intValue = 0, double doubleValue = 0,
              const wchar_t* text = nullptr) const
    {
        m_api->addStep(kind, name, intValue, doubleValue, text);
    }
    // What the last dialogs saw, the shown form first.
    std::vector<Seen> seen() const;

private:
    void* m_handle = nullptr;
    const FakePaneloApi* m_api = nullptr;
};

// A present device with the ids, on bus 1 at address 1, configuration 1, no ports, interfaces or strings.
FakeUsbDevice fakeUsbDevice(unsigned short vendor, unsigned short product);
// Appends an interface with these endpoints ({address, attributes, maxPacketSize}) to the device.
void addFakeUsbInterface(FakeUsbDevice& device, unsigned char number, unsigned char interfaceClass,
                         std::initializer_list<FakeUsbEndpoint> endpoints);

} // namespace SornTest
