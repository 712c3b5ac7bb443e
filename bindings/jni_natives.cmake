# Names the regular Java natives after the member list (facade/isorn_members.def): every member whose Java column
# is jni or jni_bool has a native named like the member without its underscore (get_Caption: getCaption).
#
# Run with cmake -P:
#   -DSORN_MEMBERS=<isorn_members.def> -DSORN_OUTPUT=<file> -DSORN_KIND=cpp
#       writes "#define SORN_JNI_NAME_<member> <native>" for each such member, for bindings/jni_natives.cpp;
#   -DSORN_MEMBERS=<isorn_members.def> -DSORN_OUTPUT=<file> -DSORN_KIND=java -DSORN_TEMPLATE=<file.java.in>
#       writes the template with @SORN_REGULAR_NATIVES@ replaced by the Java declarations of those natives.

cmake_minimum_required(VERSION 3.20)

file(STRINGS ${SORN_MEMBERS} rows REGEX "^SORN_(BASE_)?MEMBER\\(")
set(declarations "")
set(defines "")
foreach(row IN LISTS rows)
    if(NOT row MATCHES
       "^SORN_(BASE_)?MEMBER\\( *([0-9]+), *([A-Za-z0-9_]+), *([a-z_]+), *([A-Za-z0-9_]+), *([a-z_]+), *([a-z_]+)\\)")
        message(FATAL_ERROR "unreadable member row: ${row}")
    endif()
    set(member ${CMAKE_MATCH_3})
    set(shape ${CMAKE_MATCH_4})
    set(kind ${CMAKE_MATCH_7})
    if(NOT kind MATCHES "^jni(_bool)?$")
        continue()
    endif()
    string(REPLACE "_" "" native ${member})
    # The export carries the name as it is: anything but ASCII letters and digits would need a JNI escape.
    if(NOT native MATCHES "^[A-Za-z0-9]+$")
        message(FATAL_ERROR "native name needs escaping: ${native}")
    endif()

    set(key "${shape}/${kind}")
    if(key STREQUAL "op/jni")
        set(declaration "int ${native}(long handle)")
    elseif(key STREQUAL "get_int/jni")
        set(declaration "int ${native}(long handle)")
    elseif(key STREQUAL "get_int/jni_bool")
        set(declaration "boolean ${native}(long handle)")
    elseif(key STREQUAL "put_int/jni")
        set(declaration "int ${native}(long handle, int value)")
    elseif(key STREQUAL "put_int/jni_bool")
        set(declaration "int ${native}(long handle, boolean value)")
    elseif(key STREQUAL "get_double/jni")
        set(declaration "double ${native}(long handle)")
    elseif(key STREQUAL "put_double/jni")
        set(declaration "int ${native}(long handle, double value)")
    elseif(key STREQUAL "get_text/jni")
        set(declaration "String ${native}(long handle)")
    elseif(key STREQUAL "put_text/jni")
        set(declaration "int ${native}(long handle, String value)")
    elseif(key STREQUAL "get_ptr/jni")
        set(declaration "long ${native}(long handle)")
    else()
        message(FATAL_ERROR "no Java family for ${member} (${key})")
    endif()
    string(APPEND declarations "    public static native ${declaration};\n")
    string(APPEND defines "#define SORN_JNI_NAME_${member} ${native}\n")
endforeach()

if(SORN_KIND STREQUAL "cpp")
    set(text "// Made from facade/isorn_members.def by bindings/jni_natives.cmake.\n${defines}")
elseif(SORN_KIND STREQUAL "java")
    file(READ ${SORN_TEMPLATE} text)
    string(REPLACE "@SORN_REGULAR_NATIVES@" "${declarations}" text "${text}")
else()
    message(FATAL_ERROR "SORN_KIND must be cpp or java")
endif()

# Written only when it changed, so the compilers downstream run only then.
file(CONFIGURE OUTPUT ${SORN_OUTPUT} CONTENT "${text}" @ONLY)
