#pragma once

#include "link/tunnel/verk_sorn_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// The pin pad on the register's external serial port: channel 0.
class VerkSornPinPadPort : public VerkSornPort {
public:
    explicit VerkSornPinPadPort(AbstractSornChannelDriver* driver);

    int open() override;
    int close() override;
    bool waitForWrited() override;
    int maxBlockSize() const override;
    int port() override;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
