/*
 * Switches, opens, queries, writes to and reads from the pin pad, modem and WiFi of the register.
 * Each method calls requireEnabled inside operation() and then makes one driver call, with the
 * property bag as input and output. Data to write comes from CommandBuffer as hex text and is
 * turned into bytes by commandBytes; data read goes back through storeRead into AnswerBuffer and
 * ReadSize.
 */
#include <string>

#include "driver/abstract_sorn_driver.h"
#include "facade/property_reading.h"
#include "facade/sorn.h"
#include "facade/sorn_property_ids.h"
#include "foundation/error.h"
#include "foundation/text_conversions.h"

namespace Lum {
namespace Sorn {

namespace {

namespace Str = Lum::Utils::String;

// CommandBuffer as bytes, one character each; -6 (CommandBuffer) for anything but two-digit pieces between blanks.
std::wstring commandBytes(Properties& p)
{
    // The wide string is a byte container here, not text: "1B 40" becomes two characters with the
    // values 0x1B and 0x40.
    std::wstring bytes;
    if (Str::hexStringToBuff(static_cast<const std::wstring&>(p(PropertyId::CommandBuffer)), bytes,
                             std::wstring(L" ")) < 0)
        Lum::raiseError(ErrorBadValue, ParameterCommandBuffer);
    return bytes;
}

// Turns the bytes into hex text with blanks between them and reports how many came: 0x10 0x25
// gives "10 25" and a ReadSize of 2.
void storeRead(Properties& p, const std::wstring& bytes)
{
    std::wstring text;
    Str::buffToHexString(bytes, text, std::wstring(L" "));
    // This replaces the size the host asked for. After asking for 16 and getting 3, a repeated
    // read asks for 3 unless the host sets ReadSize again.
    p(PropertyId::ReadSize) = static_cast<int>(bytes.size());
    p(PropertyId::AnswerBuffer) = text;
}

} // namespace

// The register driver checks addresses, ports and modes and fills the status properties; the facade passes on.

int Sorn::PowerOnPinPad()
{
    return operation(__func__, [&] {
        requireEnabled();
        // On and off share one driver call; the flag alone tells them apart, here and for the
        // modem and WiFi.
        driver->powerPinPad(true, properties);
        return 0;
    });
}

int Sorn::PowerOffPinPad()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->powerPinPad(false, properties);
        return 0;
    });
}

int Sorn::PowerOnModem()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->powerModem(true, properties);
        return 0;
    });
}

int Sorn::PowerOffModem()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->powerModem(false, properties);
        return 0;
    });
}

int Sorn::PowerOnWiFi()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->powerWiFi(true, properties);
        return 0;
    });
}

int Sorn::PowerOffWiFi()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->powerWiFi(false, properties);
        return 0;
    });
}

int Sorn::OpenPinPad()
{
    return operation(__func__, [&] {
        requireEnabled();
        // No port or address is picked out here, unlike for the modem and WiFi; the driver gets
        // just the properties.
        driver->openPinPad(properties);
        return 0;
    });
}

int Sorn::ClosePinPad()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->closePinPad(properties);
        return 0;
    });
}

int Sorn::OpenModem()
{
    return operation(__func__, [&] {
        requireEnabled();
        const int port = properties(PropertyId::ModemPort).toInt(0);
        // The address is copied, so a change the driver makes to the properties during the call
        // cannot alter it.
        const std::wstring address = static_cast<const std::wstring&>(properties(PropertyId::ModemAddress));
        driver->openModem(address, port, properties);
        return 0;
    });
}

int Sorn::CloseModem()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->closeModem(properties);
        return 0;
    });
}

int Sorn::OpenWiFi()
{
    return operation(__func__, [&] {
        requireEnabled();
        const int port = properties(PropertyId::WiFiPort).toInt(0);
        // WiFi has a port and address of its own, so opening it does not disturb the modem's
        // settings.
        const std::wstring address = static_cast<const std::wstring&>(properties(PropertyId::WiFiAddress));
        driver->openWiFi(address, port, properties);
        return 0;
    });
}

int Sorn::CloseWiFi()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->closeWiFi(properties);
        return 0;
    });
}

int Sorn::GetPinPadStatus()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->pinPadStatus(properties);
        return 0;
    });
}

int Sorn::GetModemStatus()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->modemStatus(properties);
        return 0;
    });
}

int Sorn::GetWiFiStatus()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->wiFiStatus(properties);
        return 0;
    });
}

int Sorn::WritePinPad()
{
    return operation(__func__, [&] {
        requireEnabled();
        // The argument is converted before the driver is entered, so a malformed CommandBuffer
        // raises -6 with nothing written.
        driver->writeToPinPad(commandBytes(properties), properties);
        return 0;
    });
}

int Sorn::WriteModem()
{
    return operation(__func__, [&] {
        requireEnabled();
        // The same conversion as for the pin pad: one CommandBuffer serves all three devices, and
        // the method called decides where it goes.
        driver->writeToModem(commandBytes(properties), properties);
        return 0;
    });
}

int Sorn::WriteWiFi()
{
    return operation(__func__, [&] {
        requireEnabled();
        driver->writeToWiFi(commandBytes(properties), properties);
        return 0;
    });
}

int Sorn::ReadPinPad()
{
    return operation(__func__, [&] {
        requireEnabled();
        // The driver reads ReadSize bytes at most as asked, and storeRead runs after it returns;
        // if the read throws, storeRead does not touch ReadSize or AnswerBuffer.
        storeRead(properties, driver->readFromPinPad(properties(PropertyId::ReadSize).toInt(0), properties));
        return 0;
    });
}

int Sorn::ReadModem()
{
    return operation(__func__, [&] {
        requireEnabled();
        storeRead(properties, driver->readFromModem(properties(PropertyId::ReadSize).toInt(0), properties));
        return 0;
    });
}

int Sorn::ReadWiFi()
{
    return operation(__func__, [&] {
        requireEnabled();
        // AnswerBuffer and ReadSize are shared by the three devices, so the host must take one
        // device's data before it reads from another.
        storeRead(properties, driver->readFromWiFi(properties(PropertyId::ReadSize).toInt(0), properties));
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
