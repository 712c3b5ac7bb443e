/*
 * Carries driver events to the host's Java objects and keeps the global references this needs. A
 * registration puts a wrapper into the driver object and then into a map keyed by that object's
 * address; the map owns the wrapper, the driver only borrows it. Events come in through the
 * wrapper and go out through callBack, which looks up the Java method by name. The maps and the
 * shared Android context sit in one static state under one lock. At process exit that state is
 * torn down without attaching the thread to the JVM.
 */
#include "bindings/jni_handlers.h"

#include <mutex>
#include <string>

#include "facade/isorn.h"
#include "foundation/log.h"
#include "link/android/android_bridge.h"

namespace {

const jint JniVersion = JNI_VERSION_1_6;

// The environment of a thread the JVM already knows, never attaching one: at exit the JVM may be destroyed, and
// whatever thread runs the exit must not be joined to it then.
JNIEnv* attachedEnv()
{
    JavaVM* vm = javaVM();
    JNIEnv* env = nullptr;
    // GetEnv reports an error for a thread that is not attached, which gives null here instead of
    // joining it.
    if (!vm || vm->GetEnv(reinterpret_cast<void**>(&env), JniVersion) != JNI_OK)
        return nullptr;
    return env;
}

// A handler that throws must not leave its exception pending on a driver thread, nor lose it unseen.
void clearJavaException(JNIEnv* env, const wchar_t* callback)
{
    if (!env->ExceptionCheck())
        return;
    const std::wstring text = getException();
    log()->write_log(2, L"Исключение Java в %ls: %ls", callback, text.c_str());
}

// Looks the method up in the handler's own class on each call, so the host's object needs only a
// method of this name and signature. Does nothing without an environment or a handler.
void callBack(jobject handler, const char* method, const char* signature, const jvalue* args, const wchar_t* name)
{
    JNIEnv* env = jniEnv();
    if (!env || !handler)
        return;
    jclass cls = env->GetObjectClass(handler);
    if (!cls) {
        clearJavaException(env, name);
        return;
    }
    // A missing method gives a null id and leaves NoSuchMethodError pending; the check below
    // handles that as well as an exception thrown by the handler.
    if (jmethodID id = env->GetMethodID(cls, method, signature))
        env->CallVoidMethodA(handler, id, args);
    clearJavaException(env, name);
    // A driver thread may stay attached without returning to Java, so its local references would
    // pile up with every event if not deleted here.
    env->DeleteLocalRef(cls);
}

// The context holder: the first successful createInterface makes it, and every driver object gets its reference.
class ContextWrapper {
public:
    ContextWrapper(JavaVM* vm, jobject context) : m_vm(vm), m_context(context) {}
    // Runs when the static state is destroyed. The shared context is reset before its reference is
    // deleted, and only if it is still this one.
    ~ContextWrapper()
    {
        if (!m_context)
            return;
        if (androidContext() == m_context)
            setAndroidContext(nullptr);
        JNIEnv* env = nullptr;
        // GetEnv instead of attaching, as in attachedEnv: without an environment the reference is
        // left to the ending process.
        if (m_vm && m_vm->GetEnv(reinterpret_cast<void**>(&env), JniVersion) == JNI_OK)
            env->DeleteGlobalRef(m_context);
    }
    ContextWrapper(const ContextWrapper&) = delete;
    ContextWrapper& operator=(const ContextWrapper&) = delete;

    jobject context() const { return m_context; }

private:
    JavaVM* m_vm;
    jobject m_context;
};

// Declared in this order so that the maps and the holder are destroyed before the lock.
struct BindingState {
    std::mutex lock;
    std::unique_ptr<ContextWrapper> context;
    JObjectWrappersMap<ErrorHandler> errorHandlers;
    JObjectWrappersMap<ScannerHandler> scannerHandlers;
};

BindingState s_state;

// Gives the driver the new wrapper, then enters it in the map. If give throws, the map keeps the
// old entry and the new wrapper is deleted. The lock is not recursive, so give must not come back
// to a function here that takes it.
template <class Wrapper, class Install>
void install(JObjectWrappersMap<Wrapper>& map, Lum::Sorn::ISorn* object, std::unique_ptr<Wrapper> wrapper,
             Install&& give)
{
    // Declared outside the locked block, so the old wrapper's destructor and its JNI call run
    // after the lock is released.
    std::unique_ptr<Wrapper> replaced;
    {
        // Held across the member too: two registrations for one object must not swap their maps' entries.
        std::lock_guard<std::mutex> guard(s_state.lock);
        give(wrapper.get());
        replaced = map.replace(object, std::move(wrapper));
    }
    // replaced is deleted here, after the driver holds the new one.
}

} // namespace

