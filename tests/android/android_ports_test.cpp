/*
 * Exercises the Android USB and Bluetooth ports against a live JVM whose Java port classes log
 * their calls and answer from static fields. A typical test gives the bridge a context, sets such
 * fields, calls the native port and compares the drained log with the expected text. Draining
 * empties the log, so a drain placed after construction or opening keeps those records out of the
 * next comparison. The static fields outlive a test, which is why a test that sets one to a
 * failing value puts it back at its end.
 */
#include "link/android/bluetooth_port_android.h"
#include "link/android/usb_android_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/error.h"
#include "link/android/android_bridge.h"
#include "link/android/java_error_handler.h"
#include "link/usb/usb_host.h"
#include "link/usb/verk_usb_port.h"
#include "tests/android/jvm_harness.h"

namespace {

const char* const UsbClass = "com/verk/drivers/usb/UsbPort";
const char* const BtClass = "com/verk/drivers/sorn/BluetoothPort";

// Turns a raised Lum::Exception into its code so that it can be compared in one expectation. A
// value returned by the call is dropped: an open() that returned -1 would give 0 here. Exceptions
// of other types pass through and fail the test.
int raisedCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Lum::Exception& e) {
        return e.code();
    }
    return 0;
}

class AndroidPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = SornTest::startJvm();
        // Throws away what an earlier test in the same process left in the log.
        SornTest::drainJavaCalls();
    }
    void TearDown() override
    {
        // The bridge lets go of the context before the global reference is deleted, so it never
        // holds a dead one. A test that gave no context has nothing to release.
        if (jobject context = androidContext()) {
            setAndroidContext(nullptr);
            env->DeleteGlobalRef(context);
        }
    }
    // Left to each test rather than done in SetUp, because ports behave differently when no
    // context is set. The global reference made here is released in TearDown.
    void giveContext() { setAndroidContext(SornTest::makeContext("/lib")); }

    JNIEnv* env = nullptr;
};

// Without a context the two ports fail differently: USB raises from open() and transfers 0 bytes,
// while Bluetooth returns -1 from open, read and write. The empty log at the end shows that none
// of these calls reached Java.
TEST_F(AndroidPorts, WithoutContextPortsAnswerTheirNeutralValues)
{
    Lum::Ports::UsbAndroidPort usb;
    Settings settings;
    unsigned char byte = 0;
    EXPECT_EQ(raisedCode([&] { usb.open(); }), -3);
    EXPECT_EQ(usb.init(settings), -1);
    EXPECT_FALSE(usb.enabled());
    // USB does not report a lost link here although it is not enabled, whereas Bluetooth below
    // does.
    EXPECT_FALSE(usb.isConnectionLost());
    EXPECT_EQ(usb.read(&byte, 1), 0);
    EXPECT_EQ(usb.write(&byte, 1), 0);
    // 0xFF stands for an endpoint that is not known; with a Java port the answers are 0x81 and
    // 0x02.
    EXPECT_EQ(usb.epIn(), 0xFF);
    EXPECT_EQ(usb.epOut(), 0xFF);
    EXPECT_EQ(usb.clsid(), 2);
    EXPECT_EQ(Lum::Ports::createHostUsbPort(), nullptr);

    std::unique_ptr<Lum::Ports::BluetoothPort> bt(Lum::Ports::BluetoothPort::create());
    EXPECT_EQ(bt->clsid(), 7);
    EXPECT_EQ(bt->init(settings), 0);
    EXPECT_EQ(bt->open(), -1);
    EXPECT_EQ(bt->setTimeouts(-1, -1, 0), -1);
    EXPECT_EQ(bt->read(&byte, 1), -1);
    EXPECT_EQ(bt->write(&byte, 1), -1);
    EXPECT_TRUE(bt->isConnectionLost());
    EXPECT_EQ(SornTest::drainJavaCalls(), "");
}

