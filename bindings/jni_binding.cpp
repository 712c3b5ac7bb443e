// The natives of the Java binding with behaviour of their own (lifetime, handlers, single settings, dates and times,
// log presets) and the library's JNI entry. The regular families are in jni_natives.cpp.

#include <jni.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bindings/jni_handlers.h"
#include "bindings/jni_support.h"
#include "foundation/encodings.h"

using JniBinding::call;
using Lum::Sorn::ISorn;

namespace {

// A Date getter: the member's three parts into a java.util.Date.
template <typename Get> jobject dateOf(jlong handle, Get&& get)
{
    return call<jobject>(handle, nullptr, [&](ISorn* object) {
        // The parts start at zero and the member's result is not looked at, so a member that
        // writes nothing gives toDate three zeros.
        int day = 0, month = 0, year = 0;
        get(object, &day, &month, &year);
        // The member counts day, month, year but toDate takes the year first: parts 5, 3, 2024
        // become toDate(2024, 3, 5, 0, 0, 0).
        return toDate(year, month, day, 0, 0, 0);
    });
}

// The time twin of dateOf: a null handle or an escaped exception gives a null Date, and only the
// three time parts of the result carry information.
template <typename Get> jobject timeOf(jlong handle, Get&& get)
{
    return call<jobject>(handle, nullptr, [&](ISorn* object) {
        int hour = 0, minute = 0, second = 0;
        get(object, &hour, &minute, &second);
        return toDate(0, 0, 0, hour, minute, second);
    });
}

// Splits a java.util.Date and passes its date half to put, whose own result goes back to Java. The
// null handle, a null Date and an escaped exception are all answered with RefusedSetter (-1).
template <typename Put> jint putDateOf(jlong handle, jobject value, Put&& put)
{
    return call<jint>(handle, JniBinding::RefusedSetter, [&](ISorn* object) {
        // Tested before fromDate, so a null Date never reaches the driver as day 0, month 0, year
        // 0.
        if (!value)
            return JniBinding::RefusedSetter;
        int year = 0, month = 0, day = 0;
        // The time of day is not wanted here, so null takes the place of its three outputs;
        // putTimeOf does the reverse.
        fromDate(value, &year, &month, &day, nullptr, nullptr, nullptr);
        // Back to the driver's order, day first. All three are plain ints, so a swap would compile
        // unnoticed.
        return put(object, day, month, year);
    });
}

template <typename Put> jint putTimeOf(jlong handle, jobject value, Put&& put)
{
    return call<jint>(handle, JniBinding::RefusedSetter, [&](ISorn* object) {
        if (!value)
            return JniBinding::RefusedSetter;
        int hour = 0, minute = 0, second = 0;
        fromDate(value, nullptr, nullptr, nullptr, &hour, &minute, &second);
        return put(object, hour, minute, second);
    });
}

// Sets a variable for the whole process and overwrites an earlier value. setenv copies both
// strings, so a temporary value may be passed.
void setVariable(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}

// A JNIEnv belongs to one thread while the JavaVM serves them all, so the VM is what gets passed
// on. Gives null for a null env or a failed lookup.
JavaVM* vmOf(JNIEnv* env)
{
    JavaVM* vm = nullptr;
    return env && env->GetJavaVM(&vm) == JNI_OK ? vm : nullptr;
}

} // namespace

// The JVM finds these natives by their symbol name, made of package, class and method. The part
// given here must match the Java declaration letter for letter, or the first call fails with
// UnsatisfiedLinkError.
#define SORN_JNI_NATIVE(name) Java_com_verk_drivers_sorn_ISornNative_##name

