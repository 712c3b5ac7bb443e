#pragma once

#include <jni.h>

#include <string>

namespace SornTest {

// The process's JVM (made on first use with -Xcheck:jni and the test classes) and the bridge pointed at it. The
// calling thread stays attached.
JNIEnv* startJvm();

// The calls recorded by the Java port classes since the last drain, joined by ";".
std::string drainJavaCalls();

// A global reference to a new android.content.Context with that native-library folder.
jobject makeContext(const std::string& nativeLibraryDir);

// Static fields of the Java port classes, which decide their answers.
void setStaticBool(const char* cls, const char* field, bool value);
void setStaticInt(const char* cls, const char* field, int value);
void setStaticBytes(const char* cls, const char* field, const std::string& bytes);
void setStaticNull(const char* cls, const char* field);
std::wstring staticString(const char* cls, const char* field);

// Collects what the JVM writes to standard output (its -Xcheck:jni warnings) while it lives.
class JvmOutputCapture {
public:
    JvmOutputCapture();
    ~JvmOutputCapture();
    JvmOutputCapture(const JvmOutputCapture&) = delete;
    JvmOutputCapture& operator=(const JvmOutputCapture&) = delete;

    // Everything written so far; output goes back to the terminal.
    std::string finish();

private:
    int m_saved = -1;
    std::string m_path;
};

} // namespace SornTest
