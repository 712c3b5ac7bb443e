#pragma once

#include <string>

#include "bindings/sorn_api.h"
#include "foundation/dynamic_library.h"

namespace Lum {
namespace Utils {

// The add-in's table of the driver's C-API functions: the add-in reaches a register only through these members, on
// the handle that create() gave. Every member raises -13 with the library text while the table is not loaded and
// then calls nothing; a failing C function raises nothing (operations and setters return its result, getters what
// they read).
//
// Members by the shape column of sorn_library_entries.def:
//   op                int Name(void* handle)
//   put_int           int Name(void* handle, int value)
//   put_double        int Name(void* handle, double value)
//   put_text          int Name(void* handle, const std::wstring& value)
//   get_int           int Name(void* handle)            the value read; 0 when the C function writes nothing
//   get_double        double Name(void* handle)         likewise, 0.0
//   get_text          std::wstring Name(void* handle)   empty when the C function fails
//   get_date          int Name(void* handle, int* day, int* month, int* year)
//   get_time          int Name(void* handle, int* hour, int* minute, int* second)
//   get_setting_text  std::wstring Name(void* handle, const std::wstring& name)
//   get_setting_list  std::wstring Name(void* handle, const std::wstring& name)   a choice list
//   put_setting_int   int Name(void* handle, const std::wstring& name, int value)
//   put_setting_text  int Name(void* handle, const std::wstring& name, const std::wstring& value)
// and create() (a new driver object of any interface version, null when the driver makes none) and release().
class SornLibrary : public DynamicLibrary, public Singleton<SornLibrary> {
public:
    SornLibrary();
    SornLibrary(const SornLibrary&) = delete;
    SornLibrary& operator=(const SornLibrary&) = delete;
    ~SornLibrary() override;

    // load, unload and loadMethods depend on how the build reaches the driver, and so does LibraryText: one body
    // file per way (posix/sorn_library_linked.cpp: the C API linked in). load does nothing once loaded.
    void load(const std::wstring& dirs) override;
    void unload() override;
    void loadMethods() override;
    // Every entry null.
    void unloadMethods() override;

    void* create() const;
    // Frees the object and sets *handle to null.
    void release(void** handle) const;

#define SORN_LIBRARY_MEMBER_create(name)
#define SORN_LIBRARY_MEMBER_release(name)
#define SORN_LIBRARY_MEMBER_op(name) int name(void* handle) const;
#define SORN_LIBRARY_MEMBER_put_int(name) int name(void* handle, int value) const;
#define SORN_LIBRARY_MEMBER_put_double(name) int name(void* handle, double value) const;
#define SORN_LIBRARY_MEMBER_put_text(name) int name(void* handle, const std::wstring& value) const;
#define SORN_LIBRARY_MEMBER_get_int(name) int name(void* handle) const;
#define SORN_LIBRARY_MEMBER_get_double(name) double name(void* handle) const;
#define SORN_LIBRARY_MEMBER_get_text(name) std::wstring name(void* handle) const;
#define SORN_LIBRARY_MEMBER_get_date(name) int name(void* handle, int* day, int* month, int* year) const;
#define SORN_LIBRARY_MEMBER_get_time(name) int name(void* handle, int* hour, int* minute, int* second) const;
#define SORN_LIBRARY_MEMBER_get_setting_text(name) std::wstring name(void* handle, const std::wstring& setting) const;
#define SORN_LIBRARY_MEMBER_get_setting_list(name) std::wstring name(void* handle, const std::wstring& setting) const;
#define SORN_LIBRARY_MEMBER_put_setting_int(name) int name(void* handle, const std::wstring& setting, int value) const;
#define SORN_LIBRARY_MEMBER_put_setting_text(name)                                                                     \
    int name(void* handle, const std::wstring& setting, const std::wstring& value) const;
#define SORN_LIBRARY_ENTRY(pos, name, shape) SORN_LIBRARY_MEMBER_##shape(name)
#include "addin1c/sorn_library_entries.def"
#undef SORN_LIBRARY_MEMBER_create
#undef SORN_LIBRARY_MEMBER_release
#undef SORN_LIBRARY_MEMBER_op
#undef SORN_LIBRARY_MEMBER_put_int
#undef SORN_LIBRARY_MEMBER_put_double
#undef SORN_LIBRARY_MEMBER_put_text
#undef SORN_LIBRARY_MEMBER_get_int
#undef SORN_LIBRARY_MEMBER_get_double
#undef SORN_LIBRARY_MEMBER_get_text
#undef SORN_LIBRARY_MEMBER_get_date
#undef SORN_LIBRARY_MEMBER_get_time
#undef SORN_LIBRARY_MEMBER_get_setting_text
#undef SORN_LIBRARY_MEMBER_get_setting_list
#undef SORN_LIBRARY_MEMBER_put_setting_int
#undef SORN_LIBRARY_MEMBER_put_setting_text

