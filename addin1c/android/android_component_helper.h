#pragma once

// The mobile platform's Android interface (interface number 2 of the connection's lookup), as this add-in uses it.

#include <jni.h>

#include "addin1c/native_api.h"

class IAndroidComponentHelper : public IInterface {
public:
    // The application's activity, a Context.
    virtual jobject GetActivity() = 0;
    // A class of the application by its dotted name ("com.verk.drivers.sorn.BluetoothPort"), through the application's
    // own class loading; a local reference, or null.
    virtual jclass FindClass(const WCHAR_T* className) = 0;
};
