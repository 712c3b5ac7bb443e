#pragma once

// The C API of libsorn: one function per member of the driver interface that a host needs, on the handle that
// CreateSornInterface returned. Every function answers -1 for a NULL handle; otherwise it returns the member's result
// (0 or -1, the length plus one for a text getter). Text is wchar_t; text results go into the caller's buffer.

#include <stdint.h>

#include "facade/isorn_shapes.h"
#include "facade/purpose_names.h"

#ifdef __cplusplus
namespace Lum {
class IKLVBase;
namespace Sorn {
class ISorn;
} // namespace Sorn
} // namespace Lum
typedef Lum::Sorn::ISorn SornInterface;
typedef Lum::IKLVBase SornBaseInterface;
extern "C" {
#else
typedef void SornInterface;
typedef void SornBaseInterface;
#endif

SornInterface* CreateSornInterface(int version);
void ReleaseSornInterface(SornInterface** object);
// Deletes *object, any interface object of the driver family, when it is not null, and sets *object to null.
void ReleaseBaseInterface(SornBaseInterface** object);

#define SORN_C_FUNCTION_capi(cname, shape) int cname(SORN_HANDLE_PARAMS_##shape);
#define SORN_C_FUNCTION_no_capi(cname, shape)
#define SORN_MEMBER(pos, name, shape, cname, capi, jni) SORN_C_FUNCTION_##capi(cname, shape)
#include "facade/isorn_members.def"
#undef SORN_C_FUNCTION_capi
#undef SORN_C_FUNCTION_no_capi

// Scanner data reach fn (on the driver's background thread) through an adapter kept per handle for the life of the
// process; a NULL fn mutes it.
int put_ScannerEventHandlerFunc(void* handle, void (*fn)(const unsigned char* data, int size));

extern const int32_t WinToVerk[256];
extern const int32_t VerkRUToWide[256];
extern const int32_t VerkKZToWide[256];
// The display names of the caption and value purposes: rows {id, name} ending with {-1, NULL}.
extern const SornPurposeName captionNames[301];
extern const SornPurposeName valueNames[396];

// Windows virtual-key names ("VK_BACK") by virtual-key code; "" for a code without a name.
extern const wchar_t* const vkey_as_str[256];
// Characters by PC keyboard scan code (set 1), 0 where a key gives none. Planes: Latin unshifted, Latin shifted,
// Russian unshifted, Russian shifted.
extern const int vkey_shift_as_char[4][256];
// 1 for the scan codes of the modifier keys and F1-F12, 0 for the others.
extern const int32_t vkey_spec_scan[256];
// 5x8 dot glyphs of code page 866 codes 0x80-0xFF: eight rows, top row first, bit 4 the leftmost dot.
extern const unsigned char cyrilic_smb[128][8];

#ifdef __cplusplus
}
#endif

// Global data keep their plain names under either linkage; C++ sees them as foundation/byte_codecs.h declares them.
extern const int hex_symbols[16];
extern const int vkey_as_char[256];
