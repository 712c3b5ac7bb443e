package com.verk.test;

import java.util.ArrayList;
import java.util.List;

// What the handlers received, in order, with the id of the thread each call came on.
public final class Events {
    private static final List<String> texts = new ArrayList<>();
    private static final List<Long> threads = new ArrayList<>();

    private Events() {
    }

    public static synchronized void add(String text) {
        texts.add(text);
        threads.add(Thread.currentThread().getId());
        Events.class.notifyAll();
    }

    // True once count events are in; false when millis pass first.
    public static synchronized boolean await(int count, long millis) throws InterruptedException {
        final long end = System.nanoTime() + millis * 1_000_000L;
        while (texts.size() < count) {
            final long left = (end - System.nanoTime()) / 1_000_000L;
            if (left <= 0)
                return false;
            Events.class.wait(left);
        }
        return true;
    }

    public static synchronized String texts() {
        return String.join(";", texts);
    }

    public static synchronized long thread(int index) {
        return threads.get(index);
    }

    public static synchronized void clear() {
        texts.clear();
        threads.clear();
    }
}
