#pragma once

// The display names of the caption and value purposes. libsorn exports both tables as data, so plain C reads this
// too (the C API).

#include "driver/sorn_purpose_name.h"

#ifdef __cplusplus
extern "C" {
#endif

// 300 rows for the ids 0 to 298 (201 stands twice), then the end row.
extern const SornPurposeName captionNames[301];
// 395 rows for the ids 0 to 394, then the end row.
extern const SornPurposeName valueNames[396];

#ifdef __cplusplus
}

// The name of purpose id in captionNames (kind 0) or valueNames (kind 1): the first row that carries id. Null when
// no row carries it or the kind is another.
const wchar_t* params_get_name(int id, int kind);

namespace Lum {
namespace Sorn {

enum PurposeKind { CaptionPurposeKind = 0, ValuePurposeKind = 1 };

} // namespace Sorn
} // namespace Lum
#endif
