package com.verk.test;

import com.verk.drivers.sorn.ISorn;

public class TestErrorHandler implements ISorn.ErrorHandler {
    private final String name;

    public TestErrorHandler(String name) {
        this.name = name;
    }

    @Override
    public void onErrorOccurred(int code) {
        CallLog.add("onErrorOccurred:" + code);
    }

    @Override
    public String toString() {
        return name;
    }
}
