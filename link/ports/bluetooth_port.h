#pragma once

#include "link/ports/abstract_io_device.h"

namespace Lum {
namespace Ports {

class BluetoothPort : public AbstractIODevice {
public:
    ~BluetoothPort() override = default;

    int clsid() const override;

    // A new port of this platform (the host application's Java port where the library is built with JNI), owned
    // by the caller.
    static BluetoothPort* create();
};

} // namespace Ports
} // namespace Lum
