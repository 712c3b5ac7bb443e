/*
 * Checks USB device lookup against a fake libusb holding devices placed at chosen bus and port
 * positions. One half resolves a port setting such as USB$1-2.3 to a vendor and product id through
 * getPidAndVid; the other fills a map from display name to port value by scanning the attached
 * devices. The map values have the same form that the lookup accepts. Tests pass the fake's
 * directories as the search path, then compare results, captured log lines and the fake's call and
 * live-object counters.
 */
#include "link/usb/usb_device_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/dynamic_library.h"
#include "link/usb/usb_library.h"
#include "tests/link/usb_test_fixture.h"

namespace {

using namespace SornTest;
using Devices = std::map<std::wstring, std::wstring>;

// The port chain runs from the bus down to the device, so bus 1 with ports {2, 3} is addressed as
// 1-2.3. The device address plays no part in that text.
FakeUsbDevice deviceAt(unsigned short vendor, unsigned short product, unsigned char bus, unsigned char address,
                       std::initializer_list<unsigned char> ports)
{
    FakeUsbDevice device = fakeUsbDevice(vendor, product);
    placeFakeDevice(device, bus, address, ports);
    return device;
}

TEST(UsbDeviceLookup, PortValuesWithoutAPathNeverTouchTheLibrary)
{
    struct Case {
        const wchar_t* port;
        int vid;
        int pid;
    };
    // -1 stands for "left as the caller set it".
    const Case cases[] = {
        {L"USB", 0x0403, 0x6001},
        {L"USB$", -1, -1},
        {L"COM1", -1, -1},
        {L"", -1, -1},
    };
    FakeUsb fake;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.port));
        Settings settings;
        settings.set(L"Port", c.port);
        settings.set(L"Vid", 1027);
        settings.set(L"Pid", 24577);
        settings.set(L"SearchDir", fake.dirs());
        int vid = -1;
        int pid = -1;
        EXPECT_TRUE(Lum::Utils::getPidAndVid(settings, vid, pid));
        EXPECT_EQ(vid, c.vid);
        EXPECT_EQ(pid, c.pid);
    }
    // Checked once after the loop, so it covers all four port values together.
    EXPECT_EQ(fake->calls("libusb_init"), 0);
}

TEST(UsbDeviceLookup, APathSelectsTheDeviceAtExactlyThatPlace)
{
    struct Case {
        const wchar_t* port;
        int vid; // -1 for both: nothing found
        int pid;
    };
    // A match needs the whole port chain. USB$1-2 finds the shallow device and not the one below
    // it at 1-2.3, while USB$2-2.3 finds nothing although 2-2.3.1 exists. The bus is compared as a
    // number, so 01 equals 1. USB$12 and USB$1-2-3 do not name a bus and port chain and find
    // nothing.
    const Case cases[] = {
        {L"USB$1-2.3", 0x2222, 2}, {L"USB$01-2.3", 0x2222, 2}, {L"USB$1-2", 0x1111, 1}, {L"USB$2-2", -1, -1},
        {L"USB$2-2.3", -1, -1},    {L"USB$1-2.3.4", -1, -1},   {L"USB$12", -1, -1},     {L"USB$1-2-3", -1, -1},
    };
    FakeUsb fake;
    FakeUsbDevice shallow = deviceAt(0x1111, 0x0001, 1, 2, {2});
    FakeUsbDevice deep = deviceAt(0x2222, 0x0002, 1, 3, {2, 3});
    FakeUsbDevice otherBus = deviceAt(0x3333, 0x0003, 2, 2, {2, 3, 1});
    fake->addDevice(&shallow);
    fake->addDevice(&deep);
    fake->addDevice(&otherBus);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.port));
        // The fake's counter keeps growing across the loop, so each case is measured from its own
        // starting value.
        const int starts = fake->calls("libusb_init");
        Settings settings;
        settings.set(L"Port", c.port);
        settings.set(L"SearchDir", fake.dirs());
        int vid = -1;
        int pid = -1;
        EXPECT_EQ(Lum::Utils::getPidAndVid(settings, vid, pid), c.vid != -1);
        EXPECT_EQ(vid, c.vid);
        EXPECT_EQ(pid, c.pid);
        // One start per lookup is expected even for values that match nothing, and the context and
        // device list must be released on that path too.
        EXPECT_EQ(fake->calls("libusb_init"), starts + 1);
        EXPECT_EQ(fake->liveContexts(), 0);
        EXPECT_EQ(fake->liveDeviceLists(), 0);
    }
}

