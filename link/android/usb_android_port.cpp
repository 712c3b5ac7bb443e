/*
 * Implements the USB port interface by forwarding to a Java object through the shared call
 * wrappers. initJni makes that object on first use once a context exists; the const queries cannot
 * make it and only look at m_port. Java exceptions end in the log, so open asks for the state
 * afterwards, and read and write ask before they transfer, raising an error code when the answer
 * is bad.
 */
#include "link/android/usb_android_port.h"

#include <string>

#include "foundation/error.h"
#include "foundation/log.h"
#include "link/android/android_bridge.h"
#include "link/android/java_port_calls.h"
#include "link/usb/usb_host.h"

namespace Lum {
namespace Ports {

namespace {

const wchar_t* const Label = L"USB";

namespace Calls = JavaPortCalls;

} // namespace

UsbPort* createHostUsbPort()
{
    // Null tells the caller that there is no host port to use; otherwise the caller owns the new
    // object.
    return androidContext() ? new UsbAndroidPort() : nullptr;
}

UsbAndroidPort::UsbAndroidPort()
{
    initJni();
}

UsbAndroidPort::~UsbAndroidPort()
{
    if (!initJni())
        return;
    // Closing and destroying need the Java object, so the reference goes last.
    close();
    JNIEnv* env = jniEnv();
    Calls::callVoid(env, m_port, "destroy", "()V", Label);
    env->DeleteGlobalRef(m_port);
    m_port = nullptr;
}

bool UsbAndroidPort::initJni()
{
    // Checked on each call, not just the first: true promises an environment for the calling
    // thread as well as an object.
    jobject context = androidContext();
    JNIEnv* env = context ? jniEnv() : nullptr;
    if (!env)
        return false;
    if (m_port)
        return true;
    jclass cls = Android::ClassLoader::load("com/verk/drivers/usb/UsbPort", false);
    const std::wstring error = getException();
    if (!error.empty()) {
        log()->write_log(2, L"Ошибка при работе USB (%ls)", error.c_str());
        // A cached class can come together with an exception that was already pending, so the
        // reference is freed on this path too.
        if (cls)
            env->DeleteLocalRef(cls);
        return false;
    }
    // The text can be empty even after a failed lookup, so the class itself is still tested.
    if (!cls)
        return false;
    m_port = Calls::makePortObject(env, cls, context, Label);
    return m_port != nullptr;
}

int UsbAndroidPort::init(const Settings& settings)
{
    if (!initJni())
        return -1;
    std::wstring text;
    settings.saveTo(text, 1);
    JNIEnv* env = jniEnv();
    jvalue arg;
    arg.l = ws2js(env, text.c_str());
    Calls::callVoid(env, m_port, "setSettings", "(Ljava/lang/String;)V", Label, &arg);
    env->DeleteLocalRef(arg.l);
    // An exception from setSettings has only been logged, so 0 does not prove that the settings
    // were taken.
    return 0;
}

int UsbAndroidPort::open()
{
    if (!initJni())
        Lum::raiseError(-3);
    Calls::callVoid(jniEnv(), m_port, "open", "()V", Label);
    // An exception thrown by the Java open shows up here as a port that is not enabled, and so as
    // -3.
    if (!enabled())
        Lum::raiseError(-3);
    return 0;
}

int UsbAndroidPort::close()
{
    if (initJni())
        Calls::callVoid(jniEnv(), m_port, "close", "()V", Label);
    return 0;
}

bool UsbAndroidPort::enabled() const
{
    // A const method cannot create the object, so before the first successful initJni the port
    // counts as not enabled.
    JNIEnv* env = m_port ? jniEnv() : nullptr;
    return env && Calls::callBool(env, m_port, "isEnabled", Label);
}

int UsbAndroidPort::setTimeouts(int total, int, int)
{
    if (initJni()) {
        jvalue arg;
        // Passed on unchanged, with no special values as in the Bluetooth port.
        arg.i = total;
        Calls::callVoid(jniEnv(), m_port, "setTimeout", "(I)V", Label, &arg);
    }
    return 0;
}

int UsbAndroidPort::read(void* buffer, int size)
{
    if (size <= 0 || !initJni())
        return 0;
    // Asked first because a result of 0 from readBytes does not tell a lost link from missing
    // data.
    if (isConnectionLost())
        Lum::raiseError(-21);
    return Calls::readBytes(jniEnv(), m_port, buffer, size, Label);
}

int UsbAndroidPort::write(const void* data, int size)
{
    if (size <= 0 || !initJni())
        return 0;
    if (isConnectionLost())
        Lum::raiseError(-21);
    return Calls::writeBytes(jniEnv(), m_port, data, size, Label);
}

int UsbAndroidPort::controlTransfer(unsigned char requestType, unsigned char request, unsigned short value,
                                    unsigned short index, unsigned char* data, unsigned short length,
                                    unsigned int timeoutMs)
{
    if (!initJni())
        return 0;
    JNIEnv* env = jniEnv();
    // Null data sends an empty array, whatever length says, so the Java method does not receive
    // null.
    jbyteArray array = env->NewByteArray(data ? length : 0);
    if (!array) {
        Calls::dropException(env, Label);
        return 0;
    }
    if (data && length)
        env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(data));
    jvalue args[6];
    args[0].i = requestType;
    args[1].i = request;
    args[2].i = value;
    args[3].i = index;
    args[4].l = array;
    args[5].i = static_cast<jint>(timeoutMs);
    const jint result = Calls::callInt(env, m_port, "controlTransfer", "(IIII[BI)I", Label, args);
    env->DeleteLocalRef(array);
    return result;
}

bool UsbAndroidPort::isConnectionLost()
{
    // A query that fails counts as not lost, the reverse of the Bluetooth port; the transfer then
    // goes ahead and gives 0 if it fails too.
    return initJni() && Calls::callBool(jniEnv(), m_port, "isConnectionLost", Label);
}

unsigned char UsbAndroidPort::epIn() const
{
    JNIEnv* env = m_port ? jniEnv() : nullptr;
    // The cast keeps the low byte, so 129 and -127 both give 0x81. 0xFF means there is no object
    // or environment, while a failed call gives 0.
    return env ? static_cast<unsigned char>(Calls::callInt(env, m_port, "getEndpointIn", "()I", Label)) : 0xFF;
}

unsigned char UsbAndroidPort::epOut() const
{
    JNIEnv* env = m_port ? jniEnv() : nullptr;
    // Follows the same rule as epIn: 0xFF without an object, 0 after a failed call.
    return env ? static_cast<unsigned char>(Calls::callInt(env, m_port, "getEndpointOut", "()I", Label)) : 0xFF;
}

} // namespace Ports
} // namespace Lum
