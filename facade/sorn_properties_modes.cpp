/*
 * Sets four device modes, each held in the property bag and handed on to the register driver at
 * once. The members differ only in the slot and the driver method they pass to putMode, which does
 * the work inside the shared setter wrapper.
 */
#include "driver/abstract_sorn_driver.h"
#include "facade/sorn.h"
#include "facade/sorn_log_text.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

namespace {

using ModePush = int (AbstractSornDriver::*)(int);

// The bag keeps the mode for the drivers made later; a mode set while there is no driver is dropped.
void putMode(AbstractSornDriver* driver, Value& slot, int mode, ModePush push)
{
    // Leaving here is no error: the calling member still returns 0 from its lambda.
    if (!driver)
        return;
    // The slot is written first, so the bag already holds the new mode while the driver's method
    // runs. The int which that method returns is not used.
    slot = mode;
    (driver->*push)(mode);
}

} // namespace

int Sorn::put_ScannerMode(int value)
{
    return setter(__func__, argText(value), [&] {
        putMode(driver.get(), properties(PropertyId::ScannerMode), value, &AbstractSornDriver::setScannerMode);
        return 0;
    });
}

int Sorn::put_PinPadMode(int value)
{
    return setter(__func__, argText(value), [&] {
        putMode(driver.get(), properties(PropertyId::PinPadMode), value, &AbstractSornDriver::setPinPadMode);
        return 0;
    });
}

int Sorn::put_ModemMode(int value)
{
    return setter(__func__, argText(value), [&] {
        putMode(driver.get(), properties(PropertyId::ModemMode), value, &AbstractSornDriver::setModemMode);
        return 0;
    });
}

int Sorn::put_WiFiMode(int value)
{
    return setter(__func__, argText(value), [&] {
        putMode(driver.get(), properties(PropertyId::WiFiMode), value, &AbstractSornDriver::setWiFiMode);
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
