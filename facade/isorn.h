#pragma once

#include "facade/iklv_base.h"

namespace Lum {
namespace Sorn {

class ISorn;

// What get_ReleaseFunction hands out: ReleaseSornInterface.
using ReleaseFunction = void (*)(ISorn** object);

// The driver interface: members 25 to 533 of facade/isorn_members.def after those of IKLVBase, in the order of the
// list, which is the order of the virtual table.
class ISorn : public Lum::IKLVBase {
public:
#define SORN_BASE_MEMBER(pos, name, shape, cname, capi, jni)
#define SORN_MEMBER(pos, name, shape, cname, capi, jni) virtual SORN_RESULT_##shape name(SORN_PARAMS_##shape) = 0;
#include "facade/isorn_members.def"
};

} // namespace Sorn
} // namespace Lum

// Declares every member of the list (base members included) as an overrider, in an implementing class:
//   #define SORN_MEMBER SORN_OVERRIDE_MEMBER
//   #include "facade/isorn_members.def"
#define SORN_OVERRIDE_MEMBER(pos, name, shape, cname, capi, jni) SORN_RESULT_##shape name(SORN_PARAMS_##shape) override;

extern "C" {
// Makes a driver object for interface version 15 (or -1, the current one); null for any other version or on failure.
Lum::Sorn::ISorn* CreateSornInterface(int version);
// Deletes *object when it is not null and sets it to null.
void ReleaseSornInterface(Lum::Sorn::ISorn** object);
}
