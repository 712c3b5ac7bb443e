#pragma once

#include <jni.h>

#include <string>

// The process-wide Java VM, Android context and class cache every Java call of the library goes through. Nothing
// here raises or throws.

// Also installs the thread attacher and the native-library folder source of the foundation.
void setJavaVM(JavaVM* vm);
JavaVM* javaVM();
// The calling thread's environment (JNI 1.6), attaching the thread as a daemon when it is not attached; null
// without a VM.
JNIEnv* jniEnv();

// The reference stays the caller's: it is neither made nor deleted here.
void setAndroidContext(jobject context);
// Stores the context only when none is stored yet; false when one was there already.
bool setFirstAndroidContext(jobject context);
jobject androidContext();

namespace Android {

class ClassLoader {
public:
    // A new local reference to the class (the caller deletes it), or null. A class is looked up once, with the
    // class loader of the first thread that asks for it; clearException drops what a failed lookup leaves pending.
    static jclass load(const std::string& name, bool clearException);
    // Caches a global reference of cls unless the name is cached already.
    static void set(const std::string& name, jclass cls);
};

} // namespace Android

// A new local Java string; characters above U+FFFF become surrogate pairs. Null for a null pointer.
jstring ws2js(const wchar_t* text);
jstring ws2js(const std::wstring& text);
jstring ws2js(JNIEnv* env, const wchar_t* text);
// The text of a Java string, surrogate pairs joined; empty for null. releaseLocal deletes the local reference s.
std::wstring js2ws(jstring s, bool releaseLocal);

// A new local java.util.Date, or null; months 1 to 12, four-digit years.
jobject toDate(int year, int month, int day, int hour, int minute, int second);
void fromDate(jobject date, int* year, int* month, int* day, int* hour, int* minute, int* second);

// The text of the pending Java exception, which is cleared; empty when none is pending.
std::wstring getException();

// The application's native-library folder; empty without an Android context.
std::wstring nativeLibraryPath();