    // The C function types of the shapes.
    using CreateFn = SornInterface* (*)(int version);
    using ReleaseFn = void (*)(SornInterface** object);
    using OpFn = int (*)(SORN_HANDLE_PARAMS_op);
    using PutIntFn = int (*)(SORN_HANDLE_PARAMS_put_int);
    using PutDoubleFn = int (*)(SORN_HANDLE_PARAMS_put_double);
    using PutTextFn = int (*)(SORN_HANDLE_PARAMS_put_text);
    using GetIntFn = int (*)(SORN_HANDLE_PARAMS_get_int);
    using GetDoubleFn = int (*)(SORN_HANDLE_PARAMS_get_double);
    using GetTextFn = int (*)(SORN_HANDLE_PARAMS_get_text);
    using GetDateFn = int (*)(SORN_HANDLE_PARAMS_get_date);
    using GetTimeFn = int (*)(SORN_HANDLE_PARAMS_get_time);
    using GetSettingTextFn = int (*)(SORN_HANDLE_PARAMS_get_setting_text);
    using PutSettingIntFn = int (*)(SORN_HANDLE_PARAMS_put_setting_int);
    using PutSettingTextFn = int (*)(SORN_HANDLE_PARAMS_put_setting_text);

    // One pointer per entry, null while unloaded; the body of loadMethods fills them in table order.
    struct Entries {
#define SORN_LIBRARY_FN_create CreateFn
#define SORN_LIBRARY_FN_release ReleaseFn
#define SORN_LIBRARY_FN_op OpFn
#define SORN_LIBRARY_FN_put_int PutIntFn
#define SORN_LIBRARY_FN_put_double PutDoubleFn
#define SORN_LIBRARY_FN_put_text PutTextFn
#define SORN_LIBRARY_FN_get_int GetIntFn
#define SORN_LIBRARY_FN_get_double GetDoubleFn
#define SORN_LIBRARY_FN_get_text GetTextFn
#define SORN_LIBRARY_FN_get_date GetDateFn
#define SORN_LIBRARY_FN_get_time GetTimeFn
#define SORN_LIBRARY_FN_get_setting_text GetSettingTextFn
#define SORN_LIBRARY_FN_get_setting_list GetSettingTextFn
#define SORN_LIBRARY_FN_put_setting_int PutSettingIntFn
#define SORN_LIBRARY_FN_put_setting_text PutSettingTextFn
#define SORN_LIBRARY_ENTRY(pos, name, shape) SORN_LIBRARY_FN_##shape name = nullptr;
#include "addin1c/sorn_library_entries.def"
    };
#undef SORN_LIBRARY_FN_create
#undef SORN_LIBRARY_FN_release
#undef SORN_LIBRARY_FN_op
#undef SORN_LIBRARY_FN_put_int
#undef SORN_LIBRARY_FN_put_double
#undef SORN_LIBRARY_FN_put_text
#undef SORN_LIBRARY_FN_get_int
#undef SORN_LIBRARY_FN_get_double
#undef SORN_LIBRARY_FN_get_text
#undef SORN_LIBRARY_FN_get_date
#undef SORN_LIBRARY_FN_get_time
#undef SORN_LIBRARY_FN_get_setting_text
#undef SORN_LIBRARY_FN_get_setting_list
#undef SORN_LIBRARY_FN_put_setting_int
#undef SORN_LIBRARY_FN_put_setting_text

    // The text of -13 and of a missing entry: the file the build's body reaches the driver through.
    static const wchar_t* const LibraryText;

private:
    // Raises -13 with the library text unless the table is loaded.
    void requireLoaded() const;
    std::wstring readText(GetTextFn fn, void* handle) const;
    std::wstring readSetting(GetSettingTextFn fn, void* handle, const std::wstring& setting, int firstSize) const;

    Entries m_entries;
};

} // namespace Utils
} // namespace Lum
