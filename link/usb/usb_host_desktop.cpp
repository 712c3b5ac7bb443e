// The desktop counterpart of the host application's USB device connector: the device node comes from the bus
// and address of the device, the descriptor from opening that node, the permission from an access check.
#ifndef __ANDROID__

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "link/usb/lib_usb_port.h"
#include "link/usb/usb_device_lookup.h"
#include "link/usb/usb_host.h"
#include "link/usb/usb_library.h"

namespace Lum {
namespace Ports {

#ifndef SORN_JNI
UsbPort* createHostUsbPort()
{
    return nullptr;
}

UsbDeviceConnector* hostUsbDeviceConnector()
{
    return nullptr;
}
#endif

// A "USB$" path in "Port" picks the device at that path; "USB" picks it by "Vid" and "Pid".
std::string LibUSBPort::getJavaFilePath()
{
    m_nodePath.clear();
    if (UsbDeviceConnector* host = hostUsbDeviceConnector())
        return host->filePath(m_vid, m_pid);
    Lum::Utils::USBLibrary* library = lib();
    libusb_device** list = nullptr;
    const int count = library->deviceList(m_context, &list);
    for (int i = 0; i < count && m_nodePath.empty(); ++i) {
        libusb_device* device = list[i];
        if (!m_portPath.empty()) {
            std::wstring path;
            if (Lum::Utils::usbDevicePathText(*library, device, path) < 0 || path != m_portPath)
                continue;
        } else {
            libusb_device_descriptor descriptor{};
            if (library->deviceDescriptor(device, &descriptor) != 0 || descriptor.idVendor != m_vid ||
                descriptor.idProduct != m_pid)
                continue;
        }
        m_nodePath = Lum::Utils::String::format("/dev/bus/usb/%03d/%03d", library->busNumber(device),
                                                library->deviceAddress(device));
    }
    if (count >= 0 && list)
        library->freeDeviceList(list, 1);
    if (!m_nodePath.empty())
        log()->write_log(2, L"Путь к дескриптору USB - %ls",
                         Lum::Utils::Encodings::to_wchar(m_nodePath, Lum::Utils::Encodings::ENC_UTF8).c_str());
    return m_nodePath;
}

bool LibUSBPort::hasPermission()
{
    if (UsbDeviceConnector* host = hostUsbDeviceConnector())
        return host->hasPermission(m_vid, m_pid);
    return !m_nodePath.empty() && access(m_nodePath.c_str(), R_OK | W_OK) == 0;
}

int LibUSBPort::getJavaFD()
{
    if (UsbDeviceConnector* host = hostUsbDeviceConnector())
        return host->fileDescriptor(m_vid, m_pid);
    if (m_nodePath.empty())
        return -1;
    return ::open(m_nodePath.c_str(), O_RDWR | O_CLOEXEC);
}

void LibUSBPort::releaseJavaFD(int fd)
{
    // Only a descriptor opened here, on the node found here, is closed here; the host's connector keeps its own.
    if (!m_nodePath.empty())
        ::close(fd);
}

} // namespace Ports
} // namespace Lum

#endif
