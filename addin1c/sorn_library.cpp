/*
 * Puts a checked C++ member in front of each C function of the driver, generating nearly all of
 * them from one table of names and shapes. A call first passes requireLoaded, then goes through
 * the pointer of the same name in m_entries, and its answer comes back as a number or a wide
 * string. Texts of any length are read by one shared helper that asks again when its first buffer
 * was too small. The pointers must be filled before a member is used, and unloading sets them back
 * to null.
 */
#include "addin1c/sorn_library.h"

#include <climits>
#include <vector>

#include "foundation/error.h"

namespace Lum {
namespace Utils {

namespace {

// First buffers of the text getters: one call for the usual texts and choice lists.
constexpr int TextBufferSize = 256;
// The size decides only how often the driver is called: a longer list is still read whole, by a
// second call.
constexpr int ListBufferSize = 1024;

// The library error code the table hands to its base, as every driver-library binding does.
constexpr int LibraryErrorCode = -5016;

// Reads a text through call(buffer, size): a second call with a buffer of the answered length only when the text did
// not fit the first. A result of 0 or below means nothing was written; an unsigned test of it would take -1 for a
// huge length and -2 for a buffer of 2^32 - 1 characters.
template <typename Call> std::wstring readByBuffer(int firstSize, Call call)
{
    // The zero fill lets the scan at the end find the end of the text even when the function
    // writes no terminator and leaves room behind it.
    std::vector<wchar_t> buffer(static_cast<size_t>(firstSize), L'\0');
    // The answer is taken as the length the text needs. With a first size of 256, an answer of 256
    // or less is final, while 300 leads to a second call with 301 characters.
    const int result = call(buffer.data(), firstSize);
    // A failure and an empty text look the same to the caller; the driver's result code has to be
    // read to tell them apart.
    if (result <= 0)
        return std::wstring();
    if (result > firstSize) {
        // The extra character leaves room for a terminator. At INT_MAX the addition would overflow
        // a signed int, so that value is used as it stands.
        const int size = result < INT_MAX ? result + 1 : result;
        // This drops the cut text of the first call and may move the storage, so data() must be
        // taken again afterwards.
        buffer.assign(static_cast<size_t>(size), L'\0');
        // The second answer is not used: the scan below finds the length. A text that grew between
        // the calls is cut to this buffer.
        call(buffer.data(), size);
    }
    // Up to the first zero, never past the buffer when the function left none.
    size_t length = 0;
    // The bound is tested before the character, so a completely filled buffer ends the loop
    // without a read past its end.
    while (length < buffer.size() && buffer[length] != L'\0')
        ++length;
    return std::wstring(buffer.data(), length);
}

} // namespace

// Starts with an empty table and loads nothing; the first Sorn1C::lib() call asks for the load.
SornLibrary::SornLibrary() : DynamicLibrary(LibraryErrorCode, LibraryText)
{
    unloadMethods();
}

// unload must be called here, while the object is still a SornLibrary: in the base destructor a
// virtual call would no longer reach this class's version.
SornLibrary::~SornLibrary()
{
    unload();
}

void SornLibrary::unloadMethods()
{
    // A fresh Entries takes the nullptr initialiser of each field, so a row added to the table is
    // cleared with no change here.
    m_entries = Entries();
}

// The generated members, create and release call this before they touch m_entries, since the
// pointers are null while the table is not loaded. The callers go straight on to the pointer, so
// they rely on raiseError not returning.
void SornLibrary::requireLoaded() const
{
    if (!isLoaded())
        raiseError(-13, 0, errorText);
}

// Binds the function and the handle so that readByBuffer can repeat the same request with a larger
// buffer. Capturing by reference is enough because the lambda is used only during this call.
std::wstring SornLibrary::readText(GetTextFn fn, void* handle) const
{
    return readByBuffer(TextBufferSize, [&](wchar_t* buffer, int size) { return fn(handle, buffer, size); });
}

// Works like readText for functions that also take a setting name. The caller chooses the first
// size, which is the only difference between a setting's text and its choice list.
std::wstring SornLibrary::readSetting(GetSettingTextFn fn, void* handle, const std::wstring& setting,
                                      int firstSize) const
{
    return readByBuffer(firstSize,
                        [&](wchar_t* buffer, int size) { return fn(handle, setting.c_str(), buffer, size); });
}

// The caller owns the returned object and must give it back through release. The result may be
// null, which createDriver turns into an error of its own.
void* SornLibrary::create() const
{
    requireLoaded();
    // -1 accepts whatever interface version the driver has.
    return m_entries.CreateSornInterface(-1);
}

// Takes the address of the caller's variable so that this variable can be cleared. Other copies of
// the handle, such as one in a map, keep the old address and must be dropped by their owner.
void SornLibrary::release(void** handle) const
{
    requireLoaded();
    // The cast changes only the static type: the wrappers carry the handle as void*, while this C
    // function wants the typed pointer.
    m_entries.ReleaseSornInterface(reinterpret_cast<SornInterface**>(handle));
}

// Empty because create and release are written by hand above. The macros must still exist, or the
// table rows with these shapes would leave an unknown name in the code.
#define SORN_LIBRARY_BODY_create(name)
#define SORN_LIBRARY_BODY_release(name)
// The C result is returned without a check; callers that care hand it to checkResult. Inside the
// body the same name means the field of m_entries, not the member being defined.
#define SORN_LIBRARY_BODY_op(name)                                                                                     \
    int SornLibrary::name(void* handle) const                                                                          \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return m_entries.name(handle);                                                                                 \
    }
// On and off properties travel this way as 1 and 0, as in the calls of put_DeviceEnabled.
#define SORN_LIBRARY_BODY_put_int(name)                                                                                \
    int SornLibrary::name(void* handle, int value) const                                                               \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return m_entries.name(handle, value);                                                                          \
    }