extern "C" {

// The JVM calls this once while it loads the library, before Java code can call a native.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*)
{
    setJavaVM(vm);
    // Cached now, with the class loader of the thread that loads the library, for the driver's threads later; a class
    // the application lacks is simply not cached.
    for (const char* name : {"com/verk/drivers/usb/UsbDeviceConnector", "com/verk/drivers/sorn/BluetoothPort",
                             "java/lang/String", "java/lang/Throwable", "java/util/Date"}) {
        // The try stands inside the loop so that a failure with one class neither skips the
        // remaining ones nor stops the library from loading.
        try {
            JNIEnv* env = jniEnv();
            // Only the caching is wanted, so the local reference that comes back is dropped at
            // once.
            if (jclass cls = env ? Android::ClassLoader::load(name, true) : nullptr)
                env->DeleteLocalRef(cls);
        } catch (...) {
        }
    }
    // The JVM refuses a library that names a version it does not support. This is the same version
    // that jni_handlers.cpp asks GetEnv for.
    return JNI_VERSION_1_6;
}

// Makes a driver object and returns its address as the handle the other natives take. Zero means
// that no object was made, and call answers a zero handle without touching any object.
JNIEXPORT jlong JNICALL SORN_JNI_NATIVE(createInterface)(JNIEnv* env, jobject, jint version, jobject context)
{
    // Declared outside the try so that the catch can still release an object whose setup failed
    // halfway.
    ISorn* object = nullptr;
    try {
        object = CreateSornInterface(version);
        if (!object)
            return 0;
        // keepContext returns the context kept from the first successful creation, so a second
        // object receives that one even when this call brings another.
        object->put_AndroidContext(JniBinding::keepContext(vmOf(env), context));
        return JniBinding::handleOf(object);
    } catch (...) {
        // The exception may come after the object was made; Java gets 0 and could never release
        // it, so that is done here.
        if (object)
            ReleaseSornInterface(&object);
        return 0;
    }
}

// Releases the driver object first and its handler wrappers second, because the driver holds plain
// pointers to them and may use them until it is gone.
JNIEXPORT void JNICALL SORN_JNI_NATIVE(destroyInterface)(JNIEnv*, jobject, jlong handle)
{
    try {
        // The release takes the address of this local and may change it, so the key for
        // forgetHandlers is derived from the handle again. That key is only looked up, never
        // dereferenced.
        ISorn* object = JniBinding::objectOf(handle);
        ReleaseSornInterface(&object);
        // The driver object is gone, so nothing can call its wrappers any more.
        if (handle != 0)
            JniBinding::forgetHandlers(JniBinding::objectOf(handle));
    } catch (...) {
    }
}

// Replaces the object's error handler; a null handler installs none. Returns 0 once installed and
// -1 for the null handle or an escaped exception.
JNIEXPORT jint JNICALL SORN_JNI_NATIVE(putErrorHandlerNative)(JNIEnv* env, jobject, jlong handle, jobject handler)
{
    return call<jint>(handle, JniBinding::RefusedSetter, [&](ISorn* object) {
        std::unique_ptr<ErrorHandler> wrapper;
        // The handler argument is a local reference that ends with this native call, so the
        // wrapper, which outlives it, needs a global one.
        if (handler)
            wrapper = std::make_unique<ErrorHandler>(JniBinding::globalRef(vmOf(env), handler));
        JniBinding::installErrorHandler(object, std::move(wrapper));
        return 0;
    });
}

// Works as putErrorHandlerNative does, but takes its environment from jniEnv().
JNIEXPORT jint JNICALL SORN_JNI_NATIVE(putScannerHandlerNative)(JNIEnv*, jobject, jlong handle, jobject handler)
{
    return call<jint>(handle, JniBinding::RefusedSetter, [&](ISorn* object) {
        std::unique_ptr<ScannerHandler> wrapper;
        JNIEnv* env = jniEnv();
        // Without a handler or an environment the wrapper stays null, which takes away the scanner
        // handler set before.
        if (handler && env)
            wrapper = std::make_unique<ScannerHandler>(env->NewGlobalRef(handler));
        JniBinding::installScannerHandler(object, std::move(wrapper));
        return 0;
    });
}

JNIEXPORT jstring JNICALL SORN_JNI_NATIVE(getDeviceSingleSetting)(JNIEnv*, jobject, jlong handle, jstring name)
{
    return call<jstring>(handle, nullptr, [&](ISorn* object) {
        const std::wstring key = js2ws(name, false);
        // textOf runs this lambda up to twice, first with a null buffer to measure, so key has to
        // live across both calls.
        return JniBinding::textOf(
            [&](wchar_t* buffer, int size) { return object->get_DeviceSingleSetting(key.c_str(), buffer, size); });
    });
}

JNIEXPORT jstring JNICALL SORN_JNI_NATIVE(getDeviceSingleSettingMapping)(JNIEnv*, jobject, jlong handle, jstring name)
{
    return call<jstring>(handle, nullptr, [&](ISorn* object) {
        const std::wstring key = js2ws(name, false);
        return JniBinding::textOf([&](wchar_t* buffer, int size) {
            return object->get_DeviceSingleSettingMapping(key.c_str(), buffer, size);
        });
    });
}

// The three setters of a single setting answer the null handle with EmptySetter (0), not with the
// -1 of the date and time setters.
JNIEXPORT jint JNICALL SORN_JNI_NATIVE(putDeviceSingleSettingString)(JNIEnv*, jobject, jlong handle, jstring name,
                                                                     jstring value)
{
    return call<jint>(handle, JniBinding::EmptySetter, [&](ISorn* object) {
        const std::wstring text = js2ws(value, false);
        const std::wstring key = js2ws(name, false);
        return object->put_DeviceSingleSetting(key.c_str(), text.c_str());
    });
}

JNIEXPORT jint JNICALL SORN_JNI_NATIVE(putDeviceSingleSettingInt)(JNIEnv*, jobject, jlong handle, jstring name,
                                                                  jint value)
{
    return call<jint>(handle, JniBinding::EmptySetter, [&](ISorn* object) {
        const std::wstring key = js2ws(name, false);
        // put_DeviceSingleSetting is overloaded on its second argument, so the type passed here
        // decides between the int, double and text forms.
        return object->put_DeviceSingleSetting(key.c_str(), static_cast<int>(value));
    });
}

JNIEXPORT jint JNICALL SORN_JNI_NATIVE(putDeviceSingleSettingDouble)(JNIEnv*, jobject, jlong handle, jstring name,
                                                                     jdouble value)
{
    return call<jint>(handle, JniBinding::EmptySetter, [&](ISorn* object) {
        const std::wstring key = js2ws(name, false);
        return object->put_DeviceSingleSetting(key.c_str(), static_cast<double>(value));
    });
}

JNIEXPORT jobject JNICALL SORN_JNI_NATIVE(getDate)(JNIEnv*, jobject, jlong handle)
{
    return dateOf(handle, [](ISorn* object, int* day, int* month, int* year) { object->get_Date(day, month, year); });
}

JNIEXPORT jobject JNICALL SORN_JNI_NATIVE(getDateEnd)(JNIEnv*, jobject, jlong handle)
{
    return dateOf(handle,
                  [](ISorn* object, int* day, int* month, int* year) { object->get_DateEnd(day, month, year); });
}

JNIEXPORT jobject JNICALL SORN_JNI_NATIVE(getTime)(JNIEnv*, jobject, jlong handle)
{
    return timeOf(handle,
                  [](ISorn* object, int* hour, int* minute, int* second) { object->get_Time(hour, minute, second); });
}

JNIEXPORT jobject JNICALL SORN_JNI_NATIVE(getTimeEnd)(JNIEnv*, jobject, jlong handle)
{
    return timeOf(
        handle, [](ISorn* object, int* hour, int* minute, int* second) { object->get_TimeEnd(hour, minute, second); });
}

JNIEXPORT jint JNICALL SORN_JNI_NATIVE(putDate)(JNIEnv*, jobject, jlong handle, jobject value)
{
    return putDateOf(handle, value,
                     [](ISorn* object, int day, int month, int year) { return object->put_Date(day, month, year); });
}

JNIEXPORT jint JNICALL SORN_JNI_NATIVE(putDateEnd)(JNIEnv*, jobject, jlong handle, jobject value)
{
    return putDateOf(handle, value,
                     [](ISorn* object, int day, int month, int year) { return object->put_DateEnd(day, month, year); });
}

JNIEXPORT jint JNICALL SORN_JNI_NATIVE(putTime)(JNIEnv*, jobject, jlong handle, jobject value)
{
    return putTimeOf(handle, value, [](ISorn* object, int hour, int minute, int second) {
        return object->put_Time(hour, minute, second);
    });
}

JNIEXPORT jint JNICALL SORN_JNI_NATIVE(putTimeEnd)(JNIEnv*, jobject, jlong handle, jobject value)
{
    // fromDate has already split the value in putTimeOf, so a date stored in the same
    // java.util.Date is left out.
    return putTimeOf(handle, value, [](ISorn* object, int hour, int minute, int second) {
        return object->put_TimeEnd(hour, minute, second);
    });
}

// The presets reach the log only when it is made, at the latest by the first createInterface.
JNIEXPORT void JNICALL SORN_JNI_NATIVE(presetLogLvl)(JNIEnv*, jobject, jint level)
{
    try {
        // A level outside 0 to 5 is ignored and leaves the variable as it was: 3 stores "3", while
        // 7 changes nothing.
        if (level >= 0 && level <= 5)
            setVariable("KLV9_LOG_LVL", std::to_string(level));
    } catch (...) {
    }
}

JNIEXPORT void JNICALL SORN_JNI_NATIVE(presetLogPath)(JNIEnv*, jobject, jstring path)
{
    try {
        const std::wstring folder = js2ws(path, false);
        // An empty path keeps the folder set earlier instead of replacing it with an empty one.
        if (!folder.empty())
            setVariable("KLV9_LOG_DIR", Lum::Utils::Encodings::wstr_to_utf8(folder));
    } catch (...) {
    }
}

JNIEXPORT void JNICALL SORN_JNI_NATIVE(presetLogRotation)(JNIEnv*, jobject, jint count)
{
    try {
        // The mode and the count are written together, so that a count never stands without its
        // mode. The count is stored as given, without a range check.
        setVariable("KLV9_LOG_ROTATION", "FULL");
        setVariable("KLV9_LOG_ROTATION_COUNT", std::to_string(count));
    } catch (...) {
    }
}

} // extern "C"
