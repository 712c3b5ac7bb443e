#include "driver/sorn_tables.h"

// Where each model keeps its caption purposes: purpose, table, row, field, format. A model lists only the rows whose
// place is known: a purpose without a row is not supported there, where a guessed place would read and write
// another setting of the register.

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

// One row a line, whatever the formatter would pack.
// clang-format off
const Location noCaptions[] = {
    {-1, 0, 0, 0, 0, nullptr},
};

const Location captions30[] = {
    {0, 6, 1, 1, 13, nullptr},
    {-1, 0, 0, 0, 0, nullptr},
};

const Location captions57[] = {
    {6, 3, 1, 1, 1, nullptr},
    {89, 3, 1, 2, 6, nullptr},
    {119, 2, 1, 53, 7, nullptr},
    {249, 2, 1, 87, 26, nullptr},
    {250, 2, 1, 88, 25, nullptr},
    {253, 17, 1, 1, 29, nullptr},
    {256, 19, 1, 1, 28, nullptr},
    {-1, 0, 0, 0, 0, nullptr},
};

const Location captions76[] = {
    {298, 22, 1, 1, 37, nullptr},
    {-1, 0, 0, 0, 0, nullptr},
};

struct ModelCaptions {
    Model model;
    const Location* captions;
};

const ModelCaptions modelCaptions[] = {
    {30, captions30},
    {31, noCaptions},
    {32, noCaptions},
    {35, noCaptions},
    {47, noCaptions},
    {51, noCaptions},
    {52, noCaptions},
    {53, noCaptions},
    {54, noCaptions},
    {73, noCaptions},
    {71, noCaptions},
    {67, noCaptions},
    {78, noCaptions},
    {81, noCaptions},
    {63, noCaptions},
    {57, captions57},
    {61, noCaptions},
    {77, noCaptions},
    {80, noCaptions},
    {64, noCaptions},
    {62, noCaptions},
    {75, noCaptions},
    {69, noCaptions},
    {72, noCaptions},
    {82, noCaptions},
    {84, noCaptions},
    {86, noCaptions},
    {89, noCaptions},
    {90, noCaptions},
    {74, noCaptions},
    {79, noCaptions},
    {76, captions76},
};
// clang-format on

} // namespace

const Location* captionLocations(Model model)
{
    for (const ModelCaptions& m : modelCaptions) {
        if (m.model == model)
            return m.captions;
    }
    return nullptr;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
