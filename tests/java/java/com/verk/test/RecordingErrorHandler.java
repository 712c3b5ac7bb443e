package com.verk.test;

import com.verk.drivers.sorn.ISorn;

public class RecordingErrorHandler implements ISorn.ErrorHandler {
    private final String name;
    private final boolean throwing;

    public RecordingErrorHandler(String name, boolean throwing) {
        this.name = name;
        this.throwing = throwing;
    }

    @Override
    public void onErrorOccurred(int code) {
        Events.add(name + ":" + code);
        if (throwing)
            throw new IllegalStateException("error handler of the test");
    }
}
