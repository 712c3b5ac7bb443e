/*
 * Checks USBLibrary, the wrapper that loads libusb1.0.so at run time and forwards calls to it.
 * Loading comes first: which folder is used, which functions may be absent, what is raised on
 * failure, and how the debug level and concurrent loads behave. The USBLibraryLoaded fixture then
 * loads a fake library, adds one device and opens a context, and its tests compare what goes into
 * a wrapper with what the fake recorded and returned. Loading and unloaded use raise
 * Lum::Exception, whereas errors of the library's own calls come back as results. The last test
 * runs over the system's libusb instead of the fake.
 */
#include "link/usb/usb_library.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/error.h"
#include "tests/support/fake_libraries.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using Lum::Utils::USBLibrary;
using SornTest::FakeUsb;
using SornTest::wide;
using ::testing::HasSubstr;

const std::wstring UsbText = L"Не удалось загрузить библиотеку libusb1.0.so";

// Turns an expected exception into a comparable pair of code and text. A call that raises nothing
// gives {0, empty text}, and exceptions other than Lum::Exception pass through and fail the test.
template <typename F> std::pair<int, std::wstring> raised(F call)
{
    try {
        call();
    } catch (const Lum::Exception& e) {
        return {e.code(), e.codeDescription()};
    }
    return {0, std::wstring()};
}

std::string env(const char* name)
{
    // getenv returns null for a variable that is not set, and a std::string must not be built from
    // null.
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
}

// A CDC-like device on bus 1 behind ports 2 and 3, node /dev/bus/usb/001/007.
FakeUsbDevice cdcDevice()
{
    // The node path has to agree with bus 1 and address 7, because the fixture finds the device by
    // that path, and portCount has to match the ports filled in. The manufacturer text is what
    // string descriptor 1 returns in the tests below.
    FakeUsbDevice device = SornTest::fakeUsbDevice(0xFFFF, 0x0005);
    device.address = 7;
    device.portCount = 2;
    device.ports[0] = 2;
    device.ports[1] = 3;
    std::strcpy(device.nodePath, "/dev/bus/usb/001/007");
    std::strcpy(device.manufacturer, "Verk");
    SornTest::addFakeUsbInterface(device, 0, 0x02, {{0x83, 3, 8}});
    SornTest::addFakeUsbInterface(device, 1, 0x0A, {{0x81, 2, 64}, {0x02, 2, 64}});
    return device;
}

// Pairs a build of the fake library with the function whose absence the error must name.
struct MissingName {
    const char* variant;
    const char* name;
};

// GoogleTest finds this overload by argument type and uses it to print the parameter, in place of
// a dump of the struct's bytes.
void PrintTo(const MissingName& missing, std::ostream* out)
{
    *out << missing.name;
}

class USBLibraryMissingName : public ::testing::TestWithParam<MissingName> {};

TEST_P(USBLibraryMissingName, RaisesMinus5012NamingItAndStaysUnloaded)
{
    FakeUsb fake(GetParam().variant);
    USBLibrary lib;

    // The file is found here but is incomplete, which has its own code: -5012 with the function's
    // name added to the text, against -13 when no library can be loaded.
    EXPECT_EQ(raised([&] { lib.load(fake.dirs()); }),
              std::make_pair(-5012, UsbText + L" (не найден метод \"" + wide(GetParam().name) + L"\")"));
    EXPECT_FALSE(lib.isLoaded());
    libusb_context* ctx = nullptr;
    // A failed load must not leave some functions usable. init raises as if nothing had been
    // loaded, and the zero count shows that the call never reached the fake.
    EXPECT_EQ(raised([&] { lib.init(&ctx); }), std::make_pair(-13, UsbText));
    EXPECT_EQ(fake->calls("libusb_init"), 0);
}

// The variant doubles as the test name suffix, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Variants, USBLibraryMissingName,
                         ::testing::Values(MissingName{"no_open2", "libusb_open2"},
                                           MissingName{"no_get_device2", "libusb_get_device2"},
                                           MissingName{"no_open", "libusb_open"}),
                         [](const auto& info) { return std::string(info.param.variant); });

TEST(USBLibrary, WithoutLibusbStrerrorTheCLibraryTextStandsIn)
{
    // Unlike the functions above, libusb_strerror is optional: the load succeeds and the number
    // goes to the C library's strerror unchanged.
    FakeUsb fake("no_strerror");
    USBLibrary lib;
    lib.load(fake.dirs());

    ASSERT_TRUE(lib.isLoaded());
    EXPECT_EQ(lib.strError(EIO), std::strerror(EIO));
}

