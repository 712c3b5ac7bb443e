#pragma once

#include <functional>

#include "foundation/error.h"

namespace SornTest {

// The code of the library's exception that the call raised; 0 when it raised none.
inline int errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Lum::Exception& e) {
        return e.code();
    }
    return 0;
}

} // namespace SornTest
