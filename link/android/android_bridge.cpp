/*
 * Keeps the Java VM, the Android context and the classes already found, and builds the text, date
 * and exception conversions on them. setJavaVM has to come first: until then jniEnv gives null,
 * and the functions that fetch their environment through it come back empty or null. The two
 * pointers are atomics and the class map has a mutex, so threads may call in at once. References
 * handed out by the loaders and converters are local ones the caller deletes, while the cached
 * global ones stay inside.
 */
#include "link/android/android_bridge.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/dynamic_library.h"
#include "foundation/platform.h"

namespace {

const jint JniVersion = JNI_VERSION_1_6;

std::atomic<JavaVM*> s_vm{nullptr};
// Read from whichever thread needs it, so the stored reference has to be a global one: a local
// reference is valid only in the thread and native call that made it.
std::atomic<jobject> s_context{nullptr};

// Never destroyed: threads still running at exit may load classes, and the global references are never deleted.
struct ClassCache {
    // Held only around map operations, never across FindClass.
    std::mutex lock;
    std::map<std::string, jclass> classes;
};

ClassCache& classCache()
{
    static ClassCache* cache = new ClassCache();
    return *cache;
}

// The result is the cache's own global reference. Callers must not delete it; load wraps it in a
// fresh local reference first.
jclass cachedClass(const std::string& name)
{
    ClassCache& cache = classCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.classes.find(name);
    return it == cache.classes.end() ? nullptr : it->second;
}

// The first class cached under a name stays; a later one has its global reference dropped.
void cacheClass(JNIEnv* env, const std::string& name, jclass cls)
{
    // The reference FindClass gives is local and would die with the native call. When no global
    // one can be made, nothing is cached and load returns null.
    jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
    if (!global)
        return;
    ClassCache& cache = classCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        // Two threads can both miss the same name and both look it up. The second emplace then
        // fails, and its global reference is deleted below, after the lock is released.
        if (cache.classes.emplace(name, global).second)
            return;
    }
    env->DeleteGlobalRef(global);
}

// Threads of the platform layer attach for their whole run and detach when they end.
class JniVmAttacher : public Lum::Utils::AbstractVmAttacher {
public:
    // Attaching a thread that is already attached does nothing and still gives JNI_OK.
    bool attachCurrentThread() override
    {
        JavaVM* vm = s_vm.load();
        JNIEnv* env = nullptr;
        return vm && vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK;
    }
    void detachCurrentThread() override
    {
        if (JavaVM* vm = s_vm.load())
            vm->DetachCurrentThread();
    }
};

// Looks the folder up when called, not when installed, so a context stored after setJavaVM still
// counts.
std::wstring nativeLibraryFolder()
{
    return nativeLibraryPath();
}

} // namespace

void setJavaVM(JavaVM* vm)
{
    // Static because its address is handed to the foundation and has to outlast this call.
    static JniVmAttacher attacher;
    // Stored before the attacher is installed, so a thread that attaches through it at once
    // already finds the VM. A null VM uninstalls both hooks.
    s_vm.store(vm);
    Lum::Utils::setVmAttacher(vm ? &attacher : nullptr);
    Lum::Utils::setNativeLibraryPathSource(vm ? &nativeLibraryFolder : nullptr);
}

JavaVM* javaVM()
{
    return s_vm.load();
}

JNIEnv* jniEnv()
{
    JavaVM* vm = s_vm.load();
    if (!vm)
        return nullptr;
    JNIEnv* env = nullptr;
    const jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JniVersion);
    if (rc == JNI_OK)
        return env;
    // Only a detached thread is helped by attaching; another code, such as an unsupported JNI
    // version, ends in null.
    if (rc != JNI_EDETACHED)
        return nullptr;
    // A daemon thread does not hold up the shutdown of the VM.
    JavaVMAttachArgs args{JniVersion, nullptr, nullptr};
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK)
        return nullptr;
    return env;
}

void setAndroidContext(jobject context)
{
    s_context.store(context);
}

bool setFirstAndroidContext(jobject context)
{
    jobject none = nullptr;
    // Test and store are one atomic step, so of two threads racing here only one gets true. The
    // exchange writes the stored context into its first argument when it fails, hence the local
    // variable.
    return s_context.compare_exchange_strong(none, context);
}

jobject androidContext()
{
    return s_context.load();
}

namespace Android {

jclass ClassLoader::load(const std::string& name, bool clearException)
{
    JNIEnv* env = jniEnv();
    if (!env)
        return nullptr;
    // FindClass runs outside the lock: it may initialise the class, whose static code may call back in here.
    if (!cachedClass(name)) {
        jclass found = env->FindClass(name.c_str());
        if (found) {
            cacheClass(env, name, found);
            env->DeleteLocalRef(found);
        }
    }
    // This runs on a cache hit too, so an exception that was pending before the call is dropped as
    // well.
    if (clearException)
        env->ExceptionClear();
    // Read again from the cache instead of using found, so a thread that lost the race returns the
    // class that was kept.
    jclass cached = cachedClass(name);
    return cached ? static_cast<jclass>(env->NewLocalRef(cached)) : nullptr;
}

// Useful for application classes: FindClass in a natively created thread searches the system class
// loader, which does not know them. The early test only saves work; cacheClass settles a race.
void ClassLoader::set(const std::string& name, jclass cls)
{
    JNIEnv* env = jniEnv();
    if (!env || !cls || cachedClass(name))
        return;
    cacheClass(env, name, cls);
}

} // namespace Android

