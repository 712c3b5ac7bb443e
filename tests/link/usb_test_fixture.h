#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings.h"
#include "link/ports/abstract_error_handler.h"
#include "link/usb/usb_vendor_ids.h"
#include "tests/support/capturing_logcat.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_libraries.h"

namespace SornTest {

// The maker's vendor id is an assumption of the library, kept in one place.
const unsigned short VerkVendor = Lum::Utils::UsbVendorVerk;
const unsigned char BulkEndpoint = 2;
const unsigned char InterruptEndpoint = 3;

// Buses above any a test machine has, so the device nodes the port opens never exist.
inline void placeFakeDevice(FakeUsbDevice& device, unsigned char bus, unsigned char address,
                            std::initializer_list<unsigned char> ports = {})
{
    device.bus = bus;
    device.address = address;
    device.portCount = 0;
    for (unsigned char port : ports)
        device.ports[device.portCount++] = port;
    std::snprintf(device.nodePath, sizeof device.nodePath, "/dev/bus/usb/%03d/%03d", bus, address);
}

// A register with a CDC-ACM function: control interface 0, data interface 1 with bulk IN 0x81 and OUT 0x02.
inline FakeUsbDevice cdcRegister(unsigned char bus = 201, unsigned char address = 4)
{
    FakeUsbDevice device = fakeUsbDevice(VerkVendor, 0x0005);
    placeFakeDevice(device, bus, address, {2, 3});
    addFakeUsbInterface(device, 0, 0x02, {{0x83, InterruptEndpoint, 8}});
    addFakeUsbInterface(device, 1, 0x0A, {{0x81, BulkEndpoint, 64}, {0x02, BulkEndpoint, 64}});
    return device;
}

// An FTDI FT232 adapter: one vendor interface with bulk IN 0x81 and OUT 0x02.
inline FakeUsbDevice ftdiAdapter(unsigned char bus = 201, unsigned char address = 5)
{
    FakeUsbDevice device = fakeUsbDevice(0x0403, 0x6001);
    placeFakeDevice(device, bus, address, {1});
    addFakeUsbInterface(device, 0, 0xFF, {{0x81, BulkEndpoint, 64}, {0x02, BulkEndpoint, 64}});
    return device;
}

inline Settings usbSettings(const FakeUsb& fake, int vid, int pid, const wchar_t* port = L"USB")
{
    Settings settings;
    settings.set(L"Port", port);
    settings.set(L"Vid", vid);
    settings.set(L"Pid", pid);
    settings.set(L"SearchDir", fake.dirs());
    return settings;
}

inline bool logged(const CapturingLogcat& logcat, const std::string& text)
{
    for (const CapturingLogcat::Entry& entry : logcat.entries()) {
        if (entry.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

inline bool waitUntil(const std::function<bool()>& done, int ms = 3000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Records every code reported to it, from whichever thread.
class RecordingHandler : public Lum::AbstractErrorHandler {
public:
    int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
    int onErrorOccurred(int code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_codes.push_back(code);
        return 0;
    }
    std::vector<int> codes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_codes;
};

inline std::string bytes(std::initializer_list<unsigned char> values)
{
    return std::string(values.begin(), values.end());
}

} // namespace SornTest
