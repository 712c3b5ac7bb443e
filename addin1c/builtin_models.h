/*
 * Declares a constant table pairing each model's id with its caption.
 */
#pragma once

namespace Lum {
namespace Sorn {

struct BuiltinModel {
    int id;
    const wchar_t* caption;
};

constexpr int BuiltinModelCount = 11;
extern const BuiltinModel BuiltinModels[BuiltinModelCount];

} // namespace Sorn
} // namespace Lum
