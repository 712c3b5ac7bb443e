#pragma once

#include "link/protocol/abstract_scanner_event_handler.h"

namespace Lum {

// The scanner handler of the Java binding: a driver object's scanner data go to a Java object behind it.
class JniScannerEventHandler : public AbstractScannerEventHandler {
public:
    ~JniScannerEventHandler() override = default;
};

} // namespace Lum
