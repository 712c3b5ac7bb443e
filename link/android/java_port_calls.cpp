/*
 * Wraps calls on a Java object so that a Java failure becomes a log line and a neutral result. A
 * wrapper looks the method up, makes the call and runs dropException before the result is used,
 * which leaves the environment ready for the next call. The environment and the object are not
 * tested for null here, so callers have to check them first.
 */
#include "link/android/java_port_calls.h"

#include <algorithm>
#include <string>

#include "foundation/log.h"
#include "link/android/android_bridge.h"

namespace Lum {
namespace Ports {
namespace JavaPortCalls {

namespace {

jmethodID method(JNIEnv* env, jobject object, const char* name, const char* signature, const wchar_t* label)
{
    jclass cls = env->GetObjectClass(object);
    jmethodID id = env->GetMethodID(cls, name, signature);
    // The method ID stays valid without this reference, since the living object keeps its class
    // loaded.
    env->DeleteLocalRef(cls);
    // A failed lookup leaves an exception pending; it is logged here, so the wrappers only need to
    // return.
    if (!id)
        dropException(env, label);
    return id;
}

} // namespace

bool dropException(JNIEnv* env, const wchar_t* label)
{
    if (!env->ExceptionCheck())
        return false;
    // getException also clears the exception. Its text can be empty, yet the result is still true.
    const std::wstring text = getException();
    log()->write_log(2, L"Ошибка при работе %ls (%ls)", label, text.c_str());
    return true;
}

void callVoid(JNIEnv* env, jobject object, const char* name, const char* signature, const wchar_t* label,
              const jvalue* args)
{
    if (jmethodID id = method(env, object, name, signature, label)) {
        // The arguments come as a jvalue array, so one wrapper serves different signatures; their
        // number and types must match the signature string.
        env->CallVoidMethodA(object, id, args);
        dropException(env, label);
    }
}

bool callBool(JNIEnv* env, jobject object, const char* name, const wchar_t* label)
{
    jmethodID id = method(env, object, name, "()Z", label);
    if (!id)
        return false;
    const jboolean result = env->CallBooleanMethod(object, id);
    // dropException stands first so that it runs whatever the result is; behind the comparison, a
    // false result would skip it.
    return !dropException(env, label) && result == JNI_TRUE;
}

jint callInt(JNIEnv* env, jobject object, const char* name, const char* signature, const wchar_t* label,
             const jvalue* args)
{
    jmethodID id = method(env, object, name, signature, label);
    if (!id)
        return 0;
    const jint result = env->CallIntMethodA(object, id, args);
    // After an exception the returned number means nothing, so 0 replaces it.
    return dropException(env, label) ? 0 : result;
}

int readBytes(JNIEnv* env, jobject object, void* buffer, int size, const wchar_t* label)
{
    jmethodID id = method(env, object, "read", "(I)[B", label);
    if (!id)
        return 0;
    jbyteArray array = static_cast<jbyteArray>(env->CallObjectMethod(object, id, static_cast<jint>(size)));
    if (dropException(env, label) || !array)
        return 0;
    // A host array longer than asked for must not run past the caller's buffer.
    const int count = std::min<int>(env->GetArrayLength(array), size);
    // Asked for 16 bytes, a host array of 20 copies 16 and one of 5 copies 5.
    env->GetByteArrayRegion(array, 0, count, static_cast<jbyte*>(buffer));
    env->DeleteLocalRef(array);
    return count;
}

int writeBytes(JNIEnv* env, jobject object, const void* data, int size, const wchar_t* label)
{
    jmethodID id = method(env, object, "write", "([B)I", label);
    if (!id)
        return 0;
    // The size must not be negative; the ports' write methods return before this for sizes of 0 or
    // less.
    jbyteArray array = env->NewByteArray(size);
    if (!array) {
        dropException(env, label);
        return 0;
    }
    env->SetByteArrayRegion(array, 0, size, static_cast<const jbyte*>(data));
    const jint written = env->CallIntMethod(object, id, array);
    // Deleting a local reference is one of the few JNI calls allowed while an exception is
    // pending, so it may come before the check.
    env->DeleteLocalRef(array);
    return dropException(env, label) ? 0 : written;
}

jobject makePortObject(JNIEnv* env, jclass cls, jobject context, const wchar_t* label)
{
    jobject global = nullptr;
    jmethodID ctor = env->GetMethodID(cls, "<init>", "(Landroid/content/Context;)V");
    if (ctor) {
        jobject local = env->NewObject(cls, ctor, context);
        if (local) {
            // The port keeps the object across calls and threads, which a local reference would
            // not survive.
            global = env->NewGlobalRef(local);
            env->DeleteLocalRef(local);
        }
    }
    // One check covers a missing constructor and one that throws.
    dropException(env, label);
    env->DeleteLocalRef(cls);
    return global;
}

} // namespace JavaPortCalls
} // namespace Ports
} // namespace Lum
