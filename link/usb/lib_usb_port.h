#pragma once

#include <atomic>
#include <string>

#include "foundation/settings.h"
#include "link/ports/abstract_error_handler.h"
#include "link/usb/usb_port.h"

struct libusb_config_descriptor;
struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_interface;

namespace Lum {
namespace Utils {
class USBLibrary;
} // namespace Utils

namespace Ports {

// A USB port over the run-time loaded USB library: finds, opens and claims the device and finds its bulk
// endpoints. The concrete kinds add the data transfer.
class LibUSBPort : public UsbPort {
public:
    LibUSBPort();
    ~LibUSBPort() override;
    LibUSBPort(const LibUSBPort&) = delete;
    LibUSBPort& operator=(const LibUSBPort&) = delete;

    int read(void* buffer, int size) override = 0;
    // 0, or -1 when "Port" is neither "USB" nor "USB$" and a path.
    int init(const Settings& settings) override;
    // 0; failures raise.
    int open() override;
    int close() override;
    bool enabled() const override;
    // The time-out becomes total, 10 ms for 0.
    int setTimeouts(int total, int interByte, int reserved) override;
    int purgeIn(bool flag) override;
    int purgeOut(bool flag) override;
    void setErrorHandler(Lum::AbstractErrorHandler* handler) override;
    bool isConnectionLost() override;
    int controlTransfer(unsigned char requestType, unsigned char request, unsigned short value, unsigned short index,
                        unsigned char* data, unsigned short length, unsigned int timeoutMs) override;
    unsigned char epIn() const override;
    unsigned char epOut() const override;
    // A USB port reset of the device.
    int resetDevice() override;
    // True for the interface whose first alternate setting has the configured interface number.
    virtual bool checkInterface(const libusb_interface* interface);
    // Reports an error found outside a call (by a reader thread): -21 marks the connection lost.
    virtual void raiseError(int code);
    int write(const void* data, int size) override = 0;

    int vid() const { return m_vid; }
    int pid() const { return m_pid; }
    int interface() const { return m_interface; }
    int epInMaxSize() const { return m_epInMaxSize; }
    int epOutMaxSize() const { return m_epOutMaxSize; }
    int timeout() const { return m_timeout; }
    libusb_device_handle* handle() const { return m_handle; }
    int bcdDevice() const { return m_bcdDevice; }
    const Settings* settings() const { return &m_settings; }
    const std::wstring& portPath() const { return m_portPath; }
    // The process-wide USB library, loaded from the search folders first.
    Lum::Utils::USBLibrary* lib() const;

    // Closes and opens again for up to 10 s; false when no attempt succeeded.
    bool reconnect();

private:
    // Releases the handle, the device list and the context; leaves the enabled flag alone.
    void closeSteps();
    void findEndpoints(const libusb_config_descriptor* config);

    // Ask the host platform for the device the settings name: its node path (UTF-8, empty when there is none),
    // whether it may be used, and an open descriptor of it (-1 when there is none).
    std::string getJavaFilePath();
    bool hasPermission();
    int getJavaFD();
    // Gives the descriptor back once the handle opened on it is closed.
    void releaseJavaFD(int fd);

    libusb_context* m_context = nullptr;
    int m_pid = 0;
    int m_vid = 0;
    int m_interface = 0;
    std::wstring m_portPath;
    int m_timeout = 0;
    bool m_enabled = false;
    libusb_device* m_device = nullptr;
    libusb_device** m_deviceList = nullptr;
    libusb_device_handle* m_handle = nullptr;
    unsigned char m_epIn = 0xFF;
    unsigned char m_epOut = 0xFF;
    std::wstring m_searchDir;
    int m_bcdDevice = 0;
    int m_epInMaxSize = 0;
    int m_epOutMaxSize = 0;
    std::atomic<Lum::AbstractErrorHandler*> m_errorHandler{nullptr};
    // Written by a reader thread, read by the owner's.
    std::atomic<bool> m_connectionLost{false};
    Settings m_settings;
    // The descriptor the handle was opened on, and the device node it came from.
    int m_fd = -1;
    std::string m_nodePath;
};

} // namespace Ports
} // namespace Lum
