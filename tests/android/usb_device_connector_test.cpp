/*
 * Checks how a libusb port gets a device's node path, permission and file descriptor from the
 * host's Java connector, with libusb itself replaced by a fake. Static fields of the Java class
 * decide its answers, and the outcome is read from three places: the Java call log, the fake
 * library's call log and the captured logcat lines. The fixture is built for a full connector
 * class, one without its members and none at all. With a context set the port relies on the
 * connector; without one it searches the bus itself.
 */
#include "link/android/usb_device_connector_jni.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "foundation/settings.h"
#include "link/android/android_bridge.h"
#include "link/usb/lib_usb_port.h"
#include "link/usb/usb_host.h"
#include "tests/android/jvm_harness.h"
#include "tests/support/capturing_logcat.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_libraries.h"

namespace {

using SornTest::JavaConnector;

const char* const ConnectorClass = "com/verk/drivers/usb/UsbDeviceConnector";
const char* const ContextFolder = "/data/app/lib/arm64";
// What the Java side sees of the context and the ids 0xFFFF:0x0005.
const std::string CallArgs = std::string(ContextFolder) + ",65535,5";

// The device handling of a libusb port; moving data is the concrete ports' business.
class BarePort : public Lum::Ports::LibUSBPort {
public:
    int read(void*, int) override { return 0; }
    int write(const void*, int) override { return 0; }
};

// Devices made here share their ids and differ only in bus and address, so a test can tell which
// one was picked by its node path alone.
FakeUsbDevice fakeDevice(unsigned char bus, unsigned char address)
{
    FakeUsbDevice device = SornTest::fakeUsbDevice(0xFFFF, 0x0005);
    device.bus = bus;
    device.address = address;
    // Both numbers are padded to three digits: bus 201 and address 7 give /dev/bus/usb/201/007,
    // the form the connector's filePath must match.
    std::snprintf(device.nodePath, sizeof device.nodePath, "/dev/bus/usb/%03d/%03d", bus, address);
    SornTest::addFakeUsbInterface(device, 0, 0x0A, {{0x81, 2, 64}, {0x02, 2, 64}});
    return device;
}

Settings portSettings(const SornTest::FakeUsb& fake)
{
    Settings settings;
    settings.set(L"Port", L"USB");
    settings.set(L"Vid", 0xFFFF);
    settings.set(L"Pid", 5);
    // Points the port at the fake library's folders.
    settings.set(L"SearchDir", fake.dirs());
    return settings;
}

// Counts log entries, not occurrences: an entry that holds the text twice still counts once.
int linesWith(const SornTest::CapturingLogcat& logcat, const std::string& text)
{
    int count = 0;
    for (const auto& entry : logcat.entries())
        count += entry.text.find(text) != std::string::npos ? 1 : 0;
    return count;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each connector build needs a JVM of its own; ctest runs every test in its own process.
template <JavaConnector Build> class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Assigned before the possible skip, because TearDown runs after a skipped SetUp too.
        env = SornTest::startJvm(Build);
        // A process keeps its first JVM. If a test for another connector build ran earlier, this
        // one would meet the wrong class, so it is skipped.
        if (SornTest::jvmConnector() != Build)
            GTEST_SKIP() << "needs a JVM of its own: run it alone";
        // Only the full build has these fields. They are reset to a known start, with no path,
        // permission granted, no descriptor and no failure, because they keep their values between
        // tests.
        if (Build == JavaConnector::Full) {
            SornTest::setStaticString(ConnectorClass, "filePath", nullptr);
            SornTest::setStaticBool(ConnectorClass, "permission", true);
            SornTest::setStaticInt(ConnectorClass, "fd", -1);
            SornTest::setStaticString(ConnectorClass, "failure", nullptr);
        }
        SornTest::drainJavaCalls();
    }
    void TearDown() override
    {
        // The bridge is cleared first so that it does not keep a reference that is about to be
        // deleted.
        if (jobject context = androidContext()) {
            setAndroidContext(nullptr);
            env->DeleteGlobalRef(context);
        }
    }
    void giveContext() { setAndroidContext(SornTest::makeContext(ContextFolder)); }

    JNIEnv* env = nullptr;
};

