/*
 * Routes the library's log lines into a sink that drops them.
 */
#include "foundation/log.h"
#include "fuzz/support/fuzz_clock.h"

namespace SornFuzz {

namespace {

class DroppingSink : public Lum::Utils::AbstractLogcatSink {
public:
    void write(int, const char*, const char*) override {}
};

} // namespace

void quietLog()
{
    // Static, so that the sink outlives this call.
    static DroppingSink sink;
    Lum::Utils::setLogcatSink(&sink);
    ::log()->setLogLvl(0);
}

} // namespace SornFuzz