TEST(UsbDeviceLookup, RegisterListAcceptsTheMakersDevicesAndSkipsOthers)
{
    FakeUsb fake;
    // Vendors 0xFFFF and 0x0403 each appear with an accepted and a rejected product, which shows
    // that the vendor id alone is not enough for them. The last device has no ports, so its path
    // is just the bus, giving USB$3 without a dash.
    const FakeUsbDevice devices[] = {
        deviceAt(VerkVendor, 0x0042, 1, 5, {2, 3}), deviceAt(0xFFFF, 0x0005, 1, 6, {4}),
        deviceAt(0x0403, 0x6001, 2, 2, {1}),        deviceAt(0xFFFF, 0x0006, 1, 7, {5}),
        deviceAt(0x0403, 0x6010, 1, 8, {6}),        deviceAt(0x0D3A, 0x0001, 1, 9, {7}),
        deviceAt(VerkVendor, 0x0005, 3, 1, {}),
    };
    // Iterating by reference passes the address of the array element rather than of a copy that
    // would die with each iteration.
    for (const FakeUsbDevice& device : devices)
        fake->addDevice(&device);
    CapturingLogcat logcat;

    // The existing entry must survive, because the scan adds to the caller's map instead of
    // replacing it.
    Devices found = {{L"USB: 9-9", L"kept"}};
    Lum::Utils::usbEcrVerkList(found, fake.dirs());

    const Devices expected = {
        {L"USB: 9-9", L"kept"},    {L"USB: 1-2.3", L"USB$1-2.3"}, {L"USB: 1-4", L"USB$1-4"},
        {L"USB: 2-1", L"USB$2-1"}, {L"USB: 3", L"USB$3"},
    };
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(logged(logcat, "Найдено USB-устройств - 7"));
    EXPECT_TRUE(logged(logcat, "Проверяется устройство 1-2.3"));
    // Ids are logged as four hexadecimal digits padded with zeros, so product 0x0042 appears as
    // 0042.
    EXPECT_TRUE(logged(logcat, "idVendor = 2912, idProduct = 0042"));
    EXPECT_TRUE(logged(logcat, "Добавляется устройство 2912:0042"));
    EXPECT_TRUE(logged(logcat, "Пропускается устройство с неизвестными idVendor[FFFF] и idProduct[0006]"));
    EXPECT_TRUE(logged(logcat, "Пропускается устройство с неизвестными idVendor[0403] и idProduct[6010]"));
    EXPECT_TRUE(logged(logcat, "Пропускается устройство с неизвестными idVendor[0D3A] и idProduct[0001]"));
    EXPECT_EQ(fake->liveContexts(), 0);
    EXPECT_EQ(fake->liveDeviceLists(), 0);

    // A second scan produces the same keys, so the map must stay unchanged.
    Lum::Utils::usbEcrVerkList(found, fake.dirs());
    EXPECT_EQ(found, expected);
}

TEST(UsbDeviceLookup, PrinterListAcceptsOnlyPosiflex)
{
    FakeUsb fake;
    // Two unrelated product ids under vendor 0x0D3A are both accepted, while a device that the
    // register list would take is left out.
    const FakeUsbDevice devices[] = {
        deviceAt(0x0D3A, 0x0001, 1, 2, {1}),
        deviceAt(0x0D3A, 0x7777, 1, 3, {2, 1}),
        deviceAt(VerkVendor, 0x0005, 1, 4, {3}),
    };
    for (const FakeUsbDevice& device : devices)
        fake->addDevice(&device);

    Devices found;
    Lum::Utils::usbPrinterPosiflexList(found, fake.dirs());

    EXPECT_EQ(found, (Devices{{L"USB: 1-1", L"USB$1-1"}, {L"USB: 1-2.1", L"USB$1-2.1"}}));
}

TEST(UsbDeviceLookup, ListSkipsADeviceWhoseAddressOrDescriptorCannotBeRead)
{
    FakeUsb fake;
    const FakeUsbDevice devices[] = {
        deviceAt(VerkVendor, 0x0001, 1, 2, {1}),
        deviceAt(VerkVendor, 0x0002, 1, 3, {2}),
        deviceAt(VerkVendor, 0x0003, 1, 4, {3}),
    };
    for (const FakeUsbDevice& device : devices)
        fake->addDevice(&device);
    // Each failure must cost only the device it hits: 1-1 and 1-2 drop out, and the scan still
    // reaches 1-3. The logged numbers are the libusb codes, -8 for overflow and -1 for an I/O
    // error.
    fake->fail("libusb_get_port_numbers", 0, LIBUSB_ERROR_OVERFLOW, -1);
    fake->fail("libusb_get_device_descriptor", 1, LIBUSB_ERROR_IO, -1);
    CapturingLogcat logcat;

    Devices found;
    Lum::Utils::usbEcrVerkList(found, fake.dirs());

    EXPECT_EQ(found, (Devices{{L"USB: 1-3", L"USB$1-3"}}));
    EXPECT_TRUE(logged(logcat, "Не удалось получить адрес устройства [-8]"));
    EXPECT_TRUE(logged(logcat, "Не удалось получить дескриптор устройства [-1]"));
}

TEST(UsbDeviceLookup, ListOnlyLogsWhenTheLibraryCannotStart)
{
    FakeUsb fake;
    FakeUsbDevice device = deviceAt(VerkVendor, 0x0005, 1, 2, {1});
    fake->addDevice(&device);
    fake->fail("libusb_init", -1, LIBUSB_ERROR_NO_MEM, 1);
    CapturingLogcat logcat;

    Devices found;
    Lum::Utils::usbEcrVerkList(found, fake.dirs());
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(logged(logcat, "Ошибка инициализации libusb [-11]"));

    Settings settings;
    // This path names the device attached above, so a false result comes from the failed start and
    // not from a missing device.
    settings.set(L"Port", L"USB$1-1");
    settings.set(L"SearchDir", fake.dirs());
    fake->fail("libusb_init", -1, LIBUSB_ERROR_NO_MEM, 1);
    int vid = -1;
    int pid = -1;
    EXPECT_FALSE(Lum::Utils::getPidAndVid(settings, vid, pid));
}

TEST(UsbDeviceLookup, ListOnlyLogsWhenTheLibraryCannotBeLoaded)
{
    // The library object is shared by the whole process, so a load by an earlier test would keep
    // the failing load below from being exercised.
    if (Lum::Utils::Singleton<Lum::Utils::USBLibrary>::instance().isLoaded())
        GTEST_SKIP() << "the USB library is already loaded in this process";
    CapturingLogcat logcat;
    Devices found;
    Lum::Utils::usbEcrVerkList(found, L"/nonexistent/usb");
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(logged(logcat, "Не удалось загрузить libusb /nonexistent/usb"));
}

} // namespace
