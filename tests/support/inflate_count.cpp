/*
 * Puts an inflate in front of zlib's that forwards each call and adds the bytes it produced to the
 * calling thread's count.
 */
#include "tests/support/inflate_count.h"

#include <dlfcn.h>
#include <zlib.h>

namespace {

thread_local unsigned long long inflated = 0;

} // namespace

namespace SornTest {

unsigned long long bytesInflatedByThisThread()
{
    return inflated;
}

} // namespace SornTest

// Counts what it hands on to zlib's own inflate.
extern "C" int inflate(z_streamp stream, int flush)
{
    using Inflate = int (*)(z_streamp, int);
    static const auto next = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
    if (!next)
        return Z_STREAM_ERROR;
    // total_out accumulates across calls, so 100 before and 150 after adds 50.
    const uLong before = stream ? stream->total_out : 0;
    const int result = next(stream, flush);
    if (stream)
        inflated += stream->total_out - before;
    return result;
}
