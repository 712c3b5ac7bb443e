#pragma once

// The display names of the caption and value purposes. libsorn exports both tables as data, so plain C reads this
// too (the C API).

#include <stddef.h>

// One row of a name table. A table lists its rows in ascending id and ends with {-1, NULL}.
typedef struct SornPurposeName {
    int id;
    const wchar_t* name;
} SornPurposeName;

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

// A caption purpose whose text is a password or a PIN, which no log may show.
bool isSecretCaptionPurpose(int purpose);

} // namespace Sorn
} // namespace Lum
#endif
