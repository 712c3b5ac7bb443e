/*
 * Checks the USB port of the Verk driver, a wrapper that makes the real library port inside open()
 * and passes calls on to it. The vendor id decides which port that is: FTDI for FTDI's id, CDC for
 * the other vendor tested here. Until the first open there is no inner port, so settings and
 * handler are given to the wrapper beforehand and must reach the port it makes. The last test runs
 * a whole protocol query through it, over the same fake libusb.
 */
#include "link/usb/verk_usb_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/protocol/verk20_protocol.h"
#include "link/usb/usb_cdc_port.h"
#include "link/usb/usb_ftdi_port.h"
#include "link/usb/usb_library.h"
#include "tests/link/usb_test_fixture.h"

namespace {

using namespace SornTest;
using Lum::Sorn::Verk::VerkUsbPort;

class VerkUsbPortTest : public ::testing::Test {
protected:
    void SetUp() override { fake->setInWaitLimit(20); }

    FakeUsb fake;
};

TEST_F(VerkUsbPortTest, BeforeOpenThereIsNoPortToAsk)
{
    VerkUsbPort port;
    EXPECT_EQ(port.init(usbSettings(fake, VerkVendor, 5)), 0);
    EXPECT_EQ(port.clsid(), 2);
    unsigned char byte = 0;
    // Without a port, reading and writing fail with -1, while close() and setTimeouts() count as
    // done and return 0. None of these calls touches libusb.
    EXPECT_EQ(port.read(&byte, 1), -1);
    EXPECT_EQ(port.write(&byte, 1), -1);
    EXPECT_EQ(port.close(), 0);
    EXPECT_FALSE(port.enabled());
    EXPECT_FALSE(port.isConnectionLost());
    EXPECT_EQ(port.setTimeouts(100, 0, 0), 0);
    EXPECT_EQ(port.port(), nullptr);
    EXPECT_EQ(fake->calls("libusb_init"), 0);
}

TEST_F(VerkUsbPortTest, FtdiVendorGetsTheFtdiPortOnItsOwnInterface)
{
    FakeUsbDevice device = ftdiAdapter();
    fake->addDevice(&device);
    VerkUsbPort port;
    // 1027 and 24577 are 0x0403 and 0x6001, the ids of the fake adapter.
    port.init(usbSettings(fake, 1027, 24577));

    ASSERT_EQ(port.open(), 0);

    EXPECT_NE(dynamic_cast<Lum::Ports::UsbFtdiPort*>(port.port()), nullptr);
    // The default interface of the CDC case must not be written into the settings of an FTDI port.
    EXPECT_FALSE(port.settings().exists(L"Interface"));
    EXPECT_TRUE(port.enabled());
}

TEST_F(VerkUsbPortTest, OtherVendorsGetTheCdcPortOnInterfaceOneUnlessGiven)
{
    FakeUsbDevice device = cdcRegister();
    // A second data interface, for the relay's port.
    addFakeUsbInterface(device, 2, 0x02, {{0x86, InterruptEndpoint, 8}});
    addFakeUsbInterface(device, 3, 0x0A, {{0x84, BulkEndpoint, 64}, {0x05, BulkEndpoint, 64}});
    fake->addDevice(&device);

    struct Case {
        int interface; // -1: not set
        int kept;
        unsigned char in;
    };
    // With nothing set, interface 1 is chosen and also stored in the settings; a given 3 is kept
    // and leads to that interface's own IN endpoint, 0x84.
    const Case cases[] = {{-1, 1, 0x81}, {3, 3, 0x84}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface);
        Settings settings = usbSettings(fake, VerkVendor, 5);
        if (c.interface >= 0)
            settings.set(L"Interface", c.interface);
        VerkUsbPort port;
        port.init(settings);
        ASSERT_EQ(port.open(), 0);
        EXPECT_NE(dynamic_cast<Lum::Ports::UsbCdcPort*>(port.port()), nullptr);
        // The fallback of 0 matches neither case, so a setting that was not stored fails the test.
        EXPECT_EQ(port.settings().value(L"Interface").toInt(0), c.kept);
        EXPECT_EQ(port.port()->epIn(), c.in);
    }
}

TEST_F(VerkUsbPortTest, OpenClearsAHaltOnBothBulkEndpoints)
{
    FakeUsbDevice device = cdcRegister();
    fake->addDevice(&device);
    VerkUsbPort port;
    port.init(usbSettings(fake, VerkVendor, 5));
    ASSERT_EQ(port.open(), 0);

    const std::vector<FakeUsbControlTransfer> control = fake.controlTransfers();
    // The first transfer is the line coding the CDC port sends while opening; the two after it are
    // the halts cleared, IN endpoint before OUT.
    ASSERT_EQ(control.size(), 3u);
    const unsigned short endpoints[] = {0x81, 0x02};
    for (int i = 0; i < 2; ++i) {
        const FakeUsbControlTransfer& halt = control[static_cast<size_t>(i) + 1];
        // A standard CLEAR_FEATURE request to an endpoint: value 0 names the halt feature and the
        // index is the endpoint's address.
        EXPECT_EQ(halt.requestType, 0x02);
        EXPECT_EQ(halt.request, 0x01);
        EXPECT_EQ(halt.value, 0);
        EXPECT_EQ(halt.index, endpoints[i]);
        EXPECT_EQ(halt.length, 0);
        EXPECT_EQ(halt.timeout, 1000u);
    }
}

