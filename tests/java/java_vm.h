#pragma once

#include <jni.h>

#include <cstdarg>
#include <string>

#include "tests/support/jvm/test_jvm.h"

namespace SornTest {

// The process's JVM, started on first use with -Xcheck:jni and the Java classes of these tests (none of the host's
// port classes among them), with libsorn loaded into it by System.load as a host loads it. The calling thread stays
// attached.
JNIEnv* startJvm();
JNIEnv* jvmEnv();
JavaVM* jvm();

// The static methods of one Java class, called with the Java exception checked: one that is thrown fails the call
// with its text (std::runtime_error).
class JavaClass {
public:
    explicit JavaClass(const char* name);
    ~JavaClass();
    JavaClass(const JavaClass&) = delete;
    JavaClass& operator=(const JavaClass&) = delete;

    jint callInt(const char* method, const char* signature, ...);
    jlong callLong(const char* method, const char* signature, ...);
    jboolean callBoolean(const char* method, const char* signature, ...);
    jdouble callDouble(const char* method, const char* signature, ...);
    // A local reference, or null.
    jobject callObject(const char* method, const char* signature, ...);
    void callVoid(const char* method, const char* signature, ...);

    jclass get() const { return m_class; }

private:
    jmethodID method(const char* name, const char* signature);

    jclass m_class;
};

// A Java exception pending on this thread becomes std::runtime_error with its text.
void throwPendingJavaException(const char* what);

// Java strings made and read as UTF-16; text() also deletes the local reference. null reads as "<null>".
jstring javaString(const std::u16string& text);
std::u16string text(jobject string);
std::string utf8(jobject string);

// A new object of the class through its constructor with that signature (a local reference).
jobject newObject(const char* cls, const char* signature, ...);

} // namespace SornTest