// A shape of its own, so that a fractional value reaches the driver without passing through int.
#define SORN_LIBRARY_BODY_put_double(name)                                                                             \
    int SornLibrary::name(void* handle, double value) const                                                            \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return m_entries.name(handle, value);                                                                          \
    }
// The pointer from c_str is good only while value is unchanged and alive, and the C function sees
// the text up to its first zero character.
#define SORN_LIBRARY_BODY_put_text(name)                                                                               \
    int SornLibrary::name(void* handle, const std::wstring& value) const                                               \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return m_entries.name(handle, value.c_str());                                                                  \
    }
// The C result is dropped and the value starts at 0, so 0 may be a real reading or a failed one.
// checkResult reads get_ResultCode this way, so a getter that raised driver errors would get in
// the way of error reporting itself.
#define SORN_LIBRARY_BODY_get_int(name)                                                                                \
    int SornLibrary::name(void* handle) const                                                                          \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        int value = 0;                                                                                                 \
        m_entries.name(handle, &value);                                                                                \
        return value;                                                                                                  \
    }
// Follows the integer getter: 0.0 stays when the function writes nothing, and the C result is
// lost.
#define SORN_LIBRARY_BODY_get_double(name)                                                                             \
    double SornLibrary::name(void* handle) const                                                                       \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        double value = 0.0;                                                                                            \
        m_entries.name(handle, &value);                                                                                \
        return value;                                                                                                  \
    }
// The check must come first, because the pointer is read here as an argument and readText does not
// test it.
#define SORN_LIBRARY_BODY_get_text(name)                                                                               \
    std::wstring SornLibrary::name(void* handle) const                                                                 \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return readText(m_entries.name, handle);                                                                       \
    }
// The three pointers go to the C function as they are. Since a failure comes back only as the
// result, the caller should check that before using the parts.
#define SORN_LIBRARY_BODY_get_date(name)                                                                               \
    int SornLibrary::name(void* handle, int* day, int* month, int* year) const                                         \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return m_entries.name(handle, day, month, year);                                                               \
    }
// Same contract as the date shape, with the result as the only sign of failure.
#define SORN_LIBRARY_BODY_get_time(name)                                                                               \
    int SornLibrary::name(void* handle, int* hour, int* minute, int* second) const                                     \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return m_entries.name(handle, hour, minute, second);                                                           \
    }
// Differs from the plain text getter in the setting name, which goes along with both the first and
// a repeated request.
#define SORN_LIBRARY_BODY_get_setting_text(name)                                                                       \
    std::wstring SornLibrary::name(void* handle, const std::wstring& setting) const                                    \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return readSetting(m_entries.name, handle, setting, TextBufferSize);                                           \
    }
// Starts with the larger buffer, because a list of choices tends to be longer than a single value.
#define SORN_LIBRARY_BODY_get_setting_list(name)                                                                       \
    std::wstring SornLibrary::name(void* handle, const std::wstring& setting) const                                    \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return readSetting(m_entries.name, handle, setting, ListBufferSize);                                           \
    }
// Returns the C result, so a refused name or value shows up only when the caller checks it.
#define SORN_LIBRARY_BODY_put_setting_int(name)                                                                        \
    int SornLibrary::name(void* handle, const std::wstring& setting, int value) const                                  \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return m_entries.name(handle, setting.c_str(), value);                                                         \
    }
// Both strings are borrowed for the length of the call, and each ends for the C function at its
// first zero character.
#define SORN_LIBRARY_BODY_put_setting_text(name)                                                                       \
    int SornLibrary::name(void* handle, const std::wstring& setting, const std::wstring& value) const                  \
    {                                                                                                                  \
        requireLoaded();                                                                                               \
        return m_entries.name(handle, setting.c_str(), value.c_str());                                                 \
    }
// Pastes the shape onto the macro prefix: a row with the name GetStatus and the shape op expands
// SORN_LIBRARY_BODY_op(GetStatus) and so defines int SornLibrary::GetStatus(void*) const. The
// position is not used here. A new shape needs a body macro above as well as the member and type
// macros in the header.
#define SORN_LIBRARY_ENTRY(pos, name, shape) SORN_LIBRARY_BODY_##shape(name)
#include "addin1c/sorn_library_entries.def"

} // namespace Utils
} // namespace Lum
