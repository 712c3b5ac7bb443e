package com.verk.test;

// A host's scanner handler: each block as upper-case hex pairs joined by blanks.
public class RecordingScanner {
    private final String name;
    private final boolean throwing;

    public RecordingScanner(String name, boolean throwing) {
        this.name = name;
        this.throwing = throwing;
    }

    public void onDataHandle(byte[] data) {
        StringBuilder hex = new StringBuilder();
        for (byte b : data)
            hex.append(hex.length() == 0 ? "" : " ").append(String.format("%02X", b));
        Events.add(name + ":" + hex);
        if (throwing)
            throw new IllegalStateException("scanner handler of the test");
    }
}
