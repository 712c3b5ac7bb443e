/*
 * Gives the log one process-wide sink that forwards lines to Android's system log, or null on
 * other platforms, so callers must test the pointer before using it.
 */
#include "foundation/logcat.h"

#ifdef __ANDROID__
#include <android/log.h>
#endif

namespace Lum {
namespace Utils {

#ifdef __ANDROID__
namespace {
class AndroidLogcatSink : public AbstractLogcatSink {
public:
    void write(int priority, const char* tag, const char* text) override { __android_log_write(priority, tag, text); }
};
} // namespace

AbstractLogcatSink* platformLogcatSink()
{
    static AndroidLogcatSink sink;
    return &sink;
}
#else
AbstractLogcatSink* platformLogcatSink()
{
    return nullptr;
}
#endif

} // namespace Utils
} // namespace Lum
