package com.verk.drivers.sorn;

import android.content.Context;
import com.verk.test.CallLog;

// A host Bluetooth port that records the calls and answers what the test set up in its static fields.
public class BluetoothPort {
    public static boolean opens = true;
    public static boolean connected = true;
    public static byte[] nextRead = null;
    public static String settings = null;
    public static Object errorHandler = null;

    private boolean opened = false;

    public BluetoothPort(Context context) {
        CallLog.add("bt:new:" + (context != null));
    }

    public void open() {
        CallLog.add("bt:open");
        opened = opens;
    }

    public void close() {
        CallLog.add("bt:close");
        opened = false;
    }

    public boolean isOpened() { return opened; }
    public boolean isConnected() { return connected; }
    public void setTimeouts(int ms) { CallLog.add("bt:setTimeouts:" + ms); }

    public void setErrorHandler(ISorn.ErrorHandler handler) {
        errorHandler = handler;
        CallLog.add("bt:setErrorHandler:" + handler);
    }

    public void purge() { CallLog.add("bt:purge"); }

    public void setSettings(String text) {
        settings = text;
        CallLog.add("bt:setSettings");
    }

    public byte[] read(int size) {
        CallLog.add("bt:read:" + size);
        return nextRead;
    }

    public int write(byte[] data) {
        CallLog.add("bt:write:" + data.length);
        return data.length;
    }

    public void destroy() { CallLog.add("bt:destroy"); }
}
