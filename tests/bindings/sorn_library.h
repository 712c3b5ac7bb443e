#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace SornTest {

// libsorn.so opened the way a C host opens it, its functions found by name.
class SornLibrary {
public:
    // Never unloaded: its process-wide objects (the log, the factory) live until the process ends.
    SornLibrary() : m_handle(dlopen(SORN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            m_error = dlerror();
    }

    bool loaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }

    template <typename F> F* get(const char* name) const
    {
        F* f = reinterpret_cast<F*>(dlsym(m_handle, name));
        if (!f)
            throw std::runtime_error(std::string("no export ") + name);
        return f;
    }

private:
    void* m_handle;
    std::string m_error;
};

} // namespace SornTest

// The export of that name in a SornLibrary called library, typed by its declaration in the C header.
#define SORN_C(name) (*library.get<decltype(::name)>(#name))
