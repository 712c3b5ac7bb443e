/*
 * Drives the CDC and FTDI USB ports against a fake libusb, with no hardware. A test adds a fake
 * device, opens a port on it, then queues IN transfers or failures. A background reader in the
 * port collects the transfers, and read() hands out what it has gathered. Results are checked in
 * the fake's records of control transfers, OUT transfers and call counts, and in the codes the
 * error handler received. The reader runs on its own thread, so a test waits for its effects by
 * polling or by a read that needs the bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/give_way.h"
#include "link/usb/usb_cdc_port.h"
#include "link/usb/usb_ftdi_port.h"
#include "link/usb/usb_library.h"
#include "tests/link/usb_test_fixture.h"
#include "tests/link/verk_link_fixture.h"
#include "tests/support/fake_clock.h"

namespace {

using namespace SornTest;
using Lum::Ports::UsbCdcPort;
using Lum::Ports::UsbFtdiPort;

// Long enough for the reader's thread to deliver queued bytes. Tests that expect a read to run out
// of time set a shorter one first.
const int ReadTimeoutMs = 1000;

class UsbAdapterTest : public ::testing::Test {
protected:
    // The loops below that reset the fake set this limit again before opening a port.
    void SetUp() override
    {
        // Empty IN queues answer quickly, so closing never waits long for a reader.
        fake->setInWaitLimit(20);
    }

    // Adds a register and returns a port already open on its data interface, with product id 5
    // matching the fake device's 0x0005. A failed open is reported by EXPECT, as ASSERT cannot be
    // used in a function that returns a value.
    std::unique_ptr<UsbCdcPort> openCdc()
    {
        FakeUsbDevice device = cdcRegister();
        fake->addDevice(&device);
        auto port = std::make_unique<UsbCdcPort>();
        Settings settings = usbSettings(fake, VerkVendor, 5);
        settings.set(L"Interface", 1);
        port->init(settings);
        // Set before open, so the handler is in place when the reader starts.
        port->setErrorHandler(&handler);
        EXPECT_EQ(port->open(), 0);
        port->setTimeouts(ReadTimeoutMs, 0, 0);
        return port;
    }

    // The vendor and product ids must match those of ftdiAdapter(), or the port finds no device.
    // No interface is set here; the baud rate test expects the port to be on interface 0.
    std::unique_ptr<UsbFtdiPort> openFtdi(int baudRate = 115200)
    {
        FakeUsbDevice device = ftdiAdapter();
        fake->addDevice(&device);
        auto port = std::make_unique<UsbFtdiPort>();
        Settings settings = usbSettings(fake, 0x0403, 0x6001);
        settings.set(L"BaudRate", baudRate);
        port->init(settings);
        port->setErrorHandler(&handler);
        EXPECT_EQ(port->open(), 0);
        port->setTimeouts(ReadTimeoutMs, 0, 0);
        return port;
    }

    // Returns the bytes, or the count read() gave in angle brackets when it is not the size asked
    // for: a read that gave nothing yields "<0>". A failed comparison then shows the count.
    std::string readBytes(AbstractIODevice& port, int size)
    {
        std::string out(static_cast<size_t>(size), '\0');
        const int got = port.read(&out[0], size);
        return got == size ? out : "<" + std::to_string(got) + ">";
    }

    // The handler has heard of a lost connection.
    bool lostReported() const
    {
        // The code comes from the reader's thread, so this polls, for up to waitUntil's three
        // seconds, rather than looking once.
        return waitUntil([this] { return !handler.codes().empty(); });
    }

    // Fixture members outlive the ports, which are locals of the test bodies, so a reader still
    // running at the end of a test has its fake and handler.
    FakeUsb fake;
    RecordingHandler handler;
};

TEST_F(UsbAdapterTest, CdcOpenSendsTheLineCodingAndSetsTheConfigurationAgain)
{
    auto port = openCdc();

    const std::vector<FakeUsbControlTransfer> control = fake.controlTransfers();
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0].requestType, 0x21);
    EXPECT_EQ(control[0].request, 0x20);
    EXPECT_EQ(control[0].value, 0);
    EXPECT_EQ(control[0].index, 1);
    EXPECT_EQ(control[0].length, 7);
    EXPECT_EQ(control[0].timeout, 1000u);
    // The line coding is a little-endian rate, stop bits, parity and data bits: 00 C2 01 00 is
    // 0x0001C200 = 115200, then 0 for one stop bit, 0 for no parity and 8 data bits. openCdc()
    // sets no rate, so this is the default.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(control[0].data), 7),
              bytes({0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(fake->calls("libusb_get_configuration"), 1);
    EXPECT_EQ(fake->calls("libusb_set_configuration"), 1);
    EXPECT_EQ(fake->configuration(0), 1);
    // Unlike the FTDI port, which resets the device once while opening.
    EXPECT_EQ(fake->calls("libusb_reset_device"), 0);
}

TEST_F(UsbAdapterTest, CdcPortUsesTheCdcDataInterface)
{
    FakeUsbDevice device = cdcRegister();
    fake->addDevice(&device);
    UsbCdcPort port;
    // Interface 0 is the control interface: the search goes on to the data interface.
    Settings settings = usbSettings(fake, VerkVendor, 5);
    settings.set(L"Interface", 0);
    port.init(settings);
    ASSERT_EQ(port.open(), 0);
    // The bulk pair of interface 1. Interface 0 has just the interrupt endpoint 0x83, which cannot
    // carry the data.
    EXPECT_EQ(port.epIn(), 0x81);
    EXPECT_EQ(port.epOut(), 0x02);
}

TEST_F(UsbAdapterTest, FtdiOpenSetsTheChipsBaudRateDivisor)
{
    struct Case {
        int baudRate;
        unsigned short value;
    };
    // The low 14 bits hold the whole part of 3000000 / rate, the top two a code for the fraction.
    // 9600 gives 312.5: 312 is 0x138 and a half is code 1, so 0x4138. 1200 gives exactly 2500,
    // which is 0x09C4; 115200 gives about 26.04, sent as 26, 0x001A.
    const Case cases[] = {{9600, 0x4138}, {230400, 0x8400}, {115200, 0x001A}, {1200, 0x09C4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baudRate);
        // The counts below are for one open, so each rate starts from an empty record. The port of
        // the round before is already destroyed here.
        fake->reset();
        fake->setInWaitLimit(20);
        auto port = openFtdi(c.baudRate);

        const std::vector<FakeUsbControlTransfer> control = fake.controlTransfers();
        ASSERT_EQ(control.size(), 1u);
        EXPECT_EQ(control[0].requestType, 0x40);
        EXPECT_EQ(control[0].request, 3);
        EXPECT_EQ(control[0].value, c.value);
        EXPECT_EQ(control[0].index, 0);
        EXPECT_EQ(control[0].length, 0);
        EXPECT_EQ(control[0].timeout, 1000u);
        EXPECT_EQ(fake->calls("libusb_reset_device"), 1);
        EXPECT_EQ(port->interface(), 0);
    }
}

TEST_F(UsbAdapterTest, FtdiTransfersLoseTheirTwoStatusBytes)
{
    auto port = openFtdi();
    fake.queueIn(bytes({0x31, 0x60}) + "ABC");
    EXPECT_EQ(readBytes(*port, 3), "ABC");

    // One or two bytes are status alone; a transfer of two packets still loses only its first two bytes.
    fake.queueIn(bytes({0x31}));
    fake.queueIn(bytes({0x31, 0x60}));
    // With its leading status the queued transfer is 2 + 62 + 2 + 62 = 128 bytes, two full packets
    // of 64. The read expects 126, the second packet's status bytes among them. Had the short
    // transfers above left anything behind, it would come first and spoil the comparison.
    const std::string packets = std::string(62, 'a') + bytes({0x31, 0x60}) + std::string(62, 'b');
    fake.queueIn(bytes({0x31, 0x60}) + packets);
    EXPECT_EQ(readBytes(*port, static_cast<int>(packets.size())), packets);
}

// A CDC transfer has no status bytes to strip. One read gathers its five bytes from two transfers,
// and the time-out between them loses nothing.
TEST_F(UsbAdapterTest, CdcTransfersArriveWhole)
{
    auto port = openCdc();
    fake.queueIn("AB");
    fake.queueIn("", LIBUSB_ERROR_TIMEOUT);
    fake.queueIn("CDE");
    EXPECT_EQ(readBytes(*port, 5), "ABCDE");
}

TEST_F(UsbAdapterTest, ReadDeliversOnlyWholeRequestsAndKeepsTheRest)
{
    auto port = openCdc();
    // The first read waits out its whole time-out, as a fourth byte never comes.
    port->setTimeouts(200, 0, 0);
    fake.queueIn("xyz");
    unsigned char buffer[4] = {0};
    EXPECT_EQ(port->read(buffer, 4), 0);
    EXPECT_EQ(readBytes(*port, 3), "xyz");
}

// A caller asked to give way (a relay being stopped) waits for no bytes: its read ends once the flag is set, long
// before its time-out, as at its time-out; one made with the flag set does not wait, and still takes what came.
TEST_F(UsbAdapterTest, ReadGivesWayOnceAsked)
{
    using namespace std::chrono_literals;
    // Far below the time-out, far above a wake-up on a busy machine.
    const auto bound = 2s;
    auto port = openCdc();
    port->setTimeouts(10000, 0, 0);
    Lum::Utils::GiveWayFlag giveWay;
    auto readUnderFlag = [&] {
        return std::async(std::launch::async, [&] {
            // Made inside the task, so that the scope is in force on the thread that does the
            // reading.
            const Lum::Utils::GiveWayScope scope(giveWay);
            return readBytes(*port, 2);
        });
    };

    std::future<std::string> waiting = readUnderFlag();
    // Shows that the read is really waiting before the flag is set; otherwise one that returned at
    // once would pass as having given way.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the read did not wait";
    giveWay.set();
    // A future from std::async blocks in its destructor until its task ends, so a read that is
    // still waiting must be freed before the ASSERT leaves the test.
    bool ended = waiting.wait_for(bound) == std::future_status::ready;
    // A read that waits on is let go by bytes, so that the test fails rather than waits out the time-out.
    if (!ended)
        fake.queueIn("xy");
    ASSERT_TRUE(ended) << "the read did not give way";
    EXPECT_EQ(waiting.get(), "<0>");

    std::future<std::string> asked = readUnderFlag();
    ended = asked.wait_for(bound) == std::future_status::ready;
    if (!ended)
        fake.queueIn("xy");
    ASSERT_TRUE(ended) << "a read asked to give way waited";
    EXPECT_EQ(asked.get(), "<0>");

    fake.queueIn("AB");
    // The reader's thread needs a moment to take the transfer, and reads under a set flag do not
    // wait for it. So the read is repeated while it gives nothing, for two seconds at most.
    std::string got = "<0>";
    for (const auto end = std::chrono::steady_clock::now() + bound;
         got == "<0>" && std::chrono::steady_clock::now() < end;)
        got = readUnderFlag().get();
    EXPECT_EQ(got, "AB");
}

TEST_F(UsbAdapterTest, ReadOfAClosedPortGivesNothing)
{
    auto port = openCdc();
    fake.queueIn("AB");
    // The reader must have taken the bytes before the close, so that the test shows a closed port
    // withholding even data that had arrived.
    ASSERT_TRUE(fake->waitInConsumed(0, 1000));
    port->close();
    unsigned char buffer[2] = {0};
    EXPECT_EQ(port->read(buffer, 2), 0);
}

// 150 bytes over the endpoint's 64-byte packets make transfers of 64, 64 and 22.
TEST_F(UsbAdapterTest, CdcWriteGoesInPiecesOfThePacketSize)
{
    auto port = openCdc();
    std::string data;
    for (int i = 0; i < 150; ++i)
        data.push_back(static_cast<char>(i));

    EXPECT_EQ(port->write(data.data(), 150), 150);

    const std::vector<FakeUsbOutTransfer> out = fake.outTransfers();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].length, 64);
    EXPECT_EQ(out[1].length, 64);
    EXPECT_EQ(out[2].length, 22);
    for (const FakeUsbOutTransfer& transfer : out)
        EXPECT_EQ(transfer.endpoint, 0x02);
    EXPECT_EQ(fake.outBytes(), data);
}

TEST_F(UsbAdapterTest, ShortWriteTransferEndsTheWrite)
{
    auto cdc = openCdc();
    const std::string data(100, 'w');
    // The transfer succeeds but takes 10 bytes of the 64 offered. The write then returns 0, not
    // 10, and sends nothing further.
    fake->queueOut(0, LIBUSB_SUCCESS, 10);
    EXPECT_EQ(cdc->write(data.data(), 100), 0);
    EXPECT_EQ(fake.outTransfers().size(), 1u);
}

TEST_F(UsbAdapterTest, CdcWriteReconnectsAndSendsTheSamePieceAgain)
{
    auto port = openCdc();
    FakeClock clock;
    CapturingLogcat logcat;
    // The last argument is how many calls fail: one here, so the piece gets through after the
    // reconnection. The second libusb_init is that reconnection.
    fake->fail("libusb_bulk_transfer", -1, LIBUSB_ERROR_IO, 1);
    const std::string data(100, 'q');

    EXPECT_EQ(port->write(data.data(), 100), 100);

    EXPECT_TRUE(logged(logcat, "usb write error = "));
    EXPECT_EQ(fake->calls("libusb_init"), 2);
    EXPECT_EQ(fake.outBytes(), data);
}

TEST_F(UsbAdapterTest, CdcWriteGivesUpAtTheFifthFailedTransfer)
{
    auto port = openCdc();
    FakeClock clock;
    // A count of -1 makes the transfers fail without end, so the port's own limit has to stop the
    // write.
    fake->fail("libusb_bulk_transfer", -1, LIBUSB_ERROR_IO, -1);
    const std::string data(10, 'q');

    EXPECT_EQ(port->write(data.data(), 10), 0);

    // Four reconnections between the five failures.
    EXPECT_EQ(fake->calls("libusb_init"), 1 + 4);
    EXPECT_EQ(fake->misuses(), 0);
}

TEST_F(UsbAdapterTest, FtdiWriteFailsAtOnceWithoutReconnecting)
{
    auto port = openFtdi();
    CapturingLogcat logcat;
    fake->fail("libusb_bulk_transfer", -1, LIBUSB_ERROR_IO, 1);
    const std::string data(10, 'q');

    EXPECT_EQ(port->write(data.data(), 10), 0);
    EXPECT_TRUE(logged(logcat, "error = "));
    EXPECT_EQ(fake->calls("libusb_init"), 1);
    // The failed write did not mark the connection lost: the same open port sends again once
    // transfers work.
    EXPECT_EQ(port->write(data.data(), 10), 10);
}

TEST_F(UsbAdapterTest, ReaderReportsALostLinkOnlyAfterAGoodTransfer)
{
    struct Case {
        const char* name;
        int result;
    };
    const Case cases[] = {{"device gone", LIBUSB_ERROR_NO_DEVICE}, {"I/O", LIBUSB_ERROR_IO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->reset();
        fake->setInWaitLimit(20);
        // A fresh handler for each case: the fixture's keeps its codes, so the second case would
        // find the first one's and not wait. It is declared before the port, so it is destroyed
        // after it.
        RecordingHandler seen;
        CapturingLogcat logcat;
        auto port = openCdc();
        port->setErrorHandler(&seen);
        // A good transfer has to come first, since the reader ignores failures before it.
        fake.queueIn("ok");
        ASSERT_EQ(readBytes(*port, 2), "ok");

        fake.queueIn("", c.result);
        ASSERT_TRUE(waitUntil([&] { return !seen.codes().empty(); }));
        EXPECT_EQ(seen.codes(), std::vector<int>{-21});
        EXPECT_TRUE(port->isConnectionLost());
        EXPECT_TRUE(logged(logcat, "usb read error = " + std::to_string(c.result)));
        // The reader has stopped: nothing more is read.
        const int reads = fake->calls("libusb_bulk_transfer_in");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(fake->calls("libusb_bulk_transfer_in"), reads);
    }
}

TEST_F(UsbAdapterTest, CdcZeroLengthPacketAfterDataIsNoData)
{
    // A CDC device ends a transfer that filled its last packet with a zero-length packet.
    auto port = openCdc();
    CapturingLogcat logcat;
    const std::string packet(64, 'p');
    fake.queueIn(packet);
    fake.queueIn("");
    fake.queueIn("next");
    EXPECT_EQ(readBytes(*port, 68), packet + "next");

    // Alone it leaves a read to its time-out.
    port->setTimeouts(200, 0, 0);
    fake.queueIn("");
    unsigned char buffer[1];
    EXPECT_EQ(port->read(buffer, 1), 0);

    EXPECT_TRUE(handler.codes().empty());
    EXPECT_FALSE(port->isConnectionLost());
    EXPECT_FALSE(logged(logcat, "usb read error"));
    EXPECT_EQ(fake->calls("libusb_init"), 1);
}

TEST_F(UsbAdapterTest, ReaderIgnoresFailuresBeforeTheFirstGoodTransferAndAnyTimeOut)
{
    auto port = openFtdi();
    fake.queueIn("", LIBUSB_ERROR_IO);
    fake.queueIn("", LIBUSB_ERROR_PIPE);
    fake.queueIn(bytes({0x31, 0x60}) + "go");
    ASSERT_EQ(readBytes(*port, 2), "go");
    for (int i = 0; i < 5; ++i)
        fake.queueIn("", LIBUSB_ERROR_TIMEOUT);
    // Empty-queue time-outs as well.
    const int reads = fake->calls("libusb_bulk_transfer_in");
    // More than ten further transfers, of which at most five are the queued time-outs, so the
    // reader has also met an empty queue several times.
    ASSERT_TRUE(waitUntil([&] { return fake->calls("libusb_bulk_transfer_in") > reads + 10; }));
    EXPECT_TRUE(handler.codes().empty());
    EXPECT_FALSE(port->isConnectionLost());
}

TEST_F(UsbAdapterTest, CdcReadReconnectsAfterALostLink)
{
    auto port = openCdc();
    fake.queueIn("ok");
    ASSERT_EQ(readBytes(*port, 2), "ok");
    fake.queueIn("", LIBUSB_ERROR_IO);
    ASSERT_TRUE(lostReported());

    SkipLongSleepsClock clock;
    // Queued while no reader runs; the reader started by the reconnection inside read() picks it
    // up. The one long sleep before that reconnection, 1000 ms, is skipped by the clock.
    fake.queueIn("back");
    EXPECT_EQ(readBytes(*port, 4), "back");
    EXPECT_EQ(fake->calls("libusb_init"), 2);
    EXPECT_EQ(clock.skipped(), std::vector<int>{1000});
    EXPECT_FALSE(port->isConnectionLost());
}

TEST_F(UsbAdapterTest, CdcReadRaisesTheLostLinkWhenTheDeviceDoesNotComeBack)
{
    auto port = openCdc();
    fake.queueIn("ok");
    ASSERT_EQ(readBytes(*port, 2), "ok");
    fake.queueIn("", LIBUSB_ERROR_NO_DEVICE);
    ASSERT_TRUE(lostReported());
    // Taken away after the loss was reported, so that the reconnection attempted by the read finds
    // no device. The read then throws -21 instead of returning 0.
    fake->setPresent(0, 0);

    FakeClock clock;
    unsigned char buffer[1];
    EXPECT_EQ(errorOf([&] { port->read(buffer, 1); }), -21);
    EXPECT_EQ(fake->openHandles(), 0);
}

TEST_F(UsbAdapterTest, FtdiStaysLostUntilItsOwnerOpensItAgain)
{
    auto port = openFtdi();
    fake.queueIn(bytes({0x31, 0x60}) + "ok");
    ASSERT_EQ(readBytes(*port, 2), "ok");
    fake.queueIn(bytes({0x31, 0x60}), LIBUSB_ERROR_IO);
    fake.queueIn("", LIBUSB_ERROR_IO);
    ASSERT_TRUE(lostReported());

    const char byte = 'x';
    // A lost connection gives -1 at once, where a failed transfer gives 0. Neither this write nor
    // the read below reconnects, so libusb_init stays at one call until the owner closes and opens
    // the port.
    EXPECT_EQ(port->write(&byte, 1), -1);
    port->setTimeouts(50, 0, 0);
    unsigned char buffer[1];
    EXPECT_EQ(port->read(buffer, 1), 0);
    EXPECT_EQ(fake->calls("libusb_init"), 1);

    port->close();
    ASSERT_EQ(port->open(), 0);
    EXPECT_EQ(port->write(&byte, 1), 1);
}

TEST_F(UsbAdapterTest, ClosingNeverReleasesTheDeviceUnderTheReader)
{
    auto cdc = openCdc();
    // Repeated because the reader may be at a different point of its transfer each time. Once
    // close() returns the handle must be gone, and the fake must have counted no misuse of it.
    for (int i = 0; i < 20; ++i) {
        fake.queueIn("x");
        cdc->close();
        EXPECT_EQ(fake->openHandles(), 0);
        ASSERT_EQ(cdc->open(), 0);
    }
    cdc.reset();
    EXPECT_EQ(fake->openHandles(), 0);
    EXPECT_EQ(fake->liveContexts(), 0);
    EXPECT_EQ(fake->misuses(), 0);
}

TEST_F(UsbAdapterTest, OpeningAnOpenPortStopsTheEarlierReaderFirst)
{
    auto port = openFtdi();
    // No close in between: each open has to end the reader and release the handle of the one
    // before, or handles would be left over at the end.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(port->open(), 0);
    port.reset();
    EXPECT_EQ(fake->openHandles(), 0);
    EXPECT_EQ(fake->misuses(), 0);
}

} // namespace
