/*
 * Drives a Java Bluetooth port in two layers: one class owns the global reference and forwards
 * calls by method name, the other fits it to the port interface and its return codes. The
 * forwarding calls go through init, so the Java object is made as soon as a context exists and
 * then reused. Java exceptions are logged and dropped on the way, so success is judged by asking
 * the Java object for its state afterwards.
 */
#include "link/android/bluetooth_port_android.h"

#include <string>

#include "foundation/error.h"
#include "foundation/log.h"
#include "link/android/android_bridge.h"
#include "link/android/java_error_handler.h"
#include "link/android/java_port_calls.h"

namespace Lum {
namespace Ports {

namespace {

const wchar_t* const Label = L"Bluetooth";
const int DefaultTimeoutMs = 20000;

namespace Calls = JavaPortCalls;

} // namespace

BluetoothPort* BluetoothPort::create()
{
    // Made even when no context is stored yet; the port then reports itself closed until init
    // succeeds.
    return new BluetoothPortAndroid();
}

BluetoothJni::BluetoothJni()
{
    // The result may be ignored, because later calls try again.
    init();
}

BluetoothJni::~BluetoothJni()
{
    if (!init())
        return;
    close();
    destroy();
    // The Java object is closed and destroyed first, while the reference to it still holds.
    jniEnv()->DeleteGlobalRef(m_port);
    m_port = nullptr;
}

bool BluetoothJni::init()
{
    // Context and environment are tested even when the object exists, so true also means this
    // thread has an environment. The other methods rely on that when they use jniEnv() unchecked.
    jobject context = androidContext();
    JNIEnv* env = context ? jniEnv() : nullptr;
    if (!env)
        return false;
    if (m_port)
        return true;
    jclass cls = Android::ClassLoader::load("com/verk/drivers/sorn/BluetoothPort", false);
    if (!cls) {
        // A class the application lacks leaves its lookup failure pending.
        Calls::dropException(env, Label);
        return false;
    }
    // makePortObject also deletes cls, so it must not be used afterwards.
    m_port = Calls::makePortObject(env, cls, context, Label);
    return m_port != nullptr;
}

int BluetoothJni::open()
{
    if (!init())
        return 2;
    Calls::callVoid(jniEnv(), m_port, "open", "()V", Label);
    // The Java method returns nothing, and a throw has been logged and cleared by now, so only
    // this query shows whether opening worked.
    return isConnected() ? 0 : 2;
}

void BluetoothJni::close()
{
    if (init())
        Calls::callVoid(jniEnv(), m_port, "close", "()V", Label);
}

void BluetoothJni::purgeIn()
{
    if (init())
        Calls::callVoid(jniEnv(), m_port, "purge", "()V", Label);
}

void BluetoothJni::destroy()
{
    if (init())
        Calls::callVoid(jniEnv(), m_port, "destroy", "()V", Label);
}

bool BluetoothJni::isConnected()
{
    return init() && Calls::callBool(jniEnv(), m_port, "isOpened", Label);
}

bool BluetoothJni::isConnectionBroken()
{
    // A query that fails gives false and so counts as broken, as does a missing Java object.
    return !init() || !Calls::callBool(jniEnv(), m_port, "isConnected", Label);
}

void BluetoothJni::setTimeouts(int ms)
{
    if (!init())
        return;
    jvalue arg;
    arg.i = ms;
    Calls::callVoid(jniEnv(), m_port, "setTimeouts", "(I)V", Label, &arg);
}

void BluetoothJni::setErrorHandler(Lum::AbstractErrorHandler* handler)
{
    if (!handler || !init())
        return;
    auto* javaHandler = dynamic_cast<Lum::JavaErrorHandler*>(handler);
    if (!javaHandler)
        return;
    jvalue arg;
    // Borrowed from the handler, so it is not deleted after the call.
    arg.l = javaHandler->javaObject();
    Calls::callVoid(jniEnv(), m_port, "setErrorHandler", "(Lcom/verk/drivers/sorn/ISorn$ErrorHandler;)V", Label, &arg);
}

void BluetoothJni::setSettings(const wchar_t* text)
{
    if (!text || !init())
        return;
    JNIEnv* env = jniEnv();
    jvalue arg;
    arg.l = ws2js(env, text);
    Calls::callVoid(env, m_port, "setSettings", "(Ljava/lang/String;)V", Label, &arg);
    // In a natively attached thread, local references pile up until it detaches unless they are
    // deleted.
    if (arg.l)
        env->DeleteLocalRef(arg.l);
}

int BluetoothJni::read(void* buffer, int size)
{
    if (size <= 0 || !init())
        return 0;
    // readBytes gives 0 for a failure and for no data alike, so a broken link has to be told apart
    // beforehand.
    if (isConnectionBroken())
        Lum::raiseError(-21);
    return Calls::readBytes(jniEnv(), m_port, buffer, size, Label);
}

int BluetoothJni::write(const void* data, int size)
{
    if (size <= 0 || !init())
        return 0;
    if (isConnectionBroken())
        Lum::raiseError(-21);
    return Calls::writeBytes(jniEnv(), m_port, data, size, Label);
}

BluetoothPortAndroid::BluetoothPortAndroid() : m_jni(new BluetoothJni())
{
}

BluetoothPortAndroid::~BluetoothPortAndroid()
{
    close();
    delete m_jni;
}

int BluetoothPortAndroid::init(const Settings& settings)
{
    std::wstring text;
    settings.saveTo(text, 1);
    m_jni->setSettings(text.c_str());
    return 0;
}

int BluetoothPortAndroid::open()
{
    // An earlier connection is closed first, so opening twice starts afresh.
    close();
    return m_jni->open() == 0 ? 0 : -1;
}

int BluetoothPortAndroid::close()
{
    if (enabled())
        m_jni->close();
    return 0;
}

bool BluetoothPortAndroid::enabled() const
{
    return m_jni->isConnected();
}

int BluetoothPortAndroid::setTimeouts(int total, int, int)
{
    // -1 becomes 20000 ms and 0 becomes 1 ms; other values pass unchanged.
    if (total == -1)
        total = DefaultTimeoutMs;
    else if (total == 0)
        total = 1;
    m_jni->setTimeouts(total);
    // Reports the state of the link, not whether the timeout was taken: before open this is -1
    // although the value was handed on.
    return enabled() ? 0 : -1;
}

int BluetoothPortAndroid::purgeIn(bool)
{
    m_jni->purgeIn();
    return 0;
}

void BluetoothPortAndroid::setErrorHandler(Lum::AbstractErrorHandler* handler)
{
    m_jni->setErrorHandler(handler);
}

bool BluetoothPortAndroid::isConnectionLost()
{
    return m_jni->isConnectionBroken();
}

int BluetoothPortAndroid::read(void* buffer, int size)
{
    // A port that is not open gives -1, while one that is open but has lost its link raises -21
    // inside m_jni->read.
    if (!enabled())
        return -1;
    const int count = m_jni->read(buffer, size);
    // The count lies between 0 and size, because readBytes clamps it.
    write_dmp(5, L"bluetooth read:", buffer, count, count);
    return count;
}

int BluetoothPortAndroid::write(const void* data, int size)
{
    if (!enabled())
        return -1;
    const int count = m_jni->write(data, size);
    // The host's count is not trusted for the dump: never past the caller's bytes.
    const int shown = count < 0 ? 0 : (count > size ? size : count);
    // With size 10, a reported 12 dumps 10 bytes and a reported -1 dumps none; the caller still
    // gets the count as reported.
    write_dmp(5, L"bluetooth write:", data, shown, shown);
    return count;
}

} // namespace Ports
} // namespace Lum
