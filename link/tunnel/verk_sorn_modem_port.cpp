#include "link/tunnel/verk_sorn_modem_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

VerkSornModemPort::VerkSornModemPort(AbstractSornChannelDriver* driver) : VerkSornPort(driver)
{
}

int VerkSornModemPort::open()
{
    driver()->enablePort(true, port());
    // Read wide so that an address written as an unsigned number (last octet 128 and up) keeps its value.
    const unsigned int tcpPort = static_cast<unsigned int>(settings().value(L"IPPort").toLongLong(0) & 0xFFFFFFFFLL);
    const unsigned long address =
        static_cast<unsigned long>(settings().value(L"IPAddress").toLongLong(0) & 0xFFFFFFFFLL);
    return driver()->openModemConnection(address, tcpPort, 1);
}

int VerkSornModemPort::close()
{
    return driver()->closeModemConnection();
}

bool VerkSornModemPort::waitForWrited()
{
    return waitForEmptyOutput(L"Выходной буфер модема - %d б");
}

int VerkSornModemPort::maxBlockSize() const
{
    return 250;
}

int VerkSornModemPort::port()
{
    return 1;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
