#pragma once

#include "facade/abstract_device_controller.h"

namespace Lum {
namespace Sorn {

class ISorn;

// Switches the scanner attached to the register on and off through the driver object's own members. The driver
// object owns it.
class InputPort : public AbstractDeviceController {
public:
    explicit InputPort(ISorn* sorn);
    InputPort(const InputPort&) = delete;
    InputPort& operator=(const InputPort&) = delete;

    int open() override;
    int close() override;
    int enabled() const override;
    virtual ~InputPort();

private:
    ISorn* m_sorn;
};

} // namespace Sorn
} // namespace Lum
