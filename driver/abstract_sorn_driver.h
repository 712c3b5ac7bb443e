#pragma once

#include <string>

#include "driver/sorn_driver_types.h"
#include "foundation/settings.h"
#include "foundation/value.h"

class AbstractSornPort;

namespace Lum {

class AbstractErrorHandler;
class AbstractScannerEventHandler;

namespace Sorn {

// What the facade drives one register through. Operations taking the property bag read their inputs from it and
// write their results into it; every failure is raised as Lum::Exception, and a returned int is 0. The slots are
// listed in driver/abstract_sorn_driver.def in their fixed order.
class AbstractSornDriver {
public:
    virtual ~AbstractSornDriver() = default;

#define SORN_DRIVER_OP(ret, name, params, qualifiers) virtual ret name params qualifiers = 0;
#include "driver/abstract_sorn_driver.def"
#undef SORN_DRIVER_OP
};

} // namespace Sorn
} // namespace Lum