TEST(USBLibrary, StrErrorGivesTheLibraryText)
{
    FakeUsb fake;
    USBLibrary lib;
    lib.load(fake.dirs());

    EXPECT_EQ(lib.strError(LIBUSB_ERROR_TIMEOUT), "Operation timed out");
}

TEST(USBLibrary, EveryWrapperRaisesMinus13WhileNothingIsLoaded)
{
    // Null handles and devices are enough below, since each wrapper must raise before it uses its
    // arguments.
    USBLibrary lib;
    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
    libusb_device* device = nullptr;
    libusb_config_descriptor* config = nullptr;
    libusb_device** list = nullptr;
    libusb_device_descriptor descriptor{};
    std::vector<unsigned char> ports;
    unsigned char data[8] = {};
    int transferred = 0;
    // The lambdas hold references to the locals above, so the table must not outlive them. A new
    // wrapper in USBLibrary needs its own row here, as nothing else would show that it checks for
    // a loaded library.
    const std::vector<std::pair<const char*, std::function<void()>>> wrappers = {
        {"init", [&] { lib.init(&ctx); }},
        {"exit", [&] { lib.exit(&ctx); }},
        {"strError", [&] { lib.strError(-1); }},
        {"close", [&] { lib.close(handle); }},
        {"getDevice", [&] { lib.getDevice(handle); }},
        {"claimInterface", [&] { lib.claimInterface(handle, 1); }},
        {"releaseInterface", [&] { lib.releaseInterface(handle, 1); }},
        {"openPidVid", [&] { lib.openPidVid(ctx, 1, 2); }},
        {"clearHalt", [&] { lib.clearHalt(handle, 0x81); }},
        {"resetDevice", [&] { lib.resetDevice(handle); }},
        {"setAutoDetachKernelDriver", [&] { lib.setAutoDetachKernelDriver(handle, 1); }},
        {"controlTransfer", [&] { lib.controlTransfer(handle, 0x21, 0x20, 0, 1, data, 7, 1000); }},
        {"bulkTransfer", [&] { lib.bulkTransfer(handle, 0x02, data, 8, &transferred, 100); }},
        {"getActiveConfigDescriptor", [&] { lib.getActiveConfigDescriptor(device, &config); }},
        {"freeConfigDescriptor", [&] { lib.freeConfigDescriptor(config); }},
        {"attachKernelDriver", [&] { lib.attachKernelDriver(handle, 0); }},
        {"detachKernelDriver", [&] { lib.detachKernelDriver(handle, 0); }},
        {"activeKernelDriver", [&] { lib.activeKernelDriver(handle, 0); }},
        {"maxPacketSize", [&] { lib.maxPacketSize(device, 0x81); }},
        {"devicePath", [&] { lib.devicePath(device, ports); }},
        {"busNumber", [&] { lib.busNumber(device); }},
        {"deviceAddress", [&] { lib.deviceAddress(device); }},
        {"getConfiguration", [&] { lib.getConfiguration(handle); }},
        {"setConfiguration", [&] { lib.setConfiguration(handle, 1); }},
        {"deviceList", [&] { lib.deviceList(ctx, &list); }},
        {"freeDeviceList", [&] { lib.freeDeviceList(list, 0); }},
        {"stringDescriptor", [&] { lib.stringDescriptor(handle, 1); }},
        {"deviceDescriptor", [&] { lib.deviceDescriptor(device, &descriptor); }},
        {"getBoxedDevice", [&] { lib.getBoxedDevice(ctx, "/dev/bus/usb/001/007"); }},
        {"open", [&] { lib.open(device, &handle, 3); }},
    };
    // The wrapper's name is added to a failure, because the loop would otherwise not tell which
    // row it was.
    for (const auto& wrapper : wrappers)
        EXPECT_EQ(raised(wrapper.second), std::make_pair(-13, UsbText)) << wrapper.first;
}

TEST(USBLibrary, FileInNoFolderRaisesMinus13AndALaterGoodListLoads)
{
    SornTest::TempDir empty;
    FakeUsb fake;
    USBLibrary lib;

    EXPECT_EQ(raised([&] { lib.load(wide(empty.path())); }), std::make_pair(-13, UsbText));
    EXPECT_FALSE(lib.isLoaded());
    // Folders are separated by a colon and tried in order. The empty one is passed over, and
    // folder then holds the one that supplied the file. The same object is used again, so the
    // earlier failure must leave nothing behind that blocks a load.
    lib.load(wide(empty.path()) + L":" + fake.dirs());
    EXPECT_TRUE(lib.isLoaded());
    EXPECT_EQ(lib.folder, fake.dirs());
}

