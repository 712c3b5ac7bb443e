/*
 * Builds the add-in's method list by expanding each METHOD_1C line of method_table.def, so the
 * order of those lines numbers the methods, and looks a method up by that number.
 */
#include "addin1c/method_set.h"

#include "addin1c/values_1c.h"

namespace Lum {
namespace Sorn {
namespace Wrapper1C {

MethodBase::MethodBase(const std::wstring& nameEn, const std::wstring& nameRu, int paramsCount, bool hasReturnValue,
                       Member method)
    : m_nameEn(nameEn), m_nameRu(nameRu), m_paramsCount(paramsCount), m_hasReturnValue(hasReturnValue), m_method(method)
{
}

MethodSet::MethodSet()
{
// Each entry reports a return value and holds a null member pointer.
#define METHOD_1C(en, ru, params) m_methods.push_back(std::make_unique<MethodBase>(en, ru, params, true, nullptr));
#include "addin1c/method_table.def"
}

const MethodBase& MethodSet::operator[](std::size_t position) const
{
    if (position >= m_methods.size())
        throw CriticalErrorException();
    return *m_methods[position];
}

} // namespace Wrapper1C
} // namespace Sorn
} // namespace Lum
