/*
 * Gives the VerkDrv operations listed in the .def file a body that does nothing but raise error
 * -12.
 */
#include "driver/verk_drv.h"

#include "foundation/error.h"

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

// The value after raiseError only gives the function its return type, so ret must be void or
// default constructible.
template <typename T> T notBuilt()
{
    Lum::raiseError(-12);
    return T();
}

} // namespace

#define NOT_BUILT_OP(ret, name, params, qualifiers)                                                                    \
    ret VerkDrv::name params qualifiers                                                                                \
    {                                                                                                                  \
        return notBuilt<ret>();                                                                                        \
    }
// Both kinds of list entry get the same body.
#define NOT_BUILT_MEMBER(ret, name, params, qualifiers) NOT_BUILT_OP(ret, name, params, qualifiers)
#include "driver/verk_drv_not_built.def"
#undef NOT_BUILT_MEMBER
#undef NOT_BUILT_OP

} // namespace Verk
} // namespace Sorn
} // namespace Lum
