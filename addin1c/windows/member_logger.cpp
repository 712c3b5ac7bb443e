/*
 * Opens a logging scope for a member call when level 3 is wanted; exceptions are swallowed, since
 * one leaving the noexcept constructor would terminate the process.
 */
#include <cstdarg>
#include <string>

#include "addin1c/member_logger.h"
#include "addin1c/windows/loader_lock.h"
#include "foundation/string_utils.h"

namespace Lum {
namespace Sorn {

MemberLogger::MemberLogger(const char* qualifiedName, const wchar_t* format, ...) noexcept
{
    try {
        Utils::logPinFailureOnce();
        if (!log()->isLineWanted(3))
            return;
        std::wstring arguments;
        if (format != nullptr && *format != L'\0') {
            va_list args;
            va_start(args, format);
            arguments = Utils::String::_format(format, args);
            va_end(args);
        }
        // The finished text goes in through %ls, so a percent sign inside it is not taken for a
        // format directive.
        m_scope.emplace(3, qualifiedName, L"%ls", arguments.c_str());
    } catch (...) {
    }
}

MemberLogger::~MemberLogger() = default;

} // namespace Sorn
} // namespace Lum
