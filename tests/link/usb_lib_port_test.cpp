/*
 * Drives the device handling of LibUSBPort through BarePort against a scripted fake of the USB
 * library, from reading the settings to opening, closing and reconnecting. A typical test
 * registers device records with the fake, passes settings to init and then calls open, which works
 * from those settings. Results are checked from both sides: the port's getters and raised codes,
 * and the fake's call log and its counts of handles, contexts and claims still held. Failures are
 * scripted in the fake before open, and a fake clock lets the reconnect tests measure pauses.
 */
#include "link/usb/lib_usb_port.h"

#include <gtest/gtest.h>

#include <string>

#include "link/usb/usb_library.h"
#include "tests/link/usb_test_fixture.h"
#include "tests/support/fake_clock.h"

namespace {

using namespace SornTest;

// The device handling of the base alone; data transfer is the concrete ports' business.
class BarePort : public Lum::Ports::LibUSBPort {
public:
    int read(void*, int) override { return 0; }
    int write(const void*, int) override { return 0; }
};

TEST(LibUSBPort, InitTakesThePathAfterTheDollarAndRefusesOtherPortTexts)
{
    struct Case {
        const wchar_t* port;
        int result;
        const wchar_t* path;
    };
    // One dollar separates the path, and plain "USB" leaves it empty. A second dollar or another
    // prefix is refused with -1, and portPath then keeps the whole text.
    const Case cases[] = {
        {L"USB", 0, L""},
        {L"USB$1-2.3", 0, L"1-2.3"},
        {L"USB$a$b", -1, L"USB$a$b"},
        {L"COM1", -1, L"COM1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.port));
        BarePort port;
        Settings settings;
        settings.set(L"Port", c.port);
        // The ids are given once as a number and once as decimal text, and both forms must be
        // read: 1027 is 0x0403 and "24577" is 0x6001. The checks below hold for refused port texts
        // too, so init must take these settings whatever it returns.
        settings.set(L"Vid", 1027);
        settings.set(L"Pid", L"24577");
        settings.set(L"Interface", 3);
        EXPECT_EQ(port.init(settings), c.result);
        EXPECT_EQ(port.portPath(), c.path);
        EXPECT_EQ(port.vid(), 0x0403);
        EXPECT_EQ(port.pid(), 0x6001);
        EXPECT_EQ(port.interface(), 3);
    }
}

TEST(LibUSBPort, SetTimeoutsTurnsZeroIntoTenMilliseconds)
{
    BarePort port;
    // Only the first argument varies and decides timeout(). Zero is replaced by 10, while -1 is
    // kept as it is.
    const int cases[][2] = {{0, 10}, {-1, -1}, {250, 250}};
    for (const auto& c : cases) {
        EXPECT_EQ(port.setTimeouts(c[0], 50, 0), 0);
        EXPECT_EQ(port.timeout(), c[1]);
    }
}

TEST(LibUSBPort, EndpointsAreTheLastOfEachDirectionUntilBothAreFound)
{
    struct Case {
        std::initializer_list<FakeUsbEndpoint> endpoints;
        unsigned char in;
        unsigned char out;
        int inSize;
        int outSize;
    };
    // In the first case 0x82 replaces 0x81 because no OUT endpoint has been seen yet. In the
    // second, 0x02 and 0x81 complete the pair, so the later 0x83 is ignored. The packet sizes must
    // follow the chosen endpoints, as 512 does for 0x82.
    const Case cases[] = {
        {{{0x81, BulkEndpoint, 64}, {0x82, BulkEndpoint, 512}, {0x02, BulkEndpoint, 32}}, 0x82, 0x02, 512, 32},
        {{{0x02, BulkEndpoint, 64}, {0x81, BulkEndpoint, 64}, {0x83, BulkEndpoint, 64}}, 0x81, 0x02, 64, 64},
    };
    for (const Case& c : cases) {
        FakeUsb fake;
        FakeUsbDevice device = fakeUsbDevice(VerkVendor, 5);
        placeFakeDevice(device, 201, 4);
        addFakeUsbInterface(device, 0, 0x0A, c.endpoints);
        fake->addDevice(&device);

        BarePort port;
        port.init(usbSettings(fake, VerkVendor, 5));
        ASSERT_EQ(port.open(), 0);
        EXPECT_EQ(port.epIn(), c.in);
        EXPECT_EQ(port.epOut(), c.out);
        EXPECT_EQ(port.epInMaxSize(), c.inSize);
        EXPECT_EQ(port.epOutMaxSize(), c.outSize);
        EXPECT_TRUE(port.enabled());
    }
}

TEST(LibUSBPort, InterfaceSearchStartsAtTheIndexOfTheConfiguredNumber)
{
    struct Case {
        int interface;
        unsigned char in; // 0: open fails with -3
    };
    // Interface number 3 sits at index 2, below where the search starts.
    const Case cases[] = {{0, 0x81}, {1, 0x82}, {3, 0}};
    // Numbers 0 and 1 equal their indexes and are found at once. For 3 the search would begin at
    // index 3, past the last of the three interfaces, so open fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface);
        FakeUsb fake;
        FakeUsbDevice device = fakeUsbDevice(VerkVendor, 5);
        placeFakeDevice(device, 201, 4);
        addFakeUsbInterface(device, 0, 0xFF, {{0x81, BulkEndpoint, 64}, {0x01, BulkEndpoint, 64}});
        addFakeUsbInterface(device, 1, 0xFF, {{0x82, BulkEndpoint, 64}, {0x02, BulkEndpoint, 64}});
        addFakeUsbInterface(device, 3, 0xFF, {{0x83, BulkEndpoint, 64}, {0x03, BulkEndpoint, 64}});
        fake->addDevice(&device);
        CapturingLogcat logcat;

        BarePort port;
        Settings settings = usbSettings(fake, VerkVendor, 5);
        settings.set(L"Interface", c.interface);
        port.init(settings);
        if (c.in == 0) {
            EXPECT_EQ(errorOf([&] { port.open(); }), -3);
            // The device was already opened when the interface search failed, so the handle must
            // have been closed on the way out.
            EXPECT_EQ(fake->openHandles(), 0);
            // Only the failures of the library are logged.
            EXPECT_FALSE(logged(logcat, "Не удалось"));
        } else {
            ASSERT_EQ(port.open(), 0);
            EXPECT_EQ(port.epIn(), c.in);
        }
    }
}

TEST(LibUSBPort, OpenTakesTheIdsOfTheDeviceItOpened)
{
    FakeUsb fake;
    // A second device on the same bus, registered first, so a port that simply took the first one
    // would report the wrong ids.
    FakeUsbDevice other = fakeUsbDevice(0x1234, 0x0001);
    placeFakeDevice(other, 201, 3, {2, 2});
    addFakeUsbInterface(other, 0, 0xFF, {{0x81, BulkEndpoint, 64}, {0x02, BulkEndpoint, 64}});
    fake->addDevice(&other);
    FakeUsbDevice device = cdcRegister();
    device.bcdDevice = 0x0210;
    fake->addDevice(&device);

    struct Case {
        Settings settings;
        const char* node;
    };
    Settings byIds = usbSettings(fake, VerkVendor, 5);
    byIds.set(L"Interface", 1);
    // With vendor and product 0 the path alone selects the device, and the ids checked below can
    // come only from the opened device.
    Settings byPath = usbSettings(fake, 0, 0, L"USB$201-2.3");
    byPath.set(L"Interface", 1);
    const Case cases[] = {{byIds, "/dev/bus/usb/201/004"}, {byPath, "/dev/bus/usb/201/004"}};
    for (const Case& c : cases) {
        // Without this the second case could pass on the line logged by the first.
        fake->clearLog();
        BarePort port;
        port.init(c.settings);
        ASSERT_EQ(port.open(), 0);
        EXPECT_NE(fake.callLog().find(std::string("libusb_get_device2 ") + c.node), std::string::npos);
        EXPECT_EQ(port.vid(), VerkVendor);
        EXPECT_EQ(port.pid(), 5);
        EXPECT_EQ(port.bcdDevice(), 0x0210);
    }
}

TEST(LibUSBPort, FailedOpenRaisesLogsAndReleasesEverything)
{
    struct Case {
        const char* name;
        // The name is null where a setting, not a library call, causes the failure.
        const char* failing; // the libusb name made to fail, or null
        int result;
        bool kernelDriver;
        bool needPermission;
        int raised;
        const char* line;
    };
    // Kernel driver and claim failures raise -14, the others -3. A line ending in an open bracket
    // is only the start of the message, since the detail after it is not compared.
    const Case cases[] = {
        {"context", "libusb_init", LIBUSB_ERROR_OTHER, false, false, -3, "Ошибка инициализации libusb [-99]"},
        {"no device at the node", "libusb_get_device2", 0, false, false, -3, "Не удалось найти устройство 2912:0005"},
        {"permission refused", nullptr, 0, false, true, -3, "Нет прав для работы с устройством"},
        {"open on the descriptor", "libusb_open2", LIBUSB_ERROR_ACCESS, false, false, -3,
         "Не удалось открыть устройство 2912:0005 ("},
        {"kernel driver", "libusb_detach_kernel_driver", LIBUSB_ERROR_BUSY, true, false, -14,
         "Не удалось отключить драйвер ядра ["},
        {"claim", "libusb_claim_interface", LIBUSB_ERROR_BUSY, false, false, -14,
         "Не удалось захватить интерфейс usb-устройства ["},
        {"configuration", "libusb_get_active_config_descriptor", LIBUSB_ERROR_IO, false, false, -3,
         "Не удалось получить настройку usb-порта ["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUsb fake;
        FakeUsbDevice device = cdcRegister();
        // Bit n of the mask stands for interface n, so this puts a kernel driver on interface 1,
        // the one configured below.
        if (c.kernelDriver)
            device.kernelDriverMask = 1u << 1;
        fake->addDevice(&device);
        // The last argument limits the failure to one call, which lets the second open below
        // succeed.
        if (c.failing)
            fake->fail(c.failing, -1, c.result, 1);
        CapturingLogcat logcat;

        BarePort port;
        Settings settings = usbSettings(fake, VerkVendor, 5);
        settings.set(L"Interface", 1);
        settings.set(L"NeedPermission", c.needPermission);
        port.init(settings);
        EXPECT_EQ(errorOf([&] { port.open(); }), c.raised);
        EXPECT_TRUE(logged(logcat, c.line));
        EXPECT_FALSE(port.enabled());
        // Each case stops open at a different step, so together these checks show that whatever
        // was acquired before that step is given back.
        EXPECT_EQ(fake->openHandles(), 0);
        EXPECT_EQ(fake->liveContexts(), 0);
        EXPECT_EQ(fake->liveConfigDescriptors(), 0);
        EXPECT_EQ(fake->claimedInterfaces(0), 0u);

        // The same port object must open after a failure without a new init. The permission case
        // is left out because its cause, the setting, is still in place.
        if (!c.needPermission) {
            ASSERT_EQ(port.open(), 0);
            EXPECT_TRUE(port.enabled());
        }
        EXPECT_EQ(fake->misuses(), 0);
    }
}

TEST(LibUSBPort, OpenDetachesTheKernelDriverAndCloseGivesInterfaceZeroBack)
{
    FakeUsb fake;
    FakeUsbDevice device = cdcRegister();
    device.kernelDriverMask = 1u << 1;
    fake->addDevice(&device);

    BarePort port;
    Settings settings = usbSettings(fake, VerkVendor, 5);
    settings.set(L"Interface", 1);
    port.init(settings);
    ASSERT_EQ(port.open(), 0);
    // Interface 1 has lost its kernel driver and is the only one claimed: the mask equals 1u << 1,
    // which is 2.
    EXPECT_EQ(fake->kernelDriverActive(0, 1), 0);
    EXPECT_EQ(fake->claimedInterfaces(0), 1u << 1);

    EXPECT_EQ(port.close(), 0);
    EXPECT_FALSE(port.enabled());
    EXPECT_EQ(fake->claimedInterfaces(0), 0u);
    // The mask set above had no driver on interface 0, so an active one here was attached by
    // close.
    EXPECT_EQ(fake->kernelDriverActive(0, 0), 1);
    EXPECT_EQ(fake->openHandles(), 0);
    EXPECT_EQ(fake->liveContexts(), 0);

    // Closing a closed port succeeds without a single library call.
    fake->clearLog();
    EXPECT_EQ(port.close(), 0);
    EXPECT_EQ(fake.callLog(), "");
}

TEST(LibUSBPort, RaiseErrorMarksOnlyALostConnectionAndAlwaysTellsTheHandler)
{
    BarePort port;
    RecordingHandler handler;
    // No handler is set on this port, so raiseError must cope without one.
    port.raiseError(-21);
    EXPECT_TRUE(port.isConnectionLost());

    BarePort other;
    other.setErrorHandler(&handler);
    // -5 reaches the handler but leaves the connection mark alone; of the two codes only -21 sets
    // it.
    other.raiseError(-5);
    EXPECT_FALSE(other.isConnectionLost());
    other.raiseError(-21);
    EXPECT_TRUE(other.isConnectionLost());
    EXPECT_EQ(handler.codes(), (std::vector<int>{-5, -21}));
}

TEST(LibUSBPort, OpenClearsALostConnection)
{
    FakeUsb fake;
    FakeUsbDevice device = cdcRegister();
    fake->addDevice(&device);
    BarePort port;
    Settings settings = usbSettings(fake, VerkVendor, 5);
    settings.set(L"Interface", 1);
    port.init(settings);
    // Sets the mark before the first open, so the check at the end shows that open itself cleared
    // it.
    port.raiseError(-21);
    ASSERT_EQ(port.open(), 0);
    EXPECT_FALSE(port.isConnectionLost());
}

TEST(LibUSBPort, ReconnectGivesUpAfterTenSecondsOfFailedOpens)
{
    FakeUsb fake;
    FakeUsbDevice device = cdcRegister();
    fake->addDevice(&device);
    // The device stays registered but is absent, so each open inside reconnect fails.
    fake->setPresent(0, 0);
    FakeClock clock;

    BarePort port;
    port.init(usbSettings(fake, VerkVendor, 5));
    const unsigned long start = clock.now();
    EXPECT_FALSE(port.reconnect());
    EXPECT_GE(clock.now() - start, 10000u);
    // Calls to libusb_init count the attempts. With a pause of 1000 ms between them, ten seconds
    // leave room for nine or ten.
    EXPECT_LE(fake->calls("libusb_init"), 10);
    EXPECT_GE(fake->calls("libusb_init"), 9);
    EXPECT_EQ(fake->liveContexts(), 0);
}

TEST(LibUSBPort, ReconnectOpensAgainAfterAPause)
{
    FakeUsb fake;
    FakeUsbDevice device = cdcRegister();
    fake->addDevice(&device);
    FakeClock clock;

    BarePort port;
    Settings settings = usbSettings(fake, VerkVendor, 5);
    settings.set(L"Interface", 1);
    port.init(settings);
    ASSERT_EQ(port.open(), 0);
    EXPECT_TRUE(port.reconnect());
    EXPECT_TRUE(port.enabled());
    // One pause of 1000 ms comes before the new open. The two inits are the first open and this
    // one, and a single open handle shows that the old one was closed.
    EXPECT_EQ(clock.sleeps(), std::vector<int>{1000});
    EXPECT_EQ(fake->calls("libusb_init"), 2);
    EXPECT_EQ(fake->openHandles(), 1);
}

} // namespace
