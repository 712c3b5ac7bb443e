package com.verk.drivers.sorn;

public interface ISorn {
    interface ErrorHandler {
        void onErrorOccurred(int code);
    }
}
