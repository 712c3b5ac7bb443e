/*
 * Binds libusb at run time and forwards calls to it through function pointers. load finds the
 * file, resolves the symbols and sets the loaded flag last; unload clears the pointers and closes
 * the file. Every forwarding method first checks that flag and raises an error when the library is
 * not loaded, so an unbound pointer is not called. Results are mostly libusb's own codes, passed
 * on unchanged for the caller to test. Loading and unloading share one mutex, which the forwarded
 * calls do not take.
 */
#include "link/usb/usb_library.h"

#include <cstdlib>
#include <cstring>

#include "foundation/error.h"

namespace Lum {
namespace Utils {

namespace {

// Shared by all USBLibrary objects, because the environment it protects belongs to the process and
// not to one object.
std::once_flag s_debugLevelSet;

} // namespace

USBLibrary::USBLibrary() : DynamicLibrary(-5012, L"Не удалось загрузить библиотеку libusb1.0.so")
{
}

// A copy starts unloaded and must be loaded itself. It shares neither the file handle nor the
// pointers, so destroying it cannot close the library under the original.
USBLibrary::USBLibrary(const USBLibrary&) : USBLibrary()
{
}

// Assignment leaves the target as it was, keeping its own handle, pointers and mutex.
USBLibrary& USBLibrary::operator=(const USBLibrary&)
{
    return *this;
}

USBLibrary::~USBLibrary()
{
    unload();
}

void USBLibrary::load(const std::wstring& dirs)
{
    // A quick test without the lock for the usual case; it is repeated under the lock because
    // another thread may have finished loading in between.
    if (isLoaded())
        return;
    // The ports' reader threads load too; a second loader must not close the handle the first is binding.
    std::lock_guard<std::mutex> guard(m_loadLock);
    if (isLoaded())
        return;
    // Once per process: setenv while other threads read the environment is not safe, and a host that sets its
    // own level afterwards keeps it.
    std::call_once(s_debugLevelSet, [] { setenv("LIBUSB_DEBUG", "2", 1); });
    if (!try_load(dirs, L"libusb1.0.so"))
        raiseError(-13, 0, errorText);
    // Must come before the flag is set. When a symbol cannot be bound and the call throws, the
    // flag stays false and the forwarding methods keep refusing.
    loadMethods();
    // Release order publishes the pointers written above together with the flag, for threads that
    // test it without taking the lock.
    loaded.store(true, std::memory_order_release);
}

// Does nothing when the library is not loaded, so it can be called repeatedly. Calls into the
// library do not hold the lock, so the caller must make sure that none is under way in another
// thread.
void USBLibrary::unload()
{
    std::lock_guard<std::mutex> guard(m_loadLock);
    if (!isLoaded())
        return;
    unloadMethods();
    closeHandle();
    loaded.store(false, std::memory_order_release);
}

// The pointer's declared type drives each cast, so a signature is kept in one place only. A
// function added here also needs its line in unloadMethods, or its pointer would outlive the
// closed file.
void USBLibrary::loadMethods()
{
    m_init = loadMethod<decltype(m_init)>("libusb_init");
    m_exit = loadMethod<decltype(m_exit)>("libusb_exit");
    try {
        m_strerror = loadMethod<decltype(m_strerror)>("libusb_strerror");
    } catch (...) {
        // Older builds lack the text function; the C library's, reached through the same file, stands in.
        m_strerror = loadMethod<decltype(m_strerror)>("strerror");
    }
    m_open = loadMethod<decltype(m_open)>("libusb_open");
    m_close = loadMethod<decltype(m_close)>("libusb_close");
    m_getDevice = loadMethod<decltype(m_getDevice)>("libusb_get_device");
    m_claimInterface = loadMethod<decltype(m_claimInterface)>("libusb_claim_interface");
    m_releaseInterface = loadMethod<decltype(m_releaseInterface)>("libusb_release_interface");
    m_openDeviceWithVidPid = loadMethod<decltype(m_openDeviceWithVidPid)>("libusb_open_device_with_vid_pid");
    m_clearHalt = loadMethod<decltype(m_clearHalt)>("libusb_clear_halt");
    m_resetDevice = loadMethod<decltype(m_resetDevice)>("libusb_reset_device");
    m_setAutoDetachKernelDriver =
        loadMethod<decltype(m_setAutoDetachKernelDriver)>("libusb_set_auto_detach_kernel_driver");
    m_controlTransfer = loadMethod<decltype(m_controlTransfer)>("libusb_control_transfer");
    m_bulkTransfer = loadMethod<decltype(m_bulkTransfer)>("libusb_bulk_transfer");
    m_getActiveConfigDescriptor =
        loadMethod<decltype(m_getActiveConfigDescriptor)>("libusb_get_active_config_descriptor");
    m_freeConfigDescriptor = loadMethod<decltype(m_freeConfigDescriptor)>("libusb_free_config_descriptor");
    m_attachKernelDriver = loadMethod<decltype(m_attachKernelDriver)>("libusb_attach_kernel_driver");
    m_detachKernelDriver = loadMethod<decltype(m_detachKernelDriver)>("libusb_detach_kernel_driver");
    m_kernelDriverActive = loadMethod<decltype(m_kernelDriverActive)>("libusb_kernel_driver_active");
    m_getMaxPacketSize = loadMethod<decltype(m_getMaxPacketSize)>("libusb_get_max_packet_size");
    m_getPortNumbers = loadMethod<decltype(m_getPortNumbers)>("libusb_get_port_numbers");
    m_getBusNumber = loadMethod<decltype(m_getBusNumber)>("libusb_get_bus_number");
    m_getDeviceAddress = loadMethod<decltype(m_getDeviceAddress)>("libusb_get_device_address");
    m_getConfiguration = loadMethod<decltype(m_getConfiguration)>("libusb_get_configuration");
    m_setConfiguration = loadMethod<decltype(m_setConfiguration)>("libusb_set_configuration");
    m_getDeviceList = loadMethod<decltype(m_getDeviceList)>("libusb_get_device_list");
    m_freeDeviceList = loadMethod<decltype(m_freeDeviceList)>("libusb_free_device_list");
    m_getStringDescriptorAscii = loadMethod<decltype(m_getStringDescriptorAscii)>("libusb_get_string_descriptor_ascii");
    m_getDeviceDescriptor = loadMethod<decltype(m_getDeviceDescriptor)>("libusb_get_device_descriptor");
    // These last two names are not in the stock libusb interface, so the file found must be a
    // build that exports them.
    m_getDevice2 = loadMethod<decltype(m_getDevice2)>("libusb_get_device2");
    m_open2 = loadMethod<decltype(m_open2)>("libusb_open2");
}

void USBLibrary::unloadMethods()
{
    m_init = nullptr;
    m_exit = nullptr;
    m_strerror = nullptr;
    m_open = nullptr;
    m_close = nullptr;
    m_getDevice = nullptr;
    m_claimInterface = nullptr;
    m_releaseInterface = nullptr;
    m_openDeviceWithVidPid = nullptr;
    m_clearHalt = nullptr;
    m_resetDevice = nullptr;
    m_setAutoDetachKernelDriver = nullptr;
    m_controlTransfer = nullptr;
    m_bulkTransfer = nullptr;
    m_getActiveConfigDescriptor = nullptr;
    m_freeConfigDescriptor = nullptr;
    m_attachKernelDriver = nullptr;
    m_detachKernelDriver = nullptr;
    m_kernelDriverActive = nullptr;
    m_getMaxPacketSize = nullptr;
    m_getPortNumbers = nullptr;
    m_getBusNumber = nullptr;
    m_getDeviceAddress = nullptr;
    m_getConfiguration = nullptr;
    m_setConfiguration = nullptr;
    m_getDeviceList = nullptr;
    m_freeDeviceList = nullptr;
    m_getStringDescriptorAscii = nullptr;
    m_getDeviceDescriptor = nullptr;
    m_getDevice2 = nullptr;
    m_open2 = nullptr;
}

// Guards the forwarding methods: after unload, or before a successful load, their pointers may be
// null.
void USBLibrary::requireLoaded() const
{
    if (!isLoaded())
        raiseError(-13, 0, errorText);
}

int USBLibrary::init(libusb_context** ctx)
{
    requireLoaded();
    return m_init(ctx);
}

// Takes the address of the context so that it can null the caller's pointer, which keeps a later
// test such as ContextGuard's from closing it twice. The address itself must not be null.
void USBLibrary::exit(libusb_context** ctx)
{
    requireLoaded();
    m_exit(*ctx);
    *ctx = nullptr;
}

std::string USBLibrary::strError(int code)
{
    requireLoaded();
    const char* text = m_strerror(code);
    // Copied into a string at once, since the C library's strerror may reuse its buffer on the
    // next call; a null text becomes an empty string.
    return text ? std::string(text) : std::string();
}

void USBLibrary::close(libusb_device_handle* handle)
{
    requireLoaded();
    m_close(handle);
}

// The device is borrowed from the handle with no reference added, so it must not be used after the
// handle is closed unless the caller takes its own.
libusb_device* USBLibrary::getDevice(libusb_device_handle* handle)
{
    requireLoaded();
    return m_getDevice(handle);
}

// Needed before transfers on the interface's endpoints, and to be undone with releaseInterface
// before a kernel driver can be attached again.
int USBLibrary::claimInterface(libusb_device_handle* handle, int interface)
{
    requireLoaded();
    return m_claimInterface(handle, interface);
}

int USBLibrary::releaseInterface(libusb_device_handle* handle, int interface)
{
    requireLoaded();
    return m_releaseInterface(handle, interface);
}

// With several devices of the same ids attached, libusb opens the first it finds. The result is
// null both when none matches and when opening fails.
libusb_device_handle* USBLibrary::openPidVid(libusb_context* ctx, unsigned short vendor, unsigned short product)
{
    requireLoaded();
    return m_openDeviceWithVidPid(ctx, vendor, product);
}

// Used after an endpoint has stalled; a transfer that ends in a pipe error keeps failing until the
// halt is cleared.
int USBLibrary::clearHalt(libusb_device_handle* handle, unsigned char endpoint)
{
    requireLoaded();
    return m_clearHalt(handle, endpoint);
}

// Resets the port itself, unlike UsbCdcPort::resetDevice, which only selects the configuration
// again. If the device comes back changed, the handle is no longer valid and the device has to be
// opened anew.
int USBLibrary::resetDevice(libusb_device_handle* handle)
{
    requireLoaded();
    return m_resetDevice(handle);
}

int USBLibrary::setAutoDetachKernelDriver(libusb_device_handle* handle, int enable)
{
    requireLoaded();
    return m_setAutoDetachKernelDriver(handle, enable);
}

// A result of zero or more is the number of data bytes moved, and a negative one is an error.
// Requests without data pass null and length 0, as UsbFtdiPort::open does.
int USBLibrary::controlTransfer(libusb_device_handle* handle, unsigned char requestType, unsigned char request,
                                unsigned short value, unsigned short index, unsigned char* data, unsigned short length,
                                unsigned int timeoutMs)
{
    requireLoaded();
    return m_controlTransfer(handle, requestType, request, value, index, data, length, timeoutMs);
}

// The endpoint's top bit selects the direction. Success does not promise a full transfer, so
// callers compare transferred with length, as both ports' write methods do.
int USBLibrary::bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                             int* transferred, unsigned int timeoutMs)
{
    requireLoaded();
    return m_bulkTransfer(handle, endpoint, data, length, transferred, timeoutMs);
}

// On success the caller owns the descriptor and gives it back through freeConfigDescriptor.
int USBLibrary::getActiveConfigDescriptor(libusb_device* device, libusb_config_descriptor** config)
{
    requireLoaded();
    return m_getActiveConfigDescriptor(device, config);
}

void USBLibrary::freeConfigDescriptor(libusb_config_descriptor* config)
{
    requireLoaded();
    m_freeConfigDescriptor(config);
}

int USBLibrary::attachKernelDriver(libusb_device_handle* handle, int interface)
{
    requireLoaded();
    return m_attachKernelDriver(handle, interface);
}

int USBLibrary::detachKernelDriver(libusb_device_handle* handle, int interface)
{
    requireLoaded();
    return m_detachKernelDriver(handle, interface);
}

// 1 means that a kernel driver holds the interface, 0 that none does, and a negative value is an
// error.
int USBLibrary::activeKernelDriver(libusb_device_handle* handle, int interface)
{
    requireLoaded();
    return m_kernelDriverActive(handle, interface);
}

int USBLibrary::maxPacketSize(libusb_device* device, unsigned char endpoint)
{
    requireLoaded();
    return m_getMaxPacketSize(device, endpoint);
}

int USBLibrary::devicePath(libusb_device* device, std::vector<unsigned char>& ports)
{
    requireLoaded();
    // One slot more than the seven port levels that USB allows. On failure the vector keeps these
    // eight zeros, so callers must test the result before reading it.
    ports.assign(8, 0);
    const int count = m_getPortNumbers(device, ports.data(), static_cast<int>(ports.size()));
    if (count < 0)
        return count;
    // Cut to what was filled in: a device at ports 1 and 4 gives count 2 and {1, 4}, and a root
    // hub gives an empty vector.
    ports.resize(static_cast<std::size_t>(count));
    return count;
}

int USBLibrary::busNumber(libusb_device* device)
{
    requireLoaded();
    return m_getBusNumber(device);
}

int USBLibrary::deviceAddress(libusb_device* device)
{
    requireLoaded();
    return m_getDeviceAddress(device);
}

int USBLibrary::getConfiguration(libusb_device_handle* handle)
{
    requireLoaded();
    int value = 0;
    // Every libusb error becomes -1, while 0 stands for a device that is not configured.
    return m_getConfiguration(handle, &value) != 0 ? -1 : value;
}

int USBLibrary::setConfiguration(libusb_device_handle* handle, int configuration)
{
    requireLoaded();
    return m_setConfiguration(handle, configuration);
}

int USBLibrary::deviceList(libusb_context* ctx, libusb_device*** list)
{
    requireLoaded();
    // Narrowed from libusb's wider signed count; negative error codes keep their value. Each
    // listed device carries a reference until freeDeviceList.
    return static_cast<int>(m_getDeviceList(ctx, list));
}

// A nonzero unref also drops one reference per device. Anyone who keeps a device from the list
// needs a reference of their own first.
void USBLibrary::freeDeviceList(libusb_device** list, int unref)
{
    requireLoaded();
    m_freeDeviceList(list, unref);
}

std::string USBLibrary::stringDescriptor(libusb_device_handle* handle, unsigned char index)
{
    requireLoaded();
    enum { BufferSize = 2048 };
    // Zeroed, so a text shorter than the buffer is terminated even if the library writes no end
    // mark.
    unsigned char buffer[BufferSize] = {};
    const int length = m_getStringDescriptorAscii(handle, index, buffer, BufferSize);
    if (length < 0)
        return std::string();
    // Bounded by the buffer in case a library fills it without a terminator.
    const char* text = reinterpret_cast<const char*>(buffer);
    return std::string(text, strnlen(text, BufferSize));
}

int USBLibrary::deviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor)
{
    requireLoaded();
    return m_getDeviceDescriptor(device, descriptor);
}

libusb_device* USBLibrary::getBoxedDevice(libusb_context* ctx, const char* path)
{
    requireLoaded();
    // A null or empty path means no device and is answered here, without asking the library.
    if (!path || !*path)
        return nullptr;
    return m_getDevice2(ctx, path);
}

// Opens the device over a descriptor supplied by the caller instead of letting the library open
// the node itself. The descriptor therefore has to be open before this call.
int USBLibrary::open(libusb_device* device, libusb_device_handle** handle, int fd)
{
    requireLoaded();
    return m_open2(device, handle, fd);
}

} // namespace Utils
} // namespace Lum