TEST_F(AndroidPorts, UsbPortDrivesTheJavaPort)
{
    giveContext();
    SornTest::setStaticBool(UsbClass, "opens", true);
    Lum::Ports::UsbAndroidPort port;
    Settings settings;
    settings.set(L"Port", L"USB");
    // U+1F600 lies outside the Basic Multilingual Plane, so a Java string holds it as a surrogate
    // pair. Finding the text whole on the Java side shows that the conversion keeps such
    // characters.
    settings.set(L"Name", L"Касса \U0001F600");
    EXPECT_EQ(port.init(settings), 0);
    EXPECT_NE(SornTest::staticString(UsbClass, "settings").find(L"Касса \U0001F600"), std::wstring::npos);
    EXPECT_EQ(port.open(), 0);
    EXPECT_TRUE(port.enabled());
    // Only the first of the three values shows up in the Java record, as usb:setTimeout:5000.
    EXPECT_EQ(port.setTimeouts(5000, -1, 0), 0);
    EXPECT_EQ(port.epIn(), 0x81);
    EXPECT_EQ(port.epOut(), 0x02);
    // 0xFE is negative as a Java byte, so the record 0102FE also shows that the high bit survives
    // the copy.
    const unsigned char bytes[] = {0x01, 0x02, 0xFE};
    EXPECT_EQ(port.write(bytes, 3), 3);
    SornTest::setStaticInt(UsbClass, "controlResult", 7);
    EXPECT_EQ(port.controlTransfer(0x02, 0x01, 0, 0x81, nullptr, 0, 1000), 7);
    // The order is part of the check. The endpoint 0x81 is logged as decimal 129, the null buffer
    // has no entry of its own, and enabled(), epIn() and epOut() leave no record.
    EXPECT_EQ(SornTest::drainJavaCalls(), "usb:new:true;usb:setSettings;usb:open;usb:setTimeout:5000;"
                                          "usb:write:0102FE;usb:controlTransfer:2,1,0,129,0,1000");
}

// Covers a read of size zero, which does not reach Java, and then Java arrays that are shorter
// than, longer than or absent from what was asked for.
TEST_F(AndroidPorts, UsbReadTakesAtMostTheRequestedBytes)
{
    giveContext();
    Lum::Ports::UsbAndroidPort port;
    SornTest::drainJavaCalls();
    unsigned char buffer[4] = {0, 0, 0, 0};
    EXPECT_EQ(port.read(buffer, 0), 0);
    EXPECT_EQ(SornTest::drainJavaCalls(), "");

    // The expected count is the smaller of the array's length and the requested size: three bytes
    // for a request of 4 give 3, five bytes for a request of 2 give 2. The byte strings are built
    // from plain literals, so a zero byte in one would cut it short.
    struct Case {
        std::string javaBytes;
        bool null;
        int size;
        int expected;
    } cases[] = {
        {"\x10\x20\x30", false, 4, 3}, {"", false, 4, 0}, {"", true, 4, 0}, {"\x01\x02\x03\x04\x05", false, 2, 2}};
    for (const Case& c : cases) {
        // A null array and an empty one are separate cases on the Java side, and both have to read
        // as 0 bytes.
        if (c.null)
            SornTest::setStaticNull(UsbClass, "nextRead");
        else
            SornTest::setStaticBytes(UsbClass, "nextRead", c.javaBytes);
        // Must be larger than the largest requested size, since the byte just past the request is
        // inspected. For the five-byte case with size 2, guard[2] has to keep 0xAA.
        unsigned char guard[8];
        std::fill(std::begin(guard), std::end(guard), 0xAA);
        EXPECT_EQ(port.read(guard, c.size), c.expected);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(guard), c.expected), c.javaBytes.substr(0, c.expected));
        EXPECT_EQ(guard[c.size], 0xAA) << "written past the requested size";
    }
}

// The link is checked before each transfer, so a lost one raises -21 and the log stays empty.
TEST_F(AndroidPorts, UsbLostLinkRaisesWithoutCallingReadOrWrite)
{
    giveContext();
    Lum::Ports::UsbAndroidPort port;
    SornTest::setStaticBool(UsbClass, "lost", true);
    SornTest::drainJavaCalls();
    unsigned char byte = 0;
    EXPECT_EQ(raisedCode([&] { port.read(&byte, 1); }), -21);
    EXPECT_EQ(raisedCode([&] { port.write(&byte, 1); }), -21);
    EXPECT_EQ(SornTest::drainJavaCalls(), "");
    // Reached even when an expectation above failed, since EXPECT does not leave the test; an
    // ASSERT there could leave the link lost for later tests.
    SornTest::setStaticBool(UsbClass, "lost", false);
}

// Java's open comes back normally but the port stays closed; the native side has to notice that
// and raise -3 instead of reporting success.
TEST_F(AndroidPorts, UsbOpenThatLeavesThePortClosedRaises)
{
    giveContext();
    SornTest::setStaticBool(UsbClass, "opens", false);
    Lum::Ports::UsbAndroidPort port;
    EXPECT_EQ(raisedCode([&] { port.open(); }), -3);
    SornTest::setStaticBool(UsbClass, "opens", true);
}

TEST_F(AndroidPorts, DeletingUsbPortClosesThenDestroysOnce)
{
    giveContext();
    // Held by a plain pointer so that the log can be drained between opening and deletion.
    auto* port = new Lum::Ports::UsbAndroidPort();
    port->open();
    SornTest::drainJavaCalls();
    delete port;
    EXPECT_EQ(SornTest::drainJavaCalls(), "usb:close;usb:destroy");
}

