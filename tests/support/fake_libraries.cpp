/*
 * Loads the fake USB library and the fake settings-dialog engine into the test process and wraps
 * their C scripting tables in C++ objects. Each wrapper's constructor opens its library with
 * dlopen, finds one exported function with dlsym, takes the table from it and resets the fake, so
 * a test scripts the fake after constructing the wrapper. What the fake captured comes back as
 * copies in strings and vectors. The state itself lives inside the library, so wrappers over the
 * same loaded file share it.
 */
#include "tests/support/fake_libraries.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "foundation/encodings.h"
#include "tests/support/temp_dir.h"

namespace SornTest {

std::string fakeUsbFolder(const std::string& variant)
{
    return std::string(SORN_FAKE_USB_DIR) + "/" + variant;
}

std::string usbShimFolder()
{
    return SORN_USB_SHIM_DIR;
}

std::string fakePaneloFolder(const std::string& variant)
{
    return std::string(SORN_FAKE_PANELO_DIR) + "/" + variant;
}

std::wstring wide(const std::string& path)
{
    return Lum::Utils::Encodings::utf8_to_wstr(path);
}

FakeUsb::FakeUsb(const std::string& variant) : m_folder(fakeUsbFolder(variant))
{
    const std::string file = m_folder + "/libusb1.0.so";
    m_handle = dlopen(file.c_str(), RTLD_NOW);
    if (!m_handle)
        throw std::runtime_error("cannot load " + file);
    using ApiFn = const FakeUsbApi* (*)();
    auto api = reinterpret_cast<ApiFn>(dlsym(m_handle, "fake_usb_api"));
    if (!api)
        throw std::runtime_error("no fake_usb_api in " + file);
    m_api = api();
    // The library may still be loaded through another reference, with an earlier test's devices
    // and log in its statics, so they are cleared here.
    m_api->reset();
}

FakeUsb::~FakeUsb()
{
    dlclose(m_handle);
}

// Asks twice: a null buffer yields the log's length, then the copy needs one more byte for the
// terminator. A log of "libusb_init" and its newline gives 12, so the second call passes 13 and
// the terminator lands on the string's own.
std::string FakeUsb::callLog() const
{
    const int size = m_api->callLog(nullptr, 0);
    std::string text(static_cast<std::size_t>(size), '\0');
    m_api->callLog(&text[0], size + 1 > 1 ? size + 1 : 1);
    return text;
}

std::vector<FakeUsbControlTransfer> FakeUsb::controlTransfers() const
{
    std::vector<FakeUsbControlTransfer> result(static_cast<std::size_t>(m_api->controlCount()));
    for (std::size_t i = 0; i < result.size(); ++i)
        m_api->controlTransfer(static_cast<int>(i), &result[i]);
    return result;
}

std::vector<FakeUsbOutTransfer> FakeUsb::outTransfers() const
{
    std::vector<FakeUsbOutTransfer> result(static_cast<std::size_t>(m_api->outCount()));
    for (std::size_t i = 0; i < result.size(); ++i)
        m_api->outTransfer(static_cast<int>(i), &result[i], nullptr, 0);
    return result;
}

std::string FakeUsb::outBytes() const
{
    std::string bytes;
    for (int i = 0; i < m_api->outCount(); ++i) {
        FakeUsbOutTransfer info{};
        const int length = m_api->outTransfer(i, &info, nullptr, 0);
        std::string piece(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
        m_api->outTransfer(i, &info, reinterpret_cast<unsigned char*>(&piece[0]), length);
        // A 64-byte transfer reported as 10 sent adds its first 10 bytes; one reported as 0 sent
        // adds none.
        piece.resize(static_cast<std::size_t>(info.transferred > 0 ? info.transferred : 0));
        bytes += piece;
    }
    return bytes;
}

void FakeUsb::queueIn(const std::string& bytes, int result, int device)
{
    m_api->queueIn(device, result, reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size()));
}

const std::string& FakePanelo::folder()
{
    // Must come before path, whose initialiser copies the library into this folder. Both are
    // function statics, so the copy is made once, on the first call.
    static const TempDir installed;
    static const std::string path = [] {
        std::filesystem::copy_file(fakePaneloFolder("full") + "/libpanelo.so", installed.file("libpanelo.so"));
        return installed.path();
    }();
    return path;
}

FakePanelo::FakePanelo()
{
    // The same file the driver opens, so both hold one copy of the fake's state.
    const std::string file = folder() + "/libpanelo.so";
    m_handle = dlopen(file.c_str(), RTLD_NOW);
    if (!m_handle)
        throw std::runtime_error("cannot load " + file);
    using ApiFn = const FakePaneloApi* (*)();
    auto api = reinterpret_cast<ApiFn>(dlsym(m_handle, "fake_panelo_api"));
    if (!api)
        throw std::runtime_error("no fake_panelo_api in " + file);
    m_api = api();
    m_api->reset(1);
}

FakePanelo::~FakePanelo()
{
    dlclose(m_handle);
}

std::vector<FakePanelo::Seen> FakePanelo::seen() const
{
    std::vector<Seen> result;
    // recordText points into the fake's own record, which a reset destroys, so the text is copied
    // into a wstring right away.
    for (int i = 0; i < m_api->recordCount(); ++i)
        result.push_back({m_api->record(i), m_api->recordText(i)});
    return result;
}

FakeUsbDevice fakeUsbDevice(unsigned short vendor, unsigned short product)
{
    FakeUsbDevice device;
    // Zeroed text fields make the fake report no string descriptors, and zeroed counts no
    // interfaces or ports.
    std::memset(&device, 0, sizeof device);
    device.vendor = vendor;
    device.product = product;
    device.bus = 1;
    device.address = 1;
    device.configuration = 1;
    return device;
}

void addFakeUsbInterface(FakeUsbDevice& device, unsigned char number, unsigned char interfaceClass,
                         std::initializer_list<FakeUsbEndpoint> endpoints)
{
    // Checked before the count goes up, so a throw leaves the device as it was.
    if (device.interfaceCount >= FAKE_USB_MAX_INTERFACES || endpoints.size() > FAKE_USB_MAX_ENDPOINTS)
        throw std::length_error("too many fake USB interfaces or endpoints");
    FakeUsbInterface& interface = device.interfaces[device.interfaceCount++];
    interface.number = number;
    interface.interfaceClass = interfaceClass;
    interface.endpointCount = 0;
    for (const FakeUsbEndpoint& endpoint : endpoints)
        interface.endpoints[interface.endpointCount++] = endpoint;
}

} // namespace SornTest
