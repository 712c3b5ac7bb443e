#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Lum {
namespace Sorn {
class ISorn;

namespace Wrapper1C {

// One method of the add-in as the platform sees it.
class MethodBase {
public:
    using Member = int (ISorn::*)();

    MethodBase(const std::wstring& nameEn, const std::wstring& nameRu, int paramsCount, bool hasReturnValue,
               Member method);
    virtual ~MethodBase() = default;

    virtual std::wstring nameEn() const { return m_nameEn; }
    virtual std::wstring nameRu() const { return m_nameRu; }
    virtual int paramsCount() const { return m_paramsCount; }
    virtual bool hasReturnValue() const { return m_hasReturnValue; }
    virtual Member method() const { return m_method; }

private:
    std::wstring m_nameEn;
    std::wstring m_nameRu;
    int m_paramsCount;
    bool m_hasReturnValue;
    Member m_method;
};

// The add-in's methods; a method's position is its number.
class MethodSet {
public:
    MethodSet();
    MethodSet(const MethodSet&) = delete;
    MethodSet& operator=(const MethodSet&) = delete;

    std::size_t size() const { return m_methods.size(); }
    // Raises Lum::CriticalErrorException for a position not below size().
    const MethodBase& operator[](std::size_t position) const;

    std::vector<std::unique_ptr<MethodBase>>::const_iterator begin() const { return m_methods.begin(); }
    std::vector<std::unique_ptr<MethodBase>>::const_iterator end() const { return m_methods.end(); }
    std::vector<std::unique_ptr<MethodBase>>::iterator begin() { return m_methods.begin(); }
    std::vector<std::unique_ptr<MethodBase>>::iterator end() { return m_methods.end(); }

private:
    std::vector<std::unique_ptr<MethodBase>> m_methods;
};

} // namespace Wrapper1C
} // namespace Sorn
} // namespace Lum
