package com.verk.test;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Date;
import java.util.List;

// What the tests do on the Java side: load the library as a host does, and watch objects for being collected.
public final class JavaHost {
    private static final List<WeakReference<Object>> watched = new ArrayList<>();

    private JavaHost() {
    }

    public static void load(String path) {
        System.load(path);
    }

    public static long threadId() {
        return Thread.currentThread().getId();
    }

    public static synchronized int watch(Object object) {
        watched.add(new WeakReference<>(object));
        return watched.size() - 1;
    }

    // True when nothing but weak references held the object, so the collector took it.
    public static boolean collected(int index) throws InterruptedException {
        for (int round = 0; round < 20; ++round) {
            if (watched.get(index).get() == null)
                return true;
            System.gc();
            Thread.sleep(10);
        }
        return watched.get(index).get() == null;
    }

    @SuppressWarnings("deprecation")
    public static Date date(int year, int month, int day, int hour, int minute, int second) {
        return new Date(year - 1900, month - 1, day, hour, minute, second);
    }

    // "year-month-day hour:minute:second" read through the Date's own field accessors.
    @SuppressWarnings("deprecation")
    public static String fields(Date date) {
        return (date.getYear() + 1900) + "-" + (date.getMonth() + 1) + "-" + date.getDate() + " " + date.getHours()
                + ":" + date.getMinutes() + ":" + date.getSeconds();
    }
}
