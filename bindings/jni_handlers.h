#pragma once

#include <jni.h>

#include <map>
#include <memory>

#include "bindings/jni_scanner_event_handler.h"
#include "link/android/java_error_handler.h"

namespace Lum {
namespace Sorn {
class ISorn;
} // namespace Sorn
} // namespace Lum

// The host's Java error handler (an ISorn$ErrorHandler) behind a driver object's error handler.
class ErrorHandler : public Lum::JavaErrorHandler {
public:
    // Takes over the global reference.
    explicit ErrorHandler(jobject handler) : m_handler(handler) {}
    ~ErrorHandler() override;
    ErrorHandler(const ErrorHandler&) = delete;
    ErrorHandler& operator=(const ErrorHandler&) = delete;

    int showWarning(const wchar_t*, const wchar_t*) override { return 0; }
    // Called on whichever thread found the error: a port's reader thread as well as the host's.
    int onErrorOccurred(int code) override;
    jobject javaObject() override { return m_handler; }

    // Deletes the global reference through env when there is one; the wrapper forgets it either way.
    void dropReference(JNIEnv* env);

private:
    jobject m_handler;
};

// The host's Java object with onDataHandle(byte[]) behind a driver object's scanner handler.
class ScannerHandler : public Lum::JniScannerEventHandler {
public:
    // Takes over the global reference.
    explicit ScannerHandler(jobject handler) : m_handler(handler) {}
    ~ScannerHandler() override;
    ScannerHandler(const ScannerHandler&) = delete;
    ScannerHandler& operator=(const ScannerHandler&) = delete;

    int on_data_event(const unsigned char* data, int size) override;

    void dropReference(JNIEnv* env);

private:
    jobject m_handler;
};

// The wrapper each driver object was last given, by the object's address.
template <class Wrapper> class JObjectWrappersMap {
public:
    JObjectWrappersMap() = default;
    // At exit the JVM may be gone: the references are deleted only when this thread still has an environment.
    virtual ~JObjectWrappersMap();
    JObjectWrappersMap(const JObjectWrappersMap&) = delete;
    JObjectWrappersMap& operator=(const JObjectWrappersMap&) = delete;

    // Enters wrapper (or nothing for null) under object and hands back the one it replaces.
    std::unique_ptr<Wrapper> replace(Lum::Sorn::ISorn* object, std::unique_ptr<Wrapper> wrapper);

private:
    std::map<Lum::Sorn::ISorn*, Wrapper*> m_wrappers;
};

// The process's state of the Java binding, guarded by one lock: the Android context every driver object receives and
// the handler wrappers of the driver objects.
namespace JniBinding {

// The global reference of the first context the first successful createInterface received.
jobject keepContext(JavaVM* vm, jobject context);

// Gives the object the new wrapper (null: none) and only then deletes the one it replaces.
void installErrorHandler(Lum::Sorn::ISorn* object, std::unique_ptr<ErrorHandler> wrapper);
void installScannerHandler(Lum::Sorn::ISorn* object, std::unique_ptr<ScannerHandler> wrapper);

// Deletes the wrappers of an object that has been released, so nothing pins the host's handlers.
void forgetHandlers(Lum::Sorn::ISorn* object);

// A new global reference of object made in the current thread's environment of vm.
jobject globalRef(JavaVM* vm, jobject object);

} // namespace JniBinding
