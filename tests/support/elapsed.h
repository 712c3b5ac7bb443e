#pragma once

#include <chrono>

namespace SornTest {

// Whole milliseconds of the monotonic clock since start.
inline long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace SornTest
