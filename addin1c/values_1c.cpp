/*
 * Converts text and scalars between the add-in's C++ types and the platform's tVariant, in both
 * directions. Outgoing text passes from wide characters through UTF-16 units into a block of the
 * platform's memory manager; incoming text is decoded by the variant's type code. Writers start
 * from a zeroed variant and set the code together with its matching union member, while readers
 * check the code before they touch the union. A wrong code or a failed allocation leaves as
 * CriticalErrorException.
 */
#include "addin1c/values_1c.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/encodings.h"

namespace Lum {

// The UTF-8 copy is made here because what() is noexcept and returns a pointer that must stay
// valid as long as the exception does.
RegularErrorException::RegularErrorException(int code, const std::wstring& text)
    : m_code(code), m_text(text), m_narrow(Utils::Encodings::to_char(text, Utils::Encodings::ENC_UTF8))
{
}

const char* RegularErrorException::what() const noexcept
{
    return m_narrow.c_str();
}

DeviceNotFoundException::DeviceNotFoundException() : RegularErrorException(-9, L"Устройство не найдено")
{
}

namespace Utils {

namespace {

constexpr uint32_t replacementCharacter = 0xFFFD;

tVariant emptyVariant(uint16_t type)
{
    tVariant variant;
    // A writer later sets one union member only; zeroing first keeps leftover stack bytes out of
    // the lengths, the element count and the padding the platform receives.
    std::memset(&variant, 0, sizeof variant);
    variant.vt = type;
    return variant;
}

bool isHighSurrogate(uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void appendUnits(std::vector<WCHAR_T>& units, wchar_t character)
{
    uint32_t code = static_cast<uint32_t>(character);
    // With a 16-bit wchar_t, as on Windows, the code never passes 0xFFFF: surrogates already in
    // the text go through one at a time, and the pair step below is not reached.
    if (code > 0x10FFFF)
        code = replacementCharacter;
    if (code <= 0xFFFF) {
        units.push_back(static_cast<WCHAR_T>(code));
        return;
    }
    // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
    // 0xDE00.
    code -= 0x10000;
    units.push_back(static_cast<WCHAR_T>(0xD800 + (code >> 10)));
    units.push_back(static_cast<WCHAR_T>(0xDC00 + (code & 0x3FF)));
}

// A float or double truncated toward zero; a value no int holds is no int parameter.
int truncated(double value)
{
    // Both bounds are exclusive and exact in a double, so 2147483647.9 still truncates to
    // 2147483647 while 2147483648.0 is refused. The negated test also catches NaN, which fails
    // every comparison; casting such values to int would be undefined.
    if (!(value > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
          value < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
        throw CriticalErrorException();
    return static_cast<int>(value);
}

} // namespace

std::size_t short_get_len(const WCHAR_T* units)
{
    if (units == nullptr)
        return 0;
    std::size_t length = 0;
    while (units[length] != 0)
        ++length;
    return length;
}

std::vector<WCHAR_T> wchar_to_short(const wchar_t* text, std::size_t count)
{
    std::vector<WCHAR_T> units;
    if (text == nullptr)
        return units;
    // An explicit count keeps zero characters inside the text and adds no terminator;
    // wchar_to_short_alloc depends on this and writes its own.
    const bool withTerminator = count == 0;
    if (withTerminator)
        count = std::wcslen(text);
    units.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i)
        appendUnits(units, text[i]);
    if (withTerminator)
        units.push_back(0);
    return units;
}

std::wstring short_to_wchar(const WCHAR_T* units, std::size_t count)
{
    std::wstring text;
    if (units == nullptr)
        return text;
    if (count == 0)
        count = short_get_len(units);
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t unit = units[i];
        // The bounds test comes before units[i + 1] is read, so a high surrogate in the last
        // position is kept alone instead of reading past count.
        if (isHighSurrogate(unit) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            ++i;
        } else {
            text.push_back(static_cast<wchar_t>(unit));
        }
    }
    return text;
}

WCHAR_T* wchar_to_short_alloc(IMemoryManager* memoryManager, const std::wstring& text, uint32_t* outLength)
{
    // Cleared before any exit, so the caller sees length 0 for empty text and also when an
    // exception follows.
    if (outLength != nullptr)
        *outLength = 0;
    if (text.empty())
        return nullptr;
    // The platform frees what it receives through its own manager; without one there is nowhere to put the text.
    if (memoryManager == nullptr)
        throw CriticalErrorException();
    const std::vector<WCHAR_T> units = wchar_to_short(text.data(), text.size());
    if (units.size() >= std::numeric_limits<uint32_t>::max())
        throw CriticalErrorException();
    void* block = nullptr;
    // One unit more than the text is requested for the terminator: three units take 8 bytes and
    // report length 3. Since block starts null, a manager that reports success without giving
    // memory is caught as well.
    if (!memoryManager->AllocMemory(&block, static_cast<unsigned long>((units.size() + 1) * sizeof(WCHAR_T))) ||
        block == nullptr)
        throw CriticalErrorException();
    WCHAR_T* result = static_cast<WCHAR_T*>(block);
    std::memcpy(result, units.data(), units.size() * sizeof(WCHAR_T));
    result[units.size()] = 0;
    if (outLength != nullptr)
        *outLength = static_cast<uint32_t>(units.size());
    return result;
}

tVariant wchar_to_short_alloc_tvariant(IMemoryManager* memoryManager, const std::wstring& text)
{
    // Empty text still yields code 22, with a null pointer and length 0, which getString reads
    // back as an empty string.
    tVariant variant = emptyVariant(VTYPE_PWSTR);
    uint32_t length = 0;
    variant.pwstrVal = wchar_to_short_alloc(memoryManager, text, &length);
    variant.wstrLen = length;
    return variant;
}

tVariant setString(IMemoryManager* memoryManager, const std::wstring& text)
{
    return wchar_to_short_alloc_tvariant(memoryManager, text);
}

tVariant setInt(int value)
{
    tVariant variant = emptyVariant(VTYPE_I4);
    variant.lVal = value;
    return variant;
}

tVariant setDouble(double value)
{
    tVariant variant = emptyVariant(VTYPE_R8);
    variant.dblVal = value;
    return variant;
}

tVariant setBool(bool value)
{
    tVariant variant = emptyVariant(VTYPE_BOOL);
    variant.bVal = value;
    return variant;
}

tVariant setPtr(void* pointer)
{
    tVariant variant = emptyVariant(VTYPE_UI4);
    variant.pInterfaceVal = pointer;
    return variant;
}

std::wstring getString(const tVariant& variant)
{
    switch (variant.vt) {
    case VTYPE_PSTR: {
        // Tested before the length is chosen, since strlen must not be given null.
        if (variant.pstrVal == nullptr)
            return std::wstring();
        const std::size_t length = variant.strLen != 0 ? variant.strLen : std::strlen(variant.pstrVal);
        return Encodings::to_wchar(std::string(variant.pstrVal, length), Encodings::ENC_UTF8);
    }
    case VTYPE_PWSTR:
        return short_to_wchar(variant.pwstrVal, variant.wstrLen);
    default:
        throw CriticalErrorException();
    }
}

double getDouble(const tVariant& variant)
{
    switch (variant.vt) {
    case VTYPE_I2:
        return variant.shortVal;
    case VTYPE_I4:
        return variant.lVal;
    case VTYPE_INT:
        return variant.intVal;
    case VTYPE_R4:
        return variant.fltVal;
    case VTYPE_R8:
        return variant.dblVal;
    // The member has to match the code's signedness: the byte 0xFF reads as -1 here and as 255
    // under VTYPE_UI1.
    case VTYPE_I1:
        return variant.i8Val;
    case VTYPE_UI1:
        return variant.ui8Val;
    default:
        throw CriticalErrorException();
    }
}

int getInt(const tVariant& variant)
{
    // Floating kinds are range-checked apart from the integers, because a plain cast of 3e9 to int
    // is undefined.
    if (variant.vt == VTYPE_R4)
        return truncated(variant.fltVal);
    if (variant.vt == VTYPE_R8)
        return truncated(variant.dblVal);
    // Every other kind getDouble takes is a whole number that a double holds exactly.
    return static_cast<int>(getDouble(variant));
}

bool getBool(const tVariant& variant)
{
    if (variant.vt != VTYPE_BOOL)
        throw CriticalErrorException();
    // Read as a byte: the platform may mark true by any non-zero byte, which is no valid C++ bool.
    unsigned char byte = 0;
    std::memcpy(&byte, &variant.bVal, 1);
    return byte != 0;
}

void* getPtr(const tVariant& variant)
{
    if (variant.vt != VTYPE_UI4)
        throw CriticalErrorException();
    return variant.pInterfaceVal;
}

} // namespace Utils
} // namespace Lum