jstring ws2js(JNIEnv* env, const wchar_t* text)
{
    if (!text || !env)
        return nullptr;
    std::vector<jchar> units;
    for (const wchar_t* p = text; *p; ++p) {
        // Where wchar_t is signed, a negative value becomes a huge one here and is replaced below
        // by U+FFFD.
        const unsigned long c = static_cast<unsigned long>(*p);
        if (c > 0x10FFFF) {
            units.push_back(0xFFFD);
        } else if (c > 0xFFFF) {
            // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give 0xD83D, and its low ten
            // bits 0x200 give 0xDE00.
            units.push_back(static_cast<jchar>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<jchar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<jchar>(c));
        }
    }
    return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

jstring ws2js(const wchar_t* text)
{
    return text ? ws2js(jniEnv(), text) : nullptr;
}

jstring ws2js(const std::wstring& text)
{
    // Only the pointer is passed on, so a zero character inside the text ends it.
    return ws2js(text.c_str());
}

std::wstring js2ws(jstring s, bool releaseLocal)
{
    std::wstring text;
    if (!s)
        return text;
    JNIEnv* env = jniEnv();
    if (!env)
        return text;
    const jsize length = env->GetStringLength(s);
    if (const jchar* units = env->GetStringChars(s, nullptr)) {
        text.reserve(length);
        for (jsize i = 0; i < length; ++i) {
            const jchar unit = units[i];
            // 0xD83D followed by 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The length test
            // keeps a high surrogate at the very end from reading past the array; an unpaired one
            // is copied as it is.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
                ++i;
            } else {
                text.push_back(static_cast<wchar_t>(unit));
            }
        }
        env->ReleaseStringChars(s, units);
    }
    if (releaseLocal)
        env->DeleteLocalRef(s);
    return text;
}

jobject toDate(int year, int month, int day, int hour, int minute, int second)
{
    JNIEnv* env = jniEnv();
    if (!env)
        return nullptr;
    jclass cls = Android::ClassLoader::load("java/util/Date", false);
    if (!cls)
        return nullptr;
    // java.util.Date counts years from 1900 and months from 0, so March 2024 goes in as 124 and 2.
    // A null result can leave a Java exception pending.
    jobject date = nullptr;
    jmethodID ctor = env->GetMethodID(cls, "<init>", "(IIIIII)V");
    if (ctor)
        date = env->NewObject(cls, ctor, year - 1900, month - 1, day, hour, minute, second);
    env->DeleteLocalRef(cls);
    return date;
}

void fromDate(jobject date, int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    JNIEnv* env = jniEnv();
    if (!date || !env)
        return;
    jclass cls = env->GetObjectClass(date);
    // A getter that fails leaves its field as it was and stops the rest.
    bool failed = false;
    // A null out pointer skips that field. The offset undoes Date's counting: getYear 124 becomes
    // 2024, getMonth 2 becomes 3.
    auto field = [&](int* out, const char* getter, int offset) {
        if (!out || failed)
            return;
        jmethodID method = env->GetMethodID(cls, getter, "()I");
        const jint value = method ? env->CallIntMethod(date, method) : 0;
        // Covers both failures, since a getter that is not found leaves an exception pending too.
        failed = env->ExceptionCheck();
        if (failed)
            env->ExceptionClear();
        else
            *out = value + offset;
    };
    field(year, "getYear", 1900);
    field(month, "getMonth", 1);
    field(day, "getDate", 0);
    field(hour, "getHours", 0);
    field(minute, "getMinutes", 0);
    field(second, "getSeconds", 0);
    env->DeleteLocalRef(cls);
}

std::wstring getException()
{
    JNIEnv* env = jniEnv();
    if (!env || !env->ExceptionCheck())
        return std::wstring();
    // Taken before the clear, which would lose it; the clear has to precede the lookups below, as
    // they may not run with an exception pending.
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    std::wstring text;
    if (jclass cls = Android::ClassLoader::load("java/lang/Throwable", false)) {
        // The call is virtual, so a subclass's own toString runs. If it fails, the text is empty
        // although an exception was pending and has been cleared.
        jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
        jobject result = toString ? env->CallObjectMethod(thrown, toString) : nullptr;
        // A toString that throws must not leave its own exception behind.
        if (env->ExceptionCheck())
            env->ExceptionClear();
        else
            text = js2ws(static_cast<jstring>(result), true);
        env->DeleteLocalRef(cls);
    }
    env->DeleteLocalRef(thrown);
    return text;
}

std::wstring nativeLibraryPath()
{
    jobject context = androidContext();
    JNIEnv* env = jniEnv();
    if (!context || !env)
        return std::wstring();
    std::wstring path;
    jclass contextClass = env->GetObjectClass(context);
    jmethodID getInfo = env->GetMethodID(contextClass, "getApplicationInfo", "()Landroid/content/pm/ApplicationInfo;");
    jobject info = getInfo ? env->CallObjectMethod(context, getInfo) : nullptr;
    // No further lookup may run while an exception from getApplicationInfo is pending.
    if (info && !env->ExceptionCheck()) {
        jclass infoClass = env->GetObjectClass(info);
        jfieldID dir = env->GetFieldID(infoClass, "nativeLibraryDir", "Ljava/lang/String;");
        if (dir)
            path = js2ws(static_cast<jstring>(env->GetObjectField(info, dir)), true);
        env->DeleteLocalRef(infoClass);
    }
    // A context without the method or field reports an empty folder rather than a pending exception.
    env->ExceptionClear();
    if (info)
        env->DeleteLocalRef(info);
    env->DeleteLocalRef(contextClass);
    return path;
}
