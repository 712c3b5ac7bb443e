#pragma once

#include <optional>

#include "foundation/log.h"

namespace Lum {
namespace Sorn {

// The level-3 entry line of a member or export the platform calls, ">> name() arguments", the arguments formatted
// from format (an empty format: none). The Windows add-in writes it through scoped_logger under the qualified name and
// adds "<< name()" when the member returns; the add-in inside libsorn names the member without its qualification and
// writes no exit line. Never throws: a line that cannot be made is left out.
class MemberLogger {
public:
    MemberLogger(const char* qualifiedName, const wchar_t* format, ...) noexcept;
    ~MemberLogger();
    MemberLogger(const MemberLogger&) = delete;
    MemberLogger& operator=(const MemberLogger&) = delete;

private:
    // The Windows add-in's entry and exit lines; empty elsewhere.
    std::optional<scoped_logger> m_scope;
};

} // namespace Sorn
} // namespace Lum