TEST_F(VerkUsbPortTest, EveryOpenMakesAFreshPortAndReleasesTheOldOne)
{
    FakeUsbDevice device = cdcRegister();
    fake->addDevice(&device);
    VerkUsbPort port;
    port.init(usbSettings(fake, VerkVendor, 5));
    ASSERT_EQ(port.open(), 0);
    ASSERT_EQ(port.open(), 0);
    EXPECT_EQ(fake->calls("libusb_init"), 2);
    // Two initialisations but one handle: the second open released what the first had taken.
    EXPECT_EQ(fake->openHandles(), 1);

    // Closing keeps the port, which is still asked.
    EXPECT_EQ(port.close(), 0);
    EXPECT_NE(port.port(), nullptr);
    EXPECT_FALSE(port.enabled());
    EXPECT_EQ(fake->openHandles(), 0);
    EXPECT_EQ(fake->misuses(), 0);
}

TEST_F(VerkUsbPortTest, FailuresOfTheLibraryPortPassThrough)
{
    VerkUsbPort port;
    port.init(usbSettings(fake, VerkVendor, 5));
    // No device has been added yet, so the search fails. The error is thrown, and the same port
    // object can be opened again afterwards.
    EXPECT_EQ(errorOf([&] { port.open(); }), -3);
    EXPECT_FALSE(port.enabled());

    FakeUsbDevice device = cdcRegister();
    fake->addDevice(&device);
    // Fails one claim, after the device has been opened, so the handle must be closed again on the
    // way out.
    fake->fail("libusb_claim_interface", -1, LIBUSB_ERROR_BUSY, 1);
    EXPECT_EQ(errorOf([&] { port.open(); }), -14);
    EXPECT_EQ(fake->openHandles(), 0);
}

TEST_F(VerkUsbPortTest, HandlerGivenBeforeOpenHearsOfALostLink)
{
    FakeUsbDevice device = cdcRegister();
    fake->addDevice(&device);
    RecordingHandler handler;
    VerkUsbPort port;
    port.init(usbSettings(fake, VerkVendor, 5));
    // There is no inner port at this point; the wrapper has to remember the handler and give it to
    // the port that open() makes.
    port.setErrorHandler(&handler);
    ASSERT_EQ(port.open(), 0);
    port.setTimeouts(1000, 0, 0);

    fake.queueIn("ok");
    unsigned char buffer[2];
    ASSERT_EQ(port.read(buffer, 2), 2);
    fake.queueIn("", LIBUSB_ERROR_NO_DEVICE);
    ASSERT_TRUE(waitUntil([&] { return !handler.codes().empty(); }));
    EXPECT_EQ(handler.codes(), std::vector<int>{-21});
    EXPECT_TRUE(port.isConnectionLost());
}

TEST_F(VerkUsbPortTest, RegisterOnUsbAnswersAQueryLikeOneOnTcp)
{
    FakeUsbDevice device = cdcRegister();
    fake->addDevice(&device);
    // The register's side of one 2.x dialogue: ACK to ENQ, ACK to the frame, then after EOT its own ENQ, the
    // answer frame 55 00 00 with its check byte (55 ^ 00 ^ 00 ^ 03) and EOT.
    fake.queueIn(bytes({0x06}));
    fake.queueIn(bytes({0x06}));
    fake.queueIn(bytes({0x05}));
    fake.queueIn(bytes({0x02, 0x55, 0x00, 0x00, 0x03, 0x56}));
    fake.queueIn(bytes({0x04}));

    Settings settings = usbSettings(fake, VerkVendor, 5);
    // The password travels in the frame as the two bytes 00 30, ahead of the command 45.
    settings.set(L"AccessPassword", L"30");
    settings.set(L"OfdPort", L"NONE");
    Lum::Sorn::Verk::Verk20Protocol link;
    link.init(settings);
    link.open();
    // The same number that VerkUsbPort gives as its clsid().
    EXPECT_EQ(link.portType(), 2);

    const unsigned char command = 0x45;
    const CmdBuf answer = link.query(CmdBuf(&command, 1), 1000, 5);

    // The frame's 02, 03 and check byte 56 are stripped; the caller gets the three bytes between.
    EXPECT_EQ(std::string(answer.begin(), answer.end()), bytes({0x55, 0x00, 0x00}));
    // ENQ, the frame 02 00 30 45 03 76 (check byte 00 ^ 30 ^ 45 ^ 03), EOT, ACK of the register's ENQ, ACK of its
    // answer frame.
    EXPECT_EQ(fake.outBytes(), bytes({0x05, 0x02, 0x00, 0x30, 0x45, 0x03, 0x76, 0x04, 0x06, 0x06}));
    // Closed here rather than by the destructor, which would run after the checks on handles.
    link.close();
    EXPECT_EQ(fake->openHandles(), 0);
    EXPECT_EQ(fake->misuses(), 0);
}

} // namespace
