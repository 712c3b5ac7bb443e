/*
 * Writes the entry line of a called member at level 3, without an exit line: m_scope stays empty,
 * so the destructor has nothing to write.
 */
#include <cstdarg>
#include <cstring>
#include <string>

#include "addin1c/member_logger.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Sorn {

MemberLogger::MemberLogger(const char* qualifiedName, const wchar_t* format, ...) noexcept
{
    try {
        formatted_log_t* target = log();
        if (!target->isLineWanted(3))
            return;
        // "Sorn1C::ProcessCheck" is logged as "ProcessCheck".
        const char* separator = std::strrchr(qualifiedName, ':');
        const char* plain = separator ? separator + 1 : qualifiedName;
        const std::wstring name(plain, plain + std::strlen(plain));
        if (format == nullptr || *format == L'\0') {
            target->write_log(3, L">> %ls()", name.c_str());
            return;
        }
        va_list args;
        va_start(args, format);
        const std::wstring arguments = Utils::String::_format(format, args);
        va_end(args);
        // The formatted arguments go in through %ls, so percent signs inside them are not read as
        // format again.
        target->write_log(3, L">> %ls() %ls", name.c_str(), arguments.c_str());
    } catch (...) {
    }
}

MemberLogger::~MemberLogger() = default;

} // namespace Sorn
} // namespace Lum
