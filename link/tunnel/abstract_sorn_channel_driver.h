#pragma once

#include <vector>

#include "foundation/cmd_buf.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// What the tunnelled ports need of the register driver. The register driver implements it, so the link never
// depends on the driver. Channels: 0 pin pad, 1 modem, 2 Wi-Fi. Failures arrive as Lum::Exception.
class AbstractSornChannelDriver {
public:
    virtual ~AbstractSornChannelDriver() = default;

    // 0xE0 [port] [1 or 0].
    virtual int enablePort(bool enable, int port) = 0;
    // 0xE1 [port] [block type] [data]; returns size, or 0 without sending anything for a size below 1.
    virtual int writeToSornPort(int port, const void* data, int size, int blockType, bool wait) = 0;
    // 0xE5 [port] [request]; the whole answer, answer code first.
    virtual CmdBuf portStatus(int port, int request) = 0;
    // Cuts the data into pieces that each fit one register command after the link's escaping.
    virtual void splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks) = 0;
    virtual bool isConnectionLost() = 0;

    virtual int openModemConnection(unsigned long address, unsigned int port, int type) = 0;
    virtual int closeModemConnection() = 0;
    virtual int openWiFiConnection(unsigned long address, unsigned int port, int type) = 0;
    virtual int closeWiFiConnection() = 0;
    virtual int openExternalSerialPort() = 0;
    virtual int closeExternalSerialPort() = 0;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