using UsbDeviceConnector = ConnectorTest<JavaConnector::Full>;
using BareUsbDeviceConnector = ConnectorTest<JavaConnector::Bare>;
using MissingUsbDeviceConnector = ConnectorTest<JavaConnector::None>;

// The host names the second of two devices with equal ids, and the port must open that one with
// the host's descriptor and leave the descriptor open afterwards.
TEST_F(UsbDeviceConnector, LibusbPortOpensTheNodeAndDescriptorTheHostGives)
{
    giveContext();
    SornTest::FakeUsb fake;
    // Both devices have the ids; looked up on the bus, the first would be taken.
    FakeUsbDevice first = fakeDevice(201, 2);
    FakeUsbDevice named = fakeDevice(201, 7);
    fake->addDevice(&first);
    fake->addDevice(&named);
    // Any real descriptor will do for the fake library; a live one lets fcntl show later whether
    // the port closed it.
    const int hostFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(hostFd, 0);
    SornTest::setStaticString(ConnectorClass, "filePath", "/dev/bus/usb/201/007");
    SornTest::setStaticInt(ConnectorClass, "fd", hostFd);
    SornTest::CapturingLogcat logcat;

    // Allocated on the heap so that the port's end comes before the descriptor is examined.
    BarePort* port = new BarePort();
    port->init(portSettings(fake));
    ASSERT_EQ(port->open(), 0);
    EXPECT_TRUE(contains(fake.callLog(), "libusb_get_device2 /dev/bus/usb/201/007\n"));
    EXPECT_TRUE(contains(fake.callLog(), "libusb_open2 #1 " + std::to_string(hostFd) + "\n"));
    // The path is asked for before a connector object is made, and the descriptor after. No
    // permission call appears, because the settings do not ask for one.
    EXPECT_EQ(SornTest::drainJavaCalls(), "conn:getFilePath:" + CallArgs + ";conn:new;conn:getFD:" + CallArgs);
    EXPECT_EQ(linesWith(logcat, "Путь к дескриптору USB - /dev/bus/usb/201/007"), 1);

    // The descriptor stays the host's through a reopen, a close and the port's end.
    port->close();
    ASSERT_EQ(port->open(), 0);
    delete port;
    // The handles the port opened in the fake library are all closed, in contrast to the host's
    // descriptor, which must survive.
    EXPECT_EQ(fake->openHandles(), 0);
    // F_GETFD returns -1 for a closed descriptor, so any other value means it is still open.
    EXPECT_NE(fcntl(hostFd, F_GETFD), -1) << "the port closed the host's descriptor";
    ::close(hostFd);
}

TEST_F(UsbDeviceConnector, PermissionIsAskedOnlyWhenTheSettingsNeedIt)
{
    giveContext();
    struct Case {
        const wchar_t* needPermission; // null: not set
        bool granted;
        bool asked;
        int raised;
    };
    // The first two rows refuse permission yet open normally, which shows that the answer is not
    // consulted unless NeedPermission is set to 1. With 1, a grant opens the port and a refusal
    // raises -3.
    const Case cases[] = {
        {nullptr, false, false, 0},
        {L"0", false, false, 0},
        {L"1", true, true, 0},
        {L"1", false, true, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "NeedPermission " << (c.needPermission ? c.needPermission : L"unset")
                                        << ", granted " << c.granted);
        // A new fake for each row, so its call counts cover that row alone.
        SornTest::FakeUsb fake;
        FakeUsbDevice device = fakeDevice(201, 4);
        fake->addDevice(&device);
        SornTest::setStaticString(ConnectorClass, "filePath", "/dev/bus/usb/201/004");
        // Only the permission changes from row to row. The descriptor keeps the -1 from SetUp, and
        // the rows that are not refused open all the same.
        SornTest::setStaticBool(ConnectorClass, "permission", c.granted);
        SornTest::CapturingLogcat logcat;

        BarePort port;
        Settings settings = portSettings(fake);
        if (c.needPermission)
            settings.set(L"NeedPermission", c.needPermission);
        port.init(settings);
        EXPECT_EQ(SornTest::errorOf([&] { port.open(); }), c.raised);
        const std::string calls = SornTest::drainJavaCalls();
        EXPECT_EQ(contains(calls, "conn:hasPermission:" + CallArgs), c.asked) << calls;
        // A refusal stops the opening before the descriptor is fetched or the device opened, and
        // the libusb context is released again.
        if (c.raised) {
            EXPECT_EQ(linesWith(logcat, "Нет прав для работы с устройством"), 1);
            EXPECT_FALSE(contains(calls, "conn:getFD")) << calls;
            EXPECT_EQ(fake->calls("libusb_open2"), 0);
            EXPECT_EQ(fake->liveContexts(), 0);
        } else {
            EXPECT_TRUE(port.enabled());
        }
    }
}

