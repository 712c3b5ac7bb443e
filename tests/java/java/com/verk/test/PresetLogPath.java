package com.verk.test;

import com.verk.drivers.sorn.ISornNative;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;

// A host that points the log at a new folder of its own before it makes its first object, whatever folder the
// environment named. Argument: the library's path. Exits with 0 when the log was made there.
public final class PresetLogPath {
    private PresetLogPath() {
    }

    public static void main(String[] args) throws IOException {
        System.load(args[0]);
        File folder = Files.createTempDirectory("sorn-preset-log").toFile();
        File log = new File(folder, "sorn_log.txt");
        ISornNative.presetLogPath(folder.getPath());
        long handle = ISornNative.createInterface(15, null);
        ISornNative.destroyInterface(handle);
        boolean made = handle != 0 && log.exists();
        for (File file : folder.listFiles())
            file.delete();
        folder.delete();
        if (!made)
            System.exit(1);
    }
}
