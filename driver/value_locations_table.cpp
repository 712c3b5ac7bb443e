#include "driver/sorn_tables.h"

// Where each model keeps its value purposes: purpose, table, row, field, format, allowed values. A model lists only
// the rows whose place is known: a purpose without a row is not supported there, where a guessed place would read
// and write another setting of the register.

namespace Lum {
namespace Sorn {
namespace Verk {

namespace {

// One row a line, whatever the formatter would pack.
// clang-format off
#define SORN_CHOICES(name, ...) const Choice name[] = {__VA_ARGS__, {-1, nullptr}};
#include "driver/value_choices.def"

const Location noValues[] = {
    {-1, 0, 0, 0, 0, nullptr},
};

const Location values57[] = {
    {0, 2, 1, 1, 19, nullptr},
    {2, 2, 1, 3, 2, paymentPermission},
    {34, 9, 1, 2, 2, portSpeed},
    {202, 2, 1, 57, 1, nullptr},
    {299, 2, 1, 105, 15, nullptr},
    {-1, 0, 0, 0, 0, nullptr},
};

struct ModelValues {
    Model model;
    const Location* values;
};

const ModelValues modelValues[] = {
    {30, noValues},
    {31, noValues},
    {32, noValues},
    {35, noValues},
    {47, noValues},
    {51, noValues},
    {52, noValues},
    {53, noValues},
    {54, noValues},
    {73, noValues},
    {71, noValues},
    {67, noValues},
    {78, noValues},
    {81, noValues},
    {63, noValues},
    {57, values57},
    {61, noValues},
    {77, noValues},
    {80, noValues},
    {64, noValues},
    {62, noValues},
    {75, noValues},
    {69, noValues},
    {72, noValues},
    {82, noValues},
    {84, noValues},
    {86, noValues},
    {89, noValues},
    {90, noValues},
    {74, noValues},
    {79, noValues},
    {76, noValues},
};
// clang-format on

} // namespace

const Location* valueLocations(Model model)
{
    for (const ModelValues& m : modelValues) {
        if (m.model == model)
            return m.values;
    }
    return nullptr;
}

} // namespace Verk
} // namespace Sorn
} // namespace Lum
