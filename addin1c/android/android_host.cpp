// What the Android host gives the add-in inside libsorn: the application's context, the host's port classes and its
// files folder for the log at Init, and the paired Bluetooth devices for the settings form.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "addin1c/android/android_component_helper.h"
#include "addin1c/android/android_host.h"
#include "addin1c/settings_form.h"
#include "addin1c/sorn1c.h"
#include "addin1c/values_1c.h"
#include "foundation/encodings.h"
#include "foundation/log.h"
#include "link/android/android_bridge.h"

namespace Lum {
namespace Sorn {

namespace {

IAndroidComponentHelper* androidHelper(void* connection)
{
    auto* platform = static_cast<IAddInDefBaseEx*>(static_cast<IAddInDefBase*>(connection));
    return static_cast<IAndroidComponentHelper*>(platform->GetInterface(IAddInDefBaseEx::eIAndroidComponentHelper));
}

// True when the last Java call left an exception, which is logged and cleared here: none may reach the platform.
bool javaFailed(const wchar_t* what)
{
    JNIEnv* env = jniEnv();
    if (!env->ExceptionCheck())
        return false;
    const std::wstring text = getException();
    log()->write_log(2, L"%ls: %ls", what, text.c_str());
    return true;
}

// A class of the host by its dotted name through the platform's class loading; a local reference, or null.
jclass hostClass(IAndroidComponentHelper* helper, const wchar_t* dottedName)
{
    const std::vector<WCHAR_T> name = Utils::wchar_to_short(dottedName, 0);
    jclass cls = helper->FindClass(name.data());
    if (javaFailed(dottedName) && cls) {
        jniEnv()->DeleteLocalRef(cls);
        cls = nullptr;
    }
    if (!cls)
        log()->write_log(2, L"Класс %ls не найден", dottedName);
    return cls;
}

// The driver's ports take the host's classes from the cache, whichever thread makes them.
void cacheHostClass(IAndroidComponentHelper* helper, const wchar_t* dottedName, const char* slashedName)
{
    if (jclass cls = hostClass(helper, dottedName)) {
        Android::ClassLoader::set(slashedName, cls);
        jniEnv()->DeleteLocalRef(cls);
    }
}

jmethodID methodOf(JNIEnv* env, jclass cls, const char* name, const char* signature, const wchar_t* logFormat)
{
    jmethodID method = env->GetMethodID(cls, name, signature);
    log()->write_log(3, logFormat, static_cast<void*>(method));
    if (javaFailed(std::wstring(name, name + std::strlen(name)).c_str()))
        return nullptr;
    return method;
}

// The folder of the log inside the application's files folder; empty when the application has none.
void useLogFolder(jobject context)
{
    const std::string path = logPath(context);
    std::error_code error;
    if (path.empty() || !std::filesystem::is_directory(path, error)) {
        log()->write_log(2, L"Нет внешней папки файлов приложения: журнал остаётся в прежней папке");
        return;
    }
    ::setenv("KLV9_LOG_DIR", path.c_str(), 1);
    log()->reloadConfig();
}

} // namespace

std::string logPath(jobject context)
{
    JNIEnv* env = jniEnv();
    if (!env || !context)
        return std::string();
    jclass contextClass = env->GetObjectClass(context);
    log()->write_log(3, L"contextClass = %p", static_cast<void*>(contextClass));
    jmethodID getExternalFilesDir = methodOf(env, contextClass, "getExternalFilesDir",
                                             "(Ljava/lang/String;)Ljava/io/File;", L"getExternalFilesDirMethod = %p");
    env->DeleteLocalRef(contextClass);
    if (!getExternalFilesDir)
        return std::string();

    jstring type = ws2js(L"suite9");
    jobject file = env->CallObjectMethod(context, getExternalFilesDir, type);
    env->DeleteLocalRef(type);
    if (javaFailed(L"getExternalFilesDir") && file) {
        env->DeleteLocalRef(file);
        file = nullptr;
    }
    log()->write_log(3, L"file = %p", static_cast<void*>(file));
    if (!file)
        return std::string();

    std::wstring path;
    jclass fileClass = env->GetObjectClass(file);
    log()->write_log(3, L"fileClass = %p", static_cast<void*>(fileClass));
    jmethodID mkdirs = methodOf(env, fileClass, "mkdirs", "()Z", L"mkdirsMethod = %p");
    jmethodID getAbsolutePath =
        mkdirs ? methodOf(env, fileClass, "getAbsolutePath", "()Ljava/lang/String;", L"getAbsolutePathMethod = %p")
               : nullptr;
    if (getAbsolutePath) {
        env->CallBooleanMethod(file, mkdirs);
        if (!javaFailed(L"mkdirs")) {
            auto text = static_cast<jstring>(env->CallObjectMethod(file, getAbsolutePath));
            if (javaFailed(L"getAbsolutePath") && text) {
                env->DeleteLocalRef(text);
                text = nullptr;
            }
            path = js2ws(text, true);
            log()->write_log(3, L"path = %ls", path.c_str());
        }
    }
    env->DeleteLocalRef(fileClass);
    env->DeleteLocalRef(file);
    return Utils::Encodings::to_char(path, Utils::Encodings::ENC_UTF8);
}

void platformStart(void* connection)
{
    IAndroidComponentHelper* helper = androidHelper(connection);
    if (!helper) {
        log()->write_log(2, L"Платформа не дала Android-интерфейс: контекст и классы не заданы, журнал остаётся в "
                            L"прежней папке");
        return;
    }
    JNIEnv* env = jniEnv();
    if (!env) {
        log()->write_log(2, L"Нет Java VM: контекст и классы не заданы, журнал остаётся в прежней папке");
        return;
    }

    jobject context = nullptr;
    jobject activity = helper->GetActivity();
    if (!javaFailed(L"GetActivity") && activity) {
        // Kept for the life of the process: ports made on any thread later construct their Java objects with it.
        context = env->NewGlobalRef(activity);
        setAndroidContext(context);
        log()->write_log(3, L"Android context = %p", static_cast<void*>(context));
    } else {
        log()->write_log(2, L"Платформа не дала activity: контекст не задан");
    }

    cacheHostClass(helper, L"com.verk.drivers.sorn.BluetoothPort", "com/verk/drivers/sorn/BluetoothPort");
    cacheHostClass(helper, L"com.verk.drivers.usb.UsbPort", "com/verk/drivers/usb/UsbPort");

    useLogFolder(context);
}

std::wstring bluetoothDevicesMapping(void* connection)
{
    JNIEnv* env = jniEnv();
    IAndroidComponentHelper* helper = connection && env ? androidHelper(connection) : nullptr;
    if (!helper)
        return std::wstring();
    jclass utils = hostClass(helper, L"ru.verk.sorn1c_fz54.Utils");
    if (!utils)
        return std::wstring();

    std::wstring devices;
    jmethodID method = env->GetStaticMethodID(utils, "getBluetoothDevices", "()Ljava/lang/String;");
    if (!javaFailed(L"getBluetoothDevices") && method) {
        auto answer = static_cast<jstring>(env->CallStaticObjectMethod(utils, method));
        if (javaFailed(L"getBluetoothDevices") && answer) {
            env->DeleteLocalRef(answer);
            answer = nullptr;
        }
        devices = js2ws(answer, true);
    }
    env->DeleteLocalRef(utils);
    return devices;
}

} // namespace Sorn
} // namespace Lum
