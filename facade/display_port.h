#pragma once

#include "link/ports/abstract_io_device.h"

namespace Lum {
namespace Sorn {

class ISorn;

// A byte sink that writes through a port of the register (a customer display, say), by way of the driver object's
// own members. The driver object owns it.
class DisplayPort : public AbstractDataDest {
public:
    explicit DisplayPort(ISorn* sorn);
    DisplayPort(const DisplayPort&) = delete;
    DisplayPort& operator=(const DisplayPort&) = delete;

    // The bytes written, or the driver object's negative result code.
    int write(const void* data, int size) override;
    // The register port from the setting "SornPort".
    int init(const Settings& settings) override;
    int open() override;
    int close() override;
    bool enabled() const override;
    virtual ~DisplayPort();

private:
    ISorn* m_sorn;
    int m_port = 0;
};

} // namespace Sorn
} // namespace Lum
