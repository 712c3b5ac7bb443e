package ru.verk.sorn1c_fz54;

// The 1C mobile application's helper: its paired Bluetooth devices as a choice list, as the test sets them.
public final class Utils {
    public static String devices = "";
    // getBluetoothDevices throws an IllegalStateException with this text when it is set.
    public static String failure = null;

    public static String getBluetoothDevices() {
        if (failure != null)
            throw new IllegalStateException(failure);
        return devices;
    }
}
