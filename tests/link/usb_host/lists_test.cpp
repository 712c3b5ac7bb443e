// A C++ host linking libsorn.so lists the attached registers and Posiflex printers for its "Port" setting.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "link/usb/usb_device_lookup.h"
#include "link/usb/usb_vendor_ids.h"
#include "tests/link/usb_host/fake_usb_file.h"

namespace {

using Devices = std::map<std::wstring, std::wstring>;

const std::string FakeLibrary = SORN_FAKE_USB_LIBRARY;

// The build's paths are ASCII.
std::wstring folderOf(const std::string& file)
{
    // The text before the last slash is the folder, so "/a/b/lib.so" gives "/a/b". Copying char by
    // char into a wide string is right for ASCII alone.
    const std::string folder = file.substr(0, file.rfind('/'));
    return std::wstring(folder.begin(), folder.end());
}

TEST(UsbHostLists, HostLinkingTheLibraryListsRegistersAndPrinters)
{
    const FakeUsbApi* fake = SornTest::fakeUsbAt(FakeLibrary);
    // Product decides for vendor 0xFFFF: 0x0005 on 1-4 is expected among the registers, while
    // 0x0006 on 1-5 is in neither expected list.
    const FakeUsbDevice devices[] = {
        SornTest::fakeUsbDeviceAt(Lum::Utils::UsbVendorVerk, 0x0042, 1, 5, {2, 3}),
        SornTest::fakeUsbDeviceAt(0xFFFF, 0x0005, 1, 6, {4}),
        SornTest::fakeUsbDeviceAt(0x0403, 0x6001, 2, 2, {1}),
        SornTest::fakeUsbDeviceAt(0x0D3A, 0x0001, 1, 9, {7}),
        SornTest::fakeUsbDeviceAt(0xFFFF, 0x0006, 1, 7, {5}),
    };
    for (const FakeUsbDevice& device : devices)
        fake->addDevice(&device);
    const std::wstring folder = folderOf(FakeLibrary);

    // The entry present beforehand shows that the call adds to the map and keeps what the caller
    // put there.
    Devices registers = {{L"COM1", L"COM1"}};
    Lum::Utils::usbEcrVerkList(registers, folder);
    // Bus 1 with ports {2, 3} becomes "1-2.3", shown after "USB: " and stored after "USB$".
    const Devices expectedRegisters = {
        {L"COM1", L"COM1"},
        {L"USB: 1-2.3", L"USB$1-2.3"},
        {L"USB: 1-4", L"USB$1-4"},
        {L"USB: 2-1", L"USB$2-1"},
    };
    EXPECT_EQ(registers, expectedRegisters);

    Devices printers;
    Lum::Utils::usbPrinterPosiflexList(printers, folder);
    EXPECT_EQ(printers, (Devices{{L"USB: 1-7", L"USB$1-7"}}));

    // Both listings must have released their contexts by now.
    EXPECT_EQ(fake->liveContexts(), 0);
    EXPECT_EQ(fake->misuses(), 0);
}

} // namespace
