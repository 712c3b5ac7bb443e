#pragma once

#include <jni.h>

namespace Lum {
namespace Ports {
namespace JavaPortCalls {

// Calls on a Java port object, the method looked up by name and signature each time. An exception the method
// throws is logged with the port's label ("USB", "Bluetooth") and cleared, and the call gives false, 0 or null:
// no further JNI call may be made while one is pending.
void callVoid(JNIEnv* env, jobject object, const char* name, const char* signature, const wchar_t* label,
              const jvalue* args = nullptr);
bool callBool(JNIEnv* env, jobject object, const char* name, const wchar_t* label);
jint callInt(JNIEnv* env, jobject object, const char* name, const char* signature, const wchar_t* label,
             const jvalue* args = nullptr);

// "read" with the size ("(I)[B"): at most size bytes of the array go into buffer; the count copied.
int readBytes(JNIEnv* env, jobject object, void* buffer, int size, const wchar_t* label);
// "write" with a new array of the bytes ("([B)I"): the method's result.
int writeBytes(JNIEnv* env, jobject object, const void* data, int size, const wchar_t* label);

// A new global reference to a new object of the class made with the Android context ("(Landroid/content/Context;)V"),
// or null. cls and the local object are deleted.
jobject makePortObject(JNIEnv* env, jclass cls, jobject context, const wchar_t* label);

// Logs and clears a pending exception; true when there was one.
bool dropException(JNIEnv* env, const wchar_t* label);

} // namespace JavaPortCalls
} // namespace Ports
} // namespace Lum
