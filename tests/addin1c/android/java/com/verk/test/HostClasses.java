package com.verk.test;

import java.io.File;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;

// The host application's own class loading: its classes lie in folders off the JVM's class path, so only a loader
// made here finds them.
public final class HostClasses {
    public static ClassLoader loader(String folders) throws MalformedURLException {
        String[] names = folders.split(":");
        URL[] urls = new URL[names.length];
        for (int i = 0; i < names.length; ++i)
            urls[i] = new File(names[i]).toURI().toURL();
        return new URLClassLoader(urls, HostClasses.class.getClassLoader());
    }
}
