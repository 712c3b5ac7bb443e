#pragma once

// The served forms as the build embeds them from the XML files beside this header (embed_forms.cmake).

namespace Lum {
namespace Sorn {
namespace SettingsForms {

struct StoredForm {
    const char* name; // the name the engine asks for
    const char* text; // UTF-8, null-terminated
};

constexpr int storedFormCount = 4;
extern const StoredForm storedForms[storedFormCount];

} // namespace SettingsForms
} // namespace Sorn
} // namespace Lum
