/*
 * Starts a JVM for the test process and wraps the JNI calls made in it, so that a Java exception
 * surfaces as a C++ one. startJvm() has to come first: it publishes the VM pointer from which
 * jvmEnv() gets the calling thread's JNIEnv, and the other helpers depend on jvmEnv(). A call
 * through JavaClass resolves the method id, runs the method and then passes
 * throwPendingJavaException(), which clears a pending exception and throws its text.
 */
#include "tests/java/java_vm.h"

#include <cstdio>
#include <stdexcept>

namespace SornTest {

namespace {

JavaVM* s_vm = nullptr;

// Needs a pending exception. It is cleared before the lookups because JNI forbids FindClass and
// GetMethodID while one is pending; the local reference keeps the throwable usable after that.
std::string javaExceptionText(JNIEnv* env)
{
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    jclass cls = env->FindClass("java/lang/Throwable");
    jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
    jobject text = env->CallObjectMethod(thrown, toString);
    // A toString() that itself throws must not leave a second exception pending for the JNI calls
    // that follow.
    env->ExceptionClear();
    std::string result = utf8(text);
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(thrown);
    return result;
}

} // namespace

JNIEnv* startJvm()
{
    static JavaVM* vm = [] {
        JavaVM* created = createTestJvm(SORN_JAVA_TEST_CLASSES);
        JNIEnv* env = nullptr;
        created->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
        // Published before the library is loaded, since JavaClass below reaches the JVM through
        // jvmEnv(), which reads s_vm.
        s_vm = created;
        jstring path = env->NewStringUTF(SORN_LIBRARY_PATH);
        JavaClass("com/verk/test/JavaHost").callVoid("load", "(Ljava/lang/String;)V", path);
        env->DeleteLocalRef(path);
        return created;
    }();
    (void)vm;
    return jvmEnv();
}

JavaVM* jvm()
{
    return s_vm;
}

JNIEnv* jvmEnv()
{
    JNIEnv* env = nullptr;
    // GetEnv attaches nothing: on a thread the JVM does not know it answers JNI_EDETACHED, which
    // ends in the exception.
    if (!s_vm || s_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK)
        throw std::runtime_error("no JVM on this thread");
    return env;
}

void throwPendingJavaException(const char* what)
{
    JNIEnv* env = jvmEnv();
    if (env->ExceptionCheck())
        throw std::runtime_error(std::string(what) + ": " + javaExceptionText(env));
}

JavaClass::JavaClass(const char* name)
{
    JNIEnv* env = jvmEnv();
    jclass local = env->FindClass(name);
    throwPendingJavaException(name);
    // A local reference ends with its native frame; the global one keeps the class usable for as
    // long as this object lives.
    m_class = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
}

JavaClass::~JavaClass()
{
    jvmEnv()->DeleteGlobalRef(m_class);
}

jmethodID JavaClass::method(const char* name, const char* signature)
{
    // An unknown name or signature gives a null id and a pending NoSuchMethodError, thrown here
    // before the id can reach a call.
    jmethodID id = jvmEnv()->GetStaticMethodID(m_class, name, signature);
    throwPendingJavaException(name);
    return id;
}

// The method is resolved before va_start and the exception checked after va_end, so neither throw
// leaves an open va_list. The compiler does not check the variable arguments: they have to match
// the Java signature.
#define SORN_JAVA_CALL(Type, type)                                                                                     \
    type JavaClass::call##Type(const char* name, const char* signature, ...)                                           \
    {                                                                                                                  \
        jmethodID id = method(name, signature);                                                                        \
        va_list args;                                                                                                  \
        va_start(args, signature);                                                                                     \
        type result = jvmEnv()->CallStatic##Type##MethodV(m_class, id, args);                                          \
        va_end(args);                                                                                                  \
        throwPendingJavaException(name);                                                                               \
        return result;                                                                                                 \
    }
SORN_JAVA_CALL(Int, jint)
SORN_JAVA_CALL(Long, jlong)
SORN_JAVA_CALL(Boolean, jboolean)
SORN_JAVA_CALL(Double, jdouble)
SORN_JAVA_CALL(Object, jobject)
#undef SORN_JAVA_CALL

void JavaClass::callVoid(const char* name, const char* signature, ...)
{
    // Written out because the macro's result variable cannot be void.
    jmethodID id = method(name, signature);
    va_list args;
    va_start(args, signature);
    jvmEnv()->CallStaticVoidMethodV(m_class, id, args);
    va_end(args);
    throwPendingJavaException(name);
}

jstring javaString(const std::u16string& text)
{
    // The length is passed along, so zero characters inside the text survive.
    return jvmEnv()->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

std::u16string text(jobject string)
{
    if (!string)
        return u"<null>";
    JNIEnv* env = jvmEnv();
    auto s = static_cast<jstring>(string);
    const jsize length = env->GetStringLength(s);
    std::u16string result(static_cast<std::size_t>(length), u'\0');
    env->GetStringRegion(s, 0, length, reinterpret_cast<jchar*>(&result[0]));
    env->DeleteLocalRef(string);
    return result;
}

// Unlike text(), this leaves the local reference to the caller. JNI hands out modified UTF-8, in
// which a character above U+FFFF takes two three-byte sequences.
std::string utf8(jobject string)
{
    if (!string)
        return "<null>";
    JNIEnv* env = jvmEnv();
    auto s = static_cast<jstring>(string);
    const char* chars = env->GetStringUTFChars(s, nullptr);
    std::string result(chars ? chars : "");
    env->ReleaseStringUTFChars(s, chars);
    return result;
}

jobject newObject(const char* name, const char* signature, ...)
{
    JNIEnv* env = jvmEnv();
    jclass cls = env->FindClass(name);
    throwPendingJavaException(name);
    jmethodID ctor = env->GetMethodID(cls, "<init>", signature);
    throwPendingJavaException(name);
    va_list args;
    va_start(args, signature);
    jobject object = env->NewObjectV(cls, ctor, args);
    va_end(args);
    // DeleteLocalRef is among the few JNI calls allowed with an exception pending, so the class
    // can go before the constructor's exception is checked.
    env->DeleteLocalRef(cls);
    throwPendingJavaException(name);
    return object;
}

} // namespace SornTest
