/*
 * Starts the test process's single JVM and gives tests access to the Java helper classes through
 * their static fields and call log. startJvm has to come first, because it registers the JVM with
 * the bridge from which the other helpers get their JNIEnv. Helpers look classes up by name on
 * each call and delete their local references themselves, as an attached native thread would
 * otherwise pile them up.
 */
#include "tests/android/jvm_harness.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "link/android/android_bridge.h"

namespace SornTest {

namespace {

// Asked for anew each time instead of stored, since a JNIEnv is valid only on its own thread and
// tests also call these helpers from threads they start.
JNIEnv* env()
{
    return jniEnv();
}

// Returns a local reference that the caller must delete.
jclass findClass(const char* name)
{
    jclass cls = env()->FindClass(name);
    if (!cls) {
        // Prints the Java exception and also clears it, so none is pending when the C++ exception
        // leaves.
        env()->ExceptionDescribe();
        throw std::runtime_error(std::string("test class missing: ") + name);
    }
    return cls;
}

JavaConnector s_connector = JavaConnector::Full;

// Joins the test classes, the connector folder and the extra folders in that order; a class found
// in an earlier entry wins. With None no connector folder is added.
std::string classPath(JavaConnector connector, const std::string& extra)
{
    std::string path = SORN_TEST_JAVA_CLASSES;
    if (connector == JavaConnector::Full)
        path += std::string(":") + SORN_TEST_CONNECTOR_CLASSES + "/full";
    else if (connector == JavaConnector::Bare)
        path += std::string(":") + SORN_TEST_CONNECTOR_CLASSES + "/bare";
    if (!extra.empty())
        path += ":" + extra;
    return path;
}

} // namespace

JNIEnv* startJvm(JavaConnector connector, const std::string& extraClassPath)
{
    // The static's initializer runs once, even with several threads calling, so the arguments of
    // later calls have no effect.
    static JavaVM* vm = [connector, &extraClassPath] {
        s_connector = connector;
        JavaVM* created = createTestJvm(classPath(connector, extraClassPath));
        setJavaVM(created);
        return created;
    }();
    (void)vm;
    // Belongs to the calling thread, which need not be the one that created the JVM.
    return jniEnv();
}

JavaConnector jvmConnector()
{
    return s_connector;
}

std::string drainJavaCalls()
{
    jclass cls = findClass("com/verk/test/CallLog");
    jmethodID drain = env()->GetStaticMethodID(cls, "drain", "()Ljava/lang/String;");
    auto text = static_cast<jstring>(env()->CallStaticObjectMethod(cls, drain));
    // Checked before the result is used, because most JNI functions must not be called with an
    // exception pending.
    if (env()->ExceptionCheck()) {
        env()->ExceptionDescribe();
        throw std::runtime_error("CallLog.drain threw");
    }
    const char* chars = env()->GetStringUTFChars(text, nullptr);
    // Copied first, since the characters belong to the JVM and are invalid once released.
    std::string result(chars);
    env()->ReleaseStringUTFChars(text, chars);
    env()->DeleteLocalRef(text);
    env()->DeleteLocalRef(cls);
    return result;
}

jobject makeContext(const std::string& nativeLibraryDir)
{
    jclass cls = findClass("android/content/Context");
    jmethodID ctor = env()->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    jstring dir = env()->NewStringUTF(nativeLibraryDir.c_str());
    jobject local = env()->NewObject(cls, ctor, dir);
    if (env()->ExceptionCheck()) {
        env()->ExceptionDescribe();
        throw std::runtime_error("android.content.Context could not be made");
    }
    // Outlives the local reference deleted below; the caller must delete it.
    jobject global = env()->NewGlobalRef(local);
    env()->DeleteLocalRef(local);
    env()->DeleteLocalRef(dir);
    env()->DeleteLocalRef(cls);
    return global;
}

void setStaticBool(const char* clsName, const char* field, bool value)
{
    jclass cls = findClass(clsName);
    // The signature has to match the field's declared type, here a static boolean, as the id goes
    // straight into the setter.
    env()->SetStaticBooleanField(cls, env()->GetStaticFieldID(cls, field, "Z"), value ? JNI_TRUE : JNI_FALSE);
    env()->DeleteLocalRef(cls);
}

void setStaticInt(const char* clsName, const char* field, int value)
{
    jclass cls = findClass(clsName);
    env()->SetStaticIntField(cls, env()->GetStaticFieldID(cls, field, "I"), value);
    env()->DeleteLocalRef(cls);
}

void setStaticBytes(const char* clsName, const char* field, const std::string& bytes)
{
    jclass cls = findClass(clsName);
    // An empty string gives an array of length zero, not null; setStaticNull covers null. The
    // length comes from size(), so zero bytes are kept.
    jbyteArray array = env()->NewByteArray(static_cast<jsize>(bytes.size()));
    env()->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    env()->SetStaticObjectField(cls, env()->GetStaticFieldID(cls, field, "[B"), array);
    env()->DeleteLocalRef(array);
    env()->DeleteLocalRef(cls);
}

void setStaticNull(const char* clsName, const char* field)
{
    jclass cls = findClass(clsName);
    // Fits byte array fields only; a String field is set to null through setStaticString.
    env()->SetStaticObjectField(cls, env()->GetStaticFieldID(cls, field, "[B"), nullptr);
    env()->DeleteLocalRef(cls);
}

void setStaticString(const char* clsName, const char* field, const char* utf8)
{
    jclass cls = findClass(clsName);
    // NewStringUTF expects modified UTF-8, which equals plain UTF-8 for Cyrillic but not for
    // characters beyond U+FFFF.
    jstring text = utf8 ? env()->NewStringUTF(utf8) : nullptr;
    env()->SetStaticObjectField(cls, env()->GetStaticFieldID(cls, field, "Ljava/lang/String;"), text);
    if (text)
        env()->DeleteLocalRef(text);
    env()->DeleteLocalRef(cls);
}

std::wstring staticString(const char* clsName, const char* field)
{
    jclass cls = findClass(clsName);
    auto text = static_cast<jstring>(
        env()->GetStaticObjectField(cls, env()->GetStaticFieldID(cls, field, "Ljava/lang/String;")));
    env()->DeleteLocalRef(cls);
    return js2ws(text, true);
}

} // namespace SornTest
