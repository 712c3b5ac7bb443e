/*
 * Passes a protocol's byte and block traffic to the one port it owns. setPort comes first: without
 * a port, isEnabled answers false and the other forwarding calls raise an error. Results of open,
 * close and init go through raiseError, whereas a transfer's result returns to the caller as it
 * is.
 */
#include "link/protocol/protocol_base.h"

#include "foundation/error.h"
#include "foundation/platform.h"
#include "link/ports/abstract_io_device.h"

namespace Lum {
namespace Sorn {

ProtocolBase::ProtocolBase() : m_lock(new ProtocolLock())
{
}

ProtocolBase::~ProtocolBase()
{
    delete m_port;
    delete m_lock;
}

void ProtocolBase::setPort(AbstractIODevice* port)
{
    // A repeated port leaves the counter alone, so a caller comparing portsSet sees no change.
    if (port != m_port) {
        delete m_port;
        ++m_portsSet;
    }
    m_port = port;
    // Both lookups give null for a null port or one lacking the interface.
    m_portConnections = dynamic_cast<ConnectionBound*>(port);
    m_portLine = dynamic_cast<const LineIdentity*>(port);
}

int ProtocolBase::open()
{
    if (!m_port)
        raiseError(-22);
    raiseError(m_port->open());
    return 0;
}

int ProtocolBase::close()
{
    if (!m_port)
        raiseError(-22);
    raiseError(m_port->close());
    return 0;
}

bool ProtocolBase::isEnabled() const
{
    return m_port && m_port->enabled();
}

void ProtocolBase::init(const Settings& settings)
{
    if (!m_port)
        raiseError(-23);
    // The copy dies on return, so a port needing settings later must store its own.
    Settings copy(settings);
    raiseError(m_port->init(copy));
}

int ProtocolBase::sendData(const unsigned char* data, int size, int timeout, int interByte)
{
    if (!m_port)
        raiseError(-22);
    // Zero is passed on too; UDPPort turns it into 1 ms.
    if (timeout >= 0)
        m_port->setTimeouts(timeout, interByte, 0);
    return m_port->write(data, size);
}

int ProtocolBase::sendByte(unsigned char byte, int timeout, int interByte)
{
    if (!m_port)
        raiseError(-22);
    m_port->setTimeouts(timeout, interByte, 0);
    return m_port->write(&byte, 1);
}

int ProtocolBase::readByte(unsigned char& byte, int timeout, int interByte)
{
    if (!m_port)
        raiseError(-22);
    if (timeout >= 0)
        m_port->setTimeouts(timeout, interByte, 0);
    return m_port->read(&byte, 1);
}

int ProtocolBase::readData(unsigned char* buffer, int size, int timeout, int interByte)
{
    if (!m_port)
        raiseError(-22);
    if (timeout >= 0)
        m_port->setTimeouts(timeout, interByte, 0);
    return m_port->read(buffer, size);
}

} // namespace Sorn
} // namespace Lum
