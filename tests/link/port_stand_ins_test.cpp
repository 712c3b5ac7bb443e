/*
 * Checks how ports answer when nothing real is behind them: the defaults a device inherits when it
 * overrides only the required calls, and the Bluetooth port when no host application is present.
 */
#include "link/ports/abstract_io_device.h"
#include "link/ports/bluetooth_port.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A port that implements only what it must.
class BarePort : public AbstractIODevice {
public:
    int read(void*, int) override { return 0; }
    int write(const void*, int) override { return 0; }
    int init(const Settings&) override { return 0; }
    int open() override { return 0; }
    int close() override { return 0; }
    bool enabled() const override { return false; }
    int clsid() const override { return 4; }
};

class CountingHandler : public Lum::AbstractErrorHandler {
public:
    int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
    // Counts before returning, so a single stray report would already leave calls at 1.
    int onErrorOccurred(int) override { return ++calls; }
    int calls = 0;
};

TEST(AbstractIODevice, DefaultsAcceptEverythingWithoutEffect)
{
    BarePort port;
    CountingHandler handler;
    // BarePort overrides none of the calls made below, so the interface's own defaults answer
    // them.
    AbstractIODevice& device = port;
    EXPECT_EQ(device.setTimeouts(-1, -1, 0), 0);
    EXPECT_EQ(device.purgeIn(true), 0);
    EXPECT_EQ(device.purgeOut(false), 0);
    EXPECT_EQ(device.setParity(2), 0);
    device.setErrorHandler(&handler);
    EXPECT_FALSE(device.isConnectionLost());
    EXPECT_EQ(handler.calls, 0);
}

// Without the host application's context (or without JNI at all) the port answers as the Java-backed one does.
TEST(BluetoothPort, WithoutHostApplicationTakesSettingsButCannotOpen)
{
    // The caller owns what create() returns; the unique_ptr deletes it.
    std::unique_ptr<Lum::Ports::BluetoothPort> port(Lum::Ports::BluetoothPort::create());
    ASSERT_NE(port, nullptr);
    Settings settings;
    settings.set(L"Port", L"BLUETOOTH");
    EXPECT_EQ(port->clsid(), 7);
    EXPECT_EQ(port->init(settings), 0);
    // Failure comes back as -1; an exception here would fail the test.
    EXPECT_EQ(port->open(), -1);
    EXPECT_FALSE(port->enabled());
    EXPECT_EQ(port->setTimeouts(-1, -1, 0), -1);
    // A port that never opened counts as lost, unlike the interface's default of false.
    EXPECT_TRUE(port->isConnectionLost());
    unsigned char byte = 0;
    EXPECT_EQ(port->read(&byte, 1), -1);
    EXPECT_EQ(port->write(&byte, 1), -1);
    // Closing succeeds even after a failed open.
    EXPECT_EQ(port->close(), 0);
}

TEST(BluetoothPort, EveryCreateGivesItsOwnPort)
{
    // Both ports are alive when compared, so differing addresses prove separate objects; a shared
    // one would be deleted twice.
    std::unique_ptr<Lum::Ports::BluetoothPort> first(Lum::Ports::BluetoothPort::create());
    std::unique_ptr<Lum::Ports::BluetoothPort> second(Lum::Ports::BluetoothPort::create());
    EXPECT_NE(first.get(), second.get());
}

} // namespace
