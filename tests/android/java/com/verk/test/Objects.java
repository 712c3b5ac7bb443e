package com.verk.test;

// Java-side probes the tests call through JNI.
public final class Objects {
    public static int length(String text) {
        return text.length();
    }

    public static int codePointAt(String text, int index) {
        return text.codePointAt(index);
    }

    // Lets the tests tell which handler object reached a port.
    public static String tagOf(Object o) {
        return o == null ? "null" : o.toString();
    }
}
