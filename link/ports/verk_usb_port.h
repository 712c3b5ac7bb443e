#pragma once

#include "foundation/settings.h"
#include "link/ports/abstract_io_device.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// The register's USB port. No USB transport is built into this library yet: the port takes its settings but
// cannot be opened.
class VerkUsbPort : public AbstractIODevice {
public:
    VerkUsbPort() = default;
    ~VerkUsbPort() override = default;

    int read(void* buffer, int size) override;
    int init(const Settings& settings) override;
    // -3 ("port unavailable").
    int open() override;
    int close() override;
    bool enabled() const override;
    int clsid() const override;
    int write(const void* data, int size) override;

private:
    Settings m_settings;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
