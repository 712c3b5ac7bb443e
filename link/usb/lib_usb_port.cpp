/*
 * Opens one USB device through libusb and keeps it claimed for the concrete ports, which do the
 * transfers. init reads the settings and must come before open; open then goes from context to
 * device, handle, interface and endpoints. A failure on the way undoes the finished steps through
 * closeSteps and is passed on to the caller, while close does the same for a port that opened
 * fully. Errors met by a reader thread come in through raiseError, and reconnect repeats close and
 * open until one attempt succeeds or time runs out.
 */
#include "link/usb/lib_usb_port.h"

#include <vector>

#include "foundation/dynamic_library.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/string_utils.h"
#include "foundation/text_conversions.h"
#include "link/usb/usb_library.h"

namespace Lum {
namespace Ports {

namespace {

const unsigned long ReconnectWindowMs = 10000;
const int ReconnectPauseMs = 1000;

std::wstring libraryText(Lum::Utils::USBLibrary* lib, int code)
{
    return Lum::Utils::Encodings::to_wchar(lib->strError(code), Lum::Utils::Encodings::ENC_UTF8);
}

} // namespace

LibUSBPort::LibUSBPort() = default;

LibUSBPort::~LibUSBPort()
{
    try {
        LibUSBPort::close();
    } catch (...) {
        // Nothing may leave a destructor; the library has already said what went wrong.
    }
}

Lum::Utils::USBLibrary* LibUSBPort::lib() const
{
    Lum::Utils::USBLibrary& library = Lum::Utils::Singleton<Lum::Utils::USBLibrary>::instance();
    library.load(m_searchDir);
    return &library;
}

int LibUSBPort::init(const Settings& settings)
{
    // Closing comes first because releasing the interface needs the old interface number.
    close();
    m_portPath.clear();
    // settings() hands out a pointer to m_settings, so a caller may pass the port's own settings
    // back.
    if (&settings != &m_settings)
        m_settings = settings;

    using Lum::Utils::String::fromWString;
    m_pid = fromWString<int>(m_settings.value(L"Pid").toWString(L""));
    m_vid = fromWString<int>(m_settings.value(L"Vid").toWString(L""));
    m_interface = fromWString<int>(m_settings.value(L"Interface").toWString(L""));
    m_searchDir = m_settings.value(L"SearchDir").toWString(L"");

    const std::wstring port = m_settings.value(L"Port").toWString(L"");
    if (port == L"USB")
        return 0;
    m_portPath = port;
    std::vector<std::wstring> parts;
    // "USB$/dev/x" gives two parts and the path "/dev/x"; plain "USB" has already returned with an
    // empty path. Other shapes return -1 with the whole text left in m_portPath.
    Lum::Utils::String::split(port, parts, L"$", false);
    if (parts.size() != 2)
        return -1;
    m_portPath = parts[1];
    return 0;
}

int LibUSBPort::open()
{
    m_connectionLost = false;
    closeSteps();

    libusb_config_descriptor* config = nullptr;
    try {
        m_context = nullptr;
        const int initResult = lib()->init(&m_context);
        if (initResult != 0) {
            // Keeps the cleanup below from closing a context that never came up.
            m_context = nullptr;
            log()->write_log(2, L"Ошибка инициализации libusb [%d]", initResult);
            Lum::raiseError(-3);
        }

        const std::string path = getJavaFilePath();
        m_device = lib()->getBoxedDevice(m_context, path.c_str());
        if (!m_device) {
            log()->write_log(2, L"Не удалось найти устройство %04X:%04X", m_vid, m_pid);
            Lum::raiseError(-3);
        }

        if (m_settings.value(L"NeedPermission").toBool(false) && !hasPermission()) {
            log()->write_log(2, L"Нет прав для работы с устройством");
            Lum::raiseError(-3);
        }

        // Stored in the member before the open, so closeSteps gives the descriptor back even when
        // the open fails.
        m_fd = getJavaFD();
        const int openResult = lib()->open(m_device, &m_handle, m_fd);
        if (openResult < 0 || !m_handle) {
            m_handle = nullptr;
            log()->write_log(2, L"Не удалось открыть устройство %04X:%04X (%ls)", m_vid, m_pid,
                             libraryText(lib(), openResult).c_str());
            Lum::raiseError(-3);
        }

        libusb_device_descriptor descriptor{};
        lib()->deviceDescriptor(m_device, &descriptor);
        // From here on the ids are the device's own, replacing the configured ones.
        m_vid = descriptor.idVendor;
        m_pid = descriptor.idProduct;
        m_bcdDevice = descriptor.bcdDevice;

        // A kernel driver bound to the interface would make the claim fail, so it is detached
        // first.
        if (lib()->activeKernelDriver(m_handle, m_interface) != 0) {
            const int detachResult = lib()->detachKernelDriver(m_handle, m_interface);
            if (detachResult != 0) {
                log()->write_log(2, L"Не удалось отключить драйвер ядра [%ls]",
                                 libraryText(lib(), detachResult).c_str());
                Lum::raiseError(-14);
            }
        }

        const int claimResult = lib()->claimInterface(m_handle, m_interface);
        if (claimResult != 0) {
            log()->write_log(2, L"Не удалось захватить интерфейс usb-устройства [%ls]",
                             libraryText(lib(), claimResult).c_str());
            Lum::raiseError(-14);
        }

        const int configResult = lib()->getActiveConfigDescriptor(lib()->getDevice(m_handle), &config);
        if (configResult != 0 || !config) {
            config = nullptr;
            log()->write_log(2, L"Не удалось получить настройку usb-порта [%ls]",
                             libraryText(lib(), configResult).c_str());
            Lum::raiseError(-3);
        }

        findEndpoints(config);
        if (m_epIn == 0xFF || m_epOut == 0xFF)
            Lum::raiseError(-3);

        m_epInMaxSize = lib()->maxPacketSize(m_device, m_epIn);
        m_epOutMaxSize = lib()->maxPacketSize(m_device, m_epOut);

        // Set last, since close acts only on a port with this flag.
        m_enabled = true;
        lib()->freeConfigDescriptor(config);
        return 0;
    } catch (...) {
        if (config)
            lib()->freeConfigDescriptor(config);
        closeSteps();
        throw;
    }
}

void LibUSBPort::findEndpoints(const libusb_config_descriptor* config)
{
    m_epIn = 0xFF;
    m_epOut = 0xFF;
    const libusb_interface* taken = nullptr;
    // The search starts at the position equal to the interface number: for interface 1 of three,
    // positions 1 and 2 are tested.
    for (int index = static_cast<unsigned char>(m_interface); index < config->bNumInterfaces; ++index) {
        if (checkInterface(&config->interface[index])) {
            taken = &config->interface[index];
            break;
        }
    }
    if (!taken || taken->num_altsetting < 1)
        return;

    const libusb_interface_descriptor& setting = taken->altsetting[0];
    for (int i = 0; i < setting.bNumEndpoints; ++i) {
        const unsigned char address = setting.endpoint[i].bEndpointAddress;
        // Bit 0x80 is the direction, set for input. Until both are found, a later endpoint
        // replaces an earlier one of the same direction: 0x81, 0x82, 0x03 give input 0x82 and
        // output 0x03.
        if (address & 0x80)
            m_epIn = address;
        else
            m_epOut = address;
        if (m_epIn != 0xFF && m_epOut != 0xFF)
            break;
    }
}

bool LibUSBPort::checkInterface(const libusb_interface* interface)
{
    return interface && interface->num_altsetting >= 1 && interface->altsetting[0].bInterfaceNumber == m_interface;
}

// The handle, descriptor, list and context are each tested first, so this also serves an open that
// stopped halfway. The interface is released before its handle is closed, and the context, on
// which the rest depends, goes last.
void LibUSBPort::closeSteps()
{
    if (m_handle) {
        lib()->releaseInterface(m_handle, m_interface);
        if (lib()->activeKernelDriver(m_handle, 0) == 0)
            lib()->attachKernelDriver(m_handle, 0);
        lib()->close(m_handle);
    }
    // The descriptor outlives the handle opened on it, never the other way round.
    if (m_fd >= 0)
        releaseJavaFD(m_fd);
    m_fd = -1;
    if (m_deviceList) {
        lib()->freeDeviceList(m_deviceList, 0);
        m_deviceList = nullptr;
    }
    if (m_context)
        lib()->exit(&m_context);
    m_handle = nullptr;
    m_device = nullptr;
}

int LibUSBPort::close()
{
    // A port that is not open is left alone, so a second close does nothing.
    if (m_enabled) {
        closeSteps();
        m_enabled = false;
    }
    return 0;
}

bool LibUSBPort::enabled() const
{
    return m_enabled;
}

int LibUSBPort::setTimeouts(int total, int, int)
{
    // In libusb a time-out of 0 waits without limit, so 0 becomes 10; 250 stays 250.
    m_timeout = total == 0 ? 10 : total;
    return 0;
}

// This class keeps no received bytes of its own, so there is nothing to drop.
int LibUSBPort::purgeIn(bool)
{
    return 0;
}

int LibUSBPort::purgeOut(bool)
{
    return 0;
}

void LibUSBPort::setErrorHandler(Lum::AbstractErrorHandler* handler)
{
    m_errorHandler = handler;
}

bool LibUSBPort::isConnectionLost()
{
    return m_connectionLost;
}

int LibUSBPort::controlTransfer(unsigned char requestType, unsigned char request, unsigned short value,
                                unsigned short index, unsigned char* data, unsigned short length,
                                unsigned int timeoutMs)
{
    // The library would take a null handle for a device.
    if (!m_handle)
        return LIBUSB_ERROR_NO_DEVICE;
    return lib()->controlTransfer(m_handle, requestType, request, value, index, data, length, timeoutMs);
}

unsigned char LibUSBPort::epIn() const
{
    return m_epIn;
}

unsigned char LibUSBPort::epOut() const
{
    return m_epOut;
}

int LibUSBPort::resetDevice()
{
    if (!m_handle)
        return LIBUSB_ERROR_NO_DEVICE;
    return lib()->resetDevice(m_handle);
}

void LibUSBPort::raiseError(int code)
{
    // The flag is set before the handler runs, so the handler already sees the loss; it stays set
    // until the next open.
    if (code == -21)
        m_connectionLost = true;
    // Loaded once, so the test and the call use the same pointer even if the handler is replaced
    // between them.
    if (Lum::AbstractErrorHandler* handler = m_errorHandler.load())
        handler->onErrorOccurred(code);
}

bool LibUSBPort::reconnect()
{
    const unsigned long start = Lum::Utils::get_tick_count();
    // The window is tested only before an attempt, so the last one may end after it. With the 1 s
    // pause and an open that fails at once, about ten attempts fit.
    while (Lum::Utils::stop_wait(start, ReconnectWindowMs)) {
        try {
            close();
            Lum::Utils::sleep_msec(ReconnectPauseMs);
            open();
            return true;
        } catch (const Lum::Exception&) {
            // The device may come back within the window.
        }
    }
    return false;
}

} // namespace Ports
} // namespace Lum
