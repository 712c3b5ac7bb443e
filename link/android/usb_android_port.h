#pragma once

#include <jni.h>

#include "link/usb/usb_port.h"

namespace Lum {
namespace Ports {

// A USB port opened by the host application's Java class com.verk.drivers.usb.UsbPort. Without an Android
// context every operation gives its neutral value (init -1, open raises -3).
class UsbAndroidPort : public UsbPort {
public:
    UsbAndroidPort();
    ~UsbAndroidPort() override;
    UsbAndroidPort(const UsbAndroidPort&) = delete;
    UsbAndroidPort& operator=(const UsbAndroidPort&) = delete;

    // Raises -21 when the link is gone.
    int read(void* buffer, int size) override;
    int init(const Settings& settings) override;
    // 0, or raises -3.
    int open() override;
    int close() override;
    bool enabled() const override;
    int setTimeouts(int total, int interByte, int reserved) override;
    int purgeIn(bool) override { return 0; }
    int purgeOut(bool) override { return 0; }
    void setErrorHandler(Lum::AbstractErrorHandler*) override {}
    bool isConnectionLost() override;
    int controlTransfer(unsigned char requestType, unsigned char request, unsigned short value, unsigned short index,
                        unsigned char* data, unsigned short length, unsigned int timeoutMs) override;
    unsigned char epIn() const override;
    unsigned char epOut() const override;
    int resetDevice() override { return 0; }
    // Raises -21 when the link is gone.
    int write(const void* data, int size) override;

private:
    // Makes the Java object when there is a context and an environment; false without them.
    bool initJni();

    jobject m_port = nullptr;
};

} // namespace Ports
} // namespace Lum
