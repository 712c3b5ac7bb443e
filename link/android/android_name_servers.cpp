#include "link/android/android_name_servers.h"

#ifdef __ANDROID__

#include <ares.h>

#include <mutex>

#include "link/android/android_bridge.h"

namespace Lum {
namespace Ports {

bool shareNameServersWithResolver()
{
    // The resolver's Android set-up is process-wide and not made for two callers at once.
    static std::mutex once;
    const std::lock_guard<std::mutex> lock(once);
    if (ares_library_android_initialized() == ARES_SUCCESS)
        return true;
    JavaVM* vm = javaVM();
    jobject context = androidContext();
    JNIEnv* env = jniEnv();
    if (!vm || !context || !env)
        return false;
    jobject manager = nullptr;
    if (jclass contextClass = env->GetObjectClass(context)) {
        const jmethodID getService =
            env->GetMethodID(contextClass, "getSystemService", "(Ljava/lang/String;)Ljava/lang/Object;");
        jstring name = env->NewStringUTF("connectivity");
        if (getService && name)
            manager = env->CallObjectMethod(context, getService, name);
        if (name)
            env->DeleteLocalRef(name);
        env->DeleteLocalRef(contextClass);
    }
    if (env->ExceptionCheck())
        env->ExceptionClear();
    if (!manager)
        return false;
    // The resolver keeps a global reference of its own.
    ares_library_init_jvm(vm);
    const bool done = ares_library_init_android(manager) == ARES_SUCCESS;
    env->DeleteLocalRef(manager);
    return done;
}

} // namespace Ports
} // namespace Lum

#endif
