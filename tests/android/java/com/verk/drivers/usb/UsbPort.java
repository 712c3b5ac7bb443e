package com.verk.drivers.usb;

import android.content.Context;
import com.verk.test.CallLog;

// A host USB port that records the calls and answers what the test set up in its static fields.
public class UsbPort {
    public static boolean opens = true;
    public static boolean lost = false;
    public static byte[] nextRead = null;
    public static int writeResult = -1;
    public static int controlResult = 0;
    public static String settings = null;

    private boolean enabled = false;

    public UsbPort(Context context) {
        CallLog.add("usb:new:" + (context != null));
    }

    public boolean isEnabled() { return enabled; }
    public int getEndpointIn() { return 0x81; }
    public int getEndpointOut() { return 0x02; }

    public void open() {
        CallLog.add("usb:open");
        enabled = opens;
    }

    public void close() {
        CallLog.add("usb:close");
        enabled = false;
    }

    public void setTimeout(int ms) { CallLog.add("usb:setTimeout:" + ms); }

    public byte[] read(int size) {
        CallLog.add("usb:read:" + size);
        return nextRead;
    }

    public int write(byte[] data) {
        StringBuilder text = new StringBuilder("usb:write:");
        for (byte b : data)
            text.append(String.format("%02X", b));
        CallLog.add(text.toString());
        return writeResult < 0 ? data.length : writeResult;
    }

    public int controlTransfer(int requestType, int request, int value, int index, byte[] data, int timeout) {
        CallLog.add("usb:controlTransfer:" + requestType + "," + request + "," + value + "," + index + ","
                + data.length + "," + timeout);
        return controlResult;
    }

    public boolean isConnectionLost() { return lost; }

    public void setSettings(String text) {
        settings = text;
        CallLog.add("usb:setSettings");
    }

    public void destroy() { CallLog.add("usb:destroy"); }
}
