package android.content;

import android.content.pm.ApplicationInfo;

// Just enough of the application context for the native side: its native-library folder.
public class Context {
    private final ApplicationInfo info = new ApplicationInfo();

    public Context(String nativeLibraryDir) {
        info.nativeLibraryDir = nativeLibraryDir;
    }

    public ApplicationInfo getApplicationInfo() {
        return info;
    }
}
