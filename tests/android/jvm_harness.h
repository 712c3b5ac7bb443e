#pragma once

#include <jni.h>

#include <string>

#include "tests/support/jvm/test_jvm.h"

namespace SornTest {

// Which build of the host's USB device connector the JVM finds: ours, one without any of the members the native
// side asks for, or none.
enum class JavaConnector { Full, Bare, None };

// The process's JVM (made on first use with -Xcheck:jni, the test classes, the connector asked for and the extra
// class folders, ":"-separated) and the bridge pointed at it. The calling thread stays attached. A later call keeps
// the JVM the first one made.
JNIEnv* startJvm(JavaConnector connector = JavaConnector::Full, const std::string& extraClassPath = std::string());
// The connector of the JVM that runs.
JavaConnector jvmConnector();

// The calls recorded by the Java port classes since the last drain, joined by ";".
std::string drainJavaCalls();

// A global reference to a new android.content.Context with that native-library folder.
jobject makeContext(const std::string& nativeLibraryDir);

// Static fields of the Java port classes, which decide their answers.
void setStaticBool(const char* cls, const char* field, bool value);
void setStaticInt(const char* cls, const char* field, int value);
void setStaticBytes(const char* cls, const char* field, const std::string& bytes);
void setStaticNull(const char* cls, const char* field);
// A String field; null for a null text.
void setStaticString(const char* cls, const char* field, const char* utf8);
std::wstring staticString(const char* cls, const char* field);

} // namespace SornTest
