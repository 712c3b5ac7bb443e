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
    // The six header lines, one row each, all in the form of the first.
    {0, 6, 1, 1, 13, nullptr},
    {1, 6, 2, 1, 13, nullptr},
    {2, 6, 3, 1, 13, nullptr},
    {3, 6, 4, 1, 13, nullptr},
    {4, 6, 5, 1, 13, nullptr},
    {5, 6, 6, 1, 13, nullptr},
    // The passwords of cashiers 1 to 28, one row each, in the form model 57 keeps in the same field. Where the
    // administrators' passwords lie is not known: they need not follow the cashiers' rows.
    {6, 3, 1, 1, 1, nullptr},
    {7, 3, 2, 1, 1, nullptr},
    {8, 3, 3, 1, 1, nullptr},
    {9, 3, 4, 1, 1, nullptr},
    {10, 3, 5, 1, 1, nullptr},
    {11, 3, 6, 1, 1, nullptr},
    {12, 3, 7, 1, 1, nullptr},
    {13, 3, 8, 1, 1, nullptr},
    {14, 3, 9, 1, 1, nullptr},
    {15, 3, 10, 1, 1, nullptr},
    {16, 3, 11, 1, 1, nullptr},
    {17, 3, 12, 1, 1, nullptr},
    {18, 3, 13, 1, 1, nullptr},
    {19, 3, 14, 1, 1, nullptr},
    {20, 3, 15, 1, 1, nullptr},
    {21, 3, 16, 1, 1, nullptr},
    {22, 3, 17, 1, 1, nullptr},
    {23, 3, 18, 1, 1, nullptr},
    {24, 3, 19, 1, 1, nullptr},
    {25, 3, 20, 1, 1, nullptr},
    {26, 3, 21, 1, 1, nullptr},
    {27, 3, 22, 1, 1, nullptr},
    {28, 3, 23, 1, 1, nullptr},
    {29, 3, 24, 1, 1, nullptr},
    {30, 3, 25, 1, 1, nullptr},
    {31, 3, 26, 1, 1, nullptr},
    {32, 3, 27, 1, 1, nullptr},
    {33, 3, 28, 1, 1, nullptr},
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