ErrorHandler::~ErrorHandler()
{
    // The map's destructor has already cleared m_handler at exit, and this test then keeps
    // jniEnv() from being called.
    if (m_handler)
        dropReference(jniEnv());
}

int ErrorHandler::onErrorOccurred(int code)
{
    jvalue args[1];
    args[0].i = code;
    callBack(m_handler, "onErrorOccurred", "(I)V", args, L"onErrorOccurred");
    return 0;
}

void ErrorHandler::dropReference(JNIEnv* env)
{
    if (env && m_handler)
        env->DeleteGlobalRef(m_handler);
    m_handler = nullptr;
}

ScannerHandler::~ScannerHandler()
{
    if (m_handler)
        dropReference(jniEnv());
}

// Copies the data into a new Java byte array, so the host may keep it after the driver reuses its
// buffer.
int ScannerHandler::on_data_event(const unsigned char* data, int size)
{
    JNIEnv* env = jniEnv();
    if (!env || !m_handler)
        return 0;
    // Null data or a size below 1 gives an empty array, so the host never receives null.
    const jsize length = data && size > 0 ? size : 0;
    jbyteArray array = env->NewByteArray(length);
    // A failed allocation leaves OutOfMemoryError pending, which must be cleared before this
    // thread makes other JNI calls.
    if (!array) {
        clearJavaException(env, L"onDataHandle");
        return 0;
    }
    if (length > 0)
        env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(data));
    jvalue args[1];
    args[0].l = array;
    callBack(m_handler, "onDataHandle", "([B)V", args, L"onDataHandle");
    env->DeleteLocalRef(array);
    return 0;
}

void ScannerHandler::dropReference(JNIEnv* env)
{
    if (env && m_handler)
        env->DeleteGlobalRef(m_handler);
    m_handler = nullptr;
}

template <class Wrapper> JObjectWrappersMap<Wrapper>::~JObjectWrappersMap()
{
    JNIEnv* env = attachedEnv();
    for (auto& entry : m_wrappers) {
        // Has to come before the delete: it nulls the handler even when env is null, so the
        // wrapper's destructor makes no JNI call.
        entry.second->dropReference(env);
        delete entry.second;
    }
}

template <class Wrapper>
std::unique_ptr<Wrapper> JObjectWrappersMap<Wrapper>::replace(Lum::Sorn::ISorn* object,
                                                              std::unique_ptr<Wrapper> wrapper)
{
    std::unique_ptr<Wrapper> replaced;
    auto it = m_wrappers.find(object);
    if (it != m_wrappers.end()) {
        replaced.reset(it->second);
        // The old entry must go first, because emplace does not overwrite an existing key.
        m_wrappers.erase(it);
    }
    if (wrapper)
        m_wrappers.emplace(object, wrapper.release());
    return replaced;
}

// The template's members are defined in this file only, so each wrapper type used elsewhere needs
// its line here.
template class JObjectWrappersMap<ErrorHandler>;
template class JObjectWrappersMap<ScannerHandler>;

namespace JniBinding {

jobject keepContext(JavaVM* vm, jobject context)
{
    std::lock_guard<std::mutex> guard(s_state.lock);
    // Only the first call stores a context; later ones get the stored reference back and their own
    // argument is not used.
    if (!s_state.context)
        s_state.context = std::make_unique<ContextWrapper>(vm, globalRef(vm, context));
    return s_state.context->context();
}

void installErrorHandler(Lum::Sorn::ISorn* object, std::unique_ptr<ErrorHandler> wrapper)
{
    install(s_state.errorHandlers, object, std::move(wrapper),
            [object](ErrorHandler* given) { object->put_ErrorHandler(given); });
}

void installScannerHandler(Lum::Sorn::ISorn* object, std::unique_ptr<ScannerHandler> wrapper)
{
    install(s_state.scannerHandlers, object, std::move(wrapper),
            [object](ScannerHandler* given) { object->put_ScannerEventHandler(given); });
}

void forgetHandlers(Lum::Sorn::ISorn* object)
{
    // The wrappers are moved out under the lock and deleted after it is released, as in install.
    std::unique_ptr<ErrorHandler> error;
    std::unique_ptr<ScannerHandler> scanner;
    {
        std::lock_guard<std::mutex> guard(s_state.lock);
        error = s_state.errorHandlers.replace(object, nullptr);
        scanner = s_state.scannerHandlers.replace(object, nullptr);
    }
}

jobject globalRef(JavaVM* vm, jobject object)
{
    JNIEnv* env = nullptr;
    if (!object || !vm || vm->GetEnv(reinterpret_cast<void**>(&env), JniVersion) != JNI_OK)
        return nullptr;
    return env->NewGlobalRef(object);
}

} // namespace JniBinding
