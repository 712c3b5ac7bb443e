package com.verk.test;

import com.verk.drivers.sorn.ISornNative;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Date;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

// Calls the declared natives of ISornNative by reflection, the way a host would call any of them.
public final class NativeSweep {
    private NativeSweep() {
    }

    private static Map<String, Method> natives() {
        Map<String, Method> byName = new TreeMap<>();
        for (Method method : ISornNative.class.getDeclaredMethods()) {
            if (java.lang.reflect.Modifier.isNative(method.getModifiers()))
                byName.put(method.getName(), method);
        }
        return byName;
    }

    private static String descriptor(Class<?> type) {
        if (type == long.class)
            return "J";
        if (type == int.class)
            return "I";
        if (type == double.class)
            return "D";
        if (type == boolean.class)
            return "Z";
        if (type == void.class)
            return "V";
        return "L" + type.getName().replace('.', '/') + ";";
    }

    // Every declared native as "name descriptor", in name order.
    public static String[] list() {
        List<String> lines = new ArrayList<>();
        for (Method method : natives().values()) {
            StringBuilder text = new StringBuilder(method.getName()).append(" (");
            for (Class<?> type : method.getParameterTypes())
                text.append(descriptor(type));
            text.append(")").append(descriptor(method.getReturnType()));
            lines.add(text.toString());
        }
        return lines.toArray(new String[0]);
    }

    private static Object argument(String nativeName, Class<?> type) {
        if (type == int.class)
            return 7;
        if (type == boolean.class)
            return true;
        if (type == double.class)
            return 2.5;
        if (type == String.class)
            return "y\uD83D\uDE00";
        if (type == Date.class)
            return JavaHost.date(2024, 3, 5, 13, 5, 7);
        if (nativeName.equals("putErrorHandlerNative"))
            return new RecordingErrorHandler("swept", false);
        return new RecordingScanner("swept", false);
    }

    // Calls the native with this handle first and fixed values after it (7, true, 2.5, "y😀", 5 March 2024 13:05:07,
    // a handler), and shows the result: "null", a number, "true", a Date's fields, a String in quotes, or "!" and
    // the class of what it threw.
    public static String invoke(String name, long handle) throws IllegalAccessException {
        Method method = natives().get(name);
        Class<?>[] types = method.getParameterTypes();
        Object[] args = new Object[types.length];
        for (int i = 0; i < types.length; ++i)
            args[i] = i == 0 ? (Object) handle : argument(name, types[i]);
        Object result;
        try {
            result = method.invoke(null, args);
        } catch (InvocationTargetException e) {
            return "!" + e.getCause().getClass().getName();
        }
        if (result == null)
            return "null";
        if (result instanceof Date)
            return JavaHost.fields((Date) result);
        if (result instanceof String)
            return "\"" + result + "\"";
        return result.toString();
    }
}
