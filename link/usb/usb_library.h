#pragma once

#include <libusb.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/dynamic_library.h"

namespace Lum {
namespace Utils {

// libusb-1.0, loaded at run time from "libusb1.0.so" and bound by name; never linked. Callers call load() with
// their folder list before every use (cheap once loaded). Every wrapper raises -13 while the library is not
// loaded and otherwise passes the library's results through unchanged.
//
// The file must also provide two entry points beyond standard libusb-1.0:
//   libusb_device* libusb_get_device2(libusb_context* ctx, const char* path)
//       the device whose device node is at path, or null; it stays valid until libusb_exit of ctx and is never
//       released by the caller;
//   int libusb_open2(libusb_device* device, libusb_device_handle** handle, int fd)
//       opens the device on an already open descriptor of its node; 0 or a negative libusb error.
class USBLibrary : public DynamicLibrary, public Singleton<USBLibrary> {
public:
    USBLibrary();
    // A copy is a fresh, unloaded binding: the handle belongs to the one instance.
    USBLibrary(const USBLibrary&);
    USBLibrary& operator=(const USBLibrary&);
    ~USBLibrary() override;

    // Safe to call from several threads at once.
    void load(const std::wstring& dirs) override;
    void unload() override;
    void loadMethods() override;
    void unloadMethods() override;

    int init(libusb_context** ctx);
    // Sets *ctx to null.
    void exit(libusb_context** ctx);
    std::string strError(int code);
    void close(libusb_device_handle* handle);
    libusb_device* getDevice(libusb_device_handle* handle);
    int claimInterface(libusb_device_handle* handle, int interface);
    int releaseInterface(libusb_device_handle* handle, int interface);
    libusb_device_handle* openPidVid(libusb_context* ctx, unsigned short vendor, unsigned short product);
    int clearHalt(libusb_device_handle* handle, unsigned char endpoint);
    int resetDevice(libusb_device_handle* handle);
    int setAutoDetachKernelDriver(libusb_device_handle* handle, int enable);
    int controlTransfer(libusb_device_handle* handle, unsigned char requestType, unsigned char request,
                        unsigned short value, unsigned short index, unsigned char* data, unsigned short length,
                        unsigned int timeoutMs);
    int bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                     int* transferred, unsigned int timeoutMs);
    int getActiveConfigDescriptor(libusb_device* device, libusb_config_descriptor** config);
    void freeConfigDescriptor(libusb_config_descriptor* config);
    int attachKernelDriver(libusb_device_handle* handle, int interface);
    int detachKernelDriver(libusb_device_handle* handle, int interface);
    // 1 active, 0 not active, or a negative error.
    int activeKernelDriver(libusb_device_handle* handle, int interface);
    int maxPacketSize(libusb_device* device, unsigned char endpoint);
    // The port numbers from the root, outermost first, and their count; on an error the negative code, with
    // ports holding 8 zero bytes.
    int devicePath(libusb_device* device, std::vector<unsigned char>& ports);
    int busNumber(libusb_device* device);
    int deviceAddress(libusb_device* device);
    // The configuration value, or -1 when it cannot be read.
    int getConfiguration(libusb_device_handle* handle);
    int setConfiguration(libusb_device_handle* handle, int configuration);
    // The device count or a negative error.
    int deviceList(libusb_context* ctx, libusb_device*** list);
    void freeDeviceList(libusb_device** list, int unref);
    // Empty on an error.
    std::string stringDescriptor(libusb_device_handle* handle, unsigned char index);
    int deviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor);
    // Null for a null or empty path, without calling the library.
    libusb_device* getBoxedDevice(libusb_context* ctx, const char* path);
    int open(libusb_device* device, libusb_device_handle** handle, int fd);

private:
    void requireLoaded() const;

    std::mutex m_loadLock;

    int (*m_init)(libusb_context**) = nullptr;
    void (*m_exit)(libusb_context*) = nullptr;
    const char* (*m_strerror)(int) = nullptr;
    int (*m_open)(libusb_device*, libusb_device_handle**) = nullptr;
    void (*m_close)(libusb_device_handle*) = nullptr;
    libusb_device* (*m_getDevice)(libusb_device_handle*) = nullptr;
    int (*m_claimInterface)(libusb_device_handle*, int) = nullptr;
    int (*m_releaseInterface)(libusb_device_handle*, int) = nullptr;
    libusb_device_handle* (*m_openDeviceWithVidPid)(libusb_context*, uint16_t, uint16_t) = nullptr;
    int (*m_clearHalt)(libusb_device_handle*, unsigned char) = nullptr;
    int (*m_resetDevice)(libusb_device_handle*) = nullptr;
    int (*m_setAutoDetachKernelDriver)(libusb_device_handle*, int) = nullptr;
    int (*m_controlTransfer)(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*, uint16_t,
                             unsigned int) = nullptr;
    int (*m_bulkTransfer)(libusb_device_handle*, unsigned char, unsigned char*, int, int*, unsigned int) = nullptr;
    int (*m_getActiveConfigDescriptor)(libusb_device*, libusb_config_descriptor**) = nullptr;
    void (*m_freeConfigDescriptor)(libusb_config_descriptor*) = nullptr;
    int (*m_attachKernelDriver)(libusb_device_handle*, int) = nullptr;
    int (*m_detachKernelDriver)(libusb_device_handle*, int) = nullptr;
    int (*m_kernelDriverActive)(libusb_device_handle*, int) = nullptr;
    int (*m_getMaxPacketSize)(libusb_device*, unsigned char) = nullptr;
    int (*m_getPortNumbers)(libusb_device*, uint8_t*, int) = nullptr;
    uint8_t (*m_getBusNumber)(libusb_device*) = nullptr;
    uint8_t (*m_getDeviceAddress)(libusb_device*) = nullptr;
    int (*m_getConfiguration)(libusb_device_handle*, int*) = nullptr;
    int (*m_setConfiguration)(libusb_device_handle*, int) = nullptr;
    ssize_t (*m_getDeviceList)(libusb_context*, libusb_device***) = nullptr;
    void (*m_freeDeviceList)(libusb_device**, int) = nullptr;
    int (*m_getStringDescriptorAscii)(libusb_device_handle*, uint8_t, unsigned char*, int) = nullptr;
    int (*m_getDeviceDescriptor)(libusb_device*, libusb_device_descriptor*) = nullptr;
    libusb_device* (*m_getDevice2)(libusb_context*, const char*) = nullptr;
    int (*m_open2)(libusb_device*, libusb_device_handle**, int) = nullptr;
};

} // namespace Utils
} // namespace Lum
