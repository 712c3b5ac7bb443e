#pragma once

namespace Lum {

// The host's receiver of scanner codes, called on the thread that received them (as a rule the protocol's
// background thread). The handler stays the host's and must outlive its registration.
class AbstractScannerEventHandler {
public:
    virtual ~AbstractScannerEventHandler() = default;
    virtual int on_data_event(const unsigned char* data, int size) = 0;
};

} // namespace Lum