TEST_F(AndroidPorts, RegisterUsbPortOpensThroughTheHostPort)
{
    giveContext();
    std::unique_ptr<Lum::Ports::UsbPort> host(Lum::Ports::createHostUsbPort());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->clsid(), 2);
    // The first host port must be gone before the drain, or its closing records would mix with
    // those of the port under test.
    host.reset();
    SornTest::drainJavaCalls();

    Lum::Sorn::Verk::VerkUsbPort port;
    Settings settings;
    settings.set(L"Port", L"USB");
    port.init(settings);
    // The log below shows the order: the Java port is made and given its settings, then opened,
    // and only then are the two endpoints handled, 129 (0x81) first and 2 (0x02) second.
    EXPECT_EQ(port.open(), 0);
    // The endpoints' halt is cleared on the host's port, not through the USB library.
    EXPECT_EQ(SornTest::drainJavaCalls(), "usb:new:true;usb:setSettings;usb:open;"
                                          "usb:controlTransfer:2,1,0,129,0,1000;usb:controlTransfer:2,1,0,2,0,1000");
    SornTest::setStaticBool(UsbClass, "opens", false);
    // A second open() on the same object, with no close() in between, still goes to the Java port
    // and raises when that one stays closed.
    EXPECT_EQ(raisedCode([&] { port.open(); }), -3);
    SornTest::setStaticBool(UsbClass, "opens", true);
}

TEST_F(AndroidPorts, BluetoothTimeoutsReachJavaWithDefaults)
{
    giveContext();
    SornTest::setStaticBool(BtClass, "opens", true);
    std::unique_ptr<Lum::Ports::BluetoothPort> port(Lum::Ports::BluetoothPort::create());
    EXPECT_EQ(port->clsid(), 7);
    EXPECT_EQ(port->open(), 0);
    SornTest::drainJavaCalls();
    // A negative timeout becomes 20000 and zero becomes 1, while a positive value such as 3000
    // passes unchanged. The other two arguments do not appear in the Java record.
    const struct {
        int given;
        int passed;
    } cases[] = {{-1, 20000}, {0, 1}, {3000, 3000}};
    for (const auto& c : cases) {
        EXPECT_EQ(port->setTimeouts(c.given, -1, 0), 0);
        EXPECT_EQ(SornTest::drainJavaCalls(), "bt:setTimeouts:" + std::to_string(c.passed));
    }
}

// Unlike the USB port, which raises -3 in this situation, Bluetooth returns -1 from open(), and a
// read on the closed port returns -1 as well.
TEST_F(AndroidPorts, BluetoothOpenFailsWhenJavaPortStaysClosed)
{
    giveContext();
    SornTest::setStaticBool(BtClass, "opens", false);
    std::unique_ptr<Lum::Ports::BluetoothPort> port(Lum::Ports::BluetoothPort::create());
    EXPECT_EQ(port->open(), -1);
    unsigned char byte = 0;
    EXPECT_EQ(port->read(&byte, 1), -1);
    SornTest::setStaticBool(BtClass, "opens", true);
}

TEST_F(AndroidPorts, BluetoothBrokenLinkRaisesOnReadAndWrite)
{
    giveContext();
    std::unique_ptr<Lum::Ports::BluetoothPort> port(Lum::Ports::BluetoothPort::create());
    ASSERT_EQ(port->open(), 0);
    // Set after a successful open, so the port is open with a broken link. That raises -21, while
    // a port that never opened merely returns -1.
    SornTest::setStaticBool(BtClass, "connected", false);
    unsigned char byte = 0;
    EXPECT_TRUE(port->isConnectionLost());
    EXPECT_EQ(raisedCode([&] { port->read(&byte, 1); }), -21);
    EXPECT_EQ(raisedCode([&] { port->write(&byte, 1); }), -21);
    SornTest::setStaticBool(BtClass, "connected", true);
    SornTest::setStaticBytes(BtClass, "nextRead", "\x42");
    // The same port object reads again once the link is back, without being reopened.
    EXPECT_EQ(port->read(&byte, 1), 1);
    EXPECT_EQ(byte, 0x42);
}

// What the Java binding installs: the host's handler object behind a native one.
class HostJavaHandler : public Lum::JavaErrorHandler {
public:
    explicit HostJavaHandler(jobject object) : m_object(object) {}
    int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
    int onErrorOccurred(int) override { return 0; }
    jobject javaObject() override { return m_object; }

private:
    // Borrowed: the test that made the global reference deletes it, not this class.
    jobject m_object;
};

