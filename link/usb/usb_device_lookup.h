#pragma once

#include <map>
#include <string>

#include "foundation/settings.h"

struct libusb_device;

namespace Lum {
namespace Utils {

class USBLibrary;

// The vendor and product of the device that "Port" designates: "USB" takes "Vid" and "Pid", "USB$" and a path
// text asks the USB library for the attached device at that path. True with the outputs unchanged for a value
// that designates no USB device; false when the library cannot be used, the path is malformed or nothing is
// attached there.
bool getPidAndVid(const Settings& settings, int& vid, int& pid);

// Add "USB: <path>" -> "USB$<path>" for every attached register (or Posiflex printer); searchDir is the folder
// list the USB library is loaded from. Failures are only logged.
void usbEcrVerkList(std::map<std::wstring, std::wstring>& devices, const std::wstring& searchDir);
void usbPrinterPosiflexList(std::map<std::wstring, std::wstring>& devices, const std::wstring& searchDir);

// The device's bus number, "-", then its port numbers joined by "." (the bus alone without port numbers).
// Returns the library's result for the port numbers; the text is left empty when that is negative.
int usbDevicePathText(USBLibrary& lib, libusb_device* device, std::wstring& path);

} // namespace Utils
} // namespace Lum
