#pragma once

#include <string>

namespace Lum {
namespace Utils {

// While it lives, the numbers this thread prints with the C library's printf family take the C locale's form (a point,
// no grouping), whatever locale the host keeps; the thread's own locale is back when it ends. Not to be nested.
class CNumbersScope {
public:
    CNumbersScope();
    ~CNumbersScope();
    CNumbersScope(const CNumbersScope&) = delete;
    CNumbersScope& operator=(const CNumbersScope&) = delete;

private:
    void* m_previous = nullptr;
    int m_threadMode = -1;
    std::string m_numeric;
};

} // namespace Utils
} // namespace Lum
