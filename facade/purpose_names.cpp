#include "facade/purpose_names.h"

const wchar_t* params_get_name(int id, int kind)
{
    const SornPurposeName* table = nullptr;
    if (kind == Lum::Sorn::CaptionPurposeKind)
        table = captionNames;
    else if (kind == Lum::Sorn::ValuePurposeKind)
        table = valueNames;
    else
        return nullptr;

    // The end row carries the only negative id, so a negative id is never found.
    for (const SornPurposeName* row = table; row->id >= 0; ++row) {
        if (row->id == id)
            return row->name;
    }
    return nullptr;
}
