#pragma once

#include <string>

namespace SornTest {

// Sets (or, for a null value, unsets) an environment variable and restores it on destruction.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const char* value);

private:
    std::string m_name;
    bool m_hadValue;
    std::string m_oldValue;
};

} // namespace SornTest
