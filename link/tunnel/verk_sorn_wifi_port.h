#pragma once

#include "link/tunnel/verk_sorn_port.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// The register's Wi-Fi unit: channel 2.
class VerkSornWiFiPort : public VerkSornPort {
public:
    explicit VerkSornWiFiPort(AbstractSornChannelDriver* driver);

    int open() override;
    int close() override;
    bool waitForWrited() override;
    int maxBlockSize() const override;
    int port() override;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
