#pragma once

#include "link/tunnel/verk_sorn_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// The register's modem: channel 1.
class VerkSornModemPort : public VerkSornPort {
public:
    explicit VerkSornModemPort(AbstractSornChannelDriver* driver);

    int open() override;
    int close() override;
    bool waitForWrited() override;
    int maxBlockSize() const override;
    int port() override;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
