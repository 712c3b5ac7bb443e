/*
 * Keeps the replaceable process-wide hook that supplies the host application's native-library
 * folder.
 */
#include "foundation/dynamic_library.h"

namespace {

std::atomic<Lum::Utils::NativeLibraryPathSource> s_nativeLibraryPathSource{nullptr};

} // namespace

namespace Lum {
namespace Utils {

DynamicLibrary::DynamicLibrary(int errorCode, const std::wstring& errorText)
    : errorCode(errorCode), errorText(errorText)
{
}

NativeLibraryPathSource setNativeLibraryPathSource(NativeLibraryPathSource source)
{
    return s_nativeLibraryPathSource.exchange(source);
}

std::wstring nativeLibraryPath()
{
    // Read once into a local: a concurrent swap to null cannot fall between the test and the call.
    NativeLibraryPathSource source = s_nativeLibraryPathSource.load();
    return source ? source() : std::wstring();
}

} // namespace Utils
} // namespace Lum
