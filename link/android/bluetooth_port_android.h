#pragma once

#include <jni.h>

#include "link/ports/bluetooth_port.h"

namespace Lum {
namespace Ports {

// The host application's Java Bluetooth port (com.verk.drivers.sorn.BluetoothPort). Without an Android context
// every call does nothing and gives its neutral value.
class BluetoothJni {
public:
    BluetoothJni();
    virtual ~BluetoothJni();
    BluetoothJni(const BluetoothJni&) = delete;
    BluetoothJni& operator=(const BluetoothJni&) = delete;

    // Makes the Java object when there is a context and an environment; false without them.
    bool init();
    // 0 when the port is open afterwards, else 2.
    int open();
    void close();
    void purgeIn();
    void destroy();
    bool isConnected();
    bool isConnectionBroken();
    void setTimeouts(int ms);
    // Only the Java binding's handlers reach the Java side.
    void setErrorHandler(Lum::AbstractErrorHandler* handler);
    void setSettings(const wchar_t* text);
    // Raise -21 when the link is broken.
    int read(void* buffer, int size);
    int write(const void* data, int size);

private:
    jobject m_port = nullptr;
};

class BluetoothPortAndroid : public BluetoothPort {
public:
    BluetoothPortAndroid();
    ~BluetoothPortAndroid() override;
    BluetoothPortAndroid(const BluetoothPortAndroid&) = delete;
    BluetoothPortAndroid& operator=(const BluetoothPortAndroid&) = delete;

    // -1 when not open.
    int read(void* buffer, int size) override;
    int init(const Settings& settings) override;
    // 0, or -1 when the link is not open afterwards.
    int open() override;
    int close() override;
    bool enabled() const override;
    int setTimeouts(int total, int interByte, int reserved) override;
    int purgeIn(bool flag) override;
    void setErrorHandler(Lum::AbstractErrorHandler* handler) override;
    bool isConnectionLost() override;
    // -1 when not open.
    int write(const void* data, int size) override;

private:
    BluetoothJni* m_jni;
};

} // namespace Ports
} // namespace Lum
