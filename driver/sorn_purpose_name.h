#pragma once

// A row of the display name tables of the caption and value purposes. libsorn exports the tables as data, so plain C
// reads this too (the C API).

#include <stddef.h>

// A table lists its rows in ascending id and ends with {-1, NULL}.
typedef struct SornPurposeName {
    int id;
    const wchar_t* name;
} SornPurposeName;
