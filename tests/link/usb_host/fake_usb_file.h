#pragma once

#include <dlfcn.h>

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "tests/support/fake_usb_api.h"

namespace SornTest {

// The scripting table of the fake "libusb1.0.so" at path: the same loaded file the driver gets when it loads that
// path. Kept loaded for the life of the process, as the driver keeps it. For host programs, which must not link
// the test support library (it holds the library's own objects).
inline const FakeUsbApi* fakeUsbAt(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (!handle)
        throw std::runtime_error("cannot load " + path);
    auto api = reinterpret_cast<const FakeUsbApi* (*)()>(dlsym(handle, "fake_usb_api"));
    if (!api)
        throw std::runtime_error("no fake_usb_api in " + path);
    api()->reset();
    return api();
}

// A present device without interfaces, on bus at the ports given.
inline FakeUsbDevice fakeUsbDeviceAt(unsigned short vendor, unsigned short product, unsigned char bus,
                                     unsigned char address, std::initializer_list<unsigned char> ports)
{
    FakeUsbDevice device;
    std::memset(&device, 0, sizeof device);
    device.vendor = vendor;
    device.product = product;
    device.bus = bus;
    device.address = address;
    device.configuration = 1;
    for (unsigned char port : ports)
        device.ports[device.portCount++] = port;
    return device;
}

} // namespace SornTest
