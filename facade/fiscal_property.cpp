/*
 * Turns a fiscal tag given as text into tag-length-value bytes. fromProperties only collects what
 * the host set; errors appear when toArray or toArrayVerk converts the value by its type. Both end
 * in prepare, which pads the value where the tag needs it and then puts the header in front. The
 * two differ only in the code page used for text.
 */
#include "facade/fiscal_property.h"

#include <string>
#include <vector>

#include "foundation/byte_codecs.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/text_conversions.h"
#include "link/protocol/verk_code_page.h"

namespace Lum {
namespace Sorn {

namespace {

namespace Utils = Lum::Utils;

const int ErrorBadValue = -6;

// The ids of the tag properties in the property bag.
const unsigned long PropertyNumber = 173;
const unsigned long PropertyValue = 174;
const unsigned long PropertyType = 175;
const unsigned long PropertyPrint = 176;
const unsigned long PropertyUser = 196;

// Tags the fiscal data format gives a fixed width: padded with spaces to 12 bytes.
bool isSpacePadded(int number)
{
    return number == 1016 || number == 1017 || number == 1018 || number == 1203 || number == 1226;
}

const int MachineNumberTag = 1037;

// The buffer limits width to 4. With width 2 the value 300 (0x012C) becomes 0x2C 0x01.
void appendLittleEndian(CmdBuf& bytes, long long value, int width)
{
    unsigned char buffer[4] = {0, 0, 0, 0};
    Utils::Ints::toBuffByOrder<long long>(buffer, width, value, Utils::hostByteOrder, Utils::LittleEndian);
    bytes.append(buffer, static_cast<unsigned int>(width));
}

int integerWidth(FiscalPropertyType type)
{
    switch (type) {
    case FiscalPropertyByte:
        return 1;
    case FiscalPropertyWord:
        return 2;
    // Covers both FiscalPropertyDWord and FiscalPropertyNumber, which are encoded alike.
    default:
        return 4;
    }
}

} // namespace

FiscalProperty::FiscalProperty() : number(0), type(FiscalPropertyBytes), print(false), user(false)
{
}

FiscalProperty::FiscalProperty(int number_, FiscalPropertyType type_, const std::wstring& value_, bool print_,
                               bool user_)
    : number(number_), type(type_), value(value_), print(print_), user(user_)
{
}

FiscalProperty FiscalProperty::fromProperties(Properties& p)
{
    // The type is cast unchecked; a number outside the enum is kept and refused later by the
    // default case of toArray.
    return FiscalProperty(p(PropertyNumber).toInt(0), static_cast<FiscalPropertyType>(p(PropertyType).toInt(0)),
                          static_cast<const std::wstring&>(p(PropertyValue)), p(PropertyPrint).toBool(false),
                          p(PropertyUser).toBool(false));
}

CmdBuf FiscalProperty::toArray() const
{
    CmdBuf bytes;
    switch (type) {
    case FiscalPropertyBytes: {
        std::wstring parsed;
        // A negative result means the text is not valid hexadecimal. On success each wide
        // character of parsed holds one byte.
        if (Utils::String::hexStringToBuff(value, parsed, std::wstring(L" ")) < 0)
            Lum::raiseError(ErrorBadValue);
        for (wchar_t c : parsed)
            bytes.push_back(static_cast<unsigned char>(c));
        break;
    }
    case FiscalPropertyByte:
    case FiscalPropertyWord:
    case FiscalPropertyDWord:
    case FiscalPropertyNumber: {
        bool ok = false;
        // Parsed as 64 bits, so that unsigned four-byte values such as 4294967295 are accepted.
        const long long integer = Utils::String::fromWString<long long>(value, &ok);
        if (!ok)
            Lum::raiseError(ErrorBadValue);
        appendLittleEndian(bytes, integer, integerWidth(type));
        break;
    }
    case FiscalPropertyText: {
        const std::string text = Utils::Encodings::to_char(value, Utils::Encodings::ENC_CP866);
        bytes.append(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
        break;
    }
    default:
        Lum::raiseError(ErrorBadValue);
    }
    // Must run exactly once per value, since each call adds another header.
    prepare(bytes);
    return bytes;
}

CmdBuf FiscalProperty::toArrayVerk() const
{
    // toArray has already added padding and header, so its result is returned as it is.
    if (type != FiscalPropertyText)
        return toArray();
    // The register's code page takes one byte a character, so the text length is also the buffer
    // size.
    std::vector<char> text(value.size());
    if (!text.empty())
        wideToVerk(value, text.data(), static_cast<int>(text.size()), 0, true);
    CmdBuf bytes(text.data(), static_cast<int>(text.size()));
    prepare(bytes);
    return bytes;
}

void FiscalProperty::prepare(CmdBuf& bytes) const
{
    // Pads but never cuts: a value of 12 bytes or more stays as it is.
    if (isSpacePadded(number)) {
        if (bytes.size() < 12)
            bytes.resize(12, ' ');
    } else if (number == MachineNumberTag) {
        // Zeros go in front up to 16 bytes, then spaces behind up to 20. A number of 10 digits
        // gets 6 zeros and 4 spaces; one of 18 gets only 2 spaces.
        while (bytes.size() < 16)
            bytes.insert(0, static_cast<unsigned char>('0'));
        if (bytes.size() < 20)
            bytes.resize(20, ' ');
    }
    // Built after the padding so that the length counts it. Tag 1018 (0x03FA) with 10 value bytes
    // is padded to 12 and gets the header FA 03 0C 00.
    CmdBuf header;
    appendLittleEndian(header, number & 0xFFFF, 2);
    appendLittleEndian(header, bytes.size() & 0xFFFF, 2);
    bytes.insert(0, header.const_data(), 4);
}

} // namespace Sorn
} // namespace Lum
