// The libusb ports of an Android application reach their device only through the host's Java connector: the node
// path and the descriptor it opened, which stays the host's.
#ifdef __ANDROID__

#include "link/android/usb_device_connector_jni.h"
#include "link/usb/lib_usb_port.h"

namespace Lum {
namespace Ports {

std::string LibUSBPort::getJavaFilePath()
{
    return UsbDeviceConnectorJni().filePath(m_vid, m_pid);
}

bool LibUSBPort::hasPermission()
{
    return UsbDeviceConnectorJni().hasPermission(m_vid, m_pid);
}

int LibUSBPort::getJavaFD()
{
    return UsbDeviceConnectorJni().fileDescriptor(m_vid, m_pid);
}

void LibUSBPort::releaseJavaFD(int)
{
}

} // namespace Ports
} // namespace Lum

#endif
