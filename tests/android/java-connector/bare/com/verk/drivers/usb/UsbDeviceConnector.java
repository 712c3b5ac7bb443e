package com.verk.drivers.usb;

import com.verk.test.CallLog;

// A host connector without any of the members the native side asks for.
public class UsbDeviceConnector {
    public UsbDeviceConnector() {
        CallLog.add("conn:new");
    }
}
