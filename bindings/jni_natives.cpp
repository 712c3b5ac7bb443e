// The regular natives of the Java binding, one for every member whose Java column in facade/isorn_members.def is jni
// or jni_bool, in ten families by the Java type they exchange. Their names come from jni_native_names.h, made from
// the same list by jni_natives.cmake.

#include <jni.h>

#include <string>

#include "bindings/jni_support.h"
#include "jni_native_names.h"

using JniBinding::call;
using Lum::Sorn::ISorn;

namespace {

// The families' sizes, counted from the list.
struct NativeRow {
    // Both texts are the list's own tokens turned into strings, such as "get_int" and "jni_bool";
    // together they name a family.
    const char* shape;
    const char* kind;
};

// One row for each member of the list. The end of the file includes the same list with another
// SORN_MEMBER to make the functions, so the counts and the exports cannot drift apart.
constexpr NativeRow nativeRows[] = {
#define SORN_MEMBER(pos, name, shape, cname, capi, jni) {#shape, #jni},
#include "facade/isorn_members.def"
};

// Compares the characters at compile time, which strcmp does not promise and a comparison of
// pointers would not do. With "jni" and "jni_bool" the loop stops at the end of the first, finds
// '_' in the second and returns false, so boolean rows are not counted as plain ones.
constexpr bool same(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Both the shape and the kind must match: a get_int row counts for the int getters under jni and
// for the boolean getters under jni_bool.
constexpr int familySize(const char* shape, const char* kind)
{
    int count = 0;
    for (const NativeRow& row : nativeRows)
        count += same(row.shape, shape) && same(row.kind, kind) ? 1 : 0;
    return count;
}

// The ten counts add up to 508 natives. A member added, removed or moved to another family stops
// the build until its number here is changed too, so the Java interface cannot change by accident.
static_assert(familySize("op", "jni") == 144, "operations");
static_assert(familySize("get_int", "jni") == 126, "int getters");
static_assert(familySize("put_int", "jni") == 93, "int setters");
static_assert(familySize("get_int", "jni_bool") == 44, "boolean getters");
static_assert(familySize("put_int", "jni_bool") == 26, "boolean setters");
static_assert(familySize("get_text", "jni") == 33, "String getters");
static_assert(familySize("put_text", "jni") == 18, "String setters");
static_assert(familySize("get_double", "jni") == 12, "double getters");
static_assert(familySize("put_double", "jni") == 7, "double setters");
static_assert(familySize("get_ptr", "jni") == 5, "long getters");

} // namespace

// Pasting with ## uses its argument unexpanded, so this macro must be reached through
// SORN_JNI_EXPORT. The extra step first turns SORN_JNI_NAME_member into the native's real name;
// otherwise the symbol would end in the macro's name and the JVM would not find it.
#define SORN_JNI_EXPORT_NAME(native) Java_com_verk_drivers_sorn_ISornNative_##native
#define SORN_JNI_EXPORT(native) SORN_JNI_EXPORT_NAME(native)

// An operation takes nothing but the handle and its result code goes to Java unchanged. The null
// handle and an escaped exception give UnidentifiedError (-199).
#define SORN_JNI_jni_op(member, fn)                                                                                    \
    JNIEXPORT jint JNICALL fn(JNIEnv*, jobject, jlong handle)                                                          \
    {                                                                                                                  \
        return call<jint>(handle, JniBinding::UnidentifiedError, [](ISorn* object) { return object->member(); });      \
    }

// The member's result code is dropped and only the value is returned. It starts at 0, so a member
// that fails without writing gives 0, while the null handle gives -199.
#define SORN_JNI_jni_get_int(member, fn)                                                                               \
    JNIEXPORT jint JNICALL fn(JNIEnv*, jobject, jlong handle)                                                          \
    {                                                                                                                  \
        return call<jint>(handle, JniBinding::UnidentifiedError, [](ISorn* object) {                                   \
            int value = 0;                                                                                             \
            object->member(&value);                                                                                    \
            return static_cast<jint>(value);                                                                           \
        });                                                                                                            \
    }

// Returns the member's own result code, or RefusedSetter (-1) when there is no object or an
// exception escapes.
#define SORN_JNI_jni_put_int(member, fn)                                                                               \
    JNIEXPORT jint JNICALL fn(JNIEnv*, jobject, jlong handle, jint value)                                              \
    {                                                                                                                  \
        return call<jint>(handle, JniBinding::RefusedSetter,                                                           \
                          [&](ISorn* object) { return object->member(static_cast<int>(value)); });                     \
    }

// The driver has no boolean type here and writes an int, of which every nonzero value is true: 2
// gives JNI_TRUE. The null handle reads as false, since a jboolean has no room for an error code.
#define SORN_JNI_jni_bool_get_int(member, fn)                                                                          \
    JNIEXPORT jboolean JNICALL fn(JNIEnv*, jobject, jlong handle)                                                      \
    {                                                                                                                  \
        return call<jboolean>(handle, JNI_FALSE, [](ISorn* object) {                                                   \
            int value = 0;                                                                                             \
            object->member(&value);                                                                                    \
            return value != 0 ? JNI_TRUE : JNI_FALSE;                                                                  \
        });                                                                                                            \
    }

// Only a jboolean of exactly 1 is passed on as 1; any other value becomes 0. Unlike the int
// setters, this family answers the null handle with EmptySetter (0).
#define SORN_JNI_jni_bool_put_int(member, fn)                                                                          \
    JNIEXPORT jint JNICALL fn(JNIEnv*, jobject, jlong handle, jboolean value)                                          \
    {                                                                                                                  \
        return call<jint>(handle, JniBinding::EmptySetter,                                                             \
                          [&](ISorn* object) { return object->member(value == 1 ? 1 : 0); });                          \
    }

// Has the same form as the int getter, but the null handle gives 0.0, which Java cannot tell from
// a value of zero.
#define SORN_JNI_jni_get_double(member, fn)                                                                            \
    JNIEXPORT jdouble JNICALL fn(JNIEnv*, jobject, jlong handle)                                                       \
    {                                                                                                                  \
        return call<jdouble>(handle, 0.0, [](ISorn* object) {                                                          \
            double value = 0.0;                                                                                        \
            object->member(&value);                                                                                    \
            return static_cast<jdouble>(value);                                                                        \
        });                                                                                                            \
    }

// Answers the null handle with -1 like the int setters, not with the 0 of the boolean and String
// setters.
#define SORN_JNI_jni_put_double(member, fn)                                                                            \
    JNIEXPORT jint JNICALL fn(JNIEnv*, jobject, jlong handle, jdouble value)                                           \
    {                                                                                                                  \
        return call<jint>(handle, JniBinding::RefusedSetter,                                                           \
                          [&](ISorn* object) { return object->member(static_cast<double>(value)); });                  \
    }

// The member is asked for its length and then for its text. A measure of 10 makes a zeroed buffer
// of 12 characters and tells the member 11, so a zero always ends the text. The null handle gives
// a null String, a failed measure an empty one.
#define SORN_JNI_jni_get_text(member, fn)                                                                              \
    JNIEXPORT jstring JNICALL fn(JNIEnv*, jobject, jlong handle)                                                       \
    {                                                                                                                  \
        return call<jstring>(handle, nullptr, [](ISorn* object) {                                                      \
            return JniBinding::textOf([object](wchar_t* buffer, int size) { return object->member(buffer, size); });   \
        });                                                                                                            \
    }

// The converted text is a local that lives until the member returns, so the pointer is good for
// that call only. The null handle gives 0.
#define SORN_JNI_jni_put_text(member, fn)                                                                              \
    JNIEXPORT jint JNICALL fn(JNIEnv*, jobject, jlong handle, jstring value)                                           \
    {                                                                                                                  \
        return call<jint>(handle, JniBinding::EmptySetter, [&](ISorn* object) {                                        \
            const std::wstring text = js2ws(value, false);                                                             \
            return object->member(text.c_str());                                                                       \
        });                                                                                                            \
    }

// The member writes an address, which goes to Java as a long in the same form as a handle. An
// address left null becomes 0, while the null handle gives -199.
#define SORN_JNI_jni_get_ptr(member, fn)                                                                               \
    JNIEXPORT jlong JNICALL fn(JNIEnv*, jobject, jlong handle)                                                         \
    {                                                                                                                  \
        return call<jlong>(handle, JniBinding::UnidentifiedError, [](ISorn* object) {                                  \
            void* address = nullptr;                                                                                   \
            object->member(&address);                                                                                  \
            return JniBinding::handleOf(address);                                                                      \
        });                                                                                                            \
    }

// Joins the shape to the kind to pick one of the function macros above. A row with shape get_int
// and kind jni_bool goes through SORN_JNI_jni_bool to SORN_JNI_jni_bool_get_int, with the member
// and its export name as arguments. A pair without a macro does not compile, so a new shape needs
// its own macro first.
#define SORN_JNI_jni(shape, member) SORN_JNI_jni_##shape(member, SORN_JNI_EXPORT(SORN_JNI_NAME_##member))
#define SORN_JNI_jni_bool(shape, member) SORN_JNI_jni_bool_##shape(member, SORN_JNI_EXPORT(SORN_JNI_NAME_##member))
// Rows of this kind and of no_jni produce no function here, but the empty macros must exist, or
// such rows would be left in the code as unknown names.
#define SORN_JNI_jni_own(shape, member)
#define SORN_JNI_no_jni(shape, member)

extern "C" {
// Only the kind, shape and name of a row are used here. The surrounding extern "C" keeps the
// symbols free of C++ name mangling, which the JVM's lookup by name depends on.
#define SORN_MEMBER(pos, name, shape, cname, capi, jni) SORN_JNI_##jni(shape, name)
#include "facade/isorn_members.def"
}
