#pragma once

#include "facade/isorn_shapes.h"

namespace Lum {

// The base of the driver family's interfaces: members 1 to 24 of facade/isorn_members.def, in its order, which is
// the order of the virtual table after the destructor.
class IKLVBase {
public:
    virtual ~IKLVBase() = default;

#define SORN_BASE_MEMBER(pos, name, shape, cname, capi, jni) virtual SORN_RESULT_##shape name(SORN_PARAMS_##shape) = 0;
#define SORN_MEMBER(pos, name, shape, cname, capi, jni)
#include "facade/isorn_members.def"
};

} // namespace Lum
