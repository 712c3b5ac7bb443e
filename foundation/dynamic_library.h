#pragma once

#include <atomic>
#include <string>

// The operating-system handle of a library loaded at run time, and the folder search that opens it.
class lib_import {
public:
    lib_import() = default;
    lib_import(const lib_import&) = delete;
    lib_import& operator=(const lib_import&) = delete;

    // Loads name from the first folder of dirs (colon-separated) that holds it, then from the folder of the driver
    // library itself (Lum::Utils::libraryFolder), then from the native-library folder of the host application; so an
    // empty dirs finds the files shipped beside the driver. Only absolute folders are searched: an empty or relative
    // entry would hand the choice of file to the current folder or the system search path. A handle already held
    // is closed first. On Windows the list is ";"-separated, an empty entry loads the bare name from the program's
    // and the system's folders, and no further folders are added.
    bool try_load(const std::wstring& dirs, const std::wstring& name);

    void* handle = nullptr;
    // The folder entry the file was loaded from.
    std::wstring folder;
};

namespace Lum {
namespace Utils {

// A library bound by name at run time: the code it raises when an entry point is missing, and the text it raises
// with that code and with -13 when the file cannot be loaded.
class DynamicLibrary : public lib_import {
public:
    DynamicLibrary(int errorCode, const std::wstring& errorText);
    // Closes the handle without unloadMethods(): the derived part is already gone.
    virtual ~DynamicLibrary();

    virtual void load(const std::wstring& dirs) = 0;
    virtual void unload() = 0;
    virtual bool isLoaded() const { return loaded.load(std::memory_order_acquire); }
    virtual void loadMethods() = 0;
    virtual void unloadMethods() = 0;

    // The entry point name of the loaded file; raises errorCode with errorText and the quoted name when there is
    // no handle or no such name.
    template <typename F> F loadMethod(const char* name) { return reinterpret_cast<F>(loadSymbol(name)); }

protected:
    void* loadSymbol(const char* name);
    // Closes the handle and clears it.
    void closeHandle();

    // Atomic because users test it from their own threads (the USB ports' readers) while another thread loads.
    std::atomic<bool> loaded{false};
    int errorCode;
    std::wstring errorText;
};

// One instance of T per process, made on first use and destroyed at process exit.
template <typename T> class Singleton {
public:
    virtual ~Singleton() {}

    static T& instance()
    {
        static T object;
        return object;
    }
};

// Holds the folder list of one binding; getLib() gives the binding's one instance.
template <typename Lib> class DynamicLibraryLoader {
public:
    virtual ~DynamicLibraryLoader() {}

    Lib* getLib() const
    {
        static Lib* lib = &Singleton<Lib>::instance();
        return lib;
    }

    std::wstring dirs;
};

// The folder of the file that holds this code: libsorn.so, or the program the library objects are linked into.
// Taken once while the file is loaded, from the path it was loaded by; a relative path is made absolute against the
// current folder of that moment.
std::wstring libraryFolder();

// Where the host application keeps its native libraries (Android); the Android bridge installs the source.
// Without one the folder is empty and adds nothing to a search.
using NativeLibraryPathSource = std::wstring (*)();
// Returns the previous source; null removes it.
NativeLibraryPathSource setNativeLibraryPathSource(NativeLibraryPathSource source);
std::wstring nativeLibraryPath();

} // namespace Utils
} // namespace Lum
