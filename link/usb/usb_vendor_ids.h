#pragma once

namespace Lum {
namespace Utils {

// USB vendor ids the driver recognises.
enum UsbVendorId : int {
    // The maker's own id is assumed: the register documentation does not give it. This is its one place.
    UsbVendorVerk = 0x2912,
    UsbVendorUnassigned = 0xFFFF,
    UsbVendorFtdi = 0x0403,
    UsbVendorPosiflex = 0x0D3A,
};

} // namespace Utils
} // namespace Lum
