package com.verk.test;

import com.verk.drivers.sorn.ISornNative;

// A host that registers both handlers on an object and ends without releasing it. Argument: the library's path.
public final class ExitWithHandlers {
    private ExitWithHandlers() {
    }

    public static void main(String[] args) {
        System.load(args[0]);
        long handle = ISornNative.createInterface(15, new Object());
        if (handle == 0)
            System.exit(2);
        if (ISornNative.putErrorHandlerNative(handle, new RecordingErrorHandler("exit", false)) != 0
                || ISornNative.putScannerHandlerNative(handle, new RecordingScanner("exit", false)) != 0)
            System.exit(3);
    }
}
