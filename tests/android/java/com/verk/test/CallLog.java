package com.verk.test;

import java.util.ArrayList;
import java.util.List;

// What the native side called on the host's port classes, in order, for the tests to read back.
public final class CallLog {
    private static final List<String> calls = new ArrayList<>();

    public static synchronized void add(String call) {
        calls.add(call);
    }

    // The calls so far joined by ";", and a fresh log.
    public static synchronized String drain() {
        String text = String.join(";", calls);
        calls.clear();
        return text;
    }
}
