package com.verk.drivers.usb;

public class UsbDeviceConnector {
}
