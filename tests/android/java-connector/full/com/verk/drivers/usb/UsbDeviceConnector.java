package com.verk.drivers.usb;

import android.content.Context;
import com.verk.test.CallLog;

// A host device connector that records the calls, with the folder of the context each one got, and answers what
// the test set up in its static fields.
public class UsbDeviceConnector {
    public static String filePath = null;
    public static boolean permission = true;
    public static int fd = -1;
    // The three members throw an IllegalStateException with this text when it is set.
    public static String failure = null;

    public UsbDeviceConnector() {
        CallLog.add("conn:new");
    }

    public static String getFilePath(Context context, int vendorId, int productId) {
        CallLog.add("conn:getFilePath:" + describe(context, vendorId, productId));
        check();
        return filePath;
    }

    public static boolean hasPermission(Context context, int vendorId, int productId) {
        CallLog.add("conn:hasPermission:" + describe(context, vendorId, productId));
        check();
        return permission;
    }

    public int getFD(Context context, int vendorId, int productId) {
        CallLog.add("conn:getFD:" + describe(context, vendorId, productId));
        check();
        return fd;
    }

    private static String describe(Context context, int vendorId, int productId) {
        String folder = context == null ? "null" : context.getApplicationInfo().nativeLibraryDir;
        return folder + "," + vendorId + "," + productId;
    }

    private static void check() {
        if (failure != null)
            throw new IllegalStateException(failure);
    }
}
