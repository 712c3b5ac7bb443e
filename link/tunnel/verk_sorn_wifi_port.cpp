#include "link/tunnel/verk_sorn_wifi_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

VerkSornWiFiPort::VerkSornWiFiPort(AbstractSornChannelDriver* driver) : VerkSornPort(driver)
{
}

int VerkSornWiFiPort::open()
{
    driver()->enablePort(true, port());
    const unsigned int tcpPort = static_cast<unsigned int>(settings().value(L"IPPort").toInt(0));
    // Read wide as the modem does: an int read would turn every address whose last octet is 128 or more into 0.
    const unsigned long address =
        static_cast<unsigned long>(settings().value(L"IPAddress").toLongLong(0) & 0xFFFFFFFFLL);
    return driver()->openWiFiConnection(address, tcpPort, 1);
}

int VerkSornWiFiPort::close()
{
    return driver()->closeWiFiConnection();
}

bool VerkSornWiFiPort::waitForWrited()
{
    return waitForEmptyOutput(L"Выходной буфер Wi-Fi - %d б");
}

int VerkSornWiFiPort::maxBlockSize() const
{
    return 250;
}

int VerkSornWiFiPort::port()
{
    return 2;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