// The checks of the debug level, in a process that has loaded nothing yet; each one missed is written to stderr.
int debugLevelFaults()
{
    // Faults are counted rather than asserted, because the count becomes the exit code of the
    // child process, which is all the parent test sees.
    int faults = 0;
    auto expectLevel = [&faults](const char* when, const char* level) {
        const std::string now = env("LIBUSB_DEBUG");
        if (now != level) {
            std::fprintf(stderr, "LIBUSB_DEBUG %s: %s, not %s\n", when, now.c_str(), level);
            ++faults;
        }
    };
    // A level from the host that differs from the 2 expected later, so the first load must be seen
    // to overwrite it.
    SornTest::ScopedEnv debug("LIBUSB_DEBUG", "4");
    SornTest::TempDir empty;
    FakeUsb fake;
    USBLibrary lib;

    // A load that finds no library still counts as the first one and must set the level: 4 becomes
    // 2.
    const int failedLoad = raised([&] { lib.load(wide(empty.path())); }).first;
    if (failedLoad != -13) {
        std::fprintf(stderr, "a load with no library raised %d, not -13\n", failedLoad);
        ++faults;
    }
    expectLevel("after the first load, failed", "2");

    // From here on the host's value must survive, both a later load of the same object and the
    // first load of another, so the "already set" state belongs to the process and not to a
    // USBLibrary.
    debug.set("3");
    lib.load(fake.dirs());
    expectLevel("set by the host, after a load", "3");
    USBLibrary other;
    other.load(fake.dirs());
    expectLevel("after another library's first load", "3");
    return faults;
}

// The level is set once in a process, so the first load must be the process's first: the checks run in a new process
// of this program, started for them alone, whatever the tests before loaded here.
TEST(USBLibrary, DebugLevelIsSetOnceBeforeTheFirstLoadAndThenLeftToTheHost)
{
    // The "threadsafe" style starts the program again and runs just this test up to the statement,
    // so the child has loaded nothing. A plain fork would inherit the libraries already loaded.
    // The flag is global, so the previous style is put back for later tests.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(debugLevelFaults()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(USBLibrary, ConcurrentFirstLoadsAllSucceed)
{
    // Eight threads share one USBLibrary and race to load it, each with a context of its own.
    FakeUsb fake;
    USBLibrary lib;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            try {
                lib.load(fake.dirs());
                libusb_context* ctx = nullptr;
                if (lib.init(&ctx) != 0)
                    ++failures;
                lib.exit(&ctx);
            } catch (const Lum::Exception&) {
                // An exception leaving a thread function would end the whole program, so it is
                // counted instead.
                ++failures;
            }
        });
    // All threads must be joined before failures is read and before the objects they refer to are
    // destroyed.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(lib.isLoaded());
}

// Gives each test a loaded library, an open context and the device from cdcDevice.
class USBLibraryLoaded : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_lib.load(m_fake.dirs());
        // The device must be known to the fake before getBoxedDevice looks up its node.
        m_fake->addDevice(&m_spec);
        ASSERT_EQ(m_lib.init(&m_ctx), 0);
        m_device = m_lib.getBoxedDevice(m_ctx, "/dev/bus/usb/001/007");
        ASSERT_NE(m_device, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even if SetUp failed or the test called exit itself. In both cases m_ctx
        // can be null, and there is nothing to release.
        if (m_ctx)
            m_lib.exit(&m_ctx);
    }

    FakeUsb m_fake;
    USBLibrary m_lib;
    FakeUsbDevice m_spec = cdcDevice();
    libusb_context* m_ctx = nullptr;
    libusb_device* m_device = nullptr;
};

TEST_F(USBLibraryLoaded, ExitLeavesTheContextPointerNull)
{
    m_lib.exit(&m_ctx);

    EXPECT_EQ(m_ctx, nullptr);
    EXPECT_EQ(m_fake->liveContexts(), 0);
}

TEST_F(USBLibraryLoaded, DevicePathGivesThePortNumbersOutermostFirst)
{
    // Starts longer than the answer and filled with 9, so the result must be both shortened to two
    // entries and overwritten.
    std::vector<unsigned char> ports(3, 9);

    EXPECT_EQ(m_lib.devicePath(m_device, ports), 2);
    EXPECT_EQ(ports, (std::vector<unsigned char>{2, 3}));
    EXPECT_EQ(m_lib.busNumber(m_device), 1);
    EXPECT_EQ(m_lib.deviceAddress(m_device), 7);
}

