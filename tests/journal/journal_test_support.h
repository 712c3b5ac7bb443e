#pragma once

#include <jni.h>

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/journal/ijournal.h"
#include "foundation/error.h"
#include "link/android/android_bridge.h"
#include "tests/android/jvm_harness.h"

namespace SornTest {

using Line = Lum::Sorn::Journal::IJournal::DocumentLine;
using Documents = std::vector<std::vector<Line>>;

const char* const JournalClass = "com/verk/drivers/sorn/journal/Journal";

// Where the JVM finds the host's journal: whole, without its Document classes, or not at all.
inline std::string wholeJournal()
{
    return std::string(SORN_JOURNAL_CLASSES) + "/full";
}
inline std::string journalWithoutDocument()
{
    return std::string(SORN_JOURNAL_CLASSES) + "/no-document";
}

// The JVM with the journal build asked for; a context of the host application stored when asked.
inline JNIEnv* startJournalJvm(const std::string& classes, bool withContext)
{
    JNIEnv* env = startJvm(JavaConnector::None, classes);
    if (withContext && !androidContext())
        setAndroidContext(makeContext("/lib"));
    drainJavaCalls();
    return env;
}

// What the Java journal holds, one document a line: "fn/shift/number yyyy-MM-dd HH:mm:ss: line; line".
inline std::wstring javaJournalContents()
{
    JNIEnv* env = jniEnv();
    jclass cls = env->FindClass(JournalClass);
    jmethodID dump = env->GetStaticMethodID(cls, "dump", "()Ljava/lang/String;");
    auto text = static_cast<jstring>(env->CallStaticObjectMethod(cls, dump));
    env->DeleteLocalRef(cls);
    return js2ws(text, true);
}

// The Java journal's call of that name throws from now on (null: none does).
inline void failJavaCall(const char* name)
{
    setStaticString(JournalClass, "failing", name);
}

inline tm dateTime(int year, int month, int day, int hour, int minute, int second)
{
    tm at{};
    at.tm_year = year - 1900;
    at.tm_mon = month - 1;
    at.tm_mday = day;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = second;
    return at;
}

struct Raised {
    int code = 0;
    std::wstring text;
};

inline Raised raisedBy(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Lum::Exception& e) {
        return {e.code(), e.codeDescription()};
    }
    return {};
}

} // namespace SornTest

namespace Lum {
namespace Sorn {
namespace Journal {

inline bool operator==(const IJournal::DocumentLine& a, const IJournal::DocumentLine& b)
{
    return a.font == b.font && a.height == b.height && a.linespacing == b.linespacing && a.brightness == b.brightness &&
           a.doubleWidth == b.doubleWidth && a.text == b.text;
}

inline void PrintTo(const IJournal::DocumentLine& line, std::ostream* out)
{
    *out << "{f=" << line.font << " h=" << line.height << " ls=" << line.linespacing << " b=" << line.brightness
         << " dw=" << line.doubleWidth << " " << ::testing::PrintToString(line.text) << "}";
}

} // namespace Journal
} // namespace Sorn
} // namespace Lum
