#pragma once

#include "foundation/cmd_buf.h"
#include "foundation/settings.h"
#include "link/protocol/protocol_lock.h"

class AbstractIODevice;
class ConnectionBound;
class LineIdentity;

namespace Lum {
namespace Sorn {

// What both register wire protocols share: the lock, the owned port, the access password and the exchange of
// single bytes and blocks with their time-outs.
class ProtocolBase {
public:
    // Used until a setting names another; "0000" on the register's side.
    static const int DefaultAccessPassword = 0;

    ProtocolBase();
    virtual ~ProtocolBase();
    ProtocolBase(const ProtocolBase&) = delete;
    ProtocolBase& operator=(const ProtocolBase&) = delete;

    // Takes the port over; the previous one is deleted unless it is the same object.
    virtual void setPort(AbstractIODevice* port);
    virtual int open();
    virtual int close();
    virtual bool isEnabled() const;
    virtual void init(const Settings& settings);
    virtual void setTimeout(int n, int ms) = 0;
    virtual void restoreTimeouts() = 0;
    // The register's answer to command (command code first); flags bit 0 raises the register's error, bit 1
    // receives only. A time-out below 1 is the protocol's default.
    virtual CmdBuf query(const CmdBuf& command, int timeout, int flags) = 0;
    // A negative time-out keeps the port's last one; results are the port's (bytes moved or negative).
    virtual int sendData(const unsigned char* data, int size, int timeout, int interByte);
    virtual int sendByte(unsigned char byte, int timeout, int interByte);
    virtual int readByte(unsigned char& byte, int timeout, int interByte);
    virtual int readData(unsigned char* buffer, int size, int timeout, int interByte);

    AbstractIODevice* port() const { return m_port; }
    // The port's connections, where it has them: looked up once per port, as a dialogue asks for every byte.
    ::ConnectionBound* portConnections() const { return m_portConnections; }
    // The line the port reaches, where it can tell it: looked up once per port.
    const ::LineIdentity* portLine() const { return m_portLine; }
    // Moves with every port taken over, so that a new port is told from an old one made at the same address.
    unsigned long portsSet() const { return m_portsSet; }
    // Packed BCD, one digit per nibble; negative when the register is addressed without a password.
    int password() const { return m_password; }

protected:
    ProtocolLock* m_lock;
    AbstractIODevice* m_port = nullptr;
    int m_password = DefaultAccessPassword;

private:
    ::ConnectionBound* m_portConnections = nullptr;
    const ::LineIdentity* m_portLine = nullptr;
    unsigned long m_portsSet = 0;
};

} // namespace Sorn
} // namespace Lum