TEST_F(USBLibraryLoaded, FailedDevicePathReturnsTheErrorWithEightZeroBytes)
{
    m_fake->fail("libusb_get_port_numbers", -1, LIBUSB_ERROR_OVERFLOW, 1);
    std::vector<unsigned char> ports{1, 2};

    EXPECT_EQ(m_lib.devicePath(m_device, ports), LIBUSB_ERROR_OVERFLOW);
    // The two old entries must be gone: on failure the vector holds eight zeros whatever its size
    // was before, so callers have to look at the return value and not at the ports.
    EXPECT_EQ(ports, std::vector<unsigned char>(8, 0));
}

TEST_F(USBLibraryLoaded, ConfigurationAndStringDescriptorTurnFailuresIntoMinusOneAndEmptyText)
{
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(m_lib.open(m_device, &handle, 5), 0);

    EXPECT_EQ(m_lib.getConfiguration(handle), 1);
    EXPECT_EQ(m_lib.stringDescriptor(handle, 1), "Verk");
    // Scripted only after both calls have succeeded once, so the values below come from the
    // failures and not from a handle that never worked.
    m_fake->fail("libusb_get_configuration", -1, LIBUSB_ERROR_IO, 1);
    m_fake->fail("libusb_get_string_descriptor_ascii", -1, LIBUSB_ERROR_IO, 1);
    EXPECT_EQ(m_lib.getConfiguration(handle), -1);
    EXPECT_EQ(m_lib.stringDescriptor(handle, 1), "");
    m_lib.close(handle);
}

TEST_F(USBLibraryLoaded, BoxedDeviceWithoutAPathNeverReachesTheLibrary)
{
    m_fake->clearLog();

    EXPECT_EQ(m_lib.getBoxedDevice(m_ctx, nullptr), nullptr);
    EXPECT_EQ(m_lib.getBoxedDevice(m_ctx, ""), nullptr);
    EXPECT_EQ(m_lib.getBoxedDevice(m_ctx, "/dev/bus/usb/001/008"), nullptr);
    // One line for three calls: null and empty paths are answered by the wrapper itself, and only
    // the unknown node is asked of the library.
    EXPECT_EQ(m_fake.callLog(), "libusb_get_device2 /dev/bus/usb/001/008\n");
}

TEST_F(USBLibraryLoaded, WrappersPassArgumentsAndResultsThrough)
{
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(m_lib.open(m_device, &handle, 7), 0);
    ASSERT_NE(handle, nullptr);
    // Drops the calls made by SetUp and open, so the log compared below starts with getDevice.
    m_fake->clearLog();

    EXPECT_EQ(m_lib.getDevice(handle), m_device);
    EXPECT_EQ(m_lib.claimInterface(handle, 1), 0);
    // Laid out as a CDC line coding: the first four bytes are the speed, low byte first, so 00 C2
    // 01 00 is 0x0001C200 or 115200, and the last byte is 8 data bits.
    unsigned char coding[7] = {0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08};
    EXPECT_EQ(m_lib.controlTransfer(handle, 0x21, 0x20, 0, 1, coding, 7, 1000), 7);
    unsigned char bytes[3] = {1, 2, 3};
    int transferred = 0;
    EXPECT_EQ(m_lib.bulkTransfer(handle, 0x02, bytes, 3, &transferred, 100), 0);
    EXPECT_EQ(transferred, 3);
    EXPECT_EQ(m_lib.maxPacketSize(m_device, 0x81), 64);
    m_fake->fail("libusb_claim_interface", -1, LIBUSB_ERROR_BUSY, 1);
    // The error is returned as it is and not raised.
    EXPECT_EQ(m_lib.claimInterface(handle, 1), LIBUSB_ERROR_BUSY);
    m_lib.close(handle);

    // The fake logs numbers in decimal: 0x21 is 33, 0x20 is 32 and 0x81 is 129. The claim that
    // failed is logged like the one that succeeded, hence the two equal lines.
    EXPECT_EQ(m_fake.callLog(), "libusb_get_device #0\n"
                                "libusb_claim_interface #0 1\n"
                                "libusb_control_transfer #0 33 32 0 1 7 1000\n"
                                "libusb_bulk_transfer #0 2 3 100\n"
                                "libusb_get_max_packet_size #0 129\n"
                                "libusb_claim_interface #0 1\n"
                                "libusb_close #0\n");
    const auto controls = m_fake.controlTransfers();
    ASSERT_EQ(controls.size(), 1u);
    // The length is given explicitly because the data contains zero bytes, at which a C string
    // would end.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(controls[0].data), 7),
              std::string(reinterpret_cast<const char*>(coding), 7));
    EXPECT_EQ(m_fake.outBytes(), "\x01\x02\x03");
}