// The device is present on the bus, yet opening fails: once the host's connector is in use, a
// missing path does not lead back to a bus search.
TEST_F(UsbDeviceConnector, NoPathFromTheHostFailsOpenAsDeviceNotFound)
{
    giveContext();
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would leave the element type undeducible.
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(path ? "empty path" : "null path");
        SornTest::FakeUsb fake;
        FakeUsbDevice device = fakeDevice(201, 4);
        fake->addDevice(&device);
        SornTest::setStaticString(ConnectorClass, "filePath", path);
        SornTest::CapturingLogcat logcat;

        BarePort port;
        port.init(portSettings(fake));
        EXPECT_EQ(SornTest::errorOf([&] { port.open(); }), -3);
        EXPECT_EQ(linesWith(logcat, "Не удалось найти устройство FFFF:0005"), 1);
        EXPECT_EQ(fake->calls("libusb_open2"), 0);
        EXPECT_EQ(fake->liveContexts(), 0);
    }
}

// While "failure" holds a text, each of the three members throws. The native side must log it,
// clear it and answer with an empty path, no permission and -1.
TEST_F(UsbDeviceConnector, ThrowingMembersAreLoggedAndClearedAndAnswerNeutrally)
{
    giveContext();
    SornTest::setStaticString(ConnectorClass, "filePath", "/dev/bus/usb/201/004");
    // The path and this number are set so that an answer taken from the fields would be noticed.
    // The number is never used as a descriptor.
    SornTest::setStaticInt(ConnectorClass, "fd", 9);
    SornTest::setStaticString(ConnectorClass, "failure", "нет связи с устройством");
    SornTest::CapturingLogcat logcat;
    Lum::Ports::UsbDeviceConnectorJni connector;

    EXPECT_EQ(connector.filePath(0xFFFF, 5), "");
    // Checked after each call, because an exception left pending would make the following JNI
    // calls invalid.
    EXPECT_FALSE(env->ExceptionCheck());
    // A connector that throws counts as a refusal, whereas one that lacks the member, or cannot be
    // loaded, counts as permission granted.
    EXPECT_FALSE(connector.hasPermission(0xFFFF, 5));
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(connector.fileDescriptor(0xFFFF, 5), -1);
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(linesWith(logcat, "Ошибка: java.lang.IllegalStateException: нет связи с устройством"), 3);
    // The line that reports the path belongs to a successful lookup and must be absent after a
    // throw.
    EXPECT_EQ(linesWith(logcat, "Путь к дескриптору USB"), 0);
}

// With no context there is no connector, so the port finds the device by its ids and Java is not
// called at all.
TEST_F(UsbDeviceConnector, WithoutContextTheDeviceIsLookedUpOnTheBus)
{
    EXPECT_EQ(Lum::Ports::hostUsbDeviceConnector(), nullptr);
    SornTest::FakeUsb fake;
    FakeUsbDevice device = fakeDevice(201, 4);
    fake->addDevice(&device);
    BarePort port;
    port.init(portSettings(fake));
    EXPECT_EQ(port.open(), 0);
    EXPECT_TRUE(contains(fake.callLog(), "libusb_get_device2 /dev/bus/usb/201/004\n"));
    EXPECT_EQ(SornTest::drainJavaCalls(), "");

    giveContext();
    // The null answer given earlier is not remembered: a context set later makes the connector
    // available.
    EXPECT_NE(Lum::Ports::hostUsbDeviceConnector(), nullptr);
}

