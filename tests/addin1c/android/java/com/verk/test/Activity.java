package com.verk.test;

import android.content.Context;
import java.io.File;

// The mobile platform's activity as the add-in sees it: a context with an external files folder, or without one.
public class Activity extends Context {
    private final String externalFilesRoot;

    public Activity(String externalFilesRoot) {
        super("");
        this.externalFilesRoot = externalFilesRoot;
    }

    // The folder of that type below the application's own, not made here; null when there is no external storage.
    public File getExternalFilesDir(String type) {
        CallLog.add("activity:getExternalFilesDir:" + type);
        return externalFilesRoot == null ? null : new File(externalFilesRoot, type);
    }
}
