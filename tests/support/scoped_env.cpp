/*
 * Swaps an environment variable for the object's lifetime, copying the old text before the first
 * change because setenv may invalidate getenv's pointer, and telling unset from empty.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace SornTest {

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : m_name(name)
{
    const char* old = std::getenv(name.c_str());
    m_hadValue = old != nullptr;
    if (old)
        m_oldValue = old;
    set(value);
}

ScopedEnv::~ScopedEnv()
{
    set(m_hadValue ? m_oldValue.c_str() : nullptr);
}

void ScopedEnv::set(const char* value)
{
    if (value)
        setenv(m_name.c_str(), value, 1);
    else
        unsetenv(m_name.c_str());
}

} // namespace SornTest
