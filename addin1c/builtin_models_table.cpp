#include "addin1c/builtin_models.h"

namespace Lum {
namespace Sorn {

// The models offered to 1C when the driver gives no list of its own, in the order of the choice list; each caption
// is the model's display name in the driver.
const BuiltinModel BuiltinModels[BuiltinModelCount] = {
    {67, L"ВЭРК: ККТ-67"}, {78, L"ВЭРК: ККТ-78"}, {81, L"ВЭРК: ККТ-81"}, {63, L"ВЭРК: ККТ-63"},
    {57, L"ВЭРК: ККТ-57"}, {61, L"ВЭРК: ККТ-61"}, {80, L"ВЭРК: ККТ-80"}, {64, L"ВЭРК: ККТ-64"},
    {62, L"ВЭРК: ККТ-62"}, {75, L"ВЭРК: ККТ-75"}, {69, L"ВЭРК: ККТ-69"},
};

} // namespace Sorn
} // namespace Lum