// A handler with no Java object behind it, so there is nothing the Bluetooth port could hand to
// Java.
class PlainHandler : public Lum::AbstractErrorHandler {
public:
    int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
    int onErrorOccurred(int) override { return 0; }
};

TEST_F(AndroidPorts, OnlyJavaErrorHandlersReachTheJavaPort)
{
    giveContext();
    std::unique_ptr<Lum::Ports::BluetoothPort> port(Lum::Ports::BluetoothPort::create());
    SornTest::drainJavaCalls();
    PlainHandler plain;
    port->setErrorHandler(&plain);
    port->setErrorHandler(nullptr);
    EXPECT_EQ(SornTest::drainJavaCalls(), "");

    jclass cls = env->FindClass("com/verk/test/TestErrorHandler");
    jstring name = env->NewStringUTF("host-handler");
    jobject local = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), name);
    // The handler gets a global reference, which stays valid apart from the local one that
    // NewObject returned; both are deleted separately below.
    HostJavaHandler handler(env->NewGlobalRef(local));
    port->setErrorHandler(&handler);
    // The record carries the name given to the Java constructor, which shows that this very object
    // arrived.
    EXPECT_EQ(SornTest::drainJavaCalls(), "bt:setErrorHandler:host-handler");
    env->DeleteGlobalRef(handler.javaObject());
    env->DeleteLocalRef(local);
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(cls);
}

TEST_F(AndroidPorts, DeletingOpenBluetoothPortDestroysTheJavaPortLast)
{
    giveContext();
    auto* port = Lum::Ports::BluetoothPort::create();
    ASSERT_EQ(port->open(), 0);
    SornTest::drainJavaCalls();
    delete port;
    // Deletion closes the Java port twice, and the destroy call has to come after both.
    EXPECT_EQ(SornTest::drainJavaCalls(), "bt:close;bt:close;bt:destroy");
}

// A std::thread starts out unknown to the JVM, so the native side must attach it before any Java
// call. The USB port is made on the test's thread and used on the other one, while the Bluetooth
// port lives entirely on the new thread.
TEST_F(AndroidPorts, PortsWorkFromThreadsTheJavaRuntimeDidNotStart)
{
    giveContext();
    Lum::Ports::UsbAndroidPort usb;
    usb.open();
    SornTest::drainJavaCalls();
    int written = 0;
    // Neither 0 nor -1, so a value that was never assigned cannot pass for a result of open().
    int btOpened = -2;
    std::thread([&] {
        const unsigned char byte = 0x05;
        written = usb.write(&byte, 1);
        std::unique_ptr<Lum::Ports::BluetoothPort> bt(Lum::Ports::BluetoothPort::create());
        btOpened = bt->open();
    }).join();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(btOpened, 0);
    // Searched for instead of compared whole, because the Bluetooth port's later records follow in
    // the same log.
    EXPECT_NE(SornTest::drainJavaCalls().find("usb:write:05;bt:new:true"), std::string::npos);
}

TEST_F(AndroidPorts, ManyPortCallsLeaveNoLocalReferenceBehind)
{
    giveContext();
    SornTest::setStaticBytes(UsbClass, "nextRead", "\x01\x02");
    SornTest::setStaticBytes(BtClass, "nextRead", "\x01\x02");
    // Started before the thread so that everything the JVM's JNI checks print during the calls is
    // captured.
    SornTest::JvmOutputCapture capture;
    std::thread([&] {
        Lum::Ports::UsbAndroidPort usb;
        std::unique_ptr<Lum::Ports::BluetoothPort> bt(Lum::Ports::BluetoothPort::create());
        Settings settings;
        settings.set(L"Port", L"USB");
        usb.open();
        bt->open();
        unsigned char buffer[4];
        // Local references on this thread are not dropped between rounds, so even one left behind
        // per round would grow to 200 and draw the JVM's warning.
        for (int i = 0; i < 200; ++i) {
            usb.init(settings);
            usb.setTimeouts(100, -1, 0);
            usb.read(buffer, 4);
            usb.write(buffer, 2);
            usb.controlTransfer(0x02, 0x01, 0, 0x81, buffer, 2, 1000);
            usb.epIn();
            usb.isConnectionLost();
            bt->init(settings);
            bt->setTimeouts(-1, -1, 0);
            bt->read(buffer, 4);
            bt->write(buffer, 2);
            bt->purgeIn(true);
            bt->isConnectionLost();
        }
    }).join();
    SornTest::drainJavaCalls();
    const std::string warnings = capture.finish();
    EXPECT_EQ(warnings.find("JNI local refs"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << warnings;
}

} // namespace
