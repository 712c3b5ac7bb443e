#pragma once

#include <jni.h>

#include <string>

namespace SornTest {

// A JVM as every JNI test makes it: -Xcheck:jni, the given class path (":"-separated) and -Xrs, so that the JVM's
// signal handlers stay out of the test's way. Throws when the JVM cannot be made.
JavaVM* createTestJvm(const std::string& classPath);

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