TEST_F(UsbDeviceConnector, CallsFromALibraryThreadLeaveNoLocalReferenceBehind)
{
    giveContext();
    SornTest::setStaticString(ConnectorClass, "filePath", "/dev/bus/usb/201/004");
    SornTest::setStaticInt(ConnectorClass, "fd", 12);
    SornTest::JvmOutputCapture capture;
    // Mismatches are counted on the thread and checked after join(), which also makes reading the
    // counter safe.
    int wrongAnswers = 0;
    // An attached native thread has no Java frame to drop its local references: every one left behind adds up.
    std::thread([&] {
        Lum::Ports::UsbDeviceConnectorJni connector;
        for (int i = 0; i < 200; ++i) {
            // Every fourth round throws, at i = 3, 7 and so on up to 199, which makes 50 of the
            // 200. The references made while logging an exception are therefore tested along with
            // those of the normal path.
            const bool failing = i % 4 == 3;
            SornTest::setStaticString(ConnectorClass, "failure", failing ? "сбой" : nullptr);
            const bool right = connector.filePath(1, 2) == (failing ? "" : "/dev/bus/usb/201/004") &&
                               connector.hasPermission(1, 2) == !failing &&
                               connector.fileDescriptor(1, 2) == (failing ? -1 : 12);
            wrongAnswers += right ? 0 : 1;
        }
    }).join();
    // Cleared so that the connector no longer throws once the thread is done.
    SornTest::setStaticString(ConnectorClass, "failure", nullptr);
    SornTest::drainJavaCalls();
    const std::string warnings = capture.finish();
    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(warnings.find("JNI local refs"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << warnings;
}

// The class loads but offers none of the members asked for, so each lookup leaves a Java exception
// that must be cleared before the next call.
TEST_F(BareUsbDeviceConnector, MissingMembersGiveNeutralAnswersAndLeaveNoException)
{
    giveContext();
    SornTest::CapturingLogcat logcat;
    SornTest::JvmOutputCapture capture;
    Lum::Ports::UsbDeviceConnectorJni connector;

    EXPECT_EQ(connector.filePath(0xFFFF, 5), "");
    EXPECT_FALSE(env->ExceptionCheck());
    // Without the member permission counts as given, so an opening that asks for it is not refused
    // on this ground.
    EXPECT_TRUE(connector.hasPermission(0xFFFF, 5));
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(connector.fileDescriptor(0xFFFF, 5), -1);
    EXPECT_FALSE(env->ExceptionCheck());

    // The JVM's JNI checks print a WARNING when a call is made wrongly, for instance with an
    // exception still pending; none may appear.
    const std::string warnings = capture.finish();
    EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << warnings;
    // One line, at level 3 ("D"), for the path alone.
    ASSERT_EQ(logcat.entries().size(), 1u);
    const std::string text = logcat.entries()[0].text;
    EXPECT_TRUE(contains(text, " D T:")) << text;
    EXPECT_TRUE(contains(text, "] Не удалось найти метод \"getFilePath()\"")) << text;
    // Three calls create the connector object once.
    EXPECT_EQ(SornTest::drainJavaCalls(), "conn:new");
}

// Here the class itself cannot be loaded. The answers are the same as for missing members, but
// each call logs the error.
TEST_F(MissingUsbDeviceConnector, MissingClassIsReportedOnEveryCallAndFailsOpen)
{
    giveContext();
    SornTest::CapturingLogcat logcat;
    Lum::Ports::UsbDeviceConnectorJni connector;
    const std::string line = "Ошибка: java.lang.NoClassDefFoundError: com/verk/drivers/usb/UsbDeviceConnector";

    EXPECT_EQ(connector.filePath(0xFFFF, 5), "");
    EXPECT_TRUE(connector.hasPermission(0xFFFF, 5));
    EXPECT_EQ(connector.fileDescriptor(0xFFFF, 5), -1);
    EXPECT_FALSE(env->ExceptionCheck());
    // Nothing is cached for a class that did not load: every call looks again.
    EXPECT_EQ(linesWith(logcat, line), 3);

    SornTest::FakeUsb fake;
    FakeUsbDevice device = fakeDevice(201, 4);
    fake->addDevice(&device);
    BarePort port;
    port.init(portSettings(fake));
    // The fake device is on the bus, but without a path from the host it is not looked for there.
    EXPECT_EQ(SornTest::errorOf([&] { port.open(); }), -3);
    // One more than before: opening asks for the path, gets none and stops before it would ask for
    // the descriptor.
    EXPECT_EQ(linesWith(logcat, line), 4);
    EXPECT_EQ(linesWith(logcat, "Не удалось найти устройство FFFF:0005"), 1);
}

} // namespace
