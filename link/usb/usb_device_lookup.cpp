/*
 * Finds attached USB devices by their place on the bus and turns that place into text and back.
 * The listing functions walk the libusb device list, filter it by vendor and product, and store
 * entries whose values have the "USB$" form that getPidAndVid accepts as "Port". Both directions
 * build the port text with the same helper, so a listed path compares equal when it is looked up
 * later. Each lookup opens its own library context and closes it on return, while the loaded
 * library itself is a shared singleton.
 */
#include "link/usb/usb_device_lookup.h"

#include <vector>

#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/text_conversions.h"
#include "link/usb/usb_library.h"
#include "link/usb/usb_vendor_ids.h"

namespace Lum {
namespace Utils {

namespace {

// Closes a library context on every way out.
class ContextGuard {
public:
    explicit ContextGuard(USBLibrary& lib) : m_lib(lib) {}
    ~ContextGuard()
    {
        // The context stays null when loading or init failed, and then there is nothing to close.
        if (m_context)
            m_lib.exit(&m_context);
    }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;

    libusb_context** address() { return &m_context; }
    libusb_context* get() const { return m_context; }

private:
    // Held by reference, so the library object must outlive the guard; the callers here pass the
    // singleton.
    USBLibrary& m_lib;
    libusb_context* m_context = nullptr;
};

// Loads the library and opens a context; false (logged) when either fails.
bool startLibrary(USBLibrary& lib, const std::wstring& searchDir, ContextGuard& context)
{
    try {
        // Returns at once when the library is already loaded, so searchDir matters only for the
        // load that succeeds first.
        lib.load(searchDir);
    } catch (const Lum::Exception&) {
        log()->write_log(2, L"Не удалось загрузить libusb %ls", searchDir.c_str());
        return false;
    }
    const int result = lib.init(context.address());
    if (result != 0) {
        log()->write_log(2, L"Ошибка инициализации libusb [%d]", result);
        return false;
    }
    return true;
}

// Ports 1, 4 and 2 give "1.4.2"; no ports give an empty text. The conversion through int makes
// each byte a number rather than a character.
std::wstring portNumbersText(const std::vector<unsigned char>& ports)
{
    std::wstring text;
    for (unsigned char port : ports)
        text += String::toWString<int>(port) + L".";
    if (!text.empty())
        text.pop_back();
    return text;
}

bool acceptsRegister(int vid, int pid)
{
    // The product is checked only for the vendor ids that do not identify a register by
    // themselves. 0x6001 is the common id of FTDI's FT232 chips, so other equipment behind such a
    // chip is listed too.
    return vid == UsbVendorVerk || (vid == UsbVendorUnassigned && pid == 0x0005) ||
           (vid == UsbVendorFtdi && pid == 0x6001);
}

bool acceptsPosiflexPrinter(int vid, int)
{
    return vid == UsbVendorPosiflex;
}

// Entries are added to the map or overwrite equal keys; what the caller already had there is kept.
// A device that cannot be read is logged and skipped, and the walk goes on with the next one.
void listDevices(std::map<std::wstring, std::wstring>& devices, const std::wstring& searchDir,
                 bool (*accepts)(int vid, int pid))
{
    // Host programs call this through the library's exports: nothing may leave it.
    try {
        USBLibrary& lib = Singleton<USBLibrary>::instance();
        ContextGuard context(lib);
        if (!startLibrary(lib, searchDir, context))
            return;

        libusb_device** list = nullptr;
        const int count = lib.deviceList(context.get(), &list);
        log()->write_log(2, L"Найдено USB-устройств - %d", count);
        // A negative count is an error code: the loop does not run and there is no list to free.
        for (int i = 0; i < count; ++i) {
            libusb_device* device = list[i];
            std::wstring path;
            const int pathResult = usbDevicePathText(lib, device, path);
            if (pathResult < 0) {
                log()->write_log(2, L"Не удалось получить адрес устройства [%d]", pathResult);
                continue;
            }
            log()->write_log(2, L"Проверяется устройство %ls", path.c_str());

            libusb_device_descriptor descriptor{};
            const int descriptorResult = lib.deviceDescriptor(device, &descriptor);
            if (descriptorResult != 0) {
                log()->write_log(2, L"Не удалось получить дескриптор устройства [%d]", descriptorResult);
                continue;
            }
            const int vid = descriptor.idVendor;
            const int pid = descriptor.idProduct;
            log()->write_log(2, L"idVendor = %04X, idProduct = %04X", vid, pid);
            if (!accepts(vid, pid)) {
                log()->write_log(2, L"Пропускается устройство с неизвестными idVendor[%04X] и idProduct[%04X]", vid,
                                 pid);
                continue;
            }
            log()->write_log(2, L"Добавляется устройство %04X:%04X", vid, pid);
            // A device on bus 1 behind ports 1 and 4 is stored as "USB: 1-1.4" -> "USB$1-1.4".
            devices[L"USB: " + path] = L"USB$" + path;
        }
        // The devices are only looked at here, so their references go with the list.
        if (count >= 0 && list)
            lib.freeDeviceList(list, 1);
    } catch (...) {
        // Entries stored so far stay.
    }
}

} // namespace

int usbDevicePathText(USBLibrary& lib, libusb_device* device, std::wstring& path)
{
    path.clear();
    const int bus = lib.busNumber(device);
    std::vector<unsigned char> ports;
    const int result = lib.devicePath(device, ports);
    if (result < 0)
        return result;
    path = String::toWString<int>(bus) + L"-" + portNumbersText(ports);
    // Without port numbers the text so far is "1-" for bus 1, and dropping the dash leaves "1".
    if (ports.empty())
        path.pop_back();
    return result;
}

// Works in two stages: "Port" is first reduced to a path, and only a non-empty path needs the
// library. "USB" leaves the path empty and is answered from the settings alone, whereas
// "USB$1-1.4" yields the path "1-1.4", which is searched for on bus 1.
bool getPidAndVid(const Settings& settings, int& vid, int& pid)
{
    const std::wstring port = settings.value(L"Port").toWString(L"");
    std::wstring path;
    if (port != L"USB") {
        std::vector<std::wstring> parts;
        String::split(port, parts, L"$", false);
        if (parts.size() != 2)
            return true;
        path = parts[1];
    }
    if (path.empty()) {
        vid = settings.value(L"Vid").toInt(0);
        pid = settings.value(L"Pid").toInt(0);
        return true;
    }

    USBLibrary& lib = Singleton<USBLibrary>::instance();
    ContextGuard context(lib);
    if (!startLibrary(lib, settings.value(L"SearchDir").toWString(L""), context))
        return false;

    std::vector<std::wstring> parts;
    String::split(path, parts, L"-", false);
    // Both a bus and a port text are required here, so a path made of the bus alone is refused.
    if (parts.size() != 2)
        return false;
    const int bus = String::fromWString<int>(parts[0]);
    const std::wstring& portText = parts[1];

    libusb_device** list = nullptr;
    const int count = lib.deviceList(context.get(), &list);
    libusb_device* taken = nullptr;
    for (int i = 0; i < count && !taken; ++i) {
        if (static_cast<unsigned char>(lib.busNumber(list[i])) != bus)
            continue;
        std::vector<unsigned char> ports;
        // The result must be above zero, so a device without port numbers, such as a root hub,
        // never matches. The ports are compared as text and have to be written exactly as
        // portNumbersText writes them.
        if (lib.devicePath(list[i], ports) > 0 && portNumbersText(ports) == portText)
            taken = list[i];
    }
    // The descriptor is read while the list still holds the device.
    libusb_device_descriptor descriptor{};
    const bool found = taken && lib.deviceDescriptor(taken, &descriptor) == 0;
    if (count >= 0 && list)
        lib.freeDeviceList(list, 1);
    // The list has been released, so taken may no longer be dereferenced; from here on it only
    // tells whether a device matched.
    if (!taken)
        return false;
    if (found) {
        vid = descriptor.idVendor;
        pid = descriptor.idProduct;
    }
    return true;
}

void usbEcrVerkList(std::map<std::wstring, std::wstring>& devices, const std::wstring& searchDir)
{
    listDevices(devices, searchDir, acceptsRegister);
}

void usbPrinterPosiflexList(std::map<std::wstring, std::wstring>& devices, const std::wstring& searchDir)
{
    listDevices(devices, searchDir, acceptsPosiflexPrinter);
}

} // namespace Utils
} // namespace Lum
