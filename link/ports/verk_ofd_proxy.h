#pragma once

#include "foundation/cmd_buf.h"

class AbstractIODevice;

namespace Lum {
namespace Sorn {
namespace Verk {

// The register side of the relay to the fiscal data operator.
class IVerkOfdProxy {
public:
    virtual ~IVerkOfdProxy() = default;
    // Bytes from the operator's side for the register.
    virtual int onDataFromOfdReceived(const CmdBuf& data) = 0;
    // Bytes from the register for the operator's side.
    virtual int sendDataToOfd(const CmdBuf& data) = 0;
    // The transport the relay reads and writes.
    virtual AbstractIODevice* proxyDevice() = 0;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
