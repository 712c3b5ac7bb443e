#include "link/android/usb_device_connector_jni.h"

#include <jni.h>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "link/android/android_bridge.h"

namespace Lum {
namespace Ports {

namespace {

const char* const ConnectorClass = "com/verk/drivers/usb/UsbDeviceConnector";
const char* const IdsSignaturePrefix = "(Landroid/content/Context;II)";

std::string signature(const char* result)
{
    return std::string(IdsSignaturePrefix) + result;
}

// Logs and clears a pending exception; true when there was one. No JNI call may follow one left pending.
bool dropException()
{
    const std::wstring text = getException();
    if (text.empty())
        return false;
    log()->write_log(2, L"Ошибка: %ls", text.c_str());
    return true;
}

// A new local reference to the connector class, or null once what kept it from loading is logged.
jclass loadConnector(JNIEnv* env)
{
    jclass cls = Android::ClassLoader::load(ConnectorClass, false);
    if (!dropException())
        return cls;
    if (cls)
        env->DeleteLocalRef(cls);
    return nullptr;
}

// An older host class may lack the member: the lookup's NoSuchMethodError is dropped silently.
jmethodID staticMethod(JNIEnv* env, jclass cls, const char* name, const std::string& sig)
{
    jmethodID id = env->GetStaticMethodID(cls, name, sig.c_str());
    if (!id)
        env->ExceptionClear();
    return id;
}

jmethodID instanceMethod(JNIEnv* env, jclass cls, const char* name, const std::string& sig)
{
    jmethodID id = env->GetMethodID(cls, name, sig.c_str());
    if (!id)
        env->ExceptionClear();
    return id;
}

} // namespace

std::string UsbDeviceConnectorJni::filePath(int vid, int pid)
{
    JNIEnv* env = jniEnv();
    jclass cls = env ? loadConnector(env) : nullptr;
    if (!cls)
        return std::string();
    std::string path;
    jmethodID method = staticMethod(env, cls, "getFilePath", signature("Ljava/lang/String;"));
    if (!method) {
        log()->write_log(3, L"Не удалось найти метод \"getFilePath()\"");
    } else {
        jobject text = env->CallStaticObjectMethod(cls, method, androidContext(), vid, pid);
        if (!dropException()) {
            const std::wstring wide = js2ws(static_cast<jstring>(text), true);
            log()->write_log(2, L"Путь к дескриптору USB - %ls", wide.c_str());
            path = Lum::Utils::Encodings::to_char(wide, Lum::Utils::Encodings::ENC_UTF8);
        }
    }
    env->DeleteLocalRef(cls);
    return path;
}

bool UsbDeviceConnectorJni::hasPermission(int vid, int pid)
{
    JNIEnv* env = jniEnv();
    jclass cls = env ? loadConnector(env) : nullptr;
    if (!cls)
        return true;
    bool granted = true;
    if (jmethodID method = staticMethod(env, cls, "hasPermission", signature("Z"))) {
        const jboolean answer = env->CallStaticBooleanMethod(cls, method, androidContext(), vid, pid);
        // A refusal the host could not even state is no permission.
        granted = !dropException() && answer == JNI_TRUE;
    }
    env->DeleteLocalRef(cls);
    return granted;
}

int UsbDeviceConnectorJni::fileDescriptor(int vid, int pid)
{
    JNIEnv* env = jniEnv();
    jclass cls = env ? loadConnector(env) : nullptr;
    if (!cls)
        return -1;
    int fd = -1;
    jmethodID constructor = instanceMethod(env, cls, "<init>", "()V");
    jobject connector = constructor ? env->NewObject(cls, constructor) : nullptr;
    if (!dropException() && connector) {
        if (jmethodID method = instanceMethod(env, cls, "getFD", signature("I"))) {
            const jint answer = env->CallIntMethod(connector, method, androidContext(), vid, pid);
            if (!dropException())
                fd = answer;
        }
    }
    if (connector)
        env->DeleteLocalRef(connector);
    env->DeleteLocalRef(cls);
    return fd;
}

UsbDeviceConnector* hostUsbDeviceConnector()
{
    static UsbDeviceConnectorJni connector;
    // Without an Android context the Java host is no Android application (the Java binding on a desktop): its
    // devices are found on the bus.
    return androidContext() ? &connector : nullptr;
}

} // namespace Ports
} // namespace Lum