TEST_F(USBLibraryLoaded, BulkInPassesDataZeroLengthPacketsAndTimeOutsThrough)
{
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(m_lib.open(m_device, &handle, 5), 0);
    // Each entry answers one read, in this order: three bytes, a zero-length packet, then an
    // error.
    m_fake.queueIn("abc");
    m_fake.queueIn("");
    m_fake.queueIn("", LIBUSB_ERROR_NO_DEVICE);
    m_fake->setInWaitLimit(10);
    unsigned char data[256] = {};
    int transferred = -1;

    EXPECT_EQ(m_lib.bulkTransfer(handle, 0x81, data, 256, &transferred, 100), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(transferred)), "abc");
    // A zero-length packet is a success with transferred 0, and the return value alone tells it
    // from the time-out at the end.
    EXPECT_EQ(m_lib.bulkTransfer(handle, 0x81, data, 256, &transferred, 100), 0);
    EXPECT_EQ(transferred, 0);
    EXPECT_EQ(m_lib.bulkTransfer(handle, 0x81, data, 256, &transferred, 100), LIBUSB_ERROR_NO_DEVICE);
    // The queue is empty by now, so this read times out.
    EXPECT_EQ(m_lib.bulkTransfer(handle, 0x81, data, 256, &transferred, 100), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(transferred, 0);
    m_lib.close(handle);
}

TEST_F(USBLibraryLoaded, DeviceListAndDescriptorsComeBackAsTheLibraryGivesThem)
{
    libusb_device** list = nullptr;
    // The return value is the number of devices, here the single one added by SetUp.
    ASSERT_EQ(m_lib.deviceList(m_ctx, &list), 1);
    libusb_device_descriptor descriptor{};
    EXPECT_EQ(m_lib.deviceDescriptor(list[0], &descriptor), 0);
    EXPECT_EQ(descriptor.idVendor, 0xFFFF);
    EXPECT_EQ(descriptor.idProduct, 0x0005);
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(m_lib.getActiveConfigDescriptor(list[0], &config), 0);
    EXPECT_EQ(config->bNumInterfaces, 2);
    // The list and the descriptor are separate allocations, each with its own release call, and
    // the counts below cover both.
    m_lib.freeConfigDescriptor(config);
    m_lib.freeDeviceList(list, 0);

    EXPECT_EQ(m_fake->liveConfigDescriptors(), 0);
    EXPECT_EQ(m_fake->liveDeviceLists(), 0);
    EXPECT_EQ(m_fake->misuses(), 0);
}

TEST(USBLibraryShim, LoadsOverTheSystemLibusbAndListsTheMachinesDevices)
{
    USBLibrary lib;
    lib.load(wide(SornTest::usbShimFolder()));
    ASSERT_TRUE(lib.isLoaded());

    libusb_context* ctx = nullptr;
    ASSERT_EQ(lib.init(&ctx), 0);
    libusb_device** list = nullptr;
    const int count = lib.deviceList(ctx, &list);
    // The machine may have no USB devices, so zero is a valid count and only a negative one is an
    // error.
    EXPECT_GE(count, 0);
    for (int i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        EXPECT_EQ(lib.deviceDescriptor(list[i], &descriptor), 0);
    }
    // After an error there is no list to free. The 1 also drops the references to the devices, so
    // the entries must not be used afterwards.
    if (count >= 0)
        lib.freeDeviceList(list, 1);
    // Not a USB device node: no device, and nothing to open on it.
    EXPECT_EQ(lib.getBoxedDevice(ctx, "/dev/null"), nullptr);
    EXPECT_EQ(lib.getBoxedDevice(ctx, "/nonexistent/usb/001/001"), nullptr);
    libusb_device_handle* handle = nullptr;
    // The null device is refused by an error code that comes back through the wrapper, without an
    // exception.
    EXPECT_EQ(lib.open(nullptr, &handle, 0), LIBUSB_ERROR_INVALID_PARAM);
    lib.exit(&ctx);
    EXPECT_EQ(ctx, nullptr);
}

} // namespace
